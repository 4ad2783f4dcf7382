// The simulated Arduino board: the firmware's own command parser
// (firmware/dravilo_board/protocol.h) fed with the bytes the driver sends,
// and the answers the board gives, with what boardsim adds for trying and
// testing the driver: analog inputs that follow waves, binary inputs that
// answer any byte, the line end of the answers, padding, garbage and
// silence. The program (boardsim.cpp) puts the pty, the clock, the delays
// and the unplugging around it.
//
// Commands, as the firmware reads them (CR or LF ends a line, empty lines
// are ignored, a line longer than the firmware's buffer is dropped):
//   EA<c>         analog read of input c - '0', c one of '0'..'5'; any
//                 other text after EA ("EA9", "EA12", "EA:") reads 0.
//                 Answer: the reading in decimal and the line end.
//   EB<pin>       binary read of pin 2, 4, 7 or 8 (decimal): one raw byte,
//                 the one set for that pin (0 unless told); any other pin
//                 answers the byte 0.
//   SA<d><value>  PWM output d (3, 5, 6 or 9), signed decimal value (the
//                 board keeps it in 0..255). No answer.
//   SB<h><0|1>    binary output h (A..D: pins 10..13). No answer.
// Anything else: no action, no answer.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "firmware/dravilo_board/protocol.h"

namespace boardsim {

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

// One line for the board's log, from the line received (without its line
// end), the firmware's action for it and the answer as shown:
// "EA 2 -> 512", "EA 12 -> 0", "EB 4 -> 1", "SA 5 128" (the value as sent),
// "SB 13 1", "?? <line, odd bytes as \xNN>" for a line the board ignores,
// "" for an empty line.
std::string log_line(const std::string& line, const board::Action& a, const std::string& answer);

// How the board answers.
struct BoardSetup {
  Wave analog[board::kAnalogInputs];
  std::map<int, int> binary;   // pin -> byte answered to EB<pin>
  std::string eol = std::string(1, board::kLineEnd);  // the firmware's line end
  int pad = 0;
  bool silent = false;
  bool garbage = false;
  unsigned seed = 1;
};

// The answer to one command line: `text`, then `line_end` (split so that
// the program can send a late LF), and the log line.
struct Reply {
  std::string text;
  std::string line_end;
  std::string log;
};

class Board {
 public:
  explicit Board(const BoardSetup& setup);
  // Takes one received byte at `t_seconds` since the start. True when it
  // ends a non-empty line, whose answer (maybe empty) and log are in `out`.
  bool feed(char c, double t_seconds, Reply& out);

 private:
  static constexpr size_t kShownLine = 64;  // the log shows this much of a line
  BoardSetup setup_;
  board::LineReader reader_;
  std::string line_;
  std::mt19937 rng_;
};

}  // namespace boardsim
