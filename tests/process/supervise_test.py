"""qor-ndi-supervise keeping sources up: the stand-in decoder plays sources
that drop, never start or never connect; the tool runs with the stand-in NDI
runtime. Every line the supervisor writes is checked: JSON with the source
first, and the tool's own lines valid against docs/events.schema.json."""
import html.parser
import json
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import zlib

from harness import SUPERVISOR, TOOL, fake_url, linux_pids_running, scratch_dir, wait_gone
from supervise_harness import (SMALL, STEADY, Supervisor, ask, free_port, get, hold_every_slot, script, token,
                               write_sources)


def count(events, name):
    return sum(ev["event"] == name for _, ev in events)


class KeepsSourcesUp(unittest.TestCase):
    def test_drops_are_started_again_hopeless_sources_stop_and_sigterm_ends_all(self):
        tokens = [token() for _ in range(4)]
        sources = [
            # The decoder ends after about a second, with code 1.
            {"name": "Flaky", "input": fake_url(frames=30, rate=30, exit=1, token=tokens[0]),
             "args": SMALL + ["--no-audio"]},
            {"name": "Steady", "input": fake_url(frames=100000, rate=30, blocks=100000, arate=100, hold=1,
                                                 token=tokens[1]), "args": SMALL},
            # The decoder cannot be started: exit 3 after ffmpeg_spawn.
            {"name": "Hopeless", "input": fake_url(token=tokens[2]),
             "args": ["--ffmpeg", os.path.join(scratch_dir(), "no-decoder")]},
            # The tool refuses its options: exit 64, no line at all.
            {"name": "Odd", "input": fake_url(token=tokens[3]), "args": SMALL + ["--width", "719"]},
        ]
        with Supervisor(sources) as sup:
            sup.wait_for("Flaky's fourth run", lambda: count(sup.of("Flaky"), "started") == 4, 40)
            code, before = sup.terminate()
            lines = sup.lines()
        self.assertEqual(code, 0, sup.stderr)
        self.assertNotIn(b"killed", sup.stderr, "a tool did not stop when its stdin closed")
        for t in tokens:
            self.assertTrue(wait_gone(t, 2.0), "a tool or decoder outlived the supervisor")
        after_signal = [ev for _, ev in lines[before:]]
        self.assertEqual([ev for ev in after_signal if ev["event"] in ("restart", "stopped")], [])

        # Flaky: each end (exit 1) is followed by a restart line, and the next
        # start comes no sooner than it says: 1 s, 2 s, 4 s.
        flaky = [(at, ev) for at, ev in lines if ev["source"] == "Flaky"]
        kinds = [ev["event"] for _, ev in flaky if ev["event"] != "status"]
        self.assertEqual(kinds, ["started", "exit", "restart"] * 3 + ["started", "exit"], flaky)
        restarts = [(i, at, ev) for i, (at, ev) in enumerate(flaky) if ev["event"] == "restart"]
        self.assertEqual([ev for _, _, ev in restarts],
                         [{"source": "Flaky", "event": "restart", "code": 1, "after": a} for a in (1.0, 2.0, 4.0)])
        for i, at, ev in restarts:
            self.assertEqual(flaky[i - 1][1], {"source": "Flaky", "event": "exit", "ffmpeg": 1, "requested": False})
            next_start = next(t for t, e in flaky[i + 1:] if e["event"] == "started")
            self.assertGreaterEqual(next_start - at, ev["after"] - 0.1, ev)

        # Steady ran throughout and was stopped by its stdin.
        steady = [ev for _, ev in lines if ev["source"] == "Steady"]
        self.assertEqual(count([(0, ev) for ev in steady], "started"), 1)
        self.assertEqual(steady[-1], {"source": "Steady", "event": "exit", "ffmpeg": 0, "requested": True})

        # The hopeless ones: stopped once, never started again.
        self.assertEqual([ev for _, ev in lines if ev["source"] == "Hopeless"],
                         [{"source": "Hopeless", "event": "error", "code": "ffmpeg_spawn",
                           "message": "cannot start " + sources[2]["args"][1]},
                          {"source": "Hopeless", "event": "stopped", "code": 3}])
        self.assertEqual([ev for _, ev in lines if ev["source"] == "Odd"],
                         [{"source": "Odd", "event": "stopped", "code": 64}])

    def test_only_a_long_run_after_started_brings_the_wait_back_to_one_second(self):
        # Long: each run relays for about 65 s, then its decoder ends with 1.
        # Mute: the decoder never connects; with audio the tool gives up after
        # 60 s (ffmpeg_connect, exit 3) without ever writing started.
        tokens = [token(), token()]
        sources = [
            {"name": "Long", "input": fake_url(frames=66, rate=1, exit=1, token=tokens[0]),
             "args": SMALL + ["--no-audio"]},
            {"name": "Mute", "input": fake_url(noconnect=1, exit=1, token=tokens[1]), "args": SMALL},
        ]
        with Supervisor(sources) as sup:
            sup.wait_for("two restarts of each source and Long's third run",
                         lambda: count(sup.of("Long"), "started") == 3 and count(sup.of("Mute"), "restart") == 2,
                         200)
            # A Ctrl-C: the tools, in sessions of their own, do not see it.
            # Long stops by its stdin; Mute's tool, still waiting for its
            # decoder to connect, does not end in time and is killed.
            code, before = sup.terminate(ctrl_c=True)
            lines = sup.lines()
        self.assertEqual(code, 0, sup.stderr)
        after_signal = [ev for _, ev in lines[before:]]
        self.assertEqual([ev for ev in after_signal if ev["event"] in ("restart", "stopped")], [])
        self.assertEqual(after_signal[-1:], [{"source": "Long", "event": "exit", "ffmpeg": 0, "requested": True}])
        self.assertIn(b"qor-ndi-supervise: Mute: still running 10 s after its stdin closed; killed", sup.stderr)
        for t in tokens:
            self.assertTrue(wait_gone(t, 2.0), "a tool or decoder outlived the supervisor")
        restarts = lambda name: [(ev["code"], ev["after"]) for _, ev in lines
                                 if ev["source"] == name and ev["event"] == "restart"]
        self.assertEqual(restarts("Long"), [(1, 1.0), (1, 1.0)])
        self.assertEqual(restarts("Mute"), [(3, 1.0), (3, 2.0)])
        self.assertEqual(count([(0, ev) for _, ev in lines if ev["source"] == "Mute"], "started"), 0)

    def test_a_tool_that_ends_while_its_helper_holds_its_output_is_started_again(self):
        # A wrapper that leaves a helper behind, holding the tool's stdout, and
        # exits 1: its run ends with it, and the helper (in the tool's process
        # group, its command line the wrapper's) goes a second later.
        mark = token()
        tool = script(os.path.join(scratch_dir(), "wrapper-%s.sh" % mark),
                      "#!/bin/sh\n( while :; do sleep 1; done ) &\nexit 1\n")
        with Supervisor([{"name": "Wrapped", "input": "rtsp://h/a"}], tool) as sup:
            sup.wait_for("two restarts", lambda: count(sup.lines(), "restart") == 2, 20)
            code, _ = sup.terminate()
            lines = [ev for _, ev in sup.lines()]
        self.assertEqual(code, 0, sup.stderr)
        self.assertEqual(lines[:2], [{"source": "Wrapped", "event": "restart", "code": 1, "after": a} for a in (1.0, 2.0)])
        self.assertEqual(count([(0, ev) for ev in lines], "stopped"), 0)
        self.assertNotIn(b"killed", sup.stderr)
        self.assertTrue(wait_gone(mark, 3.0), "a helper of a tool that ended still runs")


class Watchdog(unittest.TestCase):
    def test_a_source_without_pictures_is_stalled_and_started_again_while_a_steady_one_runs_on(self):
        tokens = [token(), token()]
        sources = [
            # A second of pictures and audio, then both connections held open
            # with nothing on them, as a camera that lost power leaves them.
            {"name": "Frozen", "input": fake_url(frames=30, rate=30, blocks=100, arate=100, hold=1, token=tokens[0]),
             "args": SMALL, "stall": 3},
            {"name": "Steady", "input": fake_url(**STEADY, token=tokens[1]), "args": SMALL},
        ]
        # Steady takes the top-level limit, Frozen its own.
        with Supervisor(sources, top={"stall": 4.5}) as sup:
            sup.wait_for("Steady's start", lambda: count(sup.of("Steady"), "started") == 1, 20)
            steady_pids = sorted(linux_pids_running(tokens[1]))
            sup.wait_for("Frozen's third run", lambda: count(sup.of("Frozen"), "started") == 3, 40)
            self.assertEqual(sorted(linux_pids_running(tokens[1])), steady_pids)
            code, before = sup.terminate()
            lines = sup.lines()
        self.assertEqual(code, 0, sup.stderr)
        frozen = [(at, ev) for at, ev in lines[:before] if ev["source"] == "Frozen"]
        kinds = [ev["event"] for _, ev in frozen if ev["event"] != "status"]
        self.assertEqual(kinds, ["started", "stalled", "exit", "restart"] * 2 + ["started"], frozen)
        for i, (at, ev) in enumerate(frozen):
            if ev["event"] != "stalled":
                continue
            self.assertEqual(ev, {"source": "Frozen", "event": "stalled", "seconds": 3.0})
            # The limit is counted from the last status line with pictures.
            last_pictures = max(t for t, e in frozen[:i] if e["event"] == "started" or e.get("fps", 0) > 0)
            self.assertGreaterEqual(at - last_pictures, 3.0 - 0.2, frozen)
            # Stopped as any stop is: its stdin closed, its exit line passed on.
            self.assertEqual(next(e for _, e in frozen[i:] if e["event"] == "exit"),
                             {"source": "Frozen", "event": "exit", "ffmpeg": 0, "requested": True})
        # Started again with the back-off, never reset by a stalled run.
        self.assertEqual([(ev["code"], ev["after"]) for _, ev in frozen if ev["event"] == "restart"],
                         [(0, 1.0), (0, 2.0)])

        steady = [ev for _, ev in lines if ev["source"] == "Steady"]
        self.assertEqual([ev["event"] for ev in steady if ev["event"] != "status"], ["started", "exit"], steady)
        self.assertEqual(steady[-1], {"source": "Steady", "event": "exit", "ffmpeg": 0, "requested": True})
        self.assertTrue(all(ev["fps"] > 0 for ev in steady if ev["event"] == "status"), steady)


class Reload(unittest.TestCase):
    def test_a_reload_adds_removes_changes_and_keeps_and_a_broken_file_changes_nothing(self):
        t = {name: token() for name in ("Kept", "Gone", "Changed", "New")}

        def source(name, *args):
            return {"name": name, "input": fake_url(**STEADY, token=t[name]), "args": SMALL + list(args)}

        with Supervisor([source("Kept"), source("Gone"), source("Changed")]) as sup:
            sup.wait_for("three runs", lambda: count(sup.lines(), "started") == 3, 30)
            kept = sorted(linux_pids_running(t["Kept"]))
            self.assertEqual(len(kept), 2, "the tool and its decoder")
            sup.rewrite([source("Changed", "--width", "32"), source("New"), source("Kept")])
            sup.proc.send_signal(signal.SIGHUP)
            sup.wait_for("New's run, Changed's second and Gone's end",
                         lambda: (count(sup.of("New"), "started"), count(sup.of("Changed"), "started"),
                                  count(sup.of("Gone"), "exit")) == (1, 2, 1), 30)
            self.assertTrue(wait_gone(t["Gone"], 5.0), "a removed source's tool or decoder still runs")

            # A broken file: a message, and every source as it was.
            with sup.changed:
                broken_at = len(sup.raw)
            sup.rewrite(None, text='{"sources": [')
            sup.proc.send_signal(signal.SIGHUP)
            sup.wait_for("the refusal", lambda: b"reload refused" in sup.stderr, 10)
            time.sleep(2.5)  # a status line of every source, and time for anything wrong to show
            after_broken = [ev for _, ev in sup.lines()[broken_at:]]
            self.assertEqual(sorted(linux_pids_running(t["Kept"])), kept, "the kept tool was started again")
            code, _ = sup.terminate()
            lines = [ev for _, ev in sup.lines()]
        self.assertEqual(code, 0, sup.stderr)
        self.assertEqual(sup.stderr.count(b"\n"), 1, sup.stderr)
        self.assertEqual({ev["event"] for ev in after_broken}, {"status"})
        self.assertEqual({ev["source"] for ev in after_broken}, {"Kept", "Changed", "New"})
        events = lambda name: [ev for ev in lines if ev["source"] == name and ev["event"] != "status"]
        stop = {"event": "exit", "ffmpeg": 0, "requested": True}
        self.assertEqual([ev["event"] for ev in events("Kept")], ["started", "exit"])
        self.assertEqual([ev["event"] for ev in events("Gone")], ["started", "exit"])
        self.assertEqual(events("Gone")[-1], dict(source="Gone", **stop))
        changed = events("Changed")
        self.assertEqual([(ev["event"], ev.get("width")) for ev in changed],
                         [("started", 64), ("exit", None), ("started", 32), ("exit", None)])
        self.assertEqual(changed[1], dict(source="Changed", **stop))
        self.assertEqual([ev["event"] for ev in events("New")], ["started", "exit"])
        for t_ in t.values():
            self.assertTrue(wait_gone(t_, 2.0), "a tool or decoder outlived the supervisor")


HOSTILE = "<img src=x onerror=alert(1)>"
# Every character a Prometheus label value must escape.
ODD = 'Quote " back\\nslash\nnew line'


class StatusServed:
    """A supervisor with --status on a free loopback port, over steady sources
    named as given, and one that cannot start (Broken)."""

    def __init__(self, names, input_of=None):
        self.port = free_port()
        self.names = list(names) + ["Broken"]
        self.tokens = [token() for _ in names]
        sources = [{"name": n, "input": (input_of or {}).get(n, "fake://cam") + "?" +
                    fake_url(**STEADY, token=t).split("?", 1)[1], "args": SMALL}
                   for n, t in zip(names, self.tokens)]
        sources.append({"name": "Broken", "input": fake_url(), "args": ["--ffmpeg", os.path.join(scratch_dir(), "none")]})
        self.sup = Supervisor(sources, status="127.0.0.1:%d" % self.port)

    def rows(self):
        code, _, body = get(self.port, "/status.json")
        assert code == 200, (code, body)
        return json.loads(body)["sources"]

    def wait_settled(self):
        """Until every steady source has reported pictures and Broken has stopped."""
        deadline = time.monotonic() + 30
        while True:
            try:
                rows = self.rows()
                if [r["state"] for r in rows] == ["running"] * (len(self.names) - 1) + ["stopped"] and \
                        all(r["fps"] > 0 for r in rows[:-1]):
                    return rows
            except OSError:
                pass  # not listening yet
            if time.monotonic() > deadline or self.sup.proc.poll() is not None:
                raise AssertionError("sources not settled; stderr %r" % self.sup.stderr)
            time.sleep(0.2)


@unittest.skipUnless(sys.platform.startswith("linux"), "Linux only")
class StatusEndpoints(unittest.TestCase):
    def test_metrics_status_json_and_refusals(self):
        from prometheus_client.parser import text_string_to_metric_families

        # A source named ".." too: a browser would take dot segments out of a path.
        served = StatusServed(["Stage", HOSTILE, ODD, ".."], {"Stage": "fake://operator:secret@cam/main"})
        with served.sup as sup:
            port = served.port
            rows = served.wait_settled()

            # /status.json: every source in file order, the password masked.
            code, head, body = get(port, "/status.json")
            self.assertEqual(code, 200)
            self.assertIn("Content-Type: application/json", head)
            self.assertNotIn(b"secret", body)
            self.assertEqual([r["name"] for r in rows], served.names)
            self.assertTrue(rows[0]["input"].startswith("fake://operator:***@cam/main?"), rows[0])
            for r in rows:
                self.assertEqual(["name", "input", "state", "down_since", "next_try", "fps", "connections", "restarts",
                                  "exit_code", "error", "stall", "uptime", "level", "tally", "picture", "picture_age",
                                  "frozen", "diagnosis", "ptz"],
                                 list(r), r)
                self.assertIsNone(r["ptz"])
                self.assertEqual(r["tally"], {"program": False, "preview": False})
                self.assertIs(r["frozen"], False)
            # The steady sources' audio is loud (a counter), Broken has none.
            self.assertTrue(all(len(r["level"]) == 2 for r in rows[:-1]), rows)
            self.assertEqual((rows[-1]["level"], rows[-1]["picture"], rows[-1]["picture_age"]), (None, None, None))
            self.assertEqual({k: rows[-1][k] for k in ("state", "exit_code", "error", "uptime", "fps")},
                             {"state": "stopped", "exit_code": 3, "error": "ffmpeg_spawn", "uptime": None, "fps": 0.0})
            self.assertTrue(all(isinstance(r["uptime"], float) and r["uptime"] >= 0 for r in rows[:-1]), rows)

            # /metrics, read by the Prometheus project's own parser.
            code, head, body = get(port, "/metrics")
            self.assertEqual(code, 200)
            self.assertIn("Content-Type: text/plain; version=0.0.4; charset=utf-8", head)
            families = {f.name: f for f in text_string_to_metric_families(body.decode("utf-8"))}
            self.assertEqual({n: f.type for n, f in families.items()},
                             {"qor_ndi_source_up": "gauge", "qor_ndi_source_fps": "gauge",
                              "qor_ndi_source_connections": "gauge", "qor_ndi_source_restarts": "counter",
                              "qor_ndi_source_stalls": "counter", "qor_ndi_source_seconds_since_picture": "gauge",
                              "qor_ndi_source_stall_limit_seconds": "gauge", "qor_ndi_source_state": "gauge",
                              "qor_ndi_source_audio_peak_dbfs": "gauge", "qor_ndi_source_tally": "gauge",
                              "qor_ndi_source_diagnosis": "gauge", "qor_ndi_source_messages_dropped": "counter",
                              "qor_ndi_supervise_lines_dropped": "counter",
                              "qor_ndi_supervise_build_info": "gauge", "qor_ndi_supervise_failed_logins": "counter",
                              "qor_ndi_source_ptz_commands": "counter"})
            per_source = set(families) - {"qor_ndi_source_state", "qor_ndi_supervise_build_info",
                                          "qor_ndi_supervise_lines_dropped", "qor_ndi_supervise_failed_logins",
                                          "qor_ndi_source_audio_peak_dbfs", "qor_ndi_source_tally",
                                          "qor_ndi_source_diagnosis", "qor_ndi_source_ptz_commands"}
            for name in per_source:
                self.assertEqual([s.labels for s in families[name].samples], [{"source": n} for n in served.names],
                                 families[name])
            value = lambda family: [s.value for s in families[family].samples]
            self.assertEqual(value("qor_ndi_source_up"), [1, 1, 1, 1, 0])
            self.assertEqual([s.name for s in families["qor_ndi_source_restarts"].samples],
                             ["qor_ndi_source_restarts_total"] * 5)
            self.assertTrue(all(v > 0 for v in value("qor_ndi_source_fps")[:4]), body)
            self.assertEqual(value("qor_ndi_source_connections"), [0, 0, 0, 0, 0])
            states = {(s.labels["source"], s.labels["state"]): s.value for s in families["qor_ndi_source_state"].samples}
            self.assertEqual(len(states), 7 * len(served.names))
            self.assertEqual({k for k, v in states.items() if v == 1},
                             {(n, "running") for n in served.names[:-1]} | {("Broken", "stopped")})
            self.assertEqual([(s.labels["source"], s.labels["channel"]) for s in families["qor_ndi_source_audio_peak_dbfs"].samples],
                             [(n, c) for n in served.names[:-1] for c in ("left", "right")])
            self.assertEqual([(s.labels["source"], s.labels["kind"], s.value) for s in families["qor_ndi_source_tally"].samples],
                             [(n, k, 0) for n in served.names for k in ("program", "preview")])
            build, = families["qor_ndi_supervise_build_info"].samples
            self.assertEqual((build.labels["tool"], build.value), (TOOL, 1))
            for line in body.decode().splitlines():
                if line.startswith("# "):
                    # HELP and TYPE name the family as its samples do.
                    self.assertRegex(line, r"^# (HELP|TYPE) qor_ndi_(source_(up|fps|connections|restarts_total|"
                                           r"stalls_total|seconds_since_picture|stall_limit_seconds|state|audio_peak_dbfs|tally|diagnosis|"
                                           r"messages_dropped_total|ptz_commands_total)|supervise_(build_info|lines_dropped_total|failed_logins_total)) ")

            # Each source's picture at its own address, the name encoded.
            deadline = time.monotonic() + 15
            while not all(r["picture"] for r in rows[:-1]) and time.monotonic() < deadline:
                time.sleep(0.5)
                rows = served.rows()
            self.assertTrue(all(r["picture"] for r in rows[:-1]), rows)
            for r in rows[:-1]:
                self.assertTrue(r["picture"].startswith("/picture?name=") and "<" not in r["picture"], r)
                code, head, body = get(port, r["picture"])
                self.assertEqual((code, body[:2]), (200, b"BM"), r)
                self.assertEqual(struct.unpack_from("<I", body, 2)[0], len(body), "a picture cut short")
                self.assertIn("Content-Type: image/bmp", head)
                self.assertIn("Cache-Control: no-store", head)
                self.assertIn("Cross-Origin-Resource-Policy: same-origin", head)
                self.assertIsInstance(r["picture_age"], float)
            self.assertEqual(rows[3]["picture"], "/picture?name=..")
            self.assertEqual(get(port, "/picture?name=Stage", "evil.example:%d" % port)[0], 421)
            self.assertEqual(get(port, "/picture?name=Broken")[0], 404)
            self.assertEqual(get(port, "/picture?name=Nobody")[0], 404)
            self.assertEqual(get(port, "/picture?name=%2e%2E")[0], 200)
            self.assertEqual(get(port, "/picture?name=St%61ge")[0], 200)
            self.assertEqual(get(port, "/picture/Stage")[0], 404)

            # A page of another site gets nothing, not even which names exist;
            # this page's own requests and clients without a browser's headers do.
            def get_from(path, headers):
                return get(port, path, headers="".join("%s: %s\r\n" % h for h in headers))[0]
            for headers in ([("Sec-Fetch-Site", "cross-site")], [("Sec-Fetch-Site", "same-site")],
                            [("Origin", "null")], [("Origin", "http://evil.example")],
                            [("Origin", "http://127.0.0.1:%d" % (port + 1))]):
                for path in ("/picture?name=Stage", "/picture?name=Nobody", "/status.json"):
                    self.assertEqual(get_from(path, headers), 403, (path, headers))
            self.assertEqual(get_from("/picture?name=Stage", [("Sec-Fetch-Site", "same-origin"),
                                                              ("Origin", "http://127.0.0.1:%d" % port)]), 200)

            # Refusals. Loopback answers to its three names; any other name,
            # as DNS rebinding would give a browser, or another port is 421.
            for host in ("localhost:%d" % port, "[::1]:%d" % port):
                self.assertEqual(get(port, "/status.json", host)[0], 200, host)
            for host in ("evil.example:%d" % port, "127.0.0.1:%d" % (port + 1), "127.0.0.1", "localhost.evil.example:%d" % port):
                self.assertEqual(get(port, "/status.json", host)[0], 421, host)
            self.assertEqual(ask(port, b"GET /status.json HTTP/1.1\r\nConnection: close\r\n\r\n")[0], 421)
            for method in ("POST", "PUT", "DELETE", "OPTIONS"):
                code, head, _ = get(port, "/status.json", method=method)
                self.assertEqual(code, 405, method)
                self.assertIn("Allow: GET, HEAD", head)
            code, head, body = get(port, "/metrics", method="HEAD")
            self.assertEqual((code, body), (200, b""))
            # Malformed requests are refused with a 4xx; a client that sends
            # nothing holds up no one.
            silent = socket.create_connection(("127.0.0.1", port))
            for junk in (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", b"GET /\r\n",
                         b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X: y\r\n" * 200 + b"\r\n",
                         b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\n\r\n"):
                code = ask(port, junk)[0]
                self.assertTrue(400 <= code < 500, (junk[:20], code))
            started = time.monotonic()
            self.assertEqual(get(port, "/status.json")[0], 200)
            self.assertLess(time.monotonic() - started, 4.0, "a serial server waits out the silent client (5 s)")
            silent.close()
            code, _ = sup.terminate()
        self.assertEqual(code, 0, sup.stderr)
        self.assertEqual(sup.stderr, b"", "the status server wrote to stderr")


@unittest.skipUnless(sys.platform.startswith("linux"), "Linux only")
class SlowClients(unittest.TestCase):
    def test_a_new_address_is_served_while_four_others_hold_every_connection(self):
        port = free_port()
        with Supervisor([], status="127.0.0.1:%d" % port) as sup:
            deadline = time.monotonic() + 10
            while True:
                try:
                    if get(port, "/metrics")[0] == 200:
                        break
                except OSError:
                    pass
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.1)
            # Eight idle connections from each of four addresses: every slot.
            held = hold_every_slot(port)
            time.sleep(0.3)
            # A fifth address (this one's) is answered at once, in the place of one of them.
            started = time.monotonic()
            code, _, _ = get(port, "/metrics")
            self.assertEqual(code, 200)
            self.assertLess(time.monotonic() - started, 1.0)
            closed, _, _ = select.select(held, [], [], 0.5)
            self.assertGreaterEqual(len(closed), 1)
            self.assertEqual(closed[0].recv(100), b"")
            for s in held:
                s.close()
            code, _ = sup.terminate()
        self.assertEqual(code, 0, sup.stderr)

    def test_slow_clients_from_one_address_lock_out_no_one_else(self):
        port = free_port()

        def trickle(source, count):
            """count connections from source that send a request head a byte at a time."""
            socks = []
            for _ in range(count):
                s = socket.socket()
                s.bind((source, 0))
                s.connect(("127.0.0.1", port))
                s.sendall(b"G")
                socks.append(s)
            return socks

        def ordinary():
            try:
                return get(port, "/status.json")[0]
            except OSError as e:
                return repr(e)

        with Supervisor([], status="127.0.0.1:%d" % port) as sup:
            deadline = time.monotonic() + 10
            while ordinary() != 200 and time.monotonic() < deadline:
                time.sleep(0.1)
            # Every connection at once, one of them this client's: its next is
            # told to come back. This client's goes first, so that its thread
            # has it in the server's table before the slots run out, even on a
            # slow emulated machine.
            held = trickle("127.0.0.1", 1)
            time.sleep(0.3)
            held += [s for a in ("127.0.0.2", "127.0.0.3", "127.0.0.4") for s in trickle(a, 8)]
            held += trickle("127.0.0.5", 7)
            time.sleep(0.3)
            code, head, _ = get(port, "/status.json")
            self.assertEqual(code, 503)
            self.assertIn("Retry-After: 1", head)
            # A head that trickles is cut off after 2 s, not 10.
            started = time.monotonic()
            held[0].settimeout(8)
            self.assertEqual(held[0].recv(100), b"")
            self.assertLess(time.monotonic() - started, 4.5)
            for s in held:
                s.close()
            deadline = time.monotonic() + 10
            while ordinary() != 200 and time.monotonic() < deadline:
                time.sleep(0.1)

            # Forty slow clients from one address hold eight connections (the
            # rest are closed as soon as their threads see whose they are): the
            # ordinary requests from another address are all answered.
            slow = trickle("127.0.0.2", 40)
            time.sleep(0.5)
            answers = []
            for i in range(20):
                for s in slow:
                    try:
                        s.send(b"E")
                    except OSError:
                        pass
                answers.append(ordinary())
                time.sleep(0.15)
            for s in slow:
                s.close()
            code, _ = sup.terminate()
        self.assertEqual(answers, [200] * 20)
        self.assertEqual(code, 0, sup.stderr)


class PageTiles(html.parser.HTMLParser):
    """The tiles of the wall as dumped: per tile, the text of each of its
    parts by class (name, tally, state, why, db, frozen, signal, more), and its
    own classes; every element name seen."""

    PARTS = ("name", "tally", "state", "why", "db", "frozen", "signal", "more")
    VOID = ("img", "br", "input", "meta", "link", "hr")

    def __init__(self):
        super().__init__()
        self.tiles, self.tags, self.open = [], [], []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append((tag, attrs))
        classes = (attrs.get("class") or "").split()
        if tag == "article" and "tile" in classes:
            self.tiles.append({"classes": classes})
        if tag not in self.VOID:
            self.open.append(classes)

    def handle_endtag(self, tag):
        if tag not in self.VOID and self.open:
            self.open.pop()

    def handle_data(self, data):
        for classes in reversed(self.open):
            part = [c for c in classes if c in self.PARTS]
            if part and self.tiles:
                self.tiles[-1][part[0]] = self.tiles[-1].get(part[0], "") + data
                return


def png_pixels(data):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG, as Chromium writes them."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    step = 3 if colour == 2 else 4
    raw, rows, prev = zlib.decompress(idat), [], bytearray(width * step)
    for y in range(height):
        line = raw[y * (width * step + 1):(y + 1) * (width * step + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(len(cur)):
            a = cur[i - step] if i >= step else 0
            b, c = prev[i], prev[i - step] if i >= step else 0
            if kind == 1:
                cur[i] = (cur[i] + a) & 255
            elif kind == 2:
                cur[i] = (cur[i] + b) & 255
            elif kind == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(cur[x * step:x * step + 3]) for x in range(width)])
        prev = cur
    return width, height, rows


def chromium(url, *how):
    """What headless Chromium gives for the page after its script has run (how:
    --dump-dom, or --screenshot=PATH): (exit code, stdout, stderr)."""
    profile = scratch_dir()
    # --virtual-time-budget lets the page's script fetch and render first.
    run = subprocess.run(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--force-color-profile=srgb", "--hide-scrollbars", "--window-size=1280,900",
         "--user-data-dir=" + profile, "--virtual-time-budget=5000"] + list(how) + [url],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=120, env=dict(os.environ, HOME=profile))
    return run.returncode, run.stdout, run.stderr


# The stand-in decoder's flat colour (Y, Cb, Cr) and the same in RGB (BT.709).
FLAT = (100, 150, 90)
FLAT_RGB = (30, 113, 144)


@unittest.skipUnless(sys.platform.startswith("linux"), "Linux only")
class StatusPage(unittest.TestCase):
    def test_the_wall_in_chromium_shows_pictures_meters_tally_and_frozen_and_runs_no_name(self):
        d = scratch_dir()
        tally = os.path.join(d, "tally")
        # One tally file for every tool of the supervisor: a line per sender.
        with open(tally, "w") as f:
            f.write("Flat\tprogram\nStill\toff\n%s\tpreview\n" % HOSTILE)
        port = free_port()
        steady = dict(STEADY)
        sources = [
            # A flat colour and a tone: -6 dBFS left, -30 right; no watchdog, so never frozen.
            {"name": "Flat", "input": fake_url(**steady, flat="%d,%d,%d" % FLAT, tone=-6, rtone=-30),
             "args": SMALL, "stall": 0},
            # The same picture again and again while pictures flow: frozen after its 4 s.
            {"name": "Still", "input": fake_url(**steady, flat="40,128,128", tone=-20), "args": SMALL, "stall": 4},
            # A moving picture, silence for audio.
            {"name": HOSTILE, "input": fake_url(**steady, tone=-100), "args": SMALL},
            {"name": "Broken", "input": fake_url(), "args": ["--ffmpeg", os.path.join(d, "none")]},
        ]
        with Supervisor(sources, status="127.0.0.1:%d" % port, env={"QOR_STANDIN_TALLY_FILE": tally}) as sup:
            deadline, rows = time.monotonic() + 40, []
            while time.monotonic() < deadline:
                try:
                    rows = json.loads(get(port, "/status.json")[2])["sources"]
                    if all(r["picture"] for r in rows[:3]) and rows[1]["frozen"] and rows[3]["state"] == "stopped":
                        break
                except (OSError, ValueError):
                    pass
                time.sleep(0.3)
            self.assertEqual([r["frozen"] for r in rows], [False, True, False, False], rows)
            self.assertEqual([r["state"] for r in rows], ["running"] * 3 + ["stopped"], rows)
            self.assertEqual([r["tally"] for r in rows],
                             [{"program": True, "preview": False}, {"program": False, "preview": False},
                              {"program": False, "preview": True}, {"program": False, "preview": False}])
            self.assertEqual([r["level"] for r in rows], [[-6.0, -30.0], [-20.0, -20.0], [-100.0, -100.0], None])
            url = "http://127.0.0.1:%d/" % port
            dom_run = chromium(url, "--dump-dom")
            shot = os.path.join(d, "page.png")
            shot_run = chromium(url, "--screenshot=" + shot)
            code, _ = sup.terminate()
        self.assertEqual(code, 0, sup.stderr)
        self.assertEqual(dom_run[0], 0, dom_run[2][-2000:])
        dom = dom_run[1].decode("utf-8")
        page = PageTiles()
        page.feed(dom)
        tiles = page.tiles
        self.assertEqual([(t["name"], t.get("tally", ""), t["state"], t.get("why", "")) for t in tiles],
                         [("Flat", "PROGRAM", "Running", ""), ("Still", "", "Running", ""),
                          (HOSTILE, "PREVIEW", "Running", ""),
                          ("Broken", "", "Stopped", "The decoder could not be started on the box.")], dom)
        # The tally as the tile's border; the code of Broken's failure in its details.
        self.assertEqual([[c for c in t["classes"] if c in ("program", "preview", "down")] for t in tiles],
                         [["program"], [], ["preview"], ["down"]])
        self.assertIn("ffmpeg_spawn", tiles[3]["more"])
        # The monitor: frozen mark, peaks as text; Still (frozen) and Broken
        # (no picture) under NO SIGNAL.
        self.assertEqual([(t.get("frozen", ""), t.get("signal", ""), t["db"]) for t in tiles],
                         [("", "", "Audio -6.0 / -30.0 dB"), ("frozen", "NO SIGNAL", "Audio -20.0 / -20.0 dB"),
                          ("", "", "Audio -100.0 / -100.0 dB"), ("", "NO SIGNAL", "No audio")], dom)
        # The meters: -60 dBFS empty, 0 full.
        widths = [float(re.search(r"width: ([0-9.]+)%", a.get("style", "")).group(1))
                  for t, a in page.tags if t == "i"]
        self.assertEqual(widths, [90, 50, 66.7, 66.7, 0, 0, 0, 0])
        pictures = [a["src"] for t, a in page.tags if t == "img" and "picture" in a.get("class", "")]
        self.assertEqual([p.split("&n=")[0] for p in pictures],
                         ["picture?name=Flat", "picture?name=Still",
                          "picture?name=%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E"])
        # The hostile name is text in a tile, never an element.
        self.assertIn("&lt;img src=x onerror=alert(1)&gt;", dom)
        self.assertEqual([a for t, a in page.tags if t == "img" and a.get("src") == "x"], [])

        # The screenshot shows the flat picture in its colour, at least 160 x 90
        # pixels of it less the lamp's corner.
        self.assertEqual(shot_run[0], 0, shot_run[2][-2000:])
        with open(shot, "rb") as f:
            width, height, pixels = png_pixels(f.read())
        flat = sum(1 for row in pixels for p in row if all(abs(a - b) <= 4 for a, b in zip(p, FLAT_RGB)))
        self.assertGreater(flat, 160 * 90 * 3 // 4, "pixels of the flat colour in the screenshot")


def request(port, method, path, body=b"", headers=()):
    """One request with the given header lines (the Host is this server's)."""
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\nContent-Length: %d\r\n" % (
        method, path, port, len(body))
    return ask(port, (head + "".join(h + "\r\n" for h in headers) + "\r\n").encode() + body)


def notify_socket(folder, timeout):
    """Where the supervisor's service notes (NOTIFY_SOCKET) arrive: (the socket, its path)."""
    path = os.path.join(folder, "notify")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(path)
    listener.settimeout(timeout)
    return listener, path


def set_password(path, text):
    """qor-ndi-supervise --set-password from a pipe: (exit code, stderr)."""
    run = subprocess.run([SUPERVISOR, "--set-password", "--password-file", path], input=text,
                         capture_output=True, timeout=60)
    return run.returncode, run.stderr


class DevTools:
    """Headless Chromium driven through its DevTools protocol on a pipe (JSON
    messages ended by a NUL on descriptors 3 and 4): one page, scripts
    evaluated in it as a user's clicks would be."""

    def __init__(self):
        self.profile = scratch_dir()
        to_browser, self.write_end = os.pipe()
        self.read_end, from_browser = os.pipe()
        # Descriptors 3 and 4 in the browser, as bash puts them there (dash
        # takes no descriptor past 9, and a test may hold many), by way of two
        # high ones, so that neither pipe end is overwritten if it is 3 or 4.
        self.proc = subprocess.Popen(
            ["bash", "-c", 'exec 200<&"$0" 201>&"$1"; exec 3<&200 4>&201 200<&- 201>&-; shift; exec "$@"',
             str(to_browser), str(from_browser),
             "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "about:blank"],
            pass_fds=(to_browser, from_browser), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, env=dict(os.environ, HOME=self.profile))
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.next_id = 0
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.write_end, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                piece = os.read(self.read_end, 65536)
                if not piece:
                    raise AssertionError("the browser ended")
                self.buffer += piece
            raw, _, self.buffer = self.buffer.partition(b"\0")
            answer = json.loads(raw)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise AssertionError(answer["error"])
                return answer["result"]

    def open(self, url):
        self.call("Page.navigate", self.session, url=url)

    def value(self, script):
        result = self.call("Runtime.evaluate", self.session, expression=script, returnByValue=True)
        return result["result"].get("value")

    def until(self, script, timeout=20):
        """The script's value once it is truthy."""
        deadline = time.monotonic() + timeout
        while True:
            v = self.value(script)
            if v or time.monotonic() > deadline:
                return v
            time.sleep(0.2)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        os.close(self.write_end)
        os.close(self.read_end)


@unittest.skipUnless(sys.platform.startswith("linux"), "Linux only")
class Login(unittest.TestCase):
    PASSWORD = "correct horse battery"

    def test_set_password_from_a_pipe_and_its_refusals(self):
        path = os.path.join(scratch_dir(), "password")
        for text in (b"", b"123456789\n", b"x" * 1025 + b"\n", b"\xc3\xa9" * 9 + b"\n"):
            code, err = set_password(path, text)
            self.assertEqual(code, 64, (text, err))
            self.assertFalse(os.path.exists(path), text)
        self.assertEqual(set_password(path, self.PASSWORD.encode() + b"\r\nsecond line\n")[0], 0)
        with open(path) as f:
            line = f.read()
        self.assertRegex(line, r"^\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]+\$[A-Za-z0-9+/]+\n$")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o640)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["password"])
        self.assertEqual(set_password(path, b"x" * 1024)[0], 0)
        with open(path) as f:
            self.assertNotEqual(f.read(), line)
        run = subprocess.run([SUPERVISOR, "--set-password", "--password-file"], input=b"", capture_output=True,
                             timeout=30)
        self.assertEqual(run.returncode, 64, run.stderr)

        # At a terminal: asked twice without echo; two different answers change nothing.
        for answers, code in (([b"one long password", b"another password"], 64), ([b"a terminal password"] * 2, 0)):
            main, side = os.openpty()
            proc = subprocess.Popen([SUPERVISOR, "--set-password", "--password-file", path], stdin=side,
                                    stdout=side, stderr=side, start_new_session=True)
            os.close(side)
            seen = b""
            for answer in answers:
                while not seen.endswith(b": "):
                    if not select.select([main], [], [], 30)[0]:
                        proc.kill()
                        self.fail("no prompt within 30 s: %r" % seen)
                    seen += os.read(main, 4096)
                os.write(main, answer + b"\n")
                seen += b"|"
            self.assertEqual(proc.wait(timeout=60), code, seen)
            try:
                while True:
                    seen += os.read(main, 4096)
            except OSError:  # EIO: the supervisor closed its side
                pass
            os.close(main)
            for answer in answers:
                self.assertNotIn(answer, seen)
        with open(path) as f:
            self.assertNotEqual(f.read(), line)

    def test_only_a_session_with_its_token_origin_and_json_changes_anything_and_failures_wait(self):
        path = os.path.join(scratch_dir(), "password")
        self.assertEqual(set_password(path, self.PASSWORD.encode() + b"\n")[0], 0)
        port = free_port()
        origin = "Origin: http://127.0.0.1:%d" % port
        json_type = "Content-Type: application/json"
        login_body = json.dumps({"password": self.PASSWORD}).encode()
        with Supervisor([], status="127.0.0.1:%d" % port, options=["--password-file", path]) as sup:
            deadline = time.monotonic() + 20
            while True:
                try:
                    get(port, "/metrics")
                    break
                except OSError:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.2)
            # Without a session: the page (a form) and the metrics only.
            self.assertEqual([get(port, p)[0] for p in ("/", "/metrics", "/status.json", "/picture?name=x")],
                             [200, 200, 403, 403])

            def session(cookie=None):
                code, _, body = request(port, "GET", "/api/session", headers=[cookie] if cookie else [])
                self.assertEqual(code, 200)
                return json.loads(body)

            def login(body, headers):
                code, head, _ = request(port, "POST", "/api/login", body, headers)
                cookies = re.findall(r"(?im)^Set-Cookie: qor_session=([0-9a-f]+); (.*)$", head)
                return code, head, cookies

            # A wrong password, a wrong type, another site's page: no session.
            wrong = json.dumps({"password": "not the password"}).encode()
            for body, headers, want in ((wrong, [origin, json_type], 403),
                                        (login_body, [origin, "Content-Type: text/plain"], 415),
                                        (login_body, [json_type], 403),
                                        (login_body, ["Origin: http://evil.example", json_type], 403)):
                code, head, cookies = login(body, headers)
                self.assertEqual((code, cookies), (want, []), head)
            self.assertEqual(session(), {"logged_in": False, "csrf": None})

            code, head, cookies = login(login_body, [origin, json_type])
            self.assertEqual((code, len(cookies)), (204, 1), head)
            cookie_id, attributes = cookies[0]
            self.assertGreaterEqual(len(cookie_id), 32)
            self.assertEqual(attributes.strip(), "HttpOnly; SameSite=Strict; Path=/")
            cookie = "Cookie: other=1; qor_session=" + cookie_id
            state = session(cookie)
            self.assertTrue(state["logged_in"])
            csrf = state["csrf"]
            self.assertEqual(request(port, "GET", "/status.json", headers=[cookie])[0], 200)
            # A new id at every login, the old one ended.
            code, head, again = login(login_body, [origin, json_type, cookie])
            self.assertEqual(code, 204)
            self.assertNotEqual(again[0][0], cookie_id)
            self.assertFalse(session(cookie)["logged_in"])
            cookie = "Cookie: qor_session=" + again[0][0]
            csrf = session(cookie)["csrf"]

            # The logout is a change: each thing missing or wrong leaves the session.
            token = "X-CSRF-Token: " + csrf
            for headers, want in (([origin, json_type], 403),
                                  ([origin, json_type, "X-CSRF-Token: " + "0" * len(csrf)], 403),
                                  ([token, json_type], 403),
                                  ([token, "Origin: http://evil.example", json_type], 403),
                                  ([token, origin, "Content-Type: text/plain"], 415),
                                  ([token, origin, json_type, "Cookie: qor_session=" + "0" * 64], 403)):
                if not any(h.startswith("Cookie:") for h in headers):
                    headers = headers + [cookie]
                self.assertEqual(request(port, "POST", "/api/logout", b"{}", headers)[0], want, headers)
                self.assertTrue(session(cookie)["logged_in"], headers)
            self.assertEqual(request(port, "POST", "/api/logout", b"x" * (64 * 1024 + 1),
                                     [cookie, token, origin, json_type])[0], 413)
            # A body in chunks has no length to bound it before it is read.
            chunked = ("POST /api/logout HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n"
                       "Transfer-Encoding: chunked\r\n%s\r\n\r\n2\r\n{}\r\n0\r\n\r\n"
                       % (port, "\r\n".join([cookie, token, origin, json_type])))
            self.assertEqual(ask(port, chunked.encode())[0], 411)
            self.assertTrue(session(cookie)["logged_in"])
            code, head, _ = request(port, "POST", "/api/logout", b"{}", [cookie, token, origin, json_type])
            self.assertEqual(code, 204, head)
            self.assertFalse(session(cookie)["logged_in"])
            self.assertEqual(request(port, "GET", "/status.json", headers=[cookie])[0], 403)

            # Another password in the file: the old one is refused at once.
            self.assertEqual(set_password(path, b"another long password\n")[0], 0)
            self.assertEqual(login(login_body, [origin, json_type])[0], 403)
            self.assertEqual(login(b'{"password": "another long password"}', [origin, json_type])[0], 204)

            # Five failures in a row, then a wait that doubles; the right
            # password is not even tried while the address waits.
            for _ in range(5):
                self.assertEqual(login(wrong, [origin, json_type])[0], 403)
            code, head, _ = login(b'{"password": "another long password"}', [origin, json_type])
            self.assertEqual(code, 429)
            self.assertIn("Retry-After: 1\r\n", head + "\r\n")
            time.sleep(1.1)
            self.assertEqual(login(wrong, [origin, json_type])[0], 403)
            code, head, _ = login(wrong, [origin, json_type])
            self.assertEqual(code, 429)
            self.assertIn("Retry-After: 2\r\n", head + "\r\n")
            metrics = get(port, "/metrics")[2].decode()
            # The wrong passwords and the tries refused while the address waited.
            self.assertIn("\nqor_ndi_supervise_failed_logins_total 10\n", metrics)
            code, _ = sup.terminate()
        self.assertEqual(code, 0, sup.stderr)
        err = sup.stderr.decode()
        self.assertEqual(err.count("status page: failed login from 127.0.0.1"), 8, err)
        self.assertEqual(err.count("status page: login from 127.0.0.1"), 3, err)
        self.assertEqual(err.count("status page: refused a login from 127.0.0.1: too many failed logins"), 2, err)

    def test_a_view_link_reads_status_and_pictures_only_until_revoked_or_the_password_is_set_anew(self):
        path = os.path.join(scratch_dir(), "password")
        self.assertEqual(set_password(path, self.PASSWORD.encode() + b"\n")[0], 0)
        port = free_port()
        sources = [{"name": "Stage", "input": fake_url(**STEADY), "args": SMALL}]
        with Supervisor(sources, status="127.0.0.1:%d" % port, options=["--password-file", path]) as sup:
            headers = log_in(port, self.PASSWORD)
            page_only = headers[2:]  # the page's Origin and JSON, no session

            def call(method, target, body=None, sent=None):
                code, _, raw = request(port, method, target, json.dumps(body).encode() if body is not None else b"",
                                       headers if sent is None else sent)
                return code, json.loads(raw) if raw.startswith(b"{") else raw

            # The icon is open to anyone, at both names.
            for icon in ("/favicon.svg", "/favicon.ico"):
                code, head, body = get(port, icon)
                self.assertEqual(code, 200, icon)
                self.assertIn("\r\nContent-Type: image/svg+xml\r\n", head + "\r\n")
                self.assertTrue(body.startswith(b"<svg "), body[:40])

            self.assertEqual(call("POST", "/api/views", {"name": ""})[0], 400)
            code, made = call("POST", "/api/views", {"name": "Lobby"})
            self.assertEqual(code, 200, made)
            self.assertEqual(sorted(made), ["created", "id", "last_used", "link", "name"])
            self.assertRegex(made["id"], r"^[0-9a-f]{12}$")
            self.assertRegex(made["created"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            self.assertEqual((made["name"], made["last_used"]), ("Lobby", None))
            self.assertRegex(made["link"], r"^/\?view=[0-9a-f]{64}$")
            view = made["link"].split("=", 1)[1]
            listed = {k: made[k] for k in ("id", "name", "created", "last_used")}
            self.assertEqual(call("GET", "/api/views"), (200, {"views": [listed]}))

            # The wall, with the token alone: the status and the pictures.
            self.assertEqual(get(port, "/?view=" + view)[0], 200)
            code, rows = call("GET", "/status.json?view=" + view, sent=[])
            self.assertEqual((code, [r["name"] for r in rows["sources"]]), (200, ["Stage"]), rows)
            deadline = time.monotonic() + 30
            while True:
                code, head, body = get(port, "/picture?name=Stage&view=" + view)
                if code == 200 or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            self.assertEqual((code, body[:2]), (200, b"BM"), head)
            self.assertEqual(get(port, "/status.json?view=" + "0" * 64)[0], 401)
            # Nothing else, however the request is dressed: refused as without a session.
            version = call("GET", "/api/sources")[1]["version"]
            for method, target, body in (("GET", "/api/sources", None), ("GET", "/api/views", None),
                                         ("GET", "/api/cameras?id=x", None), ("GET", "/api/check?id=x", None),
                                         ("PUT", "/api/sources", {"version": version, "source": {"name": "Stage",
                                                                  "enabled": False}}),
                                         ("DELETE", "/api/sources?name=Stage&version=" + version, None),
                                         ("POST", "/api/check", {"input": "rtsp://127.0.0.1:1/x"}),
                                         ("POST", "/api/restart", {"name": "Stage"}),
                                         ("POST", "/api/cameras", {"source": "Stage"}),
                                         ("POST", "/api/views", {"name": "Mine"}),
                                         ("DELETE", "/api/views?id=" + made["id"], None)):
                target += ("&" if "?" in target else "?") + "view=" + view
                self.assertEqual(call(method, target, body, page_only)[0], 403, (method, target))
            self.assertEqual(call("GET", "/api/sources")[1]["version"], version)
            code, seen = call("GET", "/api/views")
            self.assertEqual([(v["id"], v["name"]) for v in seen["views"]], [(made["id"], "Lobby")])
            self.assertIsNotNone(seen["views"][0]["last_used"], "the wall's poll is its use")
            with open(path + ".views.json", "rb") as f:
                kept = f.read()
            self.assertNotIn(view.encode(), kept)
            self.assertIn(b'"Lobby"', kept)
            self.assertEqual(os.stat(path + ".views.json").st_mode & 0o777, 0o640)

            # Revoked: refused at once, a second time unknown.
            self.assertEqual(call("DELETE", "/api/views?id=" + made["id"]), (200, {}))
            self.assertEqual(call("DELETE", "/api/views?id=" + made["id"])[0], 404)
            self.assertEqual(get(port, "/status.json?view=" + view)[0], 401)
            self.assertEqual(get(port, "/picture?name=Stage&view=" + view)[0], 401)

            # A new password ends every link, and its session.
            code, second = call("POST", "/api/views", {"name": "Door"})
            self.assertEqual(code, 200, second)
            other = second["link"].split("=", 1)[1]
            self.assertEqual(get(port, "/status.json?view=" + other)[0], 200)
            self.assertEqual(set_password(path, b"another long password\n")[0], 0)
            self.assertEqual(get(port, "/status.json?view=" + other)[0], 401)
            self.assertEqual(get(port, "/picture?name=Stage&view=" + other)[0], 401)
            headers = log_in(port, "another long password")
            self.assertEqual(call("GET", "/api/views"), (200, {"views": []}))
            sup.terminate()
        err = sup.stderr.decode()
        self.assertIn('status page: view link "Lobby" (%s) made from 127.0.0.1' % made["id"], err)
        self.assertIn("status page: view link %s revoked from 127.0.0.1" % made["id"], err)
        for token in (view, other):
            self.assertNotIn(token, err)

    def test_the_page_logs_in_shows_the_sources_and_logs_out_in_chromium(self):
        path = os.path.join(scratch_dir(), "password")
        self.assertEqual(set_password(path, self.PASSWORD.encode() + b"\n")[0], 0)
        port = free_port()
        sources = [{"name": "Stage", "input": fake_url(**STEADY), "args": SMALL}]
        with Supervisor(sources, status="127.0.0.1:%d" % port, options=["--password-file", path]) as sup:
            browser = DevTools()
            try:
                browser.open("http://127.0.0.1:%d/" % port)
                form = "!document.getElementById('login').hidden"
                names = "Array.from(document.querySelectorAll('.tile .name')).map(function (e) { return e.textContent; })"
                self.assertTrue(browser.until(form))
                self.assertEqual(browser.value(names), [])
                browser.value("document.getElementById('password').value = 'not the password';"
                              "document.querySelector('#login button').click()")
                self.assertEqual(browser.until("document.getElementById('loginerror').textContent"),
                                 "Wrong password.")
                # Emptied and ready for the next try.
                self.assertEqual(browser.value("document.getElementById('password').value"), "")
                browser.value("document.getElementById('password').value = %s;"
                              "document.querySelector('#login button').click()" % json.dumps(self.PASSWORD))
                self.assertEqual(browser.until(names + ".join()"), "Stage")
                self.assertEqual(browser.value("[document.getElementById('login').hidden,"
                                               " document.getElementById('logout').hidden]"), [True, False])
                self.change_sources_from_the_page(browser, sup)
                browser.value("document.getElementById('logout').click()")
                self.assertTrue(browser.until(form))
                self.assertTrue(browser.value("document.getElementById('wall').hidden"))
                # The page's session has ended on the server too.
                self.assertEqual(get(port, "/status.json")[0], 403)
            finally:
                browser.close()
            sup.terminate()
        self.assertNotIn(b"reload refused", sup.stderr)

    def change_sources_from_the_page(self, browser, sup):
        """As an operator would: the test camera added, its size changed, switched
        off and on, removed; the file on disk after each step."""
        import media_check

        def submit(name, values, button="button.save"):
            # The form in the dialog over the wall: Add camera opens a new
            # source's, Edit at its tile a source's.
            self.assertTrue(browser.until(
                "(function (name, values) {"
                " var f = document.querySelector('#editor form.source[data-name=\"' + name + '\"]');"
                " if (!f && name === '') document.getElementById('add').click();"
                " if (!f && name !== '') { var t = document.querySelector('.tile[data-name=\"' + name + '\"]');"
                "  if (t) t.querySelector('button.edit').click(); }"
                " f = document.querySelector('#editor form.source[data-name=\"' + name + '\"]');"
                " if (!f) return false;"
                " Object.keys(values).forEach(function (k) { var i = f.elements.namedItem(k);"
                "  if (i.type === 'checkbox') i.checked = values[k]; else i.value = values[k]; });"
                " f.setAttribute('data-submitted', '1');"
                " f.querySelector(%s).click(); return true; })(%s, %s)" % (json.dumps(button), json.dumps(name),
                                                                         json.dumps(values))))

        def camera_in_file(predicate, what):
            deadline = time.monotonic() + 10
            while True:
                with open(sup.path) as f:
                    found = [s for s in json.load(f)["sources"] if s["name"] == "Camera"]
                if predicate(found[0] if found else None):
                    # The file is written before the page has its answer: the
                    # next change waits until the page has closed the form (or
                    # shown it again with the file's new version), as an
                    # operator would see it.
                    self.assertTrue(browser.until("document.querySelector('form.source[data-submitted]') === null"),
                                    what)
                    return found
                self.assertLess(time.monotonic(), deadline, (what, found))
                time.sleep(0.2)

        state = ("Array.from(document.querySelectorAll('.tile')).filter(function (t) {"
                 " return t.querySelector('.name').textContent === 'Camera'; }).map(function (t) {"
                 " return t.querySelector('.state').textContent +"
                 "  (t.querySelector('img.picture:not(.checked)') && !t.querySelector('.signal') ? ' picture' : '');"
                 " }).join()")
        # Written by hand (its args name the decoder): shown, not changeable.
        self.assertTrue(browser.until("(function (t) { if (t) t.querySelector('button.edit').click();"
                                      " var f = document.querySelector('#editor form.source[data-name=\"Stage\"]');"
                                      " return f && f.querySelector('input').disabled; })("
                                      "document.querySelector('.tile[data-name=\"Stage\"]'))"))
        browser.value("document.querySelector('#editor button.close').click()")
        new_form = "document.querySelector('form.source[data-name=\"\"]')"
        with media_check.camera(width=320, height=180, user="op", password="right one") as url:
            # A wrong password: checked first, the camera's refusal in words
            # at the password, and nothing saved: insisting cannot help.
            with open(sup.path, "rb") as f:
                before = f.read()
            submit("", {"name": "Camera", "input": url, "user": "op", "password": "wrong one", "width": "320",
                        "height": "180"})
            self.assertEqual(browser.until(new_form + ".querySelector('.fielderror.password').textContent"),
                             "The camera refused the user name or password.")
            self.assertTrue(browser.value(new_form + ".querySelector('button.anyway').hidden"))
            with open(sup.path, "rb") as f:
                self.assertEqual(f.read(), before)
            submit("", {"password": "right one"})
            camera_in_file(lambda s: s == {"name": "Camera", "input": url, "user": "op", "password": "right one",
                                           "args": ["--width", "320", "--height", "180"]}, "added")
            # What the check saw stands in on its tile until its own picture.
            self.assertTrue(browser.until("(function (i) { return i && i.complete && i.naturalWidth > 0; })("
                                          "document.querySelector('.tile[data-name=\"Camera\"] img.picture'))"))
            self.assertEqual(browser.until(state + " === 'Running picture'", 30), True)
            submit("Camera", {"width": "640", "height": "360"})
            camera_in_file(lambda s: s and s["args"] == ["--width", "640", "--height", "360"], "resized")
            submit("Camera", {"enabled": False})
            camera_in_file(lambda s: s and s.get("enabled") is False, "switched off")
            self.assertEqual(browser.until(state + " === 'Switched off'"), True)
            submit("Camera", {"enabled": True})
            camera_in_file(lambda s: s and s.get("enabled") is True, "switched on")
            self.assertEqual(browser.until(state + " === 'Running picture'", 30), True)
            # Changed by hand meanwhile: the page says so and shows the file again.
            with open(sup.path) as f:
                text = json.load(f)
            sup.rewrite(None, text=json.dumps(text, indent=4))
            submit("Camera", {}, "button.remove")
            submit("Camera", {}, "button.sure")
            self.assertIn("changed meanwhile", browser.until("document.querySelector('#editor .formerror')"
                                                             ".textContent"))
            self.assertTrue(camera_in_file(lambda s: s is not None, "kept"))
            submit("Camera", {}, "button.remove")
            submit("Camera", {}, "button.sure")
            camera_in_file(lambda s: s is None, "removed")
            self.assertEqual(browser.until(state + " === ''"), True)


def log_in(port, password):
    """A session on the server at port: the headers every change needs."""
    origin, json_type = "Origin: http://127.0.0.1:%d" % port, "Content-Type: application/json"
    deadline = time.monotonic() + 20
    while True:
        try:
            code, head, _ = request(port, "POST", "/api/login", json.dumps({"password": password}).encode(),
                                    [origin, json_type])
            break
        except OSError:
            assert time.monotonic() < deadline, "the status server never listened"
            time.sleep(0.2)
    assert code == 204, head
    cookie = "Cookie: qor_session=" + re.search(r"(?im)^Set-Cookie: qor_session=([0-9a-f]+);", head).group(1)
    csrf = json.loads(request(port, "GET", "/api/session", headers=[cookie])[2])["csrf"]
    return [cookie, "X-CSRF-Token: " + csrf, origin, json_type]


@unittest.skipUnless(sys.platform.startswith("linux"), "Linux only")
class SourcesApi(unittest.TestCase):
    PASSWORD = "correct horse battery"
    SECRET = "s3cr:t@/x"  # needs percent-encoding in an address

    def test_changes_are_checked_written_whole_and_keep_the_rest_and_the_password_reaches_the_tool_only(self):
        d = scratch_dir()
        password_file = os.path.join(d, "password")
        self.assertEqual(set_password(password_file, self.PASSWORD.encode() + b"\n")[0], 0)
        # The tool: a script that notes each run's command line, complains
        # naming its address as a decoder does, and runs until its stdin closes.
        tool = script(os.path.join(d, "tool.sh"),
                      '#!/bin/sh\necho "$*" >> "$0.runs"\necho "$2: 401 Unauthorized" >&2\nexec cat > /dev/null\n')
        runs = lambda name: [l for l in open(tool + ".runs").read().splitlines() if " --name %s" % name in l] \
            if os.path.exists(tool + ".runs") else []
        # Written by hand: members in an order of the author's own, a top-level
        # member, and a source whose args the page cannot set.
        text = ('{"tool": %s, "stall": 0, "sources": [\n'
                ' {"args": ["--ffmpeg", "/bin/false"], "name": "Hand", "input": "rtsp://cam.invalid/hand"},\n'
                ' {"stall": 3, "input": "rtsp://op:old@cam.invalid/two", "name": "Second", "args": ["--width", "640",'
                ' "--height", "360"]}]}\n' % json.dumps(tool))
        port = free_port()
        with Supervisor([], tool=tool, status="127.0.0.1:%d" % port, options=["--password-file", password_file]) as sup:
            # Once it listens, so that its signals are its own by then.
            headers = log_in(port, self.PASSWORD)
            sup.rewrite(None, text=text)
            os.chmod(sup.path, 0o604)
            sup.proc.send_signal(signal.SIGHUP)
            answers = []

            def call(method, path, body=None):
                code, _, raw = request(port, method, path, json.dumps(body).encode() if body is not None else b"",
                                       headers)
                answers.append(raw)
                return code, json.loads(raw) if raw else None

            def on_disk():
                with open(sup.path) as f:
                    return json.load(f, object_pairs_hook=lambda pairs: pairs)

            deadline = time.monotonic() + 10
            while len(call("GET", "/api/sources")[1]["sources"]) != 2:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.2)
            code, listed = call("GET", "/api/sources")
            self.assertEqual([(s["name"], s["editable"], s["password"], s["input"]) for s in listed["sources"]],
                             [("Hand", False, False, "rtsp://cam.invalid/hand"),
                              ("Second", True, False, "rtsp://op:***@cam.invalid/two")])
            self.assertEqual({k: listed["sources"][1][k] for k in ("audio", "width", "height", "fps", "stall", "enabled")},
                             {"audio": True, "width": 640, "height": 360, "fps": None, "stall": 3, "enabled": True})
            version = listed["version"]
            before = on_disk()

            # Added: the password stored, composed into the tool's address.
            cam = {"name": "Cam", "input": "rtsp://cam.invalid/stream", "user": "op", "password": self.SECRET,
                   "audio": False, "width": 320, "height": 180, "fps": 25, "stall": 0, "enabled": True}
            code, listed = call("PUT", "/api/sources", {"version": version, "source": cam})
            self.assertEqual(code, 200, listed)
            self.assertNotEqual(listed["version"], version)
            after = on_disk()
            self.assertEqual(after[:2], before[:2])                    # tool, top-level stall
            self.assertEqual(after[2][1][:2], before[2][1])            # Hand and Second as written
            self.assertEqual(dict(after[2][1][2])["password"], self.SECRET)
            self.assertEqual(dict(after[2][1][2])["args"], ["--width", "320", "--height", "180", "--fps", "25",
                                                            "--no-audio"])
            self.assertEqual(os.stat(sup.path).st_mode & 0o777, 0o604)
            with open(sup.path + ".bak") as f:
                self.assertEqual(f.read(), text)
            self.assertEqual(os.stat(sup.path + ".bak").st_mode & 0o777, 0o604)
            sup.wait_for("Cam's run", lambda: runs("Cam"), 10)
            self.assertIn("--input rtsp://op:s3cr%3At%40%2Fx@cam.invalid/stream --name Cam --width 320", runs("Cam")[0])

            # The version shown before: refused, nothing written.
            stale = dict(cam, width=640)
            code, answer = call("PUT", "/api/sources", {"version": version, "source": stale})
            self.assertEqual((code, answer["version"]), (409, listed["version"]))
            self.assertEqual(on_disk(), after)
            version = listed["version"]
            # A change without the password keeps it; the address shown masked keeps the one stored.
            code, listed = call("PUT", "/api/sources", {"version": version, "source": {
                "name": "Second", "input": "rtsp://op:***@cam.invalid/two", "width": 1280, "height": 720}})
            self.assertEqual(code, 200, listed)
            second = dict(on_disk()[2][1][1])
            self.assertEqual(second, {"stall": 3, "input": "rtsp://op:old@cam.invalid/two", "name": "Second",
                                      "args": ["--width", "1280", "--height", "720"]})
            self.assertEqual(list(second), ["stall", "input", "name", "args"])
            code, listed = call("PUT", "/api/sources", {"version": listed["version"], "source": {
                "name": "Cam", "user": "op", "width": 640, "height": 360}})
            self.assertEqual(code, 200, listed)
            self.assertEqual(dict(on_disk()[2][1][2])["password"], self.SECRET)
            version = listed["version"]

            # Refused: what the page may not set, a hand-written source, another scheme;
            # the reader's own message; names unknown.
            for source, want in (({"name": "Cam", "args": ["--ffmpeg", "/bin/sh"]}, 422),
                                 ({"name": "Cam", "tool": "/bin/sh"}, 422),
                                 ({"name": "Hand", "width": 640}, 403),
                                 ({"name": "Cam", "input": "file:///etc/passwd"}, 422),
                                 ({"name": "Second", "input": "rtsp://op:***@cam.invalid/three"}, 422)):
                self.assertEqual(call("PUT", "/api/sources", {"version": version, "source": source})[0], want, source)
            code, answer = call("PUT", "/api/sources", {"version": version, "source": dict(cam, stall=-1)})
            self.assertEqual((code, answer["error"]),
                             (422, sup.path + ': sources[2]: "stall" must be a number of seconds >= 0'))
            code, answer = call("PUT", "/api/sources", {"version": version, "rename": {"from": "Cam", "to": "Second"}})
            self.assertEqual((code, answer["error"]), (422, sup.path + ': sources[2]: the name "Second" is used twice'))
            self.assertEqual(call("DELETE", "/api/sources?name=Nobody&version=" + version)[0], 404)
            self.assertEqual(call("POST", "/api/restart", {"name": "Nobody"})[0], 404)
            self.assertEqual(call("GET", "/api/sources")[1]["version"], version)

            # A restart runs it anew at once, without the back-off's wait. (Once
            # the change's own new run has begun: a restart asked for before
            # it is that run.)
            sup.wait_for("Cam's second run", lambda: len(runs("Cam")) == 2, 10)
            self.assertEqual(call("POST", "/api/restart", {"name": "Cam"})[0], 204)
            sup.wait_for("Cam's third run", lambda: len(runs("Cam")) == 3, 5)
            self.assertIn("--input rtsp://op:s3cr%3At%40%2Fx@cam.invalid/stream --name Cam --width 640", runs("Cam")[2])

            # Off: not run, and no series an alert reads.
            code, listed = call("PUT", "/api/sources", {"version": version, "source": {"name": "Cam", "enabled": False}})
            self.assertEqual(code, 200, listed)
            self.assertIs(dict(on_disk()[2][1][2])["enabled"], False)
            deadline = time.monotonic() + 10
            while [r["state"] for r in json.loads(request(port, "GET", "/status.json", headers=headers)[2])["sources"]
                   if r["name"] == "Cam"] != ["off"]:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.2)
            metrics = get(port, "/metrics")[2].decode()
            self.assertEqual([l for l in metrics.splitlines() if 'source="Cam"' in l],
                             ['qor_ndi_source_state{source="Cam",state="%s"} 0' % s
                              for s in ("starting", "running", "stalled", "waiting", "stopped", "held", "down")] +
                             ['qor_ndi_source_state{source="Cam",state="off"} 1'])
            code, listed = call("DELETE", "/api/sources?name=Cam&version=" + listed["version"])
            self.assertEqual(code, 200, listed)
            self.assertEqual([dict(s)["name"] for s in on_disk()[2][1]], ["Hand", "Second"])
            self.assertEqual(len(runs("Cam")), 3)

            answers.append(request(port, "GET", "/status.json", headers=headers)[2])
            answers.append(get(port, "/")[2])
            answers.append(get(port, "/metrics")[2])
            code, _ = sup.terminate()
        self.assertEqual(code, 0, sup.stderr)
        seen = b"".join(answers) + sup.stderr + b"".join(line for _, line in sup.raw)
        for form in (self.SECRET, "s3cr%3At%40%2Fx", "s3cr"):
            self.assertNotIn(form.encode(), seen)
        err = sup.stderr.decode()
        self.assertRegex(err, r'status page: 127\.0\.0\.1 added source "Cam" \(version [0-9a-f]{16} -> [0-9a-f]{16}\)')
        self.assertIn('status page: 127.0.0.1 removed source "Cam"', err)
        self.assertIn('status page: 127.0.0.1 restarted source "Cam"', err)
        self.assertIn("Cam: rtsp://op:***@cam.invalid/stream: 401 Unauthorized", err)

    def test_the_same_file_has_another_version_after_a_restart(self):
        """The version is keyed by the run: no one can compute it from bytes they guess."""
        password_file = os.path.join(scratch_dir(), "password")
        self.assertEqual(set_password(password_file, self.PASSWORD.encode() + b"\n")[0], 0)
        seen = []
        for _ in range(2):
            port = free_port()
            with Supervisor([], status="127.0.0.1:%d" % port, options=["--password-file", password_file]) as sup:
                headers = log_in(port, self.PASSWORD)
                code, _, raw = request(port, "GET", "/api/sources", b"", headers)
                self.assertEqual(code, 200, raw)
                with open(sup.path, "rb") as f:
                    seen.append((json.loads(raw)["version"], f.read()))
                sup.terminate()
        self.assertEqual(seen[0][1], seen[1][1])
        self.assertNotEqual(seen[0][0], seen[1][0])


@unittest.skipUnless(sys.platform.startswith("linux"), "Linux only")
class SystemdNotify(unittest.TestCase):
    def test_ready_watchdog_reload_and_stopping_reach_the_notify_socket_and_no_tool(self):
        d = scratch_dir()
        listener, notify = notify_socket(d, 0.5)
        got = []  # (time received, message)
        done = threading.Event()

        def listen():
            while not done.is_set():
                try:
                    got.append((time.monotonic(), listener.recv(4096).decode()))
                except socket.timeout:
                    pass

        reader = threading.Thread(target=listen, daemon=True)
        reader.start()
        # The tool, through a script that keeps the environment it was given.
        tool = script(os.path.join(d, "tool.sh"), '#!/bin/sh\nenv > "$0.env"\nexec "%s" "$@"\n' % TOOL)
        interval = 2.0
        messages = lambda: [m for _, m in got]
        env = {"NOTIFY_SOCKET": notify, "WATCHDOG_USEC": str(int(interval * 1e6))}
        with Supervisor([{"name": "A", "input": fake_url(**STEADY, token=token()), "args": SMALL}], tool=tool,
                        env=env) as sup:
            sup.wait_for("the start", lambda: count(sup.lines(), "started") == 1, 20)
            time.sleep(3 * interval)
            sup.proc.send_signal(signal.SIGHUP)
            deadline = time.monotonic() + 10
            while messages().count("READY=1") < 2 and time.monotonic() < deadline:
                time.sleep(0.1)
            code, _ = sup.terminate()
        time.sleep(0.5)
        done.set()
        reader.join(5)
        listener.close()
        self.assertEqual(code, 0, sup.stderr)
        states = [m for m in messages() if m != "WATCHDOG=1"]
        self.assertEqual(states, ["READY=1", "RELOADING=1", "READY=1", "STOPPING=1"], got)
        # At least twice per interval from the first message to the last.
        pings = [at for at, m in got if m == "WATCHDOG=1"]
        span = got[-1][0] - got[0][0]
        self.assertGreaterEqual(len(pings), 2 * int(span / interval), got)
        self.assertLess(max(b - a for a, b in zip(pings, pings[1:])), interval, got)
        with open(tool + ".env") as f:
            names = {line.split("=", 1)[0] for line in f}
        self.assertFalse({"NOTIFY_SOCKET", "WATCHDOG_USEC"} & names, names)
        self.assertIn("NDI_RUNTIME_DIR_V6", names)


@unittest.skipUnless(sys.platform.startswith("linux"), "Linux only")
class Output(unittest.TestCase):
    def test_a_log_that_does_not_drain_and_a_line_without_end_hold_up_nothing(self):
        d = scratch_dir()
        listener, notify = notify_socket(d, 0.2)
        # A tool that writes a line far over the limit, then nearly 8 MiB of lines,
        # then waits for its stdin to close. The loop takes up to 4 MiB of a
        # tool's lines ahead and may work through them slower than this test
        # reads (under qemu it does): so many that the tool's last line is
        # written only once more lines have reached the supervisor's stdout
        # than it holds, whatever the loop's pace.
        total, pad = 8000, "p" * 1000
        tool = script(os.path.join(d, "tool.sh"),
                      '#!/bin/sh\nhead -c 200000 /dev/zero | tr "\\0" x; echo\n'
                      'i=0; while [ $i -lt %d ]; do echo \'{"event":"note","pad":"%s"}\'; i=$((i+1)); done\n'
                      'touch "$0.done"\nexec cat >/dev/null\n' % (total, pad))
        path = os.path.join(d, "sources.json")
        write_sources(path, [{"name": "A", "input": "x"}], tool)
        env = dict(os.environ, NOTIFY_SOCKET=notify, WATCHDOG_USEC="1500000")
        proc = subprocess.Popen([SUPERVISOR, path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(tool + ".done") and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(os.path.exists(tool + ".done"), "the tool could not write its lines")
            # Nobody reads the supervisor's stdout: its loop still pings.
            pings, until = 0, time.monotonic() + 3.0
            while time.monotonic() < until:
                try:
                    pings += listener.recv(100) == b"WATCHDOG=1"
                except socket.timeout:
                    pass
            os.set_blocking(proc.stdout.fileno(), False)
            out, quiet_since = b"", time.monotonic()
            while time.monotonic() - quiet_since < 2.0:
                piece = proc.stdout.read()
                if piece:
                    out, quiet_since = out + piece, time.monotonic()
                else:
                    time.sleep(0.05)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=30), 0)
            stderr = proc.stderr.read()
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            listener.close()
        self.assertGreaterEqual(pings, 3, "the loop waited for its stdout")
        # Whole lines only, fewer than were written, and the drops counted.
        lines = [json.loads(line) for line in out.splitlines()]
        self.assertTrue(0 < len(lines) < total, len(lines))
        self.assertTrue(all(l == {"source": "A", "event": "note", "pad": pad} for l in lines))
        self.assertIn(b"qor-ndi-supervise: A: a line over 64 KiB dropped\n", stderr)
        dropped = sum(int(n) for n in re.findall(rb"qor-ndi-supervise: (\d+) lines? dropped", stderr))
        self.assertEqual(dropped + len(lines), total, stderr)


    def test_a_stderr_that_does_not_drain_and_tools_that_flood_it_hold_up_nothing(self):
        d = scratch_dir()
        # A tool that floods its stderr and its stdout with lines that are not
        # events, then waits for its stdin to close.
        tool = script(os.path.join(d, "tool.sh"),
                      '#!/bin/sh\n(yes "complaint" | head -n 20000 >&2) &\nyes "not an event" | head -n 20000\n'
                      'touch "$0.done"\nexec cat >/dev/null\n')
        path = os.path.join(d, "sources.json")
        write_sources(path, [{"name": "A", "input": "x"}], tool)

        # A journal that has stopped: stderr a pipe that is already full.
        stuck_r, stuck_w = os.pipe()
        os.set_blocking(stuck_w, False)
        try:
            while True:
                os.write(stuck_w, b"x" * 65536)
        except BlockingIOError:
            pass
        os.set_blocking(stuck_w, True)
        listener, notify = notify_socket(d, 0.2)
        env = dict(os.environ, NOTIFY_SOCKET=notify, WATCHDOG_USEC="1500000")
        proc = subprocess.Popen([SUPERVISOR, path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=stuck_w, env=env)
        os.close(stuck_w)
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(tool + ".done") and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(os.path.exists(tool + ".done"), "the tool could not write its lines")
            # The reload comes after the lines queued before it: on a loaded
            # machine that may take a while, but it comes, and so do the pings.
            got, until = [], time.monotonic() + 20.0
            proc.send_signal(signal.SIGHUP)
            reloaded = lambda: b"RELOADING=1" in got and b"READY=1" in got[got.index(b"RELOADING=1"):]
            while time.monotonic() < until and not (reloaded() and got.count(b"WATCHDOG=1") >= 2):
                try:
                    got.append(listener.recv(100))
                except socket.timeout:
                    pass
            self.assertTrue(reloaded(), got)
            self.assertGreaterEqual(got.count(b"WATCHDOG=1"), 2, got)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=15), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            listener.close()
            os.close(stuck_r)

        # Read as it comes, the tool's messages come with its source's name,
        # at most 20 a second, the rest counted.
        with open(tool, "w") as f:
            f.write('#!/bin/sh\nyes "complaint" | head -n 20000 >&2\ntouch "$0.done"\nexec cat >/dev/null\n')
        os.remove(tool + ".done")
        started = time.monotonic()
        proc = subprocess.Popen([SUPERVISOR, path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(tool + ".done") and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(1.0)
            proc.send_signal(signal.SIGTERM)
            _, err = proc.communicate(timeout=15)
            seconds = time.monotonic() - started
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        lines = err.decode().splitlines()
        said = [l for l in lines if l == "qor-ndi-supervise: A: complaint"]
        self.assertGreater(len(said), 0, lines[:5])
        self.assertTrue(all(l.startswith("qor-ndi-supervise: ") for l in lines), lines)
        self.assertLess(len(said), 20 * (seconds + 1))
        dropped = sum(int(n) for n in re.findall(r"A: (\d+) more messages dropped", err.decode()))
        self.assertGreater(dropped, 0)


@unittest.skipUnless(sys.platform.startswith("linux"), "Linux only")
class PictureFiles(unittest.TestCase):
    def test_unwritten_pictures_are_said_once_and_a_removed_waiting_source_takes_its_picture(self):
        d = scratch_dir()
        # Delivers pictures by its status lines but never writes one: as a
        # tool does when the pictures folder is full or read-only.
        silent = script(os.path.join(d, "silent.sh"),
                        '#!/bin/sh\necho \'{"event":"started"}\'\n'
                        '(while :; do echo \'{"event":"status","fps":30.0,"connections":0}\'; sleep 0.5; done) &\n'
                        'cat >/dev/null; kill $!\n')
        # Writes its picture, then ends: its source waits to start again.
        brief = script(os.path.join(d, "brief.sh"),
                       '#!/bin/sh\nwhile [ $# -gt 0 ]; do\n  if [ "$1" = --monitor ]; then printf BM > "$2"; '
                       'echo "$2" > "$0.path"; fi\n  shift\ndone\nexit 1\n')
        with Supervisor([{"name": "Silent", "input": "x"}], tool=silent) as sup:
            # After 10 s of pictures without a picture file; once, not per picture.
            message = b"Silent: its pictures are not being written"
            sup.wait_for("the message", lambda: message in sup.stderr, 40)
            time.sleep(3)
            said = sup.stderr.count(message)
            # The other source, waiting to start again after its run, then removed.
            write_sources(sup.path, [{"name": "Brief", "input": "y"}], brief)
            sup.proc.send_signal(signal.SIGHUP)
            # Silent's lines are no tool's: read raw.
            restarted = lambda: any(b'"source":"Brief","event":"restart"' in line for _, line in sup.raw)
            sup.wait_for("Brief's restart line", restarted, 20)
            with open(brief + ".path") as f:
                picture = f.read().strip()
            self.assertTrue(os.path.exists(picture))
            write_sources(sup.path, [], brief)
            sup.proc.send_signal(signal.SIGHUP)
            time.sleep(1.0)
            gone = not os.path.exists(picture)
            code, _ = sup.terminate()
        self.assertEqual(said, 1, sup.stderr)
        self.assertTrue(gone, "the removed source's picture is still there")
        self.assertEqual(code, 0)


class BadSourceFiles(unittest.TestCase):
    def test_a_bad_file_is_refused_before_anything_starts(self):
        d = scratch_dir()
        # A tool that leaves a mark when it runs at all.
        tool = script(os.path.join(d, "tool.sh"), '#!/bin/sh\ntouch "$0.ran"\n')
        good = {"name": "A", "input": "rtsp://h/a"}
        # Each bad part comes after a good source, which must not have started.
        cases = {
            "missing": None,
            "not JSON": '{"tool": "%s", "sources": [' % tool,
            "no input": {"tool": tool, "sources": [good, {"name": "B"}]},
            "--name in args": {"tool": tool, "sources": [good, {"name": "B", "input": "x", "args": ["--name", "C"]}]},
            "--monitor in args": {"tool": tool, "sources": [good, {"name": "B", "input": "x",
                                                                  "args": ["--monitor", "/tmp/x.bmp"]}]},
            "a name twice": {"tool": tool, "sources": [good, {"name": "B", "input": "x"}, dict(good, input="y")]},
            # The tool would take the supervisor's --monitor as the number.
            "args ending in --fps": {"tool": tool, "sources": [good, {"name": "B", "input": "x",
                                                                     "args": ["--no-audio", "--fps"]}]},
            # The library would take the last of each silently.
            "sources twice": '{"tool": "%s", "sources": [%s], "sources": []}' % (tool, json.dumps(good)),
            "a member twice in a source": '{"tool": "%s", "sources": [%s, {"name": "B", "input": "x", "input": "y"}]}'
                                          % (tool, json.dumps(good)),
        }
        for what, content in cases.items():
            path = os.path.join(d, "sources.json")
            if os.path.exists(path):
                os.remove(path)
            if content is not None:
                with open(path, "w") as f:
                    f.write(content if isinstance(content, str) else json.dumps(content))
            run = subprocess.run([SUPERVISOR, path], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=30)
            self.assertEqual((run.returncode, run.stdout), (64, b""), what)
            self.assertTrue(run.stderr.startswith(b"qor-ndi-supervise: ") and run.stderr.endswith(b"\n"), (what, run.stderr))
        time.sleep(0.5)
        self.assertFalse(os.path.exists(tool + ".ran"), "a tool was started")

    def test_a_stop_while_the_file_is_read_ends_the_supervisor(self):
        # A FIFO that nobody writes to: the read never ends.
        path = os.path.join(scratch_dir(), "sources.json")
        os.mkfifo(path)
        proc = subprocess.Popen([SUPERVISOR, path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        # The stop is sent once the supervisor has the FIFO open (a writer can
        # open it only then), not after a guess at how long its start takes.
        writer = -1
        deadline = time.monotonic() + 30
        while writer < 0 and time.monotonic() < deadline and proc.poll() is None:
            try:
                writer = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.05)
        try:
            self.assertGreaterEqual(writer, 0, "the supervisor never opened the file")
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=5)
        finally:
            if writer >= 0:
                os.close(writer)
            proc.kill()
            proc.wait()
        self.assertEqual((proc.returncode, out), (0, b""), err)
        self.assertIn(b"stopped while reading the sources file", err)

    def test_usage_errors_are_one_line_and_an_empty_list_runs(self):
        path = os.path.join(scratch_dir(), "sources.json")
        with open(path, "w") as f:
            json.dump({"sources": []}, f)
        usage = (b"usage: qor-ndi-supervise [--status HOST:PORT] [--password-file FILE] SOURCES.json\n"
                 b"       qor-ndi-supervise --set-password [--password-file FILE]\n"
                 b"       qor-ndi-supervise --find-cameras [--wait SECONDS] [--user USER] [ADDRESS...]\n")
        for args in ([], [path, path], ["--status", path], ["--stat", "x:1", path],
                     # The Windows service's options are no options here.
                     ["--install", path], ["--uninstall"], ["--reload"], ["--service", path]):
            run = subprocess.run([SUPERVISOR] + args, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (64, b"", usage), args)
        # A wrong address says that the address is what is wrong, and its form
        # (an empty one is what an empty QOR_NDI_STATUS in the unit gives).
        for address in ("127.0.0.1", "localhost", "", "127.0.0.1:99999", "::1:8080"):
            run = subprocess.run([SUPERVISOR, "--status", address, path], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=30)
            reason = ('qor-ndi-supervise: --status "%s": not a status address; it is HOST:PORT' % address).encode()
            self.assertEqual((run.returncode, run.stdout), (64, b""), address)
            self.assertTrue(run.stderr.startswith(reason) and run.stderr.endswith(b")\n" + usage), run.stderr)
        # A fresh install has no sources: the supervisor runs and waits for a reload.
        with Supervisor([]) as sup:
            time.sleep(1.0)
            self.assertIsNone(sup.proc.poll(), sup.stderr)
            code, _ = sup.terminate()
        self.assertEqual((code, sup.lines(), sup.stderr), (0, [], b""))

    def test_a_tool_that_cannot_run_is_stopped_with_127(self):
        tool = os.path.join(scratch_dir(), "no-such-tool")
        with Supervisor([{"name": "A", "input": "rtsp://h/a"}], tool) as sup:
            sup.wait_for("the stopped line", lambda: count(sup.lines(), "stopped") == 1, 20)
            time.sleep(1.5)  # no start again
            code, _ = sup.terminate()
            lines = [ev for _, ev in sup.lines()]
        self.assertEqual(code, 0)
        self.assertEqual(lines, [{"source": "A", "event": "stopped", "code": 127}])
        self.assertIn(b"no-such-tool", sup.stderr)


if __name__ == "__main__":
    unittest.main()
