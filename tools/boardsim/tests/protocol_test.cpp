// The simulated board: reading command lines, cutting the byte stream into
// lines, the waves of its analog inputs, and its command line.
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tools/boardsim/protocol.h"

namespace boardsim {
namespace {

// Drives parse_command() row by row. Reading commands take a pin and leave the value 0, while
// writing commands take a one-character pin and then the value, so "SA5128" is pin 5 and value
// 128.
TEST(ParseCommand, Table) {
  struct Row {
    std::string line;
    Command::Kind kind;
    int pin;
    int64_t value;
  };
  // A pin character may lie past '9': ':' follows '9' in ASCII and gives 10 for EA, and for SB the
  // letters count from 'A' as 10, so 'D' is 13. EB takes a whole decimal number instead. An analog
  // value too long for 64 bits stops at INT64_MAX.
  const Row rows[] = {
      {"", Command::none, 0, 0},
      {"EA0", Command::analog_read, 0, 0},
      {"EA5", Command::analog_read, 5, 0},
      {"EA:", Command::analog_read, 10, 0},
      {"EA12", Command::analog_read, 1, 0},  // one character, as the firmware reads it
      {"EB4", Command::binary_read, 4, 0},
      {"EB13", Command::binary_read, 13, 0},
      {"EB0", Command::binary_read, 0, 0},
      {"EB", Command::unknown, 0, 0},
      {"EBx", Command::unknown, 0, 0},
      {"EB-1", Command::unknown, 0, 0},
      {"SA5128", Command::analog_write, 5, 128},
      {"SA3-3", Command::analog_write, 3, -3},
      {"SA3300", Command::analog_write, 3, 300},
      {"SA399999999999999999999999", Command::analog_write, 3, INT64_MAX},
      {"SA3", Command::unknown, 0, 0},
      {"SAx1", Command::unknown, 0, 0},
      {"SBD1", Command::binary_write, 13, 1},
      {"SBA0", Command::binary_write, 10, 0},
      {"SB01", Command::binary_write, 0, 1},
      {"SBC2", Command::unknown, 0, 0},
      {"SBG1", Command::unknown, 0, 0},
      {"SB", Command::unknown, 0, 0},
      {"XY1", Command::unknown, 0, 0},
      {"ea0", Command::unknown, 0, 0},
  };
  for (const Row& row : rows) {
    Command c = parse_command(row.line);
    EXPECT_EQ(c.kind, row.kind) << row.line;
    // For these two kinds the zeros in the table are fillers; pin and value are not checked.
    if (row.kind == Command::unknown || row.kind == Command::none) continue;
    EXPECT_EQ(c.pin, row.pin) << row.line;
    EXPECT_EQ(c.value, row.value) << row.line;
  }
}

TEST(LineSplitter, CutsAtCrOrLfAndAtTheBufferSize) {
  LineSplitter s;
  std::vector<std::string> lines;
  std::string line;
  // The run of 70 x has no end of line, so the fifth line can come only from the size limit.
  for (char c : std::string("EA2\r\rEB4\nSBD1\r") + std::string(70, 'x'))
    if (s.feed(c, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "EA2");
  // The second CR closes an empty line, which is handed out like the others.
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "EB4");
  EXPECT_EQ(lines[3], "SBD1");
  EXPECT_EQ(lines[4], std::string(LineSplitter::kMaxLine, 'x'));
}

TEST(Waves, ParseAndValues) {
  struct Row {
    std::string text;
    bool ok;
    double t;
    int64_t value;
  };
  // The sine is centre, amplitude and period: at a quarter of 4 seconds it gives 512 + 400 = 912,
  // at three quarters 512 - 400 = 112. The ramp starts again after its period, so 12.5 reads as
  // 2.5, and the square holds its first level for the first half.
  const Row rows[] = {
      {"512", true, 5.0, 512},
      {"-7", true, 0.0, -7},
      {"40000", true, 0.0, 40000},
      {"sine:512:400:4", true, 0.0, 512},
      {"sine:512:400:4", true, 1.0, 912},
      {"sine:512:400:4", true, 3.0, 112},
      {"ramp:0:1000:10", true, 2.5, 250},
      {"ramp:0:1000:10", true, 12.5, 250},
      {"square:100:900:2", true, 0.5, 100},
      {"square:100:900:2", true, 1.5, 900},
      {"square:100:900:0", false, 0, 0},
      {"sine:1:2", false, 0, 0},
      {"tri:1:2:3", false, 0, 0},
      {"512x", false, 0, 0},
      {"", false, 0, 0},
      {"nan", false, 0, 0},
  };
  for (const Row& row : rows) {
    Wave w;
    EXPECT_EQ(parse_wave(row.text, w), row.ok) << row.text;
    if (!row.ok) continue;
    EXPECT_EQ(w.at(row.t), row.value) << row.text << " at " << row.t;
  }
}

TEST(Texts, ReadingAndLogLines) {
  EXPECT_EQ(reading_text(512, 2), "  512  ");
  EXPECT_EQ(reading_text(-3, 0), "-3");
  EXPECT_EQ(log_line(parse_command("EA2"), "512"), "EA 2 -> 512");
  EXPECT_EQ(log_line(parse_command("SA5128"), ""), "SA 5 128");
  EXPECT_EQ(log_line(parse_command("SBD1"), ""), "SB 13 1");
  // A control byte and the backslash itself come out as \x and two hex digits, so a log line stays
  // printable and unambiguous.
  EXPECT_EQ(log_line(parse_command("Q\x01\\"), ""), "?? Q\\x01\\x5C");
}

std::string run(const std::string& args, int* status) {
  // The shell splits the arguments, and 2>&1 puts error messages into the returned text.
  std::string cmd = std::string(DRAVILO_STAGE_DIR) + "/boardsim " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  *status = pclose(p);
  return out;
}

TEST(CommandLine, HelpAndBadOptions) {
  int status = -1;
  std::string help = run("--help", &status);
  EXPECT_EQ(status, 0);
  for (const char* opt : {"--analog", "--binary", "--silent", "--delay", "--no-eol", "--garbage",
                          "--hangup-after"})
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
  for (const char* bad : {"--analog 6=1", "--analog 0=wave", "--delay -1", "--eol crcr",
                          "--binary 4", "--frobnicate", "extra"}) {
    run(bad, &status);
    // pclose() gives a wait status, not an exit code, so it is taken apart here; a crash would not
    // pass for a refusal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
  }
}

}  // namespace
}  // namespace boardsim
