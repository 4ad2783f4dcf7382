// dravilo-classe: the class mode's command.
//
//   dravilo-classe --init NAME STATIONS [--dir DIR] [--port PORT]
//       writes the broker files of a room (mosquitto.conf, passwd, acl and
//       the passwords in mots-de-passe.txt) into DIR (default ./classe-NAME)
//   dravilo-classe --simulate HOST PORT NAME PASSWORD STATIONS RATE SECONDS
//       plays STATIONS stations (accounts poste1 ...), each sending a run of
//       RATE points a second for SECONDS seconds, and says what the broker
//       acknowledged
#include <cstdio>
#include <cstdlib>
#include <string>

#include "class/room.h"
#include "class/station_sim.h"

using namespace dravilo::classroom;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: dravilo-classe --init NAME STATIONS [--dir DIR] [--port PORT]\n"
               "       dravilo-classe --simulate HOST PORT NAME PASSWORD STATIONS RATE SECONDS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "--init" && argc >= 4) {
    const std::string name = argv[2];
    const int stations = std::atoi(argv[3]);
    std::string dir = "classe-" + name;
    int port = 1883;
    for (int i = 4; i + 1 < argc; i += 2) {
      const std::string opt = argv[i];
      if (opt == "--dir") dir = argv[i + 1];
      else if (opt == "--port") port = std::atoi(argv[i + 1]);
      else return usage();
    }
    if (!topic_safe(name) || stations < 1 || stations > 500 || port < 1 || port > 65535) {
      std::fprintf(stderr, "dravilo-classe: NAME is 1 to 64 of A-Z a-z 0-9 _ . -, STATIONS 1 to 500\n");
      return 2;
    }
    const Room room = make_room(name, stations, port);
    const std::string err = write_room(room, dir);
    if (!err.empty()) {
      std::fprintf(stderr, "dravilo-classe: %s\n", err.c_str());
      return 1;
    }
    std::printf("classe %s : %d postes, fichiers dans %s\n", name.c_str(), stations, dir.c_str());
    std::printf("serveur : mosquitto -c %s/mosquitto.conf\n", dir.c_str());
    std::printf("mots de passe : %s/mots-de-passe.txt\n", dir.c_str());
    return 0;
  }
  if (cmd == "--simulate" && argc == 9) {
    SimulationOptions o;
    o.broker.host = argv[2];
    o.broker.port = std::atoi(argv[3]);
    o.broker.cls = argv[4];
    o.broker.password = argv[5];
    o.stations = std::atoi(argv[6]);
    o.rate = std::atof(argv[7]);
    o.seconds = std::atof(argv[8]);
    if (o.stations < 1 || o.stations > 1000 || !(o.rate > 0) || !(o.seconds > 0)) return usage();
    const SimulationResult r = simulate_stations(o);
    size_t points = 0;
    for (const SimulatedRun& run : r.runs) points += run.t.size();
    std::printf("%zu points envoyés par %d postes ; %zu messages non confirmés ; %llu refusés ; %d comptes refusés\n",
                points, o.stations, r.unacknowledged, static_cast<unsigned long long>(r.refused),
                r.refused_accounts);
    return r.unacknowledged == 0 && r.refused == 0 && r.refused_accounts == 0 ? 0 : 1;
  }
  return usage();
}
