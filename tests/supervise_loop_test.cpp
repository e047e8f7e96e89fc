// The supervision loop's decisions, driven in simulated time through a host
// that plays the tools: what ends a source and what starts it again, the
// back-off, the stall watchdog, a reload, a run whose output outlives its tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <tuple>

#include "check/camera_check.h"
#include "text/address.h"
#include "text/json_line.h"
#include "sources/tool_args.h"
#include "status/status.h"
#include "loop/supervise.h"

namespace {

// What one run of a tool does, from its start.
struct Plan {
  enum Start { kRuns, kFinal, kPassing, kThrows } start = kRuns;
  std::vector<std::pair<double, std::string>> lines;  // at seconds after the start
  bool exits = false;                                 // on its own, at exit_after with code
  double exit_after = 0.0;
  uint32_t code = 0;
  bool holds_output = false;  // something it started keeps its stdout open past its end
};

// A tool that writes started at once and runs until its stdin closes.
Plan running() {
  Plan p;
  p.lines = {{0.1, R"({"event":"started","name":"x"})"}};
  return p;
}

Plan exits_with(uint32_t code, double after, const char* error = nullptr) {
  Plan p;
  p.exits = true;
  p.exit_after = after;
  p.code = code;
  if (error) p.lines = {{after - 0.01, std::string(R"({"event":"error","code":")") + error + R"(","message":"m"})"}};
  return p;
}

struct FakeRun {
  std::string source;
  std::vector<std::string> argv;
  double started = 0.0;
  bool stdin_closed = false;
  bool killed = false;
  bool has_end = false;
  double end_at = 0.0;
  uint32_t code = 0;
  bool finished = false;
  bool muted = false;  // finished before its output ended
};

class FakeHost : public ToolHost {
 public:
  double t = 1000.0;
  // The plan of each start of a source by name, in turn; the last one repeats.
  std::map<std::string, std::vector<Plan>> plans;
  std::map<std::string, size_t> starts;
  std::vector<std::pair<double, std::string>> out;  // the supervisor's lines, at their time
  std::map<ToolRun*, FakeRun> runs;
  std::vector<ToolRun*> order;  // runs in start order
  double stop_at = 1e9;         // the stop request comes then

  std::shared_ptr<ToolRun> start(const std::vector<std::string>& argv, const std::shared_ptr<Source>& source,
                                 StartFailure* failure) override {
    std::string name = tool_argv_name(argv);
    std::vector<Plan>& list = plans[name];
    size_t n = starts[name]++;
    const Plan& plan = list[std::min(n, list.size() - 1)];
    if (plan.start == Plan::kThrows) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (plan.start != Plan::kRuns) {
      failure->final = plan.start == Plan::kFinal;
      failure->why = "refused";
      return nullptr;
    }
    auto run = std::make_shared<ToolRun>();
    FakeRun& r = runs[run.get()];
    keep_[run.get()] = run;
    sources_[run.get()] = source;
    order.push_back(run.get());
    r.source = name;
    r.argv = argv;
    r.started = t;
    for (const auto& line : plan.lines) at(t + line.first, {InboxKind::kLine, source, run, line.second});
    if (plan.exits) end(run, source, t + plan.exit_after, plan.code, plan.holds_output);
    return run;
  }

  // The tool asked to stop writes its exit line and ends with 0.
  void close_stdin(ToolRun* run) override {
    FakeRun& r = runs[run];
    r.stdin_closed = true;
    if (r.has_end) return;
    std::shared_ptr<ToolRun> shared = find(run);
    at(t + 0.2, {InboxKind::kLine, source_of(run), shared, R"({"event":"exit","ffmpeg":0,"requested":true})"});
    end(shared, source_of(run), t + 0.2, 0, false);
  }

  void kill(ToolRun* run) override {
    FakeRun& r = runs[run];
    r.killed = true;
    if (!r.has_end || r.end_at > t) end(find(run), source_of(run), t, 137, false);
  }

  bool ended(ToolRun* run, uint32_t* code) override {
    const FakeRun& r = runs[run];
    if (!r.has_end || t < r.end_at) return false;
    *code = r.code;
    return true;
  }

  void finish(ToolRun* run) override {
    FakeRun& r = runs[run];
    EXPECT_FALSE(r.finished) << "finished twice";
    r.finished = true;
    r.muted = !run->output_ended;
  }

  double now() override { return t; }

  bool take(InboxItem* item, double timeout_s) override {
    EXPECT_GE(timeout_s, 0.0);
    if (t >= stop_at) {
      stop_at = 1e18;
      *item = InboxItem();
      item->kind = InboxKind::kStop;
      return true;
    }
    if (t > 1e6) {
      ADD_FAILURE() << "the loop did not end after its stop";
      std::abort();
    }
    double until = std::min(t + timeout_s, stop_at);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->first > until) break;
      // A muted run's output goes nowhere.
      if (it->second.run && runs[it->second.run.get()].muted) {
        pending_.erase(it);
        return take(item, std::max(until - t, 0.0));
      }
      t = std::max(t, it->first);
      *item = it->second;
      pending_.erase(it);
      return true;
    }
    t = until;
    return false;
  }

  void line(std::string text) override { out.emplace_back(t, std::move(text)); }
  std::vector<std::pair<double, std::string>> said;   // the supervisor's messages, at their time
  std::vector<std::pair<double, std::string>> notes;  // to the service manager
  double watchdog = 0.0;
  void say(const std::string& text) override { said.emplace_back(t, text); }
  void notify(const char* note) override { notes.emplace_back(t, note); }
  double watchdog_every() override { return watchdog; }

  // The camera checks: each source's results in turn (the last one repeats;
  // none: the camera is fine), each check_takes seconds after it was asked.
  std::map<std::string, std::vector<std::string>> check_reasons;
  double check_takes = 0.0;
  struct Asked {
    double at;
    std::string source, input;
  };
  std::vector<Asked> checks;
  bool check(const std::shared_ptr<Source>& source, const CheckRequest& request) override {
    std::string name = source_name(*source);
    size_t n = std::count_if(checks.begin(), checks.end(), [&](const Asked& a) { return a.source == name; });
    checks.push_back({t, name, request.input});
    auto result = std::make_shared<CheckResult>();
    const std::vector<std::string>& reasons = check_reasons[name];
    result->ok = reasons.empty();
    if (!result->ok) result->reason = reasons[std::min(n, reasons.size() - 1)];
    InboxItem item;
    item.kind = InboxKind::kChecked;
    item.source = source;
    item.check = result;
    pending_.emplace(t + check_takes, std::move(item));
    return true;
  }

  // What reached the PTZ workers: each source's commands and stops ("stop",
  // or "last" for a run's end), at their time; and when the exit waited.
  std::vector<std::tuple<double, std::string, std::string>> ptz_calls;
  double ptz_ended_at = -1;
  bool ptz(const std::shared_ptr<Source>& source, const PtzTarget& camera, const Json& command) override {
    EXPECT_EQ(camera.device, "http://cam/onvif/device_service");
    ptz_calls.emplace_back(t, source_name(*source), command["command"].get<std::string>());
    return true;
  }
  void ptz_stop(const std::shared_ptr<Source>& source, bool last) override {
    ptz_calls.emplace_back(t, source_name(*source), last ? "last" : "stop");
  }
  void ptz_end(double seconds) override {
    EXPECT_EQ(seconds, 3.0);
    ptz_ended_at = t;
  }

  // The supervisor's own lines (restart, stopped, stalled) for a source.
  std::vector<std::pair<double, Json>> decisions(const std::string& name) const {
    std::vector<std::pair<double, Json>> result;
    for (const auto& l : out) {
      Json j;
      std::string why;
      bool deep = false;
      if (!json_parse(l.second, 16, &j, &why, &deep)) continue;
      std::string kind = j["event"].get<std::string>();
      if (j["source"] == name && (kind == "restart" || kind == "stopped" || kind == "stalled")) {
        result.emplace_back(l.first, j);
      }
    }
    return result;
  }

  // item comes through take() at when.
  void deliver(double when, InboxItem item) { pending_.emplace(when, std::move(item)); }

  std::vector<FakeRun> runs_of(const std::string& name) {
    std::vector<FakeRun> result;
    for (ToolRun* r : order)
      if (runs[r].source == name) result.push_back(runs[r]);
    return result;
  }

 private:
  std::multimap<double, InboxItem> pending_;
  std::map<ToolRun*, std::weak_ptr<Source>> sources_;
  std::map<ToolRun*, std::shared_ptr<ToolRun>> keep_;

  void at(double when, InboxItem item) {
    sources_[item.run.get()] = item.source;
    pending_.emplace(when, std::move(item));
  }
  void end(const std::shared_ptr<ToolRun>& run, const std::shared_ptr<Source>& source, double when, uint32_t code,
           bool held) {
    FakeRun& r = runs[run.get()];
    r.has_end = true;
    r.end_at = when;
    r.code = code;
    if (!held) at(when, {InboxKind::kEnd, source, run, std::string()});
    sources_[run.get()] = source;
  }
  std::shared_ptr<ToolRun> find(ToolRun* run) { return keep_[run]; }
  std::shared_ptr<Source> source_of(ToolRun* run) { return sources_[run].lock(); }
};

// A sources file with the given sources ({name, args}) and stall limit.
std::string sources_json(const std::vector<std::pair<std::string, std::string>>& sources, double stall = 0.0) {
  std::string text = R"({"tool":"tool","stall":)" + std::to_string(stall) + R"(,"sources":[)";
  for (size_t i = 0; i < sources.size(); ++i) {
    text += (i ? "," : "") + std::string(R"({"name":")") + sources[i].first + R"(","input":"rtsp://h/)" +
            sources[i].first + R"(","args":[)" + sources[i].second + "]}";
  }
  return text + "]}";
}

// A host whose sources file is rewritten to after, with a reload, at reload_at.
struct ReloadingHost : FakeHost {
  explicit ReloadingHost(double when) : reload_at(when) {}
  double reload_at;
  std::string path, after;
  bool reloaded = false;
  bool take(InboxItem* item, double timeout_s) override {
    if (!reloaded && t + timeout_s >= reload_at) {
      reloaded = true;
      t = std::max(t, reload_at);
      std::ofstream(path, std::ios::binary) << after;
      *item = InboxItem();
      item->kind = InboxKind::kReload;
      return true;
    }
    return FakeHost::take(item, timeout_s);
  }
};

std::string write_file(const std::string& text) {
  std::string path = testing::TempDir() + "qor-loop-" + testing::UnitTest::GetInstance()->current_test_info()->name() +
                     ".json";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

int run_loop(FakeHost* host, const std::string& text) {
  std::string path = write_file(text);
  std::vector<SourceEntry> entries;
  std::string why;
  EXPECT_TRUE(sources_parse(text, path, &entries, &why)) << why;
  return supervise(path, entries, false, *host);
}

Json restart(uint32_t code, double after) { return Json{{"event", "restart"}, {"code", code}, {"after", after}}; }
Json stopped(uint32_t code) { return Json{{"event", "stopped"}, {"code", code}}; }

Json without_source(Json j) {
  j.erase("source");
  return j;
}

// Each row of what ends a source for good and what starts it again.
TEST(SuperviseLoop, EachEndingIsFinalOrStartedAgainAsTheTableSays) {
  struct Case {
    const char* what;
    Plan plan;
    Json decision;
  };
  Plan final_start, passing_start, no_thread;
  final_start.start = Plan::kFinal;
  passing_start.start = Plan::kPassing;
  no_thread.start = Plan::kThrows;
  std::vector<Case> cases = {
      {"0 not asked for", exits_with(0, 2.0), restart(0, 1.0)},
      {"1", exits_with(1, 2.0), restart(1, 1.0)},
      {"3 after ffmpeg_connect", exits_with(3, 2.0, "ffmpeg_connect"), restart(3, 1.0)},
      {"3 after socket", exits_with(3, 2.0, "socket"), restart(3, 1.0)},
      {"a signal", exits_with(143, 2.0), restart(143, 1.0)},
      {"a start refused for a passing reason", passing_start, restart(127, 1.0)},
      {"no thread for the start", no_thread, restart(127, 1.0)},
      {"2", exits_with(2, 2.0, "ndi_runtime"), stopped(2)},
      {"3 after ffmpeg_spawn", exits_with(3, 2.0, "ffmpeg_spawn"), stopped(3)},
      {"64", exits_with(64, 2.0), stopped(64)},
      {"a tool that cannot be run", final_start, stopped(127)},
  };
  FakeHost host;
  std::vector<std::pair<std::string, std::string>> sources;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string name = "S" + std::to_string(i);
    sources.push_back({name, ""});
    host.plans[name] = {cases[i].plan, running()};
  }
  host.stop_at = host.t + 30.0;
  EXPECT_EQ(run_loop(&host, sources_json(sources)), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string name = "S" + std::to_string(i);
    auto decisions = host.decisions(name);
    ASSERT_FALSE(decisions.empty()) << cases[i].what;
    EXPECT_EQ(without_source(decisions[0].second), cases[i].decision) << cases[i].what;
    EXPECT_EQ(decisions.size(), 1u) << cases[i].what;
    // Started again after the wait, or never.
    size_t expected_runs = cases[i].decision["event"] == "restart" ? 1 : 0;
    if (cases[i].plan.start == Plan::kRuns) ++expected_runs;
    EXPECT_EQ(host.runs_of(name).size(), expected_runs) << cases[i].what;
    EXPECT_EQ(host.starts[name], cases[i].decision["event"] == "restart" ? 2u : 1u) << cases[i].what;
  }
  // The stop asked for: every run still going ended by its stdin, and no line
  // of the supervisor after it.
  for (auto& r : host.runs) {
    EXPECT_TRUE(r.second.has_end) << r.second.source;
    if (r.second.end_at >= 1030.0) {
      EXPECT_TRUE(r.second.stdin_closed) << r.second.source;
    }
  }
  for (size_t i = 0; i < cases.size(); ++i)
    for (const auto& d : host.decisions("S" + std::to_string(i))) EXPECT_LT(d.first, 1030.0) << d.second.dump();
}

TEST(SuperviseLoop, TheWaitDoublesToAMinuteAndALongRunAfterStartedBringsItBack) {
  FakeHost host;
  Plan quick = exits_with(1, 0.5);
  // 61 s after its started line.
  Plan long_run = exits_with(1, 62.0);
  long_run.lines = {{1.0, R"({"event":"started","name":"A"})"}};
  // Eight quick ends, a long one, then a quick one again.
  host.plans["A"] = {quick, quick, quick, quick, quick, quick, quick, quick, long_run, quick, running()};
  host.stop_at = host.t + 500.0;
  run_loop(&host, sources_json({{"A", ""}}));
  std::vector<double> afters;
  for (const auto& d : host.decisions("A")) afters.push_back(d.second["after"].get<double>());
  EXPECT_EQ(afters, (std::vector<double>{1, 2, 4, 8, 16, 32, 60, 60, 1, 2}));
  // Each start comes when its restart line said, not before.
  auto runs = host.runs_of("A");
  auto decisions = host.decisions("A");
  ASSERT_EQ(runs.size(), decisions.size() + 1);
  for (size_t i = 0; i < decisions.size(); ++i) {
    EXPECT_NEAR(runs[i + 1].started - decisions[i].first, afters[i], 0.001) << i;
  }
}

TEST(SuperviseLoop, ARunWithoutPicturesIsStalledStoppedAndStartedAgain) {
  FakeHost host;
  Plan frozen = running();
  for (int i = 1; i <= 20; ++i) frozen.lines.push_back({i * 2.0, R"({"event":"status","fps":0.0,"connections":0})"});
  Plan alive = running();
  for (int i = 1; i <= 20; ++i) alive.lines.push_back({i * 2.0, R"({"event":"status","fps":25.0,"connections":1})"});
  host.plans["Frozen"] = {frozen, running()};
  host.plans["Alive"] = {alive};
  host.stop_at = host.t + 10.0;
  run_loop(&host, sources_json({{"Frozen", ""}, {"Alive", ""}}, 5.0));
  auto d = host.decisions("Frozen");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(without_source(d[0].second), (Json{{"event", "stalled"}, {"seconds", 5.0}}));
  // 5 s after its started line; the tool asked to stop ends with 0, which is started again.
  EXPECT_NEAR(d[0].first, 1000.1 + 5.0, 0.001);
  EXPECT_EQ(without_source(d[1].second), restart(0, 1.0));
  auto runs = host.runs_of("Frozen");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].stdin_closed);
  EXPECT_FALSE(runs[0].killed);
  EXPECT_TRUE(host.decisions("Alive").empty());
  EXPECT_EQ(host.runs_of("Alive").size(), 1u);
}

// A host that keeps what the status shows at each turn of the loop.
struct WatchedHost : FakeHost {
  std::vector<std::pair<double, std::vector<StatusRow>>> seen;
  bool take(InboxItem* item, double timeout_s) override {
    seen.emplace_back(t, status_snapshot());
    return FakeHost::take(item, timeout_s);
  }
};

std::chrono::steady_clock::time_point loop_clock(double seconds) {
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds)));
}

// What the status showed of a source: each state it went into, when, and its
// down_since then (0: none).
std::vector<std::tuple<double, std::string, double>> states_of(const WatchedHost& host, const std::string& name) {
  std::vector<std::tuple<double, std::string, double>> result;
  for (const auto& turn : host.seen) {
    for (const StatusRow& r : turn.second) {
      if (r.name != name) continue;
      double since = r.has_down_since ? std::chrono::duration<double>(r.down_since.time_since_epoch()).count() : 0.0;
      EXPECT_EQ(r.has_down_since, !r.down_since_utc.empty()) << turn.first;
      if (result.empty() || std::get<1>(result.back()) != r.state || std::get<2>(result.back()) != since) {
        result.emplace_back(turn.first, r.state, since);
      }
    }
  }
  return result;
}

// A source whose camera refuses is starting for its stall limit, then down
// from the start of that first run on, through its end, its waits and its
// retries (never starting again), until a status line counts pictures. One
// whose pictures stop while its tool runs is down 4 s after its last picture.
TEST(SuperviseLoop, AFailingSourceIsDownFromItsFirstFailedRunUntilAPicture) {
  const char* pictures = R"({"event":"status","fps":25.0,"connections":0})";
  const char* none = R"({"event":"status","fps":0.0,"connections":0})";
  WatchedHost host;
  // The tool waits out its 30 s for a decoder that never connects, twice.
  Plan refused = exits_with(3, 30.0, "ffmpeg_connect");
  Plan back = running();
  for (int i = 1; i <= 5; ++i) back.lines.push_back({i * 2.0, pictures});
  host.plans["Refused"] = {refused, refused, back};
  Plan lost = running();
  for (int i = 1; i <= 8; ++i) lost.lines.push_back({i * 2.0, i <= 5 ? pictures : none});
  host.plans["Lost"] = {lost, running()};
  host.stop_at = 1070.0;
  std::string text = sources_json({{"Refused", ""}, {"Lost", ""}}, 10.0);
  std::string path = write_file(text);
  std::vector<SourceEntry> entries;
  std::string why;
  ASSERT_TRUE(sources_parse(text, path, &entries, &why)) << why;
  supervise(path, entries, true, host);

  auto runs = host.runs_of("Refused");
  ASSERT_EQ(runs.size(), 3u);
  ASSERT_NEAR(runs[1].started, 1031.0, 0.06);  // 1 s after the first run's end
  double picture = runs[2].started + 2.0;
  using State = std::tuple<double, std::string, double>;
  std::vector<State> refused_states = states_of(host, "Refused");
  ASSERT_EQ(refused_states.size(), 3u) << testing::PrintToString(refused_states);
  EXPECT_EQ(refused_states[0], State(1000.0, "starting", 0.0));
  EXPECT_NEAR(std::get<0>(refused_states[1]), 1010.0, 0.001);
  EXPECT_EQ(std::get<1>(refused_states[1]), "down");
  EXPECT_EQ(std::get<2>(refused_states[1]), 1000.0);
  EXPECT_NEAR(std::get<0>(refused_states[2]), picture, 0.001);
  EXPECT_EQ(std::get<1>(refused_states[2]), "running");
  EXPECT_EQ(std::get<2>(refused_states[2]), 0.0);
  // While it waits, the status says when it is started again.
  bool waited = false;
  for (const auto& turn : host.seen) {
    if (turn.first < runs[0].end_at || turn.first >= runs[1].started) continue;
    waited = true;
    EXPECT_TRUE(turn.second[0].has_next_try) << turn.first;
    EXPECT_EQ(turn.second[0].next_try, loop_clock(runs[1].started)) << turn.first;
  }
  EXPECT_TRUE(waited);

  // Its last picture at 10 s; then stalled at 20 s and started again without
  // pictures, and again: down all the while.
  std::vector<State> lost_states = states_of(host, "Lost");
  ASSERT_EQ(lost_states.size(), 3u) << testing::PrintToString(lost_states);
  EXPECT_EQ(lost_states[0], State(1000.0, "starting", 0.0));
  EXPECT_NEAR(std::get<0>(lost_states[1]), 1000.1, 0.001);
  EXPECT_EQ(std::get<1>(lost_states[1]), "running");
  EXPECT_NEAR(std::get<0>(lost_states[2]), 1014.0, 0.001);
  EXPECT_EQ(std::get<1>(lost_states[2]), "down");
  EXPECT_EQ(std::get<2>(lost_states[2]), 1010.0);
  EXPECT_GE(host.runs_of("Lost").size(), 3u);
}

// What the loop tells the service manager and the log: READY once its
// sources have started, RELOADING then READY around each reload (one that
// brings its sources does not read the file), a watchdog note each period
// while a tool floods the loop, and why a start failed.
TEST(SuperviseLoop, TheServiceManagerAndTheLogHearTheLoop) {
  std::string before = sources_json({{"Flood", ""}, {"Missing", ""}});
  std::string path = write_file(before);
  std::vector<SourceEntry> entries, brought;
  std::string why;
  ASSERT_TRUE(sources_parse(before, path, &entries, &why)) << why;
  ASSERT_TRUE(sources_parse(sources_json({{"Flood", ""}, {"Brought", ""}}), path, &brought, &why)) << why;
  ReloadingHost host(1005.0);
  InboxItem page_change;  // as the page's editor sends it: the sources it wrote
  page_change.kind = InboxKind::kReload;
  page_change.text = "tool";
  page_change.sources = std::make_shared<const std::vector<SourceEntry>>(brought);
  host.deliver(1010.0, std::move(page_change));
  host.path = path;
  host.after = sources_json({{"Flood", ""}, {"Missing", ""}, {"Read", ""}});
  host.watchdog = 2.0;
  Plan flood = running();
  for (int i = 1; i < 4000; ++i) flood.lines.emplace_back(0.2 + i * 0.004, "not json");
  Plan missing;
  missing.start = Plan::kFinal;
  host.plans = {{"Flood", {flood}}, {"Missing", {missing}}, {"Read", {running()}}, {"Brought", {running()}}};
  host.stop_at = 1020.0;
  EXPECT_EQ(supervise(path, entries, false, host), 0);

  std::vector<std::string> order;
  for (const auto& n : host.notes)
    if (n.second != "WATCHDOG=1") order.push_back(n.second);
  EXPECT_EQ(order, (std::vector<std::string>{"READY=1", "RELOADING=1", "READY=1", "RELOADING=1", "READY=1",
                                             "STOPPING=1"}));
  ASSERT_FALSE(host.notes.empty());
  EXPECT_EQ(host.notes[0].first, 1000.0);
  EXPECT_EQ(host.runs_of("Flood").size(), 1u);  // READY came after its start
  EXPECT_EQ(host.runs_of("Read").size(), 1u);
  EXPECT_EQ(host.runs_of("Brought").size(), 1u);  // from the reload's own sources, not the file's
  double last = 1000.0 - 2.0;
  int pings = 0;
  for (const auto& n : host.notes) {
    if (n.second != "WATCHDOG=1") continue;
    EXPECT_LE(n.first - last, 2.0 + 1e-9) << "at " << n.first;
    last = n.first;
    ++pings;
  }
  EXPECT_GE(pings, 10);
  bool told = false, budgeted = false;
  for (const auto& s : host.said) {
    told = told || s.second == "Missing: cannot run tool: refused";
    budgeted = budgeted || (s.second.find("Flood: ") == 0 && s.second.find("more messages dropped") != std::string::npos);
  }
  EXPECT_TRUE(told);
  EXPECT_TRUE(budgeted);
}

TEST(SuperviseLoop, AReloadAddsRemovesChangesAndKeeps) {
  std::string before = sources_json({{"Kept", ""}, {"Changed", ""}, {"Removed", ""}});
  std::string path = write_file(before);
  std::vector<SourceEntry> entries;
  std::string why;
  ASSERT_TRUE(sources_parse(before, path, &entries, &why)) << why;
  // The file is rewritten at 5 s, and a reload comes.
  ReloadingHost reloading(1005.0);
  for (const char* name : {"Kept", "Changed", "Removed", "Added"}) reloading.plans[name] = {running()};
  reloading.path = path;
  reloading.after = sources_json({{"Kept", ""}, {"Changed", R"("--no-audio")"}, {"Added", ""}});
  // The camera a source was found on is not the tool's: Kept runs on.
  size_t kept_at = reloading.after.find(R"({"name":"Kept",)");
  ASSERT_NE(kept_at, std::string::npos);
  reloading.after.insert(kept_at + 1, R"("onvif":{"device":"http://cam/onvif/device_service","profile":"p1"},)");
  reloading.stop_at = 1020.0;
  EXPECT_EQ(supervise(path, entries, false, reloading), 0);

  auto kept = reloading.runs_of("Kept");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_GE(kept[0].end_at, 1020.0);  // ran on until the stop

  auto changed = reloading.runs_of("Changed");
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_TRUE(changed[0].stdin_closed);
  EXPECT_LT(changed[0].end_at, 1006.0);
  // Started again with its new arguments as soon as its run ended: no wait, no line.
  EXPECT_NEAR(changed[1].started, changed[0].end_at, 0.06);
  EXPECT_EQ(changed[1].argv.back(), "--no-audio");
  EXPECT_TRUE(reloading.decisions("Changed").empty());

  auto removed = reloading.runs_of("Removed");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_TRUE(removed[0].stdin_closed);
  EXPECT_TRUE(reloading.decisions("Removed").empty());

  auto added = reloading.runs_of("Added");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_NEAR(added[0].started, 1005.0, 0.001);
}

// A source switched off is never run, not even when asked to restart; a
// restart of a source waiting out its back-off starts it at once.
TEST(SuperviseLoop, ASourceSwitchedOffIsNotRunAndARestartSkipsTheWait) {
  struct RestartingHost : FakeHost {
    std::vector<std::string> asks = {"Off", "Flaky"};  // both at 1000.7
    bool take(InboxItem* item, double timeout_s) override {
      if (!asks.empty() && t + timeout_s >= 1000.7) {
        t = std::max(t, 1000.7);
        *item = InboxItem();
        item->kind = InboxKind::kRestart;
        item->text = asks.front();
        asks.erase(asks.begin());
        return true;
      }
      return FakeHost::take(item, timeout_s);
    }
  } host;
  host.plans["Flaky"] = {exits_with(1, 0.5), running()};
  host.plans["Off"] = {running()};
  host.stop_at = host.t + 10.0;
  run_loop(&host, R"({"tool":"tool","sources":[{"name":"Off","input":"rtsp://h/o","enabled":false},)"
                  R"({"name":"Flaky","input":"rtsp://h/f"}]})");
  EXPECT_TRUE(host.runs_of("Off").empty());
  EXPECT_TRUE(host.decisions("Off").empty());
  auto runs = host.runs_of("Flaky");
  ASSERT_EQ(runs.size(), 2u);
  // Its restart line said 1 s after 1000.5; the ask came first.
  EXPECT_NEAR(runs[1].started, 1000.7, 0.001);
}

// A tool that ends while something it started holds its stdout: the run ends
// with the tool, its output is given up a second later, and the source starts again.
TEST(SuperviseLoop, ARunEndsWithItsToolWhileItsOutputIsStillHeld) {
  FakeHost host;
  Plan held = exits_with(1, 2.0);
  held.holds_output = true;
  held.lines = {{0.1, R"({"event":"started","name":"A"})"}, {3.5, R"({"event":"status","fps":0.0})"}};
  host.plans["A"] = {held, running()};
  host.stop_at = host.t + 10.0;
  run_loop(&host, sources_json({{"A", ""}}));
  auto d = host.decisions("A");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(without_source(d[0].second), restart(1, 1.0));
  // Seen within a second of its end, its output read for a second more.
  EXPECT_LE(d[0].first - 1002.0, 2.0 + 0.001);
  auto runs = host.runs_of("A");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].finished);
  EXPECT_TRUE(runs[0].muted);
  // Nothing of the old run's output after it was given up.
  for (const auto& l : host.out) EXPECT_EQ(l.second.find("\"status\""), std::string::npos) << l.second;
}

// A source whose camera refuses its password is checked once after its run
// fails and then held: no more tries until its settings change. Another
// failing source is checked after it (one check at a time), once for its
// streak of failures, and starts again only once its check has said why.
TEST(SuperviseLoop, AFailedRunIsCheckedOnceAndAWrongPasswordHoldsTheSourceUntilItChanges) {
  std::string before = sources_json({{"Auth", ""}, {"Gone", ""}});
  std::string path = write_file(before);
  std::vector<SourceEntry> entries;
  std::string why;
  ASSERT_TRUE(sources_parse(before, path, &entries, &why)) << why;
  ReloadingHost host(1100.0);
  host.path = path;
  host.after = sources_json({{"Auth", R"("--no-audio")"}, {"Gone", ""}});
  // Both wait out the tool's accept limit, then fail to connect.
  host.plans["Auth"] = {exits_with(3, 30.0, "ffmpeg_connect"), running()};
  host.plans["Gone"] = {exits_with(3, 30.0, "ffmpeg_connect")};
  host.check_reasons["Auth"] = {"auth"};
  host.check_reasons["Gone"] = {"unreachable"};
  host.check_takes = 3.0;
  host.stop_at = 1140.0;
  supervise(path, entries, true, host);

  ASSERT_EQ(host.checks.size(), 2u);
  EXPECT_EQ(host.checks[0].source, "Auth");
  EXPECT_EQ(host.checks[0].input, "rtsp://h/Auth");
  EXPECT_LE(host.checks[0].at - 1030.0, 1.1);  // at the end of the run
  EXPECT_EQ(host.checks[1].source, "Gone");
  EXPECT_GE(host.checks[1].at, host.checks[0].at + host.check_takes);

  auto held = host.runs_of("Auth");
  ASSERT_EQ(held.size(), 2u);
  EXPECT_NEAR(held[1].started, 1100.0, 0.001);  // not before its settings changed
  EXPECT_EQ(held[1].argv.back(), "--no-audio");

  auto gone = host.runs_of("Gone");
  ASSERT_GE(gone.size(), 3u);
  EXPECT_GE(gone[1].started, host.checks[1].at + host.check_takes);

  std::vector<StatusRow> rows = status_snapshot();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].diagnosis, nullptr);  // changed, and running now
  ASSERT_NE(rows[1].diagnosis, nullptr);
  EXPECT_EQ(rows[1].diagnosis->reason, "unreachable");
}

// An operator's restart tries a held source again, at once and unchanged.
TEST(SuperviseLoop, ARestartAskedForTriesAHeldSourceAgain) {
  struct RestartingHost : FakeHost {
    bool asked = false;
    bool take(InboxItem* item, double timeout_s) override {
      if (!asked && t + timeout_s >= 1060.0) {
        asked = true;
        t = std::max(t, 1060.0);
        *item = InboxItem();
        item->kind = InboxKind::kRestart;
        item->text = "Auth";
        return true;
      }
      return FakeHost::take(item, timeout_s);
    }
  } host;
  host.plans["Auth"] = {exits_with(3, 30.0, "ffmpeg_connect"), running()};
  host.check_reasons["Auth"] = {"auth"};
  host.check_takes = 3.0;
  host.stop_at = 1080.0;
  std::string text = sources_json({{"Auth", ""}});
  std::string path = write_file(text);
  std::vector<SourceEntry> entries;
  std::string why;
  ASSERT_TRUE(sources_parse(text, path, &entries, &why)) << why;
  supervise(path, entries, true, host);
  auto runs = host.runs_of("Auth");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NEAR(runs[1].started, 1060.0, 0.001);  // held until the restart, not a moment more
}

// A tool's stdout line that is not an event reaches the log as its stderr
// lines do: without the password of the address it was started with.
TEST(SuperviseLoop, AStdoutLineThatIsNotAnEventIsLoggedWithThePasswordMasked) {
  std::string text = R"({"tool":"tool","sources":[{"name":"Gate","input":"rtsp://cam.invalid/s",)"
                     R"("user":"admin","password":"GateSecret"}]})";
  std::string path = write_file(text);
  std::vector<SourceEntry> entries;
  std::string why;
  ASSERT_TRUE(sources_parse(text, path, &entries, &why)) << why;
  FakeHost host;
  Plan talks = running();
  talks.lines.push_back({0.5, "opening rtsp://admin:GateSecret@cam.invalid/s"});
  host.plans["Gate"] = {talks};
  host.stop_at = 1005.0;
  EXPECT_EQ(supervise(path, entries, false, host), 0);
  std::vector<std::string> lines;
  for (const auto& s : host.said) {
    if (s.second.find("not an event line") != std::string::npos) lines.push_back(s.second);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Gate: not an event line: b'opening rtsp://admin:***@cam.invalid/s'"}));
}

TEST(SourcesFile, TheOnvifMemberIsTakenInItsShapeOnly) {
  auto read = [](const std::string& onvif, std::string* why) {
    std::vector<SourceEntry> entries;
    bool ok = sources_parse(R"({"sources":[{"name":"A","input":"rtsp://h/a","onvif":)" + onvif + "}]}", "f",
                            &entries, why);
    return ok ? entries[0].onvif : SourceOnvif{"refused", "", ""};
  };
  std::string why;
  SourceOnvif taken = read(R"({"device":"http://10.0.0.5:8080/onvif/device_service","endpoint":"urn:uuid:1",)"
                           R"("profile":"prof1"})",
                           &why);
  EXPECT_EQ(taken.device, "http://10.0.0.5:8080/onvif/device_service") << why;
  EXPECT_EQ(taken.endpoint, "urn:uuid:1");
  EXPECT_EQ(taken.profile, "prof1");
  const std::string long_text(kOnvifTextMaxBytes + 1 - 7, 'x');
  for (const std::string& bad :
       {std::string("\"http://cam\""), std::string(R"({"device":"https://cam/onvif"})"),
        std::string(R"({"device":"rtsp://cam/"})"), std::string(R"({"profile":""})"), std::string(R"({"profile":1})"),
        std::string(R"({"device":"http://cam","user":"admin"})"), R"({"device":"http://)" + long_text + R"("})"}) {
    EXPECT_EQ(read(bad, &why).device, "refused") << bad;
    EXPECT_EQ(why.compare(0, 15, "f: sources[0]: "), 0) << why;
  }
}

TEST(SourcesFile, AUserAndPasswordAreComposedIntoTheAddressEncodedAndMaskedAfter) {
  std::string composed = compose_input("rtsp://old:pw@cam:554/a@b?x=1", "ad min", "p@ss:w/rd%");
  EXPECT_EQ(composed, "rtsp://ad%20min:p%40ss%3Aw%2Frd%25@cam:554/a@b?x=1");
  EXPECT_EQ(mask_input(compose_input("rtsp://cam/a", "u", "p@/:")), "rtsp://u:***@cam/a");
  EXPECT_EQ(compose_input("rtsp://cam/", "u", ""), "rtsp://u@cam/");
  // Without a user, an address keeps the user and password it holds.
  EXPECT_EQ(compose_input("rtsp://u:p@cam/", "", "x"), "rtsp://u:p@cam/");
}

// Only a source with "ptz" hands its current run's ptz lines to the host, and
// its camera is stopped when no receiver is left, when the run ends on its
// own, and when the supervisor stops it; the exit waits for the last stops.
TEST(SuperviseLoop, PtzLinesReachTheCameraAndEveryEndStopsIt) {
  FakeHost host;
  const char* ptz_line = R"({"event":"ptz","command":"pan_tilt_speed","pan_speed":0.5,"tilt_speed":0})";
  Plan first = exits_with(1, 3.0);
  first.lines = {{0.1, R"({"event":"started","name":"x"})"},
                 {1.0, ptz_line},
                 {2.0, R"({"event":"status","fps":25,"connections":0})"}};
  Plan second = running();
  second.lines.push_back({0.5, ptz_line});
  host.plans["P"] = {first, second};
  host.plans["N"] = {first, second};
  double t0 = host.t;
  host.stop_at = t0 + 10.0;
  std::string text = R"({"tool":"tool","sources":[)"
                     R"({"name":"P","input":"rtsp://h/P","ptz":true,"onvif":{"device":"http://cam/onvif/device_service","profile":"p1"}},)"
                     R"({"name":"N","input":"rtsp://h/N","onvif":{"device":"http://cam/onvif/device_service","profile":"p1"}}]})";
  EXPECT_EQ(run_loop(&host, text), 0);
  using Call = std::tuple<double, std::string, std::string>;
  std::vector<Call> expected = {{t0 + 1.0, "P", "pan_tilt_speed"}, {t0 + 2.0, "P", "stop"}, {t0 + 3.0, "P", "last"},
                                {t0 + 4.5, "P", "pan_tilt_speed"}, {t0 + 10.0, "P", "last"}};
  ASSERT_EQ(host.ptz_calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(std::get<0>(host.ptz_calls[i]), std::get<0>(expected[i]), 0.06) << i;
    EXPECT_EQ(std::get<1>(host.ptz_calls[i]), std::get<1>(expected[i])) << i;
    EXPECT_EQ(std::get<2>(host.ptz_calls[i]), std::get<2>(expected[i])) << i;
  }
  EXPECT_GE(host.ptz_ended_at, t0 + 10.0);
  // Only the one with "ptz" runs its tool with --ptz, and every ptz line is written on.
  std::vector<std::string> with = host.runs_of("P")[0].argv, without = host.runs_of("N")[0].argv;
  EXPECT_EQ(std::count(with.begin(), with.end(), "--ptz"), 1);
  EXPECT_EQ(std::count(without.begin(), without.end(), "--ptz"), 0);
  size_t written = std::count_if(host.out.begin(), host.out.end(), [](const std::pair<double, std::string>& l) {
    return l.second.find(R"("event":"ptz")") != std::string::npos;
  });
  EXPECT_EQ(written, 4u);
}

}  // namespace
