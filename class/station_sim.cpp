/*
 * Plays several stations against a broker from one thread, each with its own StationLink. All runs
 * begin first; then each tick of 200 ms sends every station the points due by that time, with a
 * live state now and then, and the ends follow. The points are also kept in the result, so that a
 * caller can compare them with what arrived. Last, it waits for the acknowledgements and adds up
 * what is missing or refused.
 */
#include "class/station_sim.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace dravilo::classroom {

// A damped sine that depends only on its arguments, so any point can be computed again elsewhere.
// Station 1 has a decay time of 21 s and a period of 1.1 s.
double simulated_value(int station, uint64_t i, double rate) {
  const double t = double(i) / rate;
  return 5.0 * std::exp(-t / (20.0 + station)) * std::sin(2 * M_PI * t / (1.0 + 0.1 * station));
}

SimulationResult simulate_stations(const SimulationOptions& o) {
  SimulationResult res;
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  // Wall-clock time goes into the messages; the steady clock above paces the ticks, so a clock
  // adjustment does not disturb them.
  const int64_t start_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::vector<std::unique_ptr<StationLink>> links;
  for (int k = 0; k < o.stations; ++k) {
    BrokerConfig c = o.broker;
    const int number = o.first_station + k;
    c.account = "poste" + std::to_string(number);
    links.push_back(std::make_unique<StationLink>(c, "Binôme " + std::to_string(number)));
    links.back()->start();
    SimulatedRun r;
    r.account = c.account;
    // The stations share this run id; their accounts tell the runs apart.
    r.run = "r" + std::to_string(start_ms);
    res.runs.push_back(r);
    RunBegin b;
    b.kind = "acquisition";
    b.interval_s = 1.0 / o.rate;
    b.start_ms = start_ms;
    b.columns = {{"P : simulation", "V"}};
    links.back()->send(encode_begin(c.cls, c.account, r.run, b));
  }
  const uint64_t total = uint64_t(std::llround(o.rate * o.seconds));
  uint64_t sent = 0;
  int tick = 0;
  while (sent < total) {
    ++tick;
    // Counted from the start rather than from the last tick, so delays do not add up.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(200 * tick));
    const double now = 0.2 * tick;
    if (o.tick) o.tick(now);
    // At 50 points per second, tick 5 makes 50 due; tick 4 had sent 40, so points 40 to 49 go out.
    // The minimum cuts the last tick at total.
    const uint64_t due = std::min<uint64_t>(total, uint64_t(o.rate * now));
    for (int k = 0; k < o.stations; ++k) {
      SimulatedRun& r = res.runs[size_t(k)];
      RunPoints p;
      p.first = sent;
      p.y.assign(1, {});
      for (uint64_t i = sent; i < due; ++i) {
        const double t = double(i) / o.rate;
        const double y = simulated_value(o.first_station + k, i, o.rate);
        p.t.push_back(t);
        p.y[0].push_back(y);
        r.t.push_back(t);
        r.y.push_back(y);
      }
      const BrokerConfig& c = o.broker;
      if (!p.t.empty()) links[size_t(k)]->send(encode_points(c.cls, r.account, r.run, p));
      if (tick % 5 == 0) {
        StationState s;
        s.name = "Binôme " + std::to_string(o.first_station + k);
        s.status = StationStatus::measuring;
        s.values = {{"P : simulation", "V", r.y.empty() ? std::nan("") : r.y.back()}};
        s.time_ms = start_ms + int64_t(now * 1000);
        links[size_t(k)]->send(encode_state(c.cls, r.account, s), true);
      }
    }
    // Moved on only after the loop, so each station gets the same range of indices.
    sent = due;
  }
  for (int k = 0; k < o.stations; ++k) {
    const SimulatedRun& r = res.runs[size_t(k)];
    RunEnd e;
    e.reason = "complete";
    e.count = r.t.size();
    links[size_t(k)]->send(encode_end(o.broker.cls, r.account, r.run, e));
    StationState s;
    s.name = "Binôme " + std::to_string(o.first_station + k);
    s.status = StationStatus::stopped;
    links[size_t(k)]->send(encode_state(o.broker.cls, r.account, s), true);
  }
  // One deadline for all links: with 5000 ms, if the first takes 3000, the next has about 2000
  // left. Once it has passed, the wait is 0.
  const auto until = clock::now() + std::chrono::milliseconds(o.wait_ms);
  for (auto& l : links) {
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count());
    if (l->status() != LinkStatus::refused) l->wait_sent(std::max(left, 0));
    res.unacknowledged += l->waiting();
    res.refused += l->refused_by_broker();
    if (l->status() == LinkStatus::refused) ++res.refused_accounts;
  }
  return res;
}

}  // namespace dravilo::classroom
