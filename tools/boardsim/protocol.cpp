// The simulated board's side of the wire protocol (see protocol.h).
#include "tools/boardsim/protocol.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace boardsim {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Optional sign then decimal digits from `pos`; saturates instead of
// overflowing. False when no digit follows.
bool read_signed(const std::string& s, size_t pos, int64_t& out) {
  bool neg = false;
  // The sign is consumed only when there is one, so the digit test below sees the first character
  // after it.
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) neg = s[pos++] == '-';
  if (pos >= s.size() || !is_digit(s[pos])) return false;
  const int64_t max = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  for (; pos < s.size() && is_digit(s[pos]); ++pos) {
    int d = s[pos] - '0';
    // Tests before multiplying. With v = 922337203685477580 a next digit 7 gives exactly the
    // maximum, while 8 would pass it and yields max. Once there, v stays at max for all further
    // digits.
    v = v > (max - d) / 10 ? max : v * 10 + d;
  }
  // v is never above max, so negating it cannot overflow; the lowest result is -max.
  out = neg ? -v : v;
  return true;
}

bool read_double(const std::string& s, size_t& pos, double& out) {
  const char* start = s.c_str() + pos;
  char* end = nullptr;
  out = std::strtod(start, &end);
  if (end == start || !std::isfinite(out)) return false;
  pos += static_cast<size_t>(end - start);
  return true;
}

}  // namespace

// The kind becomes unknown first and a branch changes it only after its own checks pass, so each
// early return leaves an unknown command with its line kept for the log. Text after the part a
// command needs is ignored.
Command parse_command(const std::string& line) {
  Command c;
  c.line = line;
  if (line.empty()) return c;
  c.kind = Command::unknown;
  // From here on line[2] exists, which all four branches rely on.
  if (line.size() < 3) return c;
  const std::string head = line.substr(0, 2);
  if (head == "EA") {
    c.kind = Command::analog_read;
    // The result is not limited to existing inputs: "EA2" gives 2 but "EA:" gives 10, so check the
    // pin before using it as an index.
    c.pin = static_cast<unsigned char>(line[2]) - '0';
  } else if (head == "EB") {
    int64_t pin = 0;
    // read_signed would accept "+4", so a sign is refused before calling it.
    if (line[2] == '-' || line[2] == '+' || !read_signed(line, 2, pin)) return c;
    c.kind = Command::binary_read;
    // Clamped while still 64 bits wide, because a long digit string could not be held in an int.
    c.pin = pin > 9999 ? 9999 : static_cast<int>(pin);
  } else if (head == "SA") {
    // The value starts right after the pin digit and may have a sign: "SA3-3" is pin 3, value -3.
    // "SA3" has no digits left and stays unknown.
    if (!is_digit(line[2]) || !read_signed(line, 3, c.value)) return c;
    c.kind = Command::analog_write;
    c.pin = line[2] - '0';
  } else if (head == "SB") {
    int pin = hex_value(line[2]);
    // The size test must come before line[3] is read. "SBD1" passes with pin 13 and level 1.
    if (pin < 0 || line.size() < 4 || (line[3] != '0' && line[3] != '1')) return c;
    c.kind = Command::binary_write;
    c.pin = pin;
    c.value = line[3] - '0';
  }
  return c;
}

// Gives back empty lines too: after CR LF, the LF yields "", which parse_command turns into none.
bool LineSplitter::feed(char c, std::string& line) {
  if (c == '\r' || c == '\n') {
    line.swap(partial_);
    // The swap put the caller's old string into partial_; without this clear it would become the
    // start of the next line.
    partial_.clear();
    return true;
  }
  partial_ += c;
  // The cut happens as the 64th byte arrives, so the next byte starts a new line that is read as a
  // command of its own.
  if (partial_.size() >= kMaxLine) {
    line.swap(partial_);
    partial_.clear();
    return true;
  }
  return false;
}

int64_t Wave::at(double t) const {
  const double pi = 3.14159265358979323846;
  double p = period > 0 ? period : 1.0;
  double phase = std::fmod(t, p) / p;  // 0 <= phase < 1
  double v = a;
  switch (shape) {
    case fixed: v = a; break;
    case sine: v = a + b * std::sin(2 * pi * t / p); break;
    // Rises from a towards b and drops back to a at each period: 0 to 1000 over 10 s reads 250 at
    // both 2.5 s and 12.5 s.
    case ramp: v = a + (b - a) * phase; break;
    case square: v = phase < 0.5 ? a : b; break;
  }
  if (!(v > -9.2e18 && v < 9.2e18)) return 0;
  return std::llround(v);
}

bool parse_wave(const std::string& text, Wave& w) {
  Wave out;
  size_t pos = 0;
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    // Without a colon the whole text must be one number, so "512x" fails on the leftover
    // character.
    if (!read_double(text, pos, out.a) || pos != text.size()) return false;
    w = out;
    return true;
  }
  std::string shape = text.substr(0, colon);
  if (shape == "sine") out.shape = Wave::sine;
  else if (shape == "ramp") out.shape = Wave::ramp;
  else if (shape == "square") out.shape = Wave::square;
  else return false;
  pos = colon + 1;
  double* fields[3] = {&out.a, &out.b, &out.period};
  for (int i = 0; i < 3; ++i) {
    if (!read_double(text, pos, *fields[i])) return false;
    // A colon must follow the first two numbers; after the third, the check below the loop wants
    // the end of the text.
    if (i < 2) {
      if (pos >= text.size() || text[pos] != ':') return false;
      ++pos;
    }
  }
  if (pos != text.size() || !(out.period > 0)) return false;
  w = out;
  return true;
}

std::string reading_text(int64_t value, int pad) {
  std::string spaces(static_cast<size_t>(pad > 0 ? pad : 0), ' ');
  return spaces + std::to_string(value) + spaces;
}

// Reads and writes are logged from the parsed fields, not the raw text, so "EA12" appears as input
// 1. Only unknown commands show the line itself.
std::string log_line(const Command& c, const std::string& answer_text) {
  switch (c.kind) {
    case Command::analog_read: return "EA " + std::to_string(c.pin) + " -> " + answer_text;
    case Command::binary_read: return "EB " + std::to_string(c.pin) + " -> " + answer_text;
    case Command::analog_write: return "SA " + std::to_string(c.pin) + " " + std::to_string(c.value);
    case Command::binary_write: return "SB " + std::to_string(c.pin) + " " + std::to_string(c.value);
    case Command::none: return "";
    case Command::unknown: break;
  }
  std::string out = "?? ";
  for (unsigned char ch : c.line) {
    if (ch >= 32 && ch < 127 && ch != '\\') {
      out += static_cast<char>(ch);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", ch);
      out += buf;
    }
  }
  return out;
}

}  // namespace boardsim
