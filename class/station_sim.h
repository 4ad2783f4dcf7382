// Stations played without a window, from the same publishing code as the
// program's: each sends its state once a second and one run of `rate`
// points a second for `seconds` seconds, in batches of a fifth of a
// second, through its own StationLink (tests, the bench, a teacher who
// wants to try the board before the lesson).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "class/link.h"

namespace dravilo::classroom {

struct SimulatedRun {
  std::string account, run;
  std::vector<double> t, y;  // what it sent, point by point
};

struct SimulationOptions {
  BrokerConfig broker;             // account ignored: poste<first>, poste<first+1>, ...
  int stations = 30;
  int first_station = 1;
  double rate = 20;                // points a second
  double seconds = 10;
  int wait_ms = 30000;             // for the broker's acknowledgements at the end
  // Called every 200 ms of the simulation with the time in seconds (a test
  // cuts the network or restarts the broker from here).
  std::function<void(double)> tick;
};

struct SimulationResult {
  std::vector<SimulatedRun> runs;
  size_t unacknowledged = 0;  // still waiting for the broker at the end
  uint64_t refused = 0;       // messages the broker refused
  int refused_accounts = 0;   // stations whose account was refused
};

// The y of point i of a simulated station's run: a damped sine that
// differs from station to station.
double simulated_value(int station, uint64_t i, double rate);

SimulationResult simulate_stations(const SimulationOptions& o);

}  // namespace dravilo::classroom
