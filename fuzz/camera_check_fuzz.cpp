// Fuzzes what the camera check reads from a decoder that talked to a camera:
// ffprobe's JSON and the decoder's messages, both shaped by the camera.
//
// The first input byte picks the reader:
//  - even: the rest is ffprobe's JSON (check_read_probe). Whatever it says,
//    the figures must be numbers the answer's JSON can hold (finite, >= 0).
//  - odd: the rest is the decoder's stderr for an address with a password.
//    The reason must be one of the API's, and the detail must hold at most
//    512 bytes and never the password, as written or percent-decoded.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "check/camera_check.h"
#include "check/check_reason.h"

static void fail(const char* what) {
  fprintf(stderr, "camera_check_fuzz: %s\n", what);
  abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text((const char*)data + 1, size - 1);
  if (data[0] % 2 == 0) {
    CheckResult r;
    check_read_probe(text, data[0] & 2, &r);
    if (!std::isfinite(r.fps) || r.fps < 0) fail("a rate that is no finite number >= 0");
    if (r.width < 0 || r.height < 0 || r.rate < 0 || r.channels < 0) fail("a negative size or audio figure");
    return 0;
  }
  static const std::set<std::string> kReasons = {"auth",    "not_found", "unreachable", "timeout",
                                                  "no_name", "no_video",  "other"};
  if (!kReasons.count(check_reason(text, data[0] & 2))) fail("a reason the API does not name");
  const std::string input = "rtsp://op:p%40ss%3Aw0rd@cam.example:554/main";
  std::string detail = check_detail(text + "\n" + input + "\n", input);
  if (detail.size() > 512) fail("a detail longer than 512 bytes");
  if (detail.find("p%40ss%3Aw0rd") != std::string::npos || detail.find("p@ss:w0rd") != std::string::npos) {
    fail("the password in the detail");
  }
  return 0;
}
