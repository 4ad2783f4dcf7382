// The teacher's board against the real broker (Mosquitto started here on a
// free port of 127.0.0.1 with the files dravilo-classe writes).
//
//   class_board_delay delay STATIONS SECONDS
//       STATIONS simulated stations, 20 points a second each, for SECONDS;
//       a TeacherSession polled every 40 ms as the board's window polls it.
//       For every point: from the moment the station's feed had it (the
//       run's start plus its time) to the poll that put it on the board,
//       p50 and p95; and the same for the newest point of each batch (the
//       network and the board alone, without the station's gathering of
//       points into batches of a fifth of a second).
//   class_board_delay program STATIONS SECONDS
//       the same with the stations' own publishing code (class/publisher.h)
//       as the program runs it: each point of the data feed is a batch of
//       its own, sent as the feed has it.
//   class_board_delay catchup STATIONS MINUTES
//       the teacher's link away (its persistent session kept at the
//       broker) while STATIONS stations each send a run of MINUTES minutes
//       at 20 points a second; then the time from the teacher's reconnection
//       to the last point of every run on the board.
#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/class_board_model.h"
#include "class/publisher.h"
#include "class/station_sim.h"
#include "class/tests/broker_fixture.h"

using namespace dravilo;
using namespace dravilo::classroom;
using namespace dravilo::classroom::test;
using Steady = std::chrono::steady_clock;

namespace {

constexpr double kRate = 20;
constexpr int kPollMs = 40;

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() /
         1000;
}
double wall_ms_f() {
  return double(std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count()) /
         1000.0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

bool started(Broker& broker) {
  if (broker.error().empty() && broker.start()) return true;
  std::fprintf(stderr, "no broker: %s\n", broker.error().c_str());
  return false;
}

// Starts the teacher's link and waits for it to be linked and subscribed.
void linked(TeacherSession& session) {
  session.start();
  for (int i = 0; i < 500 && session.status() != LinkStatus::linked; ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
}

int delay(int stations, double seconds) {
  Broker broker("bench", stations);
  if (!started(broker)) return 1;
  TeacherSession session(broker.teacher());
  linked(session);
  std::atomic<bool> quit{false};
  std::vector<double> points, newest, sent;
  std::thread teacher([&] {
    std::map<std::string, size_t> seen;  // points taken, by account
    while (!quit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      session.poll();
      const double now = wall_ms_f();
      for (const auto& [account, s] : session.board().stations()) {
        const std::string* id = last_run_of(s);
        if (!id) continue;
        const BoardRun& r = s.runs.at(*id);
        size_t& from = seen[account];
        if (r.t.size() <= from) continue;
        for (size_t i = from; i < r.t.size(); ++i)
          points.push_back(now - (double(r.begin.start_ms) + r.t[i] * 1000.0));
        newest.push_back(now - (double(r.begin.start_ms) + r.t.back() * 1000.0));
        // The simulator sends a batch at each fifth of a second, with the
        // points due by then: the newest one's batch left at this tick.
        const double per_tick = kRate * 0.2;
        const double tick = std::ceil(double(r.t.size()) / per_tick);
        sent.push_back(now - (double(r.begin.start_ms) + 200.0 * tick));
        from = r.t.size();
      }
    }
  });
  SimulationOptions o;
  o.broker = broker.config("", broker.room().station_password);
  o.stations = stations;
  o.rate = kRate;
  o.seconds = seconds;
  const SimulationResult res = simulate_stations(o);
  std::this_thread::sleep_for(1s);
  quit = true;
  teacher.join();
  size_t expected = 0;
  for (const SimulatedRun& r : res.runs) expected += r.t.size();
  // A batch is sent at the tick after its newest point: the batch's newest
  // point waits up to one tick less one point interval at the station.
  std::printf("%d stations, %.0f s at %.0f points/s: %zu of %zu points on the board\n", stations,
              seconds, kRate, points.size(), expected);
  std::printf("  every point, feed -> board: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n",
              percentile(points, 0.5), percentile(points, 0.95), percentile(points, 1.0));
  std::printf("  newest point of each batch: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n",
              percentile(newest, 0.5), percentile(newest, 0.95), percentile(newest, 1.0));
  std::printf("  from the batch's sending (broker, link, board, poll): p50 %.0f ms, p95 %.0f ms, max %.0f ms\n",
              percentile(sent, 0.5), percentile(sent, 0.95), percentile(sent, 1.0));
  return points.size() == expected ? 0 : 1;
}

// With the stations' own publishing code (class/publisher.h), as the program
// runs it: each point of the data feed is one batch, sent when the feed has
// it (the program's subscriber publishes every feed notification).
int program_delay(int stations, double seconds) {
  Broker broker("bench", stations);
  if (!started(broker)) return 1;
  TeacherSession session(broker.teacher());
  linked(session);
  std::vector<std::unique_ptr<Publisher>> pubs;
  for (int k = 1; k <= stations; ++k) {
    pubs.push_back(std::make_unique<Publisher>(
        broker.config("poste" + std::to_string(k), broker.room().station_password),
        "Binôme " + std::to_string(k), nullptr, Publisher::Loader()));
    pubs.back()->start();
  }
  for (auto& p : pubs)
    for (int i = 0; i < 500 && p->status() != LinkStatus::linked; ++i) std::this_thread::sleep_for(10ms);
  const int64_t start_ms = wall_ms();
  RunBegin b;
  b.kind = "acquisition";
  b.interval_s = 1 / kRate;
  b.start_ms = start_ms;
  b.columns = {{"P : simulation", "V"}};
  for (auto& p : pubs) p->begin("r1", b, 0, start_ms);
  std::atomic<bool> quit{false};
  std::atomic<double> feed_start{0};  // when point 0 was fed (wall clock, ms)
  std::vector<double> delays;
  std::thread teacher([&] {
    std::map<std::string, size_t> seen;
    while (!quit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      session.poll();
      const double now = wall_ms_f();
      for (const auto& [account, s] : session.board().stations()) {
        const BoardRun* r = session.board().run(account, "r1");
        if (!r) continue;
        size_t& from = seen[account];
        for (size_t i = from; i < r->t.size(); ++i) delays.push_back(now - (feed_start + r->t[i] * 1000.0));
        from = r->t.size();
      }
    }
  });
  const uint64_t n = uint64_t(kRate * seconds);
  const auto t0 = std::chrono::steady_clock::now();
  feed_start = wall_ms_f();
  for (uint64_t i = 0; i < n; ++i) {
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(1e6 * double(i) / kRate)));
    for (int k = 1; k <= stations; ++k) {
      RunPoints p;
      p.first = i;
      p.t = {double(i) / kRate};
      p.y = {{simulated_value(k, i, kRate)}};
      pubs[size_t(k - 1)]->points("r1", p);
    }
  }
  for (auto& p : pubs) p->end("r1", {"complete", n}, start_ms);
  std::this_thread::sleep_for(1500ms);
  quit = true;
  teacher.join();
  std::printf("%d stations (the program's publishing: a batch per point of the feed), %.0f s at %.0f points/s: "
              "%zu of %llu points on the board\n", stations, seconds, kRate, delays.size(),
              static_cast<unsigned long long>(n) * unsigned(stations));
  std::printf("  every point, feed -> board: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n",
              percentile(delays, 0.5), percentile(delays, 0.95), percentile(delays, 1.0));
  return delays.size() == size_t(n) * size_t(stations) ? 0 : 1;
}

int catchup(int stations, double minutes) {
  Broker broker("bench", stations);
  if (!started(broker)) return 1;
  {
    // The teacher's first link makes its persistent session; then it goes.
    TeacherSession first(broker.teacher());
    linked(first);
  }
  const uint64_t n = uint64_t(kRate * 60 * minutes);
  const int64_t start = wall_ms();
  {
    std::vector<std::unique_ptr<StationLink>> links;
    for (int k = 1; k <= stations; ++k) {
      const std::string account = "poste" + std::to_string(k);
      links.push_back(std::make_unique<StationLink>(
          broker.config(account, broker.room().station_password), "Binôme " + std::to_string(k)));
      links.back()->start();
      RunBegin b;
      b.interval_s = 1 / kRate;
      b.start_ms = start;
      b.columns = {{"P : simulation", "V"}};
      links.back()->send(encode_begin("bench", account, "r1", b));
      for (uint64_t first = 0; first < n; first += 4) {
        RunPoints p;
        p.first = first;
        p.y.assign(1, {});
        for (uint64_t i = first; i < std::min(n, first + 4); ++i) {
          p.t.push_back(double(i) / kRate);
          p.y[0].push_back(simulated_value(k, i, kRate));
        }
        links.back()->send(encode_points("bench", account, "r1", p));
      }
      links.back()->send(encode_end("bench", account, "r1", {"complete", n}));
    }
    for (auto& l : links)
      if (!l->wait_sent(300000)) {
        std::fprintf(stderr, "the stations' messages were not all acknowledged\n");
        return 1;
      }
  }
  std::this_thread::sleep_for(500ms);
  const auto t0 = Steady::now();
  TeacherSession session(broker.teacher());
  session.start();
  auto done = [&] {
    if (session.board().stations().size() != size_t(stations)) return false;
    for (const auto& [account, s] : session.board().stations()) {
      const BoardRun* r = session.board().run(account, "r1");
      if (!r || !r->complete()) return false;
    }
    return true;
  };
  while (!done() && Steady::now() - t0 < 120s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    session.poll();
  }
  const double secs = std::chrono::duration<double>(Steady::now() - t0).count();
  std::printf("%d station(s), a run of %.0f min (%llu points, %llu messages each): on the board %.2f s "
              "after the teacher's link came back%s\n",
              stations, minutes, static_cast<unsigned long long>(n),
              static_cast<unsigned long long>((n + 3) / 4 + 2), secs, done() ? "" : " (NOT all)");
  return done() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (find_mosquitto().empty()) {
    std::fprintf(stderr, "mosquitto is not installed\n");
    return 77;
  }
  if (argc == 4 && std::string(argv[1]) == "delay") return delay(std::atoi(argv[2]), std::atof(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "program")
    return program_delay(std::atoi(argv[2]), std::atof(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "catchup")
    return catchup(std::atoi(argv[2]), std::atof(argv[3]));
  std::fprintf(stderr,
               "usage: class_board_delay delay STATIONS SECONDS | program STATIONS SECONDS |"
               " catchup STATIONS MINUTES\n");
  return 2;
}
