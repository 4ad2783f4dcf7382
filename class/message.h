// The class mode's messages: what a station publishes to the class's
// broker and what the teacher's program reads back. Format version 1,
// JSON (readable with any MQTT client, `mosquitto_sub -v`, by a school's
// administrator; at 20 points a second a station sends well under 2 KB/s).
//
// Topics, under dravilo/1/<class>/<account>/ (the account is the
// station's broker account, which the broker's access list ties to those
// topics):
//   state                       retained; the station's name, its state
//                               ("mesure", "arretee", "hors ligne": also
//                               its last will) and its live values
//   run/<run>/begin             a run's set-up: kind, interval, start,
//                               its quantities with their units
//   run/<run>/points/<first>    a batch: the points from index <first> on
//   run/<run>/end               the run ended: why, how many points
// <run> is the station's own id of the run (its journal's), so a batch sent
// twice (a reconnection, a resend from the journal) is the same message and
// is taken once.
//
// decode() takes anything: a message that is not of this format, too
// large, of another class or with a topic and payload that disagree is
// refused (kind bad), never partly applied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravilo::classroom {

constexpr int kFormatVersion = 1;
constexpr size_t kMaxPayload = 256 * 1024;  // the broker's limit too
constexpr size_t kMaxBatch = 5000;           // points per batch message

// A name used in a topic (class, account, run): 1 to 64 of [A-Za-z0-9_.-].
bool topic_safe(const std::string& name);
std::string topic_root(const std::string& cls);  // "dravilo/1/<cls>"
std::string station_topic(const std::string& cls, const std::string& account);

struct Column {
  std::string name;  // "P : EA0"
  std::string unit;  // "V", or empty
};

struct LiveValue {
  std::string name, unit;
  double value = 0;  // NaN: no answer
};

enum class StationStatus { measuring, stopped, offline };

struct StationState {
  std::string name;  // "Binôme 3"
  StationStatus status = StationStatus::stopped;
  std::vector<LiveValue> values;
  int64_t time_ms = 0;  // the station's clock, Unix milliseconds
};

struct RunBegin {
  std::string kind;         // "acquisition", "rapide", "fichier"
  double interval_s = 1;
  int64_t start_ms = 0;
  std::vector<Column> columns;  // the y quantities, in list order (P, A, S)
};

struct RunPoints {
  uint64_t first = 0;                  // index of the batch's first point
  std::vector<double> t;               // the batch's times
  std::vector<std::vector<double>> y;  // per column, as many as t (NaN missing)
};

struct RunEnd {
  std::string reason;  // "complete", "stopped", "full", "lost"
  uint64_t count = 0;  // points in the whole run
};

struct Message {
  enum Kind { bad, state, begin, points, end } kind = bad;
  std::string account;
  std::string run;
  StationState state_msg;
  RunBegin begin_msg;
  RunPoints points_msg;
  RunEnd end_msg;
  // The message's topic and payload, to publish.
  std::string topic, payload;
};

// Encoders: the topic and payload of a message.
Message encode_state(const std::string& cls, const std::string& account, const StationState& s);
Message encode_begin(const std::string& cls, const std::string& account, const std::string& run,
                     const RunBegin& b);
Message encode_points(const std::string& cls, const std::string& account, const std::string& run,
                      const RunPoints& p);
Message encode_end(const std::string& cls, const std::string& account, const std::string& run,
                   const RunEnd& e);
// The retained "hors ligne" of a station's last will.
Message offline_will(const std::string& cls, const std::string& account, const std::string& name);

// Reads a message of class `cls` from its topic and payload.
Message decode(const std::string& cls, const std::string& topic, const std::string& payload);

}  // namespace dravilo::classroom
