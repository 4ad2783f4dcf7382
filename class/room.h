// A room's broker files, as `dravilo-classe --init` writes them: the
// broker's configuration (no anonymous access, the password and access
// files, persistence so that a restart keeps what waits for the teacher),
// the password file (hashed by Mosquitto's own mosquitto_passwd), and the
// access list: each station's account may publish only under its own
// topics, the teacher's reads the whole class.
#pragma once

#include <string>
#include <vector>

namespace dravilo::classroom {

struct Room {
  std::string cls;
  std::string teacher = "professeur";
  std::string teacher_password;
  std::vector<std::string> stations;  // accounts: poste1, poste2, ...
  std::string station_password;       // the class's password, shared by the stations
  int port = 1883;
  // The account the broker runs as when it is started as root (Mosquitto
  // otherwise drops to its own "mosquitto" account, which cannot read files
  // kept private to their owner); empty: Mosquitto's choice.
  std::string broker_user;
};

// A room of `stations` stations with fresh random passwords.
Room make_room(const std::string& cls, int stations, int port = 1883);

// Writes mosquitto.conf, passwd, acl and mots-de-passe.txt (the passwords
// in clear, readable only by its owner) into `dir` (made if missing, mode
// 0700); "" on success, else what went wrong.
std::string write_room(const Room& room, const std::string& dir);

// The access list's text (in its own function for the tests).
std::string acl_text(const Room& room);

}  // namespace dravilo::classroom
