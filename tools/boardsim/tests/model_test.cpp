// The simulated board: its answers to command lines (the firmware's own
// parser), the log lines, the waves of its analog inputs, and its command
// line.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/boardsim/model.h"

namespace boardsim {
namespace {

// The replies of a board to `bytes`, in order.
std::vector<Reply> replies_to(const BoardSetup& setup, const std::string& bytes) {
  // Each call gets a new board, so no partial line or generator state carries over between cases.
  // All bytes arrive at time 0, and a last line without a line end gives no reply.
  Board board(setup);
  std::vector<Reply> out;
  for (char c : bytes) {
    Reply r;
    if (board.feed(c, 0.0, r)) out.push_back(r);
  }
  return out;
}

TEST(Board, AnswersAsTheFirmware) {
  BoardSetup setup;
  // Gives each input its own value, so an answer from the wrong input shows. The shape stays
  // fixed, which makes a the reading.
  for (int i = 0; i < board::kAnalogInputs; ++i) setup.analog[i].a = 100 + i;
  setup.binary[4] = 1;
  setup.binary[13] = 1;  // not an input: the firmware answers 0 there
  struct Row {
    std::string line;
    std::string answer;  // text + line end
    std::string log;
  };
  // The one-byte answers are built with an explicit length, because "\x00" taken as a C string
  // would be empty and hide a missing byte.
  const Row rows[] = {
      {"EA0", "100\n", "EA 0 -> 100"},
      {"EA5", "105\n", "EA 5 -> 105"},
      {"EA12", "0\n", "EA 12 -> 0"},  // one input number of one digit, nothing else
      {"EA:", "0\n", "EA : -> 0"},
      {"EA9", "0\n", "EA 9 -> 0"},
      {"EB4", std::string("\x01", 1), "EB 4 -> 1"},
      {"EB2", std::string("\x00", 1), "EB 2 -> 0"},
      {"EB13", std::string("\x00", 1), "EB 13 -> 0"},
      {"EB0", std::string("\x00", 1), "EB 0 -> 0"},
      {"EB", "", "?? EB"},
      {"EB-1", "", "?? EB-1"},
      {"SA5128", "", "SA 5 128"},
      {"SA3-3", "", "SA 3 -3"},
      {"SA4100", "", "?? SA4100"},  // pin 4 is no PWM output
      {"SA3", "", "?? SA3"},
      {"SBD1", "", "SB 13 1"},
      {"SBA0", "", "SB 10 0"},
      {"SB01", "", "?? SB01"},  // pin code 0: the firmware ignores it
      {"SBC2", "", "?? SBC2"},
      {"XY1", "", "?? XY1"},
      {"ea0", "", "?? ea0"},
      {"Q\x01\\", "", "?? Q\\x01\\x5C"},
      {std::string(30, '1'), "", "?? " + std::string(30, '1')},  // longer than the buffer
  };
  for (const Row& row : rows) {
    std::vector<Reply> r = replies_to(setup, row.line + "\r");
    // Has to be an ASSERT: r[0] below must not be reached with an empty vector.
    ASSERT_EQ(r.size(), 1u) << row.line;
    EXPECT_EQ(r[0].text + r[0].line_end, row.answer) << row.line;
    EXPECT_EQ(r[0].log, row.log) << row.line;
  }
}

TEST(Board, LinesEndAtCrOrLfAndEmptyLinesAreNoCommand) {
  BoardSetup setup;
  setup.analog[2].a = 7;
  // Three of the line ends close an empty line: the second CR, the LF after the CR, and the last
  // LF. That leaves three replies from seven line ends.
  std::vector<Reply> r = replies_to(setup, "EA2\r\rEB4\nSBD1\r\n\n");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].log, "EA 2 -> 7");
  EXPECT_EQ(r[1].log, "EB 4 -> 0");
  EXPECT_EQ(r[2].log, "SB 13 1");
}

TEST(Board, LineEndPaddingSilenceAndGarbage) {
  BoardSetup crlf;
  crlf.analog[0].a = 512;
  crlf.eol = "\r\n";
  crlf.pad = 2;
  // Text and line end are compared separately, since the padding belongs to the text and must stay
  // before the line end.
  std::vector<Reply> r = replies_to(crlf, "EA0\r");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text, "  512  ");
  EXPECT_EQ(r[0].line_end, "\r\n");

  BoardSetup silent;
  silent.silent = true;
  // A silent board still returns a reply for each command; only the bytes to send are empty, while
  // the log keeps the value.
  r = replies_to(silent, "EA0\rEB4\r");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].text + r[0].line_end, "");
  EXPECT_EQ(r[0].log, "EA 0 -> 0 (silent)");
  EXPECT_EQ(r[1].text, "");

  BoardSetup garbage;
  garbage.garbage = true;
  r = replies_to(garbage, "EA0\rEA1\r");
  ASSERT_EQ(r.size(), 2u);
  // The garbage is random, so the test checks only what holds for any seed: at least one byte, no
  // CR or LF, and a log ending in the word.
  for (const Reply& g : r) {
    EXPECT_FALSE(g.text.empty());
    EXPECT_EQ(g.text.find_first_of("\r\n"), std::string::npos) << "garbage holds no line end";
    EXPECT_EQ(g.log.substr(g.log.size() - 7), "garbage");
  }
}

TEST(Waves, ParseAndValues) {
  struct Row {
    std::string text;
    bool ok;
    double t;
    int64_t value;
  };
  // The sine rows sit at the start, a quarter and three quarters of the 4 s period: 512, 512 + 400
  // and 512 - 400. The square changes at half its 2 s period, so 0.5 s is low and 1.5 s is high.
  // In the rows that must fail, t and value are fillers.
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
    // A rejected text leaves w at its defaults, so there is no value to compare.
    if (!row.ok) continue;
    EXPECT_EQ(w.at(row.t), row.value) << row.text << " at " << row.t;
  }
}

TEST(Texts, ReadingText) {
  EXPECT_EQ(reading_text(512, 2), "  512  ");
  EXPECT_EQ(reading_text(-3, 0), "-3");
}

// Runs the built program through the shell and returns its output, with stderr merged in by 2>&1.
// The status is the one from pclose, a wait status and not a plain exit code.
std::string run(const std::string& args, int* status) {
  std::string cmd = std::string(DRAVILO_STAGE_DIR) + "/boardsim " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  // Reads until the program closes its output, before pclose waits for it; a program blocked on a
  // full pipe would never end.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  *status = pclose(p);
  return out;
}

TEST(CommandLine, HelpAndBadOptions) {
  int status = -1;
  std::string help = run("--help", &status);
  EXPECT_EQ(status, 0);
  // Looks only for the names in the help text, so its wording and layout can change freely.
  for (const char* opt : {"--analog", "--binary", "--silent", "--delay", "--no-eol", "--garbage",
                          "--hangup-after", "--lf-delay", "--link", "--unplug-after",
                          "--replug-after", "SIGUSR1", "SIGUSR2"})
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
  // Each entry is a separate run. The shell splits it into arguments, which is how '' reaches the
  // program as an empty one.
  for (const char* bad : {"--analog 6=1", "--analog 0=wave", "--delay -1", "--eol crcr",
                          "--binary 4", "--frobnicate", "extra", "--lf-delay x",
                          "--unplug-after 3", "--replug-after 100", "--link ''"}) {
    run(bad, &status);
    // WIFEXITED comes first because the exit code means something only after a normal exit; a
    // crash by signal therefore fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
  }
}

}  // namespace
}  // namespace boardsim
