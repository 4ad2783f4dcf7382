// The store: the journal's cost while a capture runs, and the time to get
// a large capture into the journal, a lesson file and a workbook.
//
// journal_capture_1khz: five seconds of a program-timed capture at 1 kHz
//   on three lists, each sample handed to the journal as it comes (the
//   worst case: one call per point), paced on the monotonic clock. The
//   counter core_pct is the CPU time of the whole process (the pacing loop,
//   the hand-over and the journal's writer thread, fsync of each commit
//   included) as a share of one core; capture_only_1khz is the same loop
//   without the journal, for comparison.
// journal_record_1M: a 1 000 000-point capture on three lists handed over
//   at its end and committed (wall time to flush).
// lesson_save_1M, workbook_save_100k: the same capture saved to a lesson
//   file, and a 100 000-row table to a workbook.
// memory_journal_1M: resident memory above the start of the run with the
//   three lists of 1 000 000 points held and committed to the journal,
//   against the points' own 48 MB (target at most 1.5 times).
// store_vs_raw_1M: side by side in one run, the lesson saved and opened
//   and the capture committed to the journal, against a raw write of the
//   points' bytes with fsync and a raw read of them (medians of three).
//   Ratios: open / raw read (target under 2), save / raw write (under 1.5),
//   journal commit / raw write (under 1.5).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "store/journal.h"
#include "store/lesson.h"
#include "store/workbook.h"

namespace dravilo {
namespace {

std::string temp_folder(const char* what) {
  std::string t = "/tmp/dravilo-bench-" + std::string(what) + "-XXXXXX";
  return mkdtemp(&t[0]) ? t : std::string();
}

void remove_folder(const std::string& dir) {
  if (!dir.empty()) (void)!std::system(("rm -rf '" + dir + "'").c_str());
}

// Seconds on `clock`.
double clock_s(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}
double process_cpu_s() { return clock_s(CLOCK_PROCESS_CPUTIME_ID); }
double thread_cpu_s() { return clock_s(CLOCK_THREAD_CPUTIME_ID); }
double wall_s() { return clock_s(CLOCK_MONOTONIC); }

RunSetup capture_setup() {
  RunSetup s;
  s.kind = RunKind::fast_capture;
  s.interval_s = 0.001;
  for (int i = 0; i < 3; ++i) {
    s.slot[i].channel = i;
    s.slot[i].channel_name = "voie " + std::to_string(i);
    s.slot[i].in_use = true;
  }
  return s;
}

void paced_capture(benchmark::State& state, bool with_journal) {
  const double seconds = 5.0;
  const std::string dir = temp_folder("journal");
  for (auto _ : state) {
    Journal* j = with_journal ? new Journal(dir) : nullptr;
    if (j) {
      j->flush(5000);
      j->begin_run(capture_setup());
    }
    const double cpu0 = process_cpu_s(), wall0 = wall_s(), main0 = thread_cpu_s();
    double handing = 0;  // the main thread's time inside the journal's calls
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long samples = long(seconds * 1000);
    for (long i = 0; i < samples; ++i) {
      const double t = double(i) * 0.001;
      if (j) {
        const double h0 = thread_cpu_s();
        j->add_point(LIST_P, {t, std::sin(t)});
        j->add_point(LIST_A, {t, std::cos(t)});
        j->add_point(LIST_S, {t, t});
        handing += thread_cpu_s() - h0;
      }
      next.tv_nsec += 1000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    if (j) j->flush(5000);
    const double cpu = process_cpu_s() - cpu0, wall = wall_s() - wall0;
    state.SetIterationTime(cpu);
    state.counters["core_pct"] = 100.0 * cpu / wall;
    if (j) {
      // The journal's own share: its writer thread (all but the main
      // thread) and the main thread's time handing points over.
      const double writer = cpu - (thread_cpu_s() - main0);
      state.counters["writer_pct"] = 100.0 * writer / wall;
      state.counters["handover_pct"] = 100.0 * handing / wall;
      state.counters["journal_pct"] = 100.0 * (writer + handing) / wall;
      j->close(5000);
      delete j;
    }
  }
  remove_folder(dir);
}

void journal_capture_1khz(benchmark::State& state) { paced_capture(state, true); }
void capture_only_1khz(benchmark::State& state) { paced_capture(state, false); }
BENCHMARK(journal_capture_1khz)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(capture_only_1khz)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

RunData million() {
  RunData r;
  r.setup = capture_setup();
  for (int l = 0; l < 3; ++l) r.lists[l].reserve(1000000);
  for (long i = 0; i < 1000000; ++i) {
    const double t = double(i) * 1e-4;
    r.lists[LIST_P].push_back({t, std::sin(t * 314.159)});
    r.lists[LIST_A].push_back({t, double(i % 1024) * 5.0 / 1024.0});
    r.lists[LIST_S].push_back({t, -t});
  }
  return r;
}

void journal_record_1M(benchmark::State& state) {
  const RunData run = million();
  const std::string dir = temp_folder("journal");
  Journal j(dir);
  j.flush(5000);
  double handover = 0;
  for (auto _ : state) {
    const double w0 = wall_s();
    j.record_run(run);
    handover = wall_s() - w0;
    if (!j.flush(30000)) state.SkipWithError("journal failed");
  }
  state.counters["handover_ms"] = 1000.0 * handover;
  j.close(5000);
  remove_folder(dir);
}
BENCHMARK(journal_record_1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void lesson_save_1M(benchmark::State& state) {
  Lesson lesson;
  lesson.current = million();
  const std::string dir = temp_folder("lesson");
  StoreError message;
  for (auto _ : state)
    if (!save_lesson(dir + "/l.dravilo", lesson, &message))
      state.SkipWithError(message.detail.c_str());
  remove_folder(dir);
}
BENCHMARK(lesson_save_1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

void store_vs_raw_1M(benchmark::State& state) {
  Lesson lesson;
  lesson.current = million();
  const std::string dir = temp_folder("raw");
  const std::string file = dir + "/l.dravilo", raw = dir + "/raw.bin";
  StoreError message;
  size_t bytes = 0;
  for (const PointList& l : lesson.current.lists) bytes += l.size() * sizeof(Point);
  auto timed = [](const std::function<void()>& f) {
    double t[3];
    for (double& x : t) {
      const double w0 = wall_s();
      f();
      x = wall_s() - w0;
    }
    return 1000.0 * median3(t[0], t[1], t[2]);
  };
  Journal j(dir + "/journal");
  j.flush(5000);
  for (auto _ : state) {
    const double save = timed([&] {
      if (!save_lesson(file, lesson, &message)) state.SkipWithError(message.detail.c_str());
    });
    const double open = timed([&] {
      Lesson back;
      if (!load_lesson(file, back, &message)) state.SkipWithError(message.detail.c_str());
    });
    // As the program hands a capture over: one copy of its lists, which
    // the journal takes over.
    const double commit = timed([&] {
      RunData copy = lesson.current;
      j.record_run(std::move(copy));
      if (!j.flush(30000)) state.SkipWithError("journal failed");
    });
    const double write = timed([&] {
      FILE* f = std::fopen(raw.c_str(), "wb");
      for (const PointList& l : lesson.current.lists) std::fwrite(l.data(), sizeof(Point), l.size(), f);
      std::fflush(f);
      fsync(fileno(f));
      std::fclose(f);
    });
    const double read = timed([&] {
      std::vector<Point> back(bytes / sizeof(Point));
      FILE* f = std::fopen(raw.c_str(), "rb");
      if (std::fread(back.data(), 1, bytes, f) != bytes) state.SkipWithError("short read");
      std::fclose(f);
      benchmark::DoNotOptimize(back.data());
    });
    state.counters["save_ms"] = save;
    state.counters["open_ms"] = open;
    state.counters["commit_ms"] = commit;
    state.counters["raw_write_fsync_ms"] = write;
    state.counters["raw_read_ms"] = read;
    state.counters["open_ratio"] = open / read;
    state.counters["save_ratio"] = save / write;
    state.counters["commit_ratio"] = commit / write;
  }
  j.close(5000);
  remove_folder(dir);
}
BENCHMARK(store_vs_raw_1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Resident memory of the process in bytes.
double resident_bytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

void memory_journal_1M(benchmark::State& state) {
  const std::string dir = temp_folder("memory");
  for (auto _ : state) {
    const double before = resident_bytes();
    double held = 0, points = 0;
    {
      Journal j(dir);
      j.flush(5000);
      const RunData run = million();
      for (const PointList& l : run.lists) points += double(l.size() * sizeof(Point));
      j.record_run(run);
      if (!j.flush(30000)) state.SkipWithError("journal failed");
      held = resident_bytes() - before;
      j.close(5000);
    }
    state.counters["resident_above_mb"] = held / 1e6;
    state.counters["points_mb"] = points / 1e6;
    state.counters["ratio"] = held / points;
  }
  remove_folder(dir);
}
BENCHMARK(memory_journal_1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void workbook_save_100k(benchmark::State& state) {
  RunData run = million();
  for (PointList& l : run.lists) l.resize(100000);
  const std::string dir = temp_folder("workbook");
  StoreError message;
  for (auto _ : state)
    if (!save_workbook(dir + "/w.xlsx", run, {}, &message))
      state.SkipWithError(message.detail.c_str());
  remove_folder(dir);
}
BENCHMARK(workbook_save_100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace dravilo
