// The simulated board (see model.h).
#include "tools/boardsim/model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace boardsim {

namespace {

// Converts the number at pos and moves pos just past the text used, so the caller can check what
// follows it. When nothing converts, or the result is infinite or NaN, pos stays put but out has
// already been overwritten.
bool read_double(const std::string& s, size_t& pos, double& out) {
  const char* start = s.c_str() + pos;
  char* end = nullptr;
  out = std::strtod(start, &end);
  if (end == start || !std::isfinite(out)) return false;
  pos += static_cast<size_t>(end - start);
  return true;
}

// The line as shown in the log: printable ASCII as it is, any other byte
// (and the backslash) as \xNN.
std::string escaped(const std::string& line) {
  std::string out;
  for (unsigned char ch : line) {
    if (ch >= 32 && ch < 127 && ch != '\\') {
      out += static_cast<char>(ch);
    } else {
      char buf[8];
      // The loop variable is unsigned, so byte 0xFF prints as \xFF and not as a sign-extended
      // FFFFFFFF. Four characters and the terminator fit in buf.
      std::snprintf(buf, sizeof buf, "\\x%02X", ch);
      out += buf;
    }
  }
  return out;
}

}  // namespace

int64_t Wave::at(double t) const {
  const double pi = 3.14159265358979323846;
  // A period of zero or less counts as one second, which keeps the divisions below defined.
  double p = period > 0 ? period : 1.0;
  double phase = std::fmod(t, p) / p;  // 0 <= phase < 1
  double v = a;
  switch (shape) {
    case fixed: v = a; break;
    case sine: v = a + b * std::sin(2 * pi * t / p); break;
    case ramp: v = a + (b - a) * phase; break;
    case square: v = phase < 0.5 ? a : b; break;
  }
  // Written as a negated range test so that NaN fails it too. The bounds lie just inside the
  // int64_t range, outside which llround has no defined result.
  if (!(v > -9.2e18 && v < 9.2e18)) return 0;
  return std::llround(v);
}

// Builds the wave in a local and copies it to w only after the last check, which is how w stays
// unchanged on failure.
bool parse_wave(const std::string& text, Wave& w) {
  Wave out;
  size_t pos = 0;
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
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
  // The order here is the order of the numbers in the text; all three shapes share it.
  double* fields[3] = {&out.a, &out.b, &out.period};
  for (int i = 0; i < 3; ++i) {
    if (!read_double(text, pos, *fields[i])) return false;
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
  // A negative pad must become 0 before the cast, or it would turn into a huge length.
  std::string spaces(static_cast<size_t>(pad > 0 ? pad : 0), ' ');
  return spaces + std::to_string(value) + spaces;
}

std::string log_line(const std::string& line, const board::Action& a, const std::string& answer) {
  // substr(2) throws on a line shorter than two characters, hence the size test.
  const std::string arg = line.size() > 2 ? line.substr(2) : "";
  switch (a.kind) {
    case board::kAnalogRead: return "EA " + std::to_string(a.pin) + " -> " + answer;
    case board::kAnalogZero: return "EA " + escaped(arg) + " -> " + answer;
    case board::kDigitalRead: return "EB " + std::to_string(a.pin) + " -> " + answer;
    case board::kDigitalZero: return "EB " + escaped(arg) + " -> " + answer;
    // The value as the driver sent it; the board itself keeps it in 0..255.
    case board::kPwmWrite: return "SA " + std::to_string(a.pin) + " " + escaped(line.substr(3));
    case board::kDigitalWrite: return "SB " + std::to_string(a.pin) + " " + std::to_string(a.value);
    case board::kNone: break;
  }
  return line.empty() ? "" : "?? " + escaped(line);
}

// The generator is seeded once, so a board with the same seed and the same input repeats its
// garbage.
Board::Board(const BoardSetup& setup) : setup_(setup), rng_(setup.seed) {}

// Every byte goes to reader_, which decides the action; line_ is a second copy kept for the log.
// The action matters only on the byte that ends a line.
bool Board::feed(char c, double t_seconds, Reply& out) {
  board::Action a = reader_.feed(c);
  if (c != '\r' && c != '\n') {
    // The limit cuts the logged copy only; the reader has already had the byte.
    if (line_.size() < kShownLine) line_ += c;
    return false;
  }
  std::string line;
  // Taking the text by swap also empties line_ for the next command, whichever way the function
  // returns.
  line.swap(line_);
  if (line.empty()) return false;  // the second CR of "EA0 CR CR"
  out = Reply{};
  std::string shown;
  switch (a.kind) {
    case board::kAnalogRead:
    case board::kAnalogZero: {
      int64_t v = a.kind == board::kAnalogRead ? setup_.analog[a.pin].at(t_seconds) : 0;
      if (setup_.garbage) {
        // Both bounds are inclusive: 1 to 16 bytes, each 0 to 255. The distribution is over int
        // because the standard does not allow it over char types.
        std::uniform_int_distribution<int> len(1, 16), byte(0, 255);
        for (int k = len(rng_); k > 0; --k) {
          int b = byte(rng_);
          out.text += static_cast<char>(b == '\r' || b == '\n' ? 'x' : b);
        }
        shown = "garbage";
      } else {
        out.text = reading_text(v, setup_.pad);
        shown = std::to_string(v);
      }
      out.line_end = setup_.eol;
      break;
    }
    case board::kDigitalRead: {
      // Looks up with find because operator[] would add an entry for each pin asked about.
      auto it = setup_.binary.find(a.pin);
      int byte = it == setup_.binary.end() ? 0 : it->second;
      out.text = std::string(1, static_cast<char>(byte));
      shown = std::to_string(byte);
      break;
    }
    case board::kDigitalZero:
      out.text = std::string(1, '\0');
      shown = "0";
      break;
    default:
      break;
  }
  // Runs after the answer is built, so the log still shows the value that was held back. Output
  // commands have nothing in shown and get no suffix.
  if (setup_.silent) {
    out.text.clear();
    out.line_end.clear();
    if (!shown.empty()) shown += " (silent)";
  }
  out.log = log_line(line, a, shown);
  return true;
}

}  // namespace boardsim
