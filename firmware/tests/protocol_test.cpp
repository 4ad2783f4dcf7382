// The board's command parser, on the computer: lines as the driver sends
// them (and a few it never sends) and the action each must give.
#include "firmware/dravilo_board/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using board::Action;
using board::LineReader;

std::string describe(const Action& a) {
  switch (a.kind) {
    case board::kNone: return "none";
    case board::kAnalogRead: return "analog " + std::to_string(a.pin);
    case board::kAnalogZero: return "analog zero";
    case board::kDigitalRead: return "read pin " + std::to_string(a.pin);
    case board::kDigitalZero: return "read zero";
    case board::kPwmWrite: return "pwm " + std::to_string(a.pin) + "=" + std::to_string(a.value);
    case board::kDigitalWrite:
      return "write " + std::to_string(a.pin) + "=" + std::to_string(a.value);
  }
  return "?";
}

// Feeds every byte and gives the actions that came out, in order.
std::vector<std::string> run(LineReader& r, const std::string& bytes) {
  std::vector<std::string> out;
  for (char c : bytes) {
    Action a = r.feed(c);
    if (a.kind != board::kNone) out.push_back(describe(a));
  }
  return out;
}

struct Row {
  const char* line;      // without the line end
  const char* expected;  // the action of that line
};

TEST(BoardProtocol, EachCommandLineGivesItsAction) {
  const Row rows[] = {
      // Analog reads: ea(n) sends one character, ead(n) the decimal number.
      {"EA0", "analog 0"},
      {"EA5", "analog 5"},
      {"EA6", "analog zero"},
      {"EA:", "analog zero"},   // ea(10)
      {"EA/", "analog zero"},   // ea(-1) in 8 bits
      {"EA12", "analog zero"},  // ead(12)
      {"EA65535", "analog zero"},
      {"EA", "none"},
      // Digital reads: pins 2, 4, 7, 8; the driver's pin code 0 and any
      // other pin answer a zero byte.
      {"EB2", "read pin 2"},
      {"EB4", "read pin 4"},
      {"EB7", "read pin 7"},
      {"EB8", "read pin 8"},
      {"EB0", "read zero"},
      {"EB1", "read zero"},
      {"EB13", "read zero"},
      {"EB256", "read zero"},  // not pin 0 again
      {"EB02", "read pin 2"},
      {"EB", "none"},
      {"EB-2", "none"},
      {"EBx", "none"},
      {"EB2x", "none"},
      // PWM: pins 3, 5, 6, 9, value clamped to 0..255.
      {"SA3128", "pwm 3=128"},
      {"SA50", "pwm 5=0"},
      {"SA6255", "pwm 6=255"},
      {"SA9300", "pwm 9=255"},
      {"SA3-3", "pwm 3=0"},
      {"SA3+7", "pwm 3=7"},
      {"SA9-2147483648", "pwm 9=0"},
      {"SA92147483647", "pwm 9=255"},
      {"SA399999999999", "pwm 3=255"},
      {"SA4100", "none"},  // not a PWM pin
      {"SA1100", "none"},  // serial pin
      {"SA0100", "none"},
      {"SA3", "none"},     // no value
      {"SA3-", "none"},
      {"SA31x", "none"},
      {"SAX1", "none"},
      // Digital outputs: A..D are pins 10..13.
      {"SBA1", "write 10=1"},
      {"SBB0", "write 11=0"},
      {"SBC1", "write 12=1"},
      {"SBD1", "write 13=1"},
      {"SBD0", "write 13=0"},
      {"SB01", "none"},  // the driver's pin code 0
      {"SB11", "none"},  // serial TX pin
      {"SB00", "none"},
      {"SB31", "none"},  // a PWM pin stays a PWM pin
      {"SB21", "none"},  // an input stays an input
      {"SBE1", "none"},  // A0 stays an analog input
      {"SBd1", "none"},  // lower case is no pin code
      {"SBD2", "none"},
      {"SBD", "none"},
      {"SBD11", "none"},
      // Unknown.
      {"XX1", "none"},
      {"ea0", "none"},
      {"", "none"},
  };
  for (const Row& row : rows) {
    LineReader r;
    std::vector<std::string> got = run(r, std::string(row.line) + "\r");
    std::string text = got.empty() ? "none" : got[0];
    EXPECT_LE(got.size(), 1u) << row.line;
    EXPECT_EQ(text, row.expected) << "line \"" << row.line << "\"";
  }
}

TEST(BoardProtocol, LineEndsAndStrayBytesBetweenCommands) {
  LineReader r;
  // The driver's ea sends a second CR; sb and sa lines come back to back;
  // a port may add LF; an unknown line in between changes nothing.
  std::vector<std::string> got =
      run(r, "\r\n\rEA0\r\rSBD1\rSA5128\r\n\nFOO\rEB4\r\r\nEA3\n");
  std::vector<std::string> want = {"analog 0", "write 13=1", "pwm 5=128", "read pin 4",
                                   "analog 3"};
  EXPECT_EQ(got, want);
}

TEST(BoardProtocol, TruncatedCommandDoesNotSpoilTheNext) {
  LineReader r;
  // A command cut off by a line end is dropped; the next one is whole.
  EXPECT_EQ(run(r, "E\rS\rSB\rEA0\r"), std::vector<std::string>{"analog 0"});
}

TEST(BoardProtocol, OverlongLineIsDroppedWhole) {
  const std::string fits(LineReader::kCapacity - 4, '0');  // "SA3" + zeros + "7" fill it
  const struct {
    std::string bytes;
    std::vector<std::string> want;
    const char* what;
  } rows[] = {
      {"SA3" + fits + "7\r", {"pwm 3=7"}, "exactly the capacity"},
      {"SA3" + fits + "07\r", {}, "one byte too many"},
      // The tail of an overlong line must not be read as a command of its own.
      {std::string(LineReader::kCapacity, 'x') + "EA0\rEA1\r", {"analog 1"}, "tail looks like EA0"},
      {std::string(200, 'z') + "\nSBD1\r", {"write 13=1"}, "long garbage then a command"},
  };
  for (const auto& row : rows) {
    LineReader r;
    EXPECT_EQ(run(r, row.bytes), row.want) << row.what;
  }
}

TEST(BoardProtocol, NulAndHighBytesAreJustCharacters) {
  LineReader r;
  std::string bytes = std::string("EA\0\r", 4) + "EA\xff\r" + std::string("S\0B", 3) + "D1\rEA2\r";
  std::vector<std::string> want = {"analog zero", "analog zero", "analog 2"};
  EXPECT_EQ(run(r, bytes), want);
}

}  // namespace
