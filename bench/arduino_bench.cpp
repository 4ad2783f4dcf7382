// The Arduino driver's waiting: how much CPU an exchange uses while it
// waits for the board, and how soon it returns once the reply's line end
// has arrived. The board is a thread on the other end of a real pty.
//
// Counters:
//   cpu_pct        CPU time of the calling thread (getrusage) over the
//                  wall time of the exchanges, in percent (target < 2)
//   return_us      wall time from the write of the reply's line end to the
//                  exchange returning, mean over the iterations (< 1000)
//   return_max_us  the same, worst iteration
//   read_us        wall time of one read with the board lost, mean (the
//                  target: it returns at once, no waiting on the port)
//   read_max_us    the same, worst iteration
//
// And a block capture through the driver's capture code (the one both
// libraries export), on the emulated board running the built firmware:
//   to_block_s     from acqdebut to the block readable (acqetat FINI), 512
//                  samples every 104 µs (53 ms of sampling), mean
//   to_block_max_s the same, worst iteration
//   transfer_s     of that, the block's transfer (acqetat TRANSFERT to
//                  FINI), mean
// at 9600 baud (the faster line turned off) and at 115200 (targets: under
// 1.5 s and under 0.3 s).
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>
#include <sstream>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "dravilo_driver.h"
#include "drivers/arduino/capture.h"
#include "drivers/arduino/channels.h"
#include "drivers/arduino/link.h"
#include "engine/engine.h"
#include "tests/support/fakes.h"
#include "tools/boardemu/client.h"

namespace {

using steady = std::chrono::steady_clock;

double thread_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// A board on a pty. Silent, or answering each command after `delay_ms`:
// the digits first, then (1 ms later, as at 9600 baud) the line end, whose
// write time it keeps.
class Board {
 public:
  explicit Board(int delay_ms) : delay_ms_(delay_ms) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    path_ = ptsname(master_);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    if (delay_ms_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~Board() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(slave_);
    close(master_);
  }
  const std::string& path() const { return path_; }
  steady::time_point line_end_written() const { return steady::time_point(steady::duration(end_.load())); }

 private:
  void run() {
    std::string line;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[64];
      ssize_t n = read(master_, buf, sizeof buf);
      bool command = false;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\r') {
          line += buf[i];
        } else {
          command |= !line.empty();  // the second CR of "EA0 CR CR" is no command
          line.clear();
        }
      }
      if (!command) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
      (void)!write(master_, "512", 3);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      end_ = steady::now().time_since_epoch().count();
      (void)!write(master_, "\r\n", 2);
    }
  }
  int master_ = -1, slave_ = -1;
  int delay_ms_;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<steady::rep> end_{0};
};

void run_exchanges(benchmark::State& state, int delay_ms) {
  Board board(delay_ms);
  dravilo::arduino::Link link;
  if (!link.open(board.path())) {
    state.SkipWithError("cannot open the pty");
    return;
  }
  double cpu = 0, wall = 0, delay_sum = 0, delay_max = 0;
  int64_t n = 0;
  for (auto _ : state) {
    double c0 = thread_cpu_seconds();
    auto t0 = steady::now();
    std::string reply = link.exchange("EA0\r");
    auto t1 = steady::now();
    cpu += thread_cpu_seconds() - c0;
    wall += std::chrono::duration<double>(t1 - t0).count();
    benchmark::DoNotOptimize(reply);
    if (delay_ms >= 0) {
      double d = std::chrono::duration<double, std::micro>(t1 - board.line_end_written()).count();
      delay_sum += d;
      if (d > delay_max) delay_max = d;
      if (reply != "512") state.SkipWithError("wrong reply");
    }
    ++n;
  }
  state.counters["cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0;
  if (delay_ms >= 0 && n > 0) {
    state.counters["return_us"] = delay_sum / static_cast<double>(n);
    state.counters["return_max_us"] = delay_max;
  }
}

// A board that never answers: every exchange waits out its second.
void BM_ArduinoExchangeSilentBoard(benchmark::State& state) { run_exchanges(state, -1); }
BENCHMARK(BM_ArduinoExchangeSilentBoard)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A board that answers after 20 ms (an analog conversion and 5 bytes at
// 9600 baud take about that long).
void BM_ArduinoExchangePromptBoard(benchmark::State& state) { run_exchanges(state, 20); }
BENCHMARK(BM_ArduinoExchangePromptBoard)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

// A board that answers at once: the return delay with nothing else going on.
void BM_ArduinoExchangeInstantBoard(benchmark::State& state) { run_exchanges(state, 0); }
BENCHMARK(BM_ArduinoExchangeInstantBoard)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// The pty's own delivery time, for comparison with return_us: the same
// board, read by a bare poll() and read() loop instead of the driver.
void BM_ArduinoPtyBaseline(benchmark::State& state) {
  Board board(0);
  int fd = dravilo::arduino::open_port(board.path());
  if (fd < 0) {
    state.SkipWithError("cannot open the pty");
    return;
  }
  double delay_sum = 0, delay_max = 0;
  int64_t n = 0;
  for (auto _ : state) {
    (void)!write(fd, "EA0\r\r", 5);
    for (bool done = false; !done;) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 1000);
      char c;
      while (read(fd, &c, 1) == 1) done |= c == '\n';
    }
    double d = std::chrono::duration<double, std::micro>(steady::now() - board.line_end_written()).count();
    delay_sum += d;
    if (d > delay_max) delay_max = d;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tcflush(fd, TCIFLUSH);
    ++n;
  }
  close(fd);
  state.counters["return_us"] = delay_sum / static_cast<double>(n);
  state.counters["return_max_us"] = delay_max;
}
BENCHMARK(BM_ArduinoPtyBaseline)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reads with the board lost: `make_lost` leaves the link without a port
// (hung up, or never opened); each iteration is one ea() through the
// channels, reopen tries of the kept path included (once a second).
template <typename MakeLost>
void run_lost_reads(benchmark::State& state, MakeLost make_lost) {
  dravilo::arduino::Link link;
  dravilo::arduino::Channels channels(link, dravilo::arduino::kWideBuild);
  make_lost(link);
  if (link.is_open()) {
    state.SkipWithError("the link still has a port");
    return;
  }
  double sum = 0, max = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = steady::now();
    benchmark::DoNotOptimize(channels.ea(0));
    double d = std::chrono::duration<double, std::micro>(steady::now() - t0).count();
    sum += d;
    if (d > max) max = d;
    ++n;
  }
  state.counters["read_us"] = n > 0 ? sum / static_cast<double>(n) : 0;
  state.counters["read_max_us"] = max;
}

// The cable pulled: the board's pty hangs up under an open port. The first
// read finds the hang-up and closes the port; the path is a pty name that
// is gone, so every reopen try fails.
void BM_ArduinoReadHungUpBoard(benchmark::State& state) {
  run_lost_reads(state, [](dravilo::arduino::Link& link) {
    auto board = std::make_unique<Board>(-1);
    link.open(board->path());
    board.reset();
    link.exchange("EA0");
  });
}
BENCHMARK(BM_ArduinoReadHungUpBoard)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A path that never opened (typed wrong in the port dialog): tried again
// once a second, every read returns at once.
void BM_ArduinoReadNoPort(benchmark::State& state) {
  run_lost_reads(state, [](dravilo::arduino::Link& link) { link.open("/nonexistent/ttyACM0"); });
}
BENCHMARK(BM_ArduinoReadNoPort)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 512 samples of a 50 Hz sine through the driver's capture, from the
// start to the block readable, at the line speed of the argument.
void BM_ArduinoCaptureToBlock(benchmark::State& state) {
  const std::string stage = DRAVILO_STAGE_DIR;
  if (access((stage + "/boardemu").c_str(), X_OK) != 0 ||
      access((stage + "/dravilo_board.elf").c_str(), R_OK) != 0) {
    state.SkipWithError("no boardemu or firmware in the stage folder");
    return;
  }
  boardemu::EmulatorProcess emu(stage + "/boardemu", stage + "/dravilo_board.elf");
  dravilo::arduino::Link link;
  std::mutex link_mutex;
  if (!link.open(emu.pty())) {
    state.SkipWithError("cannot open the emulator's pty");
    return;
  }
  for (int i = 0; i < 20 && link.exchange("CS", 250).empty(); ++i) {
  }
  emu.command("sig 0 sine 50 2000 2500");
  dravilo::arduino::Capture capture(link, link_mutex, dravilo::arduino::kWideBuild);
  capture.use_fast_line = state.range(0) != 9600;
  if (capture.limits(1, nullptr, nullptr) != DV_ACQ_OK) {
    state.SkipWithError("the board offers no capture");
    return;
  }
  const int32_t ch[] = {0};
  double sum = 0, max = 0, transfer_sum = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = steady::now();
    if (capture.start(1, ch, 512, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0) != DV_ACQ_OK) {
      state.SkipWithError("not started");
      return;
    }
    steady::time_point transfer_from = t0;
    int32_t s;
    for (;;) {
      s = capture.state(nullptr);
      if (s == DV_ACQ_TRANSFERT && transfer_from == t0) transfer_from = steady::now();
      if (s == DV_ACQ_FINI || s == DV_ACQ_ERREUR) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto t1 = steady::now();
    if (s != DV_ACQ_FINI || capture.read(0, nullptr, nullptr, 0) != 512 ||
        capture.transfer_baud() != state.range(0)) {
      state.SkipWithError("no block, or not at the speed asked for");
      return;
    }
    double d = std::chrono::duration<double>(t1 - t0).count();
    sum += d;
    if (d > max) max = d;
    transfer_sum += std::chrono::duration<double>(t1 - transfer_from).count();
    ++n;
  }
  state.counters["to_block_s"] = n > 0 ? sum / static_cast<double>(n) : 0;
  state.counters["to_block_max_s"] = max;
  state.counters["transfer_s"] = n > 0 ? transfer_sum / static_cast<double>(n) : 0;
}
BENCHMARK(BM_ArduinoCaptureToBlock)->Arg(9600)->Arg(115200)->Iterations(5)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A stream through the driver at the line speed of the argument (the
// emulated bridge carries no faster one): 8-bit samples at the converter's
// fastest, 26 µs, for 4 s. Counters: the points that arrived a second of
// sampling (of all but the last 512, which leave after its end), the
// wire's limit for 35-byte frames of 32 samples at the board's own speed
// (117 647 baud for 115200; capped by the converter's 38 462 a second),
// their ratio, and the delay from a
// sample's instant (board cycles, which the emulator keeps to the wall
// clock) to the driver holding it, as its progress tells.
void BM_ArduinoStream(benchmark::State& state) {
  const std::string stage = DRAVILO_STAGE_DIR;
  if (access((stage + "/boardemu").c_str(), X_OK) != 0 ||
      access((stage + "/dravilo_board.elf").c_str(), R_OK) != 0) {
    state.SkipWithError("no boardemu or firmware in the stage folder");
    return;
  }
  const int baud = static_cast<int>(state.range(0));
  boardemu::EmulatorProcess emu(stage + "/boardemu", stage + "/dravilo_board.elf");
  dravilo::arduino::Link link;
  std::mutex link_mutex;
  if (!link.open(emu.pty())) {
    state.SkipWithError("cannot open the emulator's pty");
    return;
  }
  for (int i = 0; i < 20 && link.exchange("CS", 250).empty(); ++i) {
  }
  emu.command("sig 0 sine 1000 2000 2500");
  emu.command("maxbaud " + std::to_string(baud));
  dravilo::arduino::Capture capture(link, link_mutex, dravilo::arduino::kWideBuild);
  if (capture.limits(1, nullptr, nullptr) != DV_ACQ_OK) {
    state.SkipWithError("the board offers no capture");
    return;
  }
  const int32_t ch[] = {0};
  const int32_t count = 153846;  // 4 s at 26 µs
  double rate = 0, delay_max = 0, delay_sum = 0;
  long delays = 0;
  long board_baud = baud;
  for (auto _ : state) {
    emu.command("convs clear");
    if (capture.start(1, ch, count, 26e-6, 0, DV_FRONT_AUCUN, 0, 0, 0) != DV_ACQ_OK) {
      state.SkipWithError("not started");
      return;
    }
    int32_t s, last = 0;
    for (;;) {
      int32_t progress = 0;
      s = capture.state(&progress);
      if (s == DV_ACQ_FINI || s == DV_ACQ_ERREUR) break;
      if (s == DV_ACQ_CAPTURE && progress > last && capture.transfer_baud() == baud) {
        if (last == 0) {  // the board's own speed (117647 for 115200)
          std::istringstream u(emu.command("uart"));
          std::string w;
          u >> w >> board_baud;
        }
        last = progress;
        std::istringstream c(emu.command("cycle")), v(emu.command("convs"));
        std::string w;
        double now = 0, first = 0, hold = 0, x = 0;
        long n = 0;
        c >> w >> now;
        v >> w >> n >> first >> x >> x >> x >> hold;
        // The newest sample held: progress - 1.
        double d = (now - first - hold) / 16e6 - (progress - 1) * 26e-6;
        delay_sum += d;
        ++delays;
        if (d > delay_max) delay_max = d;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    std::vector<double> v(static_cast<size_t>(count));
    int32_t got = capture.read(0, nullptr, v.data(), count);
    if (s != DV_ACQ_FINI || got != count || capture.transfer_baud() != baud) {
      state.SkipWithError("no capture, or not at the speed asked for");
      return;
    }
    // While it samples: the last half ring (512 samples) waits and leaves
    // after the end, whatever the speed.
    const int32_t steady = count - 512;
    long arrived = 0;
    for (int32_t i = 0; i < steady; ++i) arrived += std::isnan(v[size_t(i)]) ? 0 : 1;
    rate = arrived / (steady * 26e-6);
  }
  double wire = board_baud / 10.0 * 32 / 35;
  double limit = wire < 1e6 / 26 ? wire : 1e6 / 26;
  state.counters["points_per_s"] = rate;
  state.counters["limit_per_s"] = limit;
  state.counters["ratio"] = rate / limit;
  state.counters["delay_ms"] = delays ? 1000 * delay_sum / delays : 0;
  state.counters["delay_max_ms"] = 1000 * delay_max;
}
BENCHMARK(BM_ArduinoStream)->Arg(115200)->Arg(250000)->Arg(500000)->Arg(1000000)->Iterations(1)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// The driver's capture code behind the host's capture calls, in this
// process (the libraries' port dialog is not needed to measure).
class CaptureHost : public dravilo::DriverHost {
 public:
  explicit CaptureHost(dravilo::arduino::Capture& c) : c_(c) {}
  void* load(dravilo::Slots&, dravilo::SlotId, const std::string&) override { return nullptr; }
  double read_channel(const dravilo::Slots&, dravilo::SlotId, int32_t) override { return 0; }
  void set_output(const dravilo::Slots&, int32_t, double) override {}
  std::string input_name(const dravilo::Slots&, dravilo::SlotId, int32_t) override { return "EA0"; }
  std::string output_name(const dravilo::Slots&, int32_t) override { return {}; }
  std::string title(const dravilo::Slots&, dravilo::SlotId) override { return "Arduino"; }
  std::string calibration(dravilo::Slots&, const std::string&) override { return {}; }
  bool has_capture(const dravilo::Slots&, dravilo::SlotId) override { return true; }
  int32_t capture_limits(const dravilo::Slots&, dravilo::SlotId, int32_t n, double* sh,
                         int32_t* most) override {
    return c_.limits(n, sh, most);
  }
  int32_t capture_start(const dravilo::Slots&, dravilo::SlotId, int32_t n, const int32_t* ch,
                        int32_t count, double interval, int32_t trig, int32_t edge, double level,
                        int32_t pre, double timeout) override {
    return c_.start(n, ch, count, interval, trig, edge, level, pre, timeout);
  }
  int32_t capture_state(const dravilo::Slots&, dravilo::SlotId, int32_t* progress) override {
    return c_.state(progress);
  }
  int32_t capture_read(const dravilo::Slots&, dravilo::SlotId, int32_t ch, double* t, double* v,
                       int32_t max) override {
    return c_.read(ch, t, v, max);
  }
  int32_t capture_stop(const dravilo::Slots&, dravilo::SlotId) override { return c_.stop(); }
  bool has_capture_flow(const dravilo::Slots&, dravilo::SlotId) override { return true; }
  int32_t capture_flow(const dravilo::Slots&, dravilo::SlotId, int32_t ch, int32_t first,
                       double* t, double* v, int32_t max) override {
    return c_.flow(ch, first, t, v, max);
  }

 private:
  dravilo::arduino::Capture& c_;
};

// A stream drawn live, as the program's event loop draws it: the engine's
// worker polls the driver, a frame every 40 ms takes the new points
// through the formulas into the lists and draws them. 8-bit samples every
// 26 µs for 3 s at the speed of the argument. Counters: the delay from
// a point's sampling instant (board cycles, which the emulator keeps to
// the wall clock) to the frame that drew it, for the oldest point of each
// frame (the one that waited longest), mean and worst (target under
// 100 ms); frames_per_s (the speed's agreement included); points drawn.
void BM_ArduinoStreamToGraph(benchmark::State& state) {
  using namespace dravilo;
  const std::string stage = DRAVILO_STAGE_DIR;
  if (access((stage + "/boardemu").c_str(), X_OK) != 0 ||
      access((stage + "/dravilo_board.elf").c_str(), R_OK) != 0) {
    state.SkipWithError("no boardemu or firmware in the stage folder");
    return;
  }
  const int baud = static_cast<int>(state.range(0));
  boardemu::EmulatorProcess emu(stage + "/boardemu", stage + "/dravilo_board.elf");
  arduino::Link link;
  std::mutex link_mutex;
  if (!link.open(emu.pty())) {
    state.SkipWithError("cannot open the emulator's pty");
    return;
  }
  for (int i = 0; i < 20 && link.exchange("CS", 250).empty(); ++i) {
  }
  emu.command("sig 0 sine 440 2000 2500");
  emu.command("maxbaud " + std::to_string(baud));
  arduino::Capture capture(link, link_mutex, arduino::kWideBuild);
  CaptureHost host(capture);
  double delay_sum = 0, delay_max = 0, fps = 0;
  long delays = 0;
  size_t points = 0;
  for (auto _ : state) {
    ProgramState st;
    st.slots[SLOT_P].loaded = true;
    st.slots[SLOT_P].handle = &st;
    st.slots[SLOT_P].channel = 0;
    ThreadedEngine engine(host, system_clock());
    test::ScriptedDialogs dialogs;
    test::FakeWindow window;
    App app{st, dialogs, window, host, system_clock(), &engine};
    redraw_graph(app, window.width, window.height);
    emu.command("convs clear");
    FastRequest r;
    r.slots = st.slots;
    r.board = true;
    r.interval_s = 26e-6;
    r.count = 115385;  // 3 s
    if (engine.start_fast(r) != DV_ACQ_OK) {
      state.SkipWithError("not started");
      return;
    }
    FeedBegin begun;
    begun.origin = FeedOrigin::fast_capture;  // drawn as the program draws a capture
    st.feed.begin(begun);
    st.fast.running = true;
    st.fast.board = true;
    st.fast.interval_s = r.interval_s;
    st.fast.count = r.count;
    st.fast.engine = &engine;
    const int shown_before = window.images_shown;
    double first = -1;
    const auto start = steady::now();
    auto next_frame = start;
    while (st.fast.running && steady::now() - start < std::chrono::seconds(30)) {
      std::this_thread::sleep_until(next_frame);
      next_frame += std::chrono::milliseconds(kFramePeriodMs);
      const size_t before = st.lists[LIST_P].size();
      fast_capture_frame(app);
      const size_t n = st.lists[LIST_P].size();
      if (!st.fast.running || n == before || capture.transfer_baud() != baud) continue;
      std::istringstream c(emu.command("cycle"));
      std::string w;
      double now = 0;
      c >> w >> now;
      if (first < 0) {
        std::istringstream v(emu.command("convs"));
        double x = 0, hold = 0;
        v >> w >> x >> first >> x >> x >> x >> hold;
        first += hold;  // sample 0's instant
      }
      // The oldest point this frame drew (`before`; 26 µs apart from
      // sample 0) waited longest.
      const double d = (now - first) / 16e6 - double(before) * 26e-6;
      delay_sum += d;
      ++delays;
      delay_max = std::max(delay_max, d);
    }
    const double seconds = std::chrono::duration<double>(steady::now() - start).count();
    fps = double(window.images_shown - shown_before) / seconds;
    points = st.lists[LIST_P].size();
  }
  state.counters["graph_delay_ms"] = delays ? 1000 * delay_sum / double(delays) : 0;
  state.counters["graph_delay_max_ms"] = 1000 * delay_max;
  state.counters["frames_per_s"] = fps;
  state.counters["points"] = double(points);
}
BENCHMARK(BM_ArduinoStreamToGraph)->Arg(115200)->Arg(250000)->Arg(500000)->Arg(1000000)->Iterations(1)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
