// The live view's server for bench/live_view.py: a LiveServer on 127.0.0.1
// fed 100 points a second by a timer on its GLib main loop, as a run would
// feed it. Prints "url <address>" and waits for "start <seconds>" on stdin;
// then feeds for that long and prints one line of figures (JSON): the
// points fed, the bytes sent to all viewers, the process's CPU time over the
// feeding (the server's share of one core) and that of the main loop's
// thread alone, the main loop's longest turn (from a poll's return to the
// next poll: the longest time an event of the window would wait), and the
// viewers. With --timer-probe, also the longest lateness of a 1 ms timer on
// the main loop (which wakes the loop a thousand times a second, and so
// adds its own CPU time). "quit" ends it.
#include <glib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "feed/feed.h"
#include "web/live_server.h"

namespace {

using namespace dravilo;

struct Source : LiveViewSource {
  LiveViewInfo info() override {
    LiveViewInfo v;
    v.texts = {{"ch_vd_titre$", "Vue en direct"}};
    v.name[0] = "P : oscillation";
    v.scale = {0, 60, -1, 1};
    return v;
  }
  std::string table_text() override { return ""; }
};

double thread_cpu_s() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double cpu_s() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Bench {
  PointList lists[3];
  Feed feed{lists};
  Source source;
  LiveServer server{feed, source, DRAVILO_STAGE_DIR "/live-view"};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int64_t start_us = 0, end_us = 0, due_us = 0, late_us = 0;
  int64_t polled_us = 0, worst_us = 0;  // when the last poll returned, the longest turn
  double cpu0 = 0, main_cpu0 = 0;
  uint64_t bytes0 = 0;
  size_t points = 0;
  guint feeder = 0, watch = 0;
};

gboolean feed_point(gpointer p) {
  auto* b = static_cast<Bench*>(p);
  const int64_t now = g_get_monotonic_time();
  // Points at 100 a second, on the clock: a late timer catches up.
  while (b->points < size_t((now - b->start_us) / 10000)) {
    const double t = double(b->points) * 0.01;
    b->feed.append_one(LIST_P, {t, std::exp(-t / 20) * std::sin(t * 6.28)});
    ++b->points;
  }
  if (now >= b->end_us) {
    const double cpu = cpu_s() - b->cpu0;
    const double main_cpu = thread_cpu_s() - b->main_cpu0;
    const double wall = double(now - b->start_us) / 1e6;
    std::printf("{\"points\": %zu, \"bytes\": %llu, \"cpu_share\": %.4f, \"main_cpu_share\": %.4f, "
                "\"worst_stall_ms\": %.3f, \"timer_late_ms\": %.3f, \"viewers\": %zu, "
                "\"dropped\": %zu}\n",
                b->points, (unsigned long long)(b->server.bytes_sent() - b->bytes0), cpu / wall,
                main_cpu / wall, double(b->worst_us) / 1000.0, double(b->late_us) / 1000.0,
                b->server.viewers(), b->server.dropped());
    std::fflush(stdout);
    b->feeder = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean stall_timer(gpointer p) {
  auto* b = static_cast<Bench*>(p);
  const int64_t now = g_get_monotonic_time();
  if (b->feeder && b->due_us) b->late_us = std::max(b->late_us, now - b->due_us);
  b->due_us = now + 1000;
  return G_SOURCE_CONTINUE;
}

gboolean on_stdin(GIOChannel* ch, GIOCondition, gpointer p) {
  auto* b = static_cast<Bench*>(p);
  gchar* line = nullptr;
  if (g_io_channel_read_line(ch, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(b->loop);
    return G_SOURCE_REMOVE;
  }
  const std::string cmd = line;
  g_free(line);
  if (cmd.rfind("start ", 0) == 0) {
    b->feed.begin(FeedBegin{});
    b->points = 0;
    b->worst_us = 0;
    b->late_us = 0;
    b->cpu0 = cpu_s();
    b->main_cpu0 = thread_cpu_s();
    b->bytes0 = b->server.bytes_sent();
    b->start_us = g_get_monotonic_time();
    b->end_us = b->start_us + int64_t(std::stod(cmd.substr(6)) * 1e6);
    b->feeder = g_timeout_add(10, feed_point, b);
  } else if (cmd.rfind("quit", 0) == 0) {
    g_main_loop_quit(b->loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

Bench* the_bench = nullptr;
GPollFunc system_poll = nullptr;

// The main loop's poll: the time from one return to the next call is a
// turn of the loop, during which nothing else is handled.
gint timed_poll(GPollFD* fds, guint n, gint timeout) {
  Bench* b = the_bench;
  const int64_t in = g_get_monotonic_time();
  if (b->feeder && b->polled_us) b->worst_us = std::max(b->worst_us, in - b->polled_us);
  const gint r = system_poll(fds, n, timeout);
  b->polled_us = g_get_monotonic_time();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Bench b;
  the_bench = &b;
  system_poll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, timed_poll);
  std::string error;
  if (!b.server.start(0, true, &error)) {
    std::fprintf(stderr, "cannot serve: %s\n", error.c_str());
    return 1;
  }
  std::printf("url http://127.0.0.1:%d/?c=%s\n", b.server.port(), b.server.code().c_str());
  std::fflush(stdout);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, &b);
  if (argc > 1 && std::string(argv[1]) == "--timer-probe") g_timeout_add(1, stall_timer, &b);
  g_main_loop_run(b.loop);
  b.server.stop();
  return 0;
}
