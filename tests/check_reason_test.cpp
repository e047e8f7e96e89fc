// The reasons a camera check gives, from what ffmpeg 5.1 and ffprobe said
// against the test camera and against addresses where nothing answers, and
// the password kept out of everything said.
#include <gtest/gtest.h>

#include "check/camera_check.h"
#include "check/check_reason.h"
#include "text/address.h"

namespace {

TEST(CheckReason, TheDecodersOwnMessagesGiveTheReasonAndNoPassword) {
  struct Case {
    const char* text;
    bool timed_out;
    const char* reason;
  } cases[] = {
      {"[rtsp @ 0x55e34de54c80] method DESCRIBE failed: 401 Unauthorized\n"
       "rtsp://adm:wr%40ng@127.0.0.1:34665/cam: Server returned 401 Unauthorized (authorization failed)\n",
       false, "auth"},
      {"[rtsp @ 0x55705e8ddc80] method DESCRIBE failed: 404 Not Found\n"
       "rtsp://adm:wr%40ng@127.0.0.1:34665/nope: Server returned 404 Not Found\n",
       false, "not_found"},
      // The option text holds "timeout": refused all the same.
      {"[tcp @ 0x55b5694d7780] Connection to tcp://127.0.0.1:1?timeout=0 failed: Connection refused\n"
       "rtsp://adm:wr%40ng@127.0.0.1:1/cam: Connection refused\n",
       false, "unreachable"},
      {"[tcp @ 0x558cbe495780] Failed to resolve hostname cam.invalid: Name or service not known\n"
       "rtsp://adm:wr%40ng@cam.invalid/x: Input/output error\n",
       false, "no_name"},
      {"Stream map '0:v:0' matches no streams.\nTo ignore this, add a trailing '?' to the map.\n", false, "no_video"},
      {"", true, "timeout"},
      {"[tcp @ 0x1] Connection to tcp://10.0.0.9:554?timeout=0 failed: Connection timed out\n", false, "timeout"},
      {"rtsp://adm:wr%40ng@127.0.0.1:5/x: Invalid data found when processing input\n", false, "other"},
  };
  const std::string input = "rtsp://adm:wr%40ng@127.0.0.1:34665/cam";
  for (const Case& c : cases) {
    EXPECT_EQ(check_reason(c.text, c.timed_out), c.reason) << c.text;
    std::string detail = check_detail(c.text, input + "/x");
    EXPECT_EQ(detail.find("wr%40ng"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("0x5"), std::string::npos) << detail;  // the decoder's pointers go
    EXPECT_FALSE(check_words(c.reason).empty());
  }
  EXPECT_EQ(check_detail(cases[0].text, "rtsp://adm:wr%40ng@127.0.0.1:34665/cam"),
            "method DESCRIBE failed: 401 Unauthorized / rtsp://adm:***@127.0.0.1:34665/cam: Server returned 401 "
            "Unauthorized (authorization failed)");
  // Decoded, the password goes too.
  EXPECT_EQ(check_mask("said wr@ng", input), "said ***");
  EXPECT_TRUE(is_rtsp_address("RTSPS://cam/a"));
  EXPECT_FALSE(is_rtsp_address("http://cam/a"));
  EXPECT_EQ(check_probe_program("C:\\ff\\bin\\FFMPEG.EXE"), "C:\\ff\\bin\\ffprobe.exe");
  EXPECT_EQ(check_probe_program("ffmpeg"), "ffprobe");
}

TEST(CheckReason, ProbeOutputIsReadWithoutTrustingIt) {
  CheckResult r;
  EXPECT_TRUE(check_read_probe(R"({"streams":[{"codec_type":"audio","codec_name":"aac","sample_rate":"48000",
      "channels":2},{"codec_type":"video","codec_name":"h264","width":320,"height":240,
      "avg_frame_rate":"30000/1001"}]})", true, &r));
  EXPECT_EQ(r.video_codec, "h264");
  EXPECT_EQ(r.width, 320);
  EXPECT_NEAR(r.fps, 29.97, 0.01);
  EXPECT_TRUE(r.has_audio);
  EXPECT_EQ(r.rate, 48000);
  CheckResult none;
  EXPECT_FALSE(check_read_probe(R"({"streams":[{"codec_type":"audio"}]})", true, &none));
  EXPECT_FALSE(check_read_probe(std::string(100000, '['), true, &none));
  EXPECT_FALSE(check_read_probe(R"({"streams":[{"codec_type":"video","width":"x"}],)", true, &none));
  CheckResult odd;
  EXPECT_TRUE(check_read_probe(R"({"streams":[1,{"codec_type":"video","width":"x","avg_frame_rate":"1/0"}]})", true,
                               &odd));
  EXPECT_EQ(odd.width, 0);
  EXPECT_EQ(odd.fps, 0.0);
}

}  // namespace
