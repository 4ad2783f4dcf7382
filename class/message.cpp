/*
 * Turns a station's state and runs into MQTT topics with JSON payloads, and turns a received topic
 * and payload back into a typed message. The encoders each build a topic from station_topic and
 * hand it with a JSON body to make. In the other direction, decode checks sizes and nesting,
 * splits the topic, parses the payload, then picks one of four branches by the topic's shape. Both
 * directions must agree on key names, state words and null for a missing number. Nothing is kept
 * between calls.
 */
#include "class/message.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace dravilo::classroom {

using json = nlohmann::json;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Deeper than any message of the format: refused before parsing, so that
// no hostile nesting reaches the parser.
constexpr int kMaxDepth = 8;

// These words go on the wire and decode compares against the same three, so a change here needs
// the same change there. Stopped takes the default branch.
const char* status_text(StationStatus s) {
  switch (s) {
    case StationStatus::measuring: return "mesure";
    case StationStatus::offline: return "hors ligne";
    default: return "arretee";
  }
}

// A number for JSON: a missing value (NaN) or an infinity is null.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
// The inverse of number(): null comes back as NaN, so a missing value is still a success. Only a
// value that is neither null nor a number fails.
bool read_number(const json& j, double& out) {
  if (j.is_null()) {
    out = kNaN;
    return true;
  }
  if (!j.is_number()) return false;
  out = j.get<double>();
  return true;
}
// The limit counts bytes, not characters, so accented UTF-8 letters use more than one. A failed
// call may already have overwritten out.
bool read_string(const json& j, const char* key, std::string& out, size_t max = 200) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return out.size() <= max;
}

// Counts open brackets in one pass, without recursion. The format's own messages reach depth 3
// (object, y array, one column), and the ninth open level is refused. Unbalanced brackets can pass
// here; the parse in decode rejects them.
bool shallow(const std::string& payload) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : payload) {
    // Brackets inside a string are text and must not count, and an escaped quote does not close
    // the string.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Empty levels are kept as empty parts, so "a//b" gives three. Splitting stops at 17 parts, a
// count that no branch of decode accepts.
std::vector<std::string> split_topic(const std::string& t) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = t.find('/', from);
    parts.push_back(t.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos || parts.size() > 16) break;
    from = at + 1;
  }
  return parts;
}

// Fills only topic and payload; kind stays bad and the typed fields stay empty.
Message make(const std::string& topic, const json& body) {
  Message m;
  m.topic = topic;
  // With the replace handler, invalid UTF-8 in a name becomes a replacement character; the default
  // handler would throw.
  m.payload = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return m;
}

}  // namespace

bool topic_safe(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  // Leaving out '/', '+' and '#' keeps a name from adding a topic level or acting as an MQTT
  // wildcard. The cast matters because isalnum is undefined for negative char values.
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-'))
      return false;
  return true;
}

// The literal 1 is matched by decode as the topic's second part, apart from the "v" field in the
// payload.
std::string topic_root(const std::string& cls) { return "dravilo/1/" + cls; }
std::string station_topic(const std::string& cls, const std::string& account) {
  return topic_root(cls) + "/" + account;
}

Message encode_state(const std::string& cls, const std::string& account, const StationState& s) {
  json values = json::array();
  for (const LiveValue& v : s.values)
    values.push_back({{"name", v.name}, {"unit", v.unit}, {"value", number(v.value)}});
  return make(station_topic(cls, account) + "/state",
              {{"v", kFormatVersion}, {"name", s.name}, {"state", status_text(s.status)},
               {"values", values}, {"time", s.time_ms}});
}

Message encode_begin(const std::string& cls, const std::string& account, const std::string& run,
                     const RunBegin& b) {
  json cols = json::array();
  for (const Column& c : b.columns) cols.push_back({{"name", c.name}, {"unit", c.unit}});
  return make(station_topic(cls, account) + "/run/" + run + "/begin",
              {{"v", kFormatVersion}, {"kind", b.kind}, {"interval", number(b.interval_s)},
               {"start", b.start_ms}, {"columns", cols}});
}

// The first index is written in both topic and payload, and decode requires them to match. Finite
// doubles are dumped with enough digits to read back to the same value, which a bit-for-bit check
// sum relies on.
Message encode_points(const std::string& cls, const std::string& account, const std::string& run,
                      const RunPoints& p) {
  json t = json::array(), y = json::array();
  for (double v : p.t) t.push_back(number(v));
  for (const auto& col : p.y) {
    json c = json::array();
    for (double v : col) c.push_back(number(v));
    y.push_back(c);
  }
  return make(station_topic(cls, account) + "/run/" + run + "/points/" + std::to_string(p.first),
              {{"v", kFormatVersion}, {"first", p.first}, {"t", t}, {"y", y}});
}

Message encode_end(const std::string& cls, const std::string& account, const std::string& run,
                   const RunEnd& e) {
  return make(station_topic(cls, account) + "/run/" + run + "/end",
              {{"v", kFormatVersion}, {"reason", e.reason}, {"count", e.count}});
}

// The values go out as an empty array and the time as 0, both of which decode accepts.
Message offline_will(const std::string& cls, const std::string& account, const std::string& name) {
  StationState s;
  s.name = name;
  s.status = StationStatus::offline;
  return encode_state(cls, account, s);
}

// Each branch fills m and sets its kind last, while every refusal returns the untouched bad
// message, so a half-read message never gets out.
Message decode(const std::string& cls, const std::string& topic, const std::string& payload) {
  Message bad;
  if (payload.size() > kMaxPayload || topic.size() > 512 || !shallow(payload)) return bad;
  const std::vector<std::string> parts = split_topic(topic);
  // dravilo / 1 / class / account / ...
  if (parts.size() < 5 || parts[0] != "dravilo" || parts[1] != "1" || parts[2] != cls ||
      !topic_safe(parts[3]))
    return bad;
  // With exceptions off, malformed JSON yields a discarded value, which is not an object either,
  // so one test covers both.
  const json j = json::parse(payload, nullptr, false);
  if (!j.is_object()) return bad;
  auto v = j.find("v");
  if (v == j.end() || !v->is_number_integer() || v->get<int64_t>() != kFormatVersion) return bad;

  Message m;
  m.account = parts[3];
  m.topic = topic;
  if (parts.size() == 5 && parts[4] == "state") {
    StationState& s = m.state_msg;
    std::string status;
    if (!read_string(j, "name", s.name) || !read_string(j, "state", status)) return bad;
    if (status == "mesure") s.status = StationStatus::measuring;
    else if (status == "arretee") s.status = StationStatus::stopped;
    else if (status == "hors ligne") s.status = StationStatus::offline;
    else return bad;
    auto vals = j.find("values");
    if (vals == j.end() || !vals->is_array() || vals->size() > 16) return bad;
    for (const json& e : *vals) {
      LiveValue lv;
      if (!e.is_object() || !read_string(e, "name", lv.name) || !read_string(e, "unit", lv.unit) ||
          !e.contains("value") || !read_number(e["value"], lv.value))
        return bad;
      s.values.push_back(lv);
    }
    // The time is optional: when absent or not an integer it stays 0 and the state is still
    // accepted.
    auto t = j.find("time");
    if (t != j.end() && t->is_number_integer()) s.time_ms = t->get<int64_t>();
    m.kind = Message::state;
    return m;
  }
  if (parts.size() < 7 || parts[4] != "run" || !topic_safe(parts[5])) return bad;
  m.run = parts[5];
  if (parts.size() == 7 && parts[6] == "begin") {
    RunBegin& b = m.begin_msg;
    auto cols = j.find("columns");
    auto interval = j.find("interval");
    auto start = j.find("start");
    // A run needs 1 to 8 columns. The interval key must be there, but its value may be null, which
    // is read as NaN.
    if (!read_string(j, "kind", b.kind, 32) || cols == j.end() || !cols->is_array() ||
        cols->empty() || cols->size() > 8 || interval == j.end() ||
        !read_number(*interval, b.interval_s) || start == j.end() || !start->is_number_integer())
      return bad;
    b.start_ms = start->get<int64_t>();
    for (const json& c : *cols) {
      Column col;
      if (!c.is_object() || !read_string(c, "name", col.name) || !read_string(c, "unit", col.unit))
        return bad;
      b.columns.push_back(col);
    }
    m.kind = Message::begin;
    return m;
  }
  if (parts.size() == 8 && parts[6] == "points") {
    RunPoints& p = m.points_msg;
    auto first = j.find("first");
    auto t = j.find("t");
    auto y = j.find("y");
    if (first == j.end() || !first->is_number_unsigned() || t == j.end() || !t->is_array() ||
        t->size() > kMaxBatch || y == j.end() || !y->is_array() || y->empty() || y->size() > 8)
      return bad;
    p.first = first->get<uint64_t>();
    // Comparing text also refuses other spellings of the number: a topic ending in 007 does not
    // match a first of 7.
    if (parts[7] != std::to_string(p.first)) return bad;  // topic and payload agree
    for (const json& e : *t) {
      double d;
      if (!read_number(e, d) || std::isnan(d)) return bad;  // every point has a time
      p.t.push_back(d);
    }
    for (const json& col : *y) {
      // Columns must line up with the times: with three times, a column of two values refuses the
      // whole batch. Null values inside a column are kept as NaN.
      if (!col.is_array() || col.size() != p.t.size()) return bad;
      std::vector<double> c;
      for (const json& e : col) {
        double d;
        if (!read_number(e, d)) return bad;
        c.push_back(d);
      }
      p.y.push_back(std::move(c));
    }
    m.kind = Message::points;
    return m;
  }
  if (parts.size() == 7 && parts[6] == "end") {
    RunEnd& e = m.end_msg;
    auto count = j.find("count");
    // A negative or fractional count is refused, since only an unsigned integer passes.
    if (!read_string(j, "reason", e.reason, 32) || count == j.end() ||
        !count->is_number_unsigned())
      return bad;
    e.count = count->get<uint64_t>();
    m.kind = Message::end;
    return m;
  }
  return bad;
}

}  // namespace dravilo::classroom
