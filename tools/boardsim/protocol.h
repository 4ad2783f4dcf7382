// The simulated Arduino board's side of the wire protocol: cutting the
// bytes the driver sends into command lines, reading each line as a
// command, and the board's answer to it. The program (boardsim.cpp) adds
// the pseudo-terminal, the clock and the fault modes around this.
//
// Command lines (CR or LF ends a line; empty lines are ignored):
//   EA<c>           analog read of input c - '0' (one character: "EA2");
//                   a longer "EA12" reads input 1, as the firmware reads
//                   one character. Answer: the reading in decimal + line end.
//   EB<digits>      binary read of the pin. Answer: one raw byte, 0 or 1
//                   (or the byte set for that pin).
//   SA<d><value>    analog (PWM) output: pin digit d, signed decimal value.
//   SB<h><0|1>      binary output: pin as one hex digit, level.
// No answer to SA, SB or anything else.
#pragma once

#include <cstdint>
#include <string>

namespace boardsim {

struct Command {
  enum Kind { none, analog_read, binary_read, analog_write, binary_write, unknown };
  Kind kind = none;
  int pin = 0;          // analog input, binary input pin, or output pin
  int64_t value = 0;    // SA: the value (saturated to 64 bits); SB: 0 or 1
  std::string line;     // the line as received (no line end)
};

// Reads one command line (without its line end). "" is Command::none.
Command parse_command(const std::string& line);

// Cuts a byte stream into lines at CR or LF. A line longer than kMaxLine
// bytes is cut there (the firmware's buffer is small too).
class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 64;
  // Adds one byte; true when it ends a line, which is then in `line`.
  bool feed(char c, std::string& line);

 private:
  std::string partial_;
};

// What an analog input reads over time: a fixed value or a wave. Readings
// are rounded to whole numbers and not limited to the 0..1023 of the
// board's converter, so tests can send any number.
struct Wave {
  enum Shape { fixed, sine, ramp, square };
  Shape shape = fixed;
  double a = 0;         // fixed: the value; sine: middle; ramp: start; square: low
  double b = 0;         // sine: amplitude; ramp: end; square: high
  double period = 1.0;  // seconds
  int64_t at(double t_seconds) const;
};

// Reads "512", "sine:MID:AMP:PERIOD", "ramp:FROM:TO:PERIOD" or
// "square:LOW:HIGH:PERIOD". False (and `w` unchanged) on a malformed text.
bool parse_wave(const std::string& text, Wave& w);

// The text of a decimal reply: `pad` spaces, the number, `pad` spaces.
std::string reading_text(int64_t value, int pad);

// One line for the board's log: "EA 2 -> 512", "EB 4 -> 1", "SA 5 128",
// "SB 13 1", "?? <line with odd bytes as \xNN>".
std::string log_line(const Command& c, const std::string& answer_text);

}  // namespace boardsim
