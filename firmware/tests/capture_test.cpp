// The board's capture commands on the computer: arm lines and the limits
// they check, the line reader shared with the older commands, block lines
// and their check sums.
#include "firmware/dravilo_board/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/boardemu/client.h"

namespace {

capture::Command parse(const std::string& line) {
  return capture::parse_line(line.data(), static_cast<uint8_t>(line.size()));
}

TEST(CaptureCommands, EachLineGivesItsCommand) {
  const struct {
    const char* line;
    capture::CommandKind kind;
  } rows[] = {
      {"CI", capture::kInfo},          {"CS", capture::kState},
      {"CX", capture::kAbort},         {"CD", capture::kSendAll},
      {"CD7", capture::kSendLine},     {"CB9600", capture::kBaud},
      {"CB115200", capture::kBaud},    {"CB19200", capture::kMalformed},
      {"CB250000", capture::kBaud},    {"CB500000", capture::kBaud},
      {"CB1000000", capture::kBaud},   {"CB230400", capture::kMalformed},
      {"CF0,1000,104,10,N,0,0,0,-", capture::kStream},
      {"CB1152000", capture::kMalformed}, {"CI0", capture::kMalformed},
      {"CD-1", capture::kMalformed},   {"CDx", capture::kMalformed},
      {"CQ", capture::kMalformed},     {"C", capture::kNotCapture},
      {"EA0", capture::kNotCapture},   {"SB A1", capture::kNotCapture},
      {"", capture::kNotCapture},
  };
  for (const auto& row : rows) EXPECT_EQ(parse(row.line).kind, row.kind) << row.line;
  EXPECT_EQ(parse("CD65535").line, 65535);
  EXPECT_EQ(parse("CB115200").baud, 115200u);
  EXPECT_EQ(parse("CB1000000").baud, 1000000u);
}

// Streamed captures take the arm line's fields with counts up to a million
// (0: until "CX"); only the sets kept before the trigger need room in the
// buffer, and the buffer's sets become the settings' count (the ring).
TEST(CaptureCommands, StreamLinesAndTheirLimits) {
  const struct {
    const char* line;
    capture::ArmError error;
    uint32_t count;
    uint16_t ring_sets;
  } rows[] = {
      {"CF0,96000,104,10,N,0,0,0,-", capture::kArmOk, 96000, 512},
      {"CF0,1000000,26,8,N,0,0,0,-", capture::kArmOk, 1000000, 1024},
      {"CF012,0,104,10,N,0,0,0,-", capture::kArmOk, 0, 170},
      {"CF0,5000,104,10,R0,512,511,0,A1", capture::kArmOk, 5000, 512},
      {"CF0,1000001,104,10,N,0,0,0,-", capture::kArmCount, 0, 0},
      {"CF0,5000,104,10,R0,512,512,0,-", capture::kArmPre, 0, 0},
      {"CF0,10,104,10,R0,512,10,0,-", capture::kArmPre, 0, 0},
      {"CF0,5000,103,10,N,0,0,0,-", capture::kArmInterval, 0, 0},
      {"CF0,x,104,10,N,0,0,0,-", capture::kArmMalformed, 0, 0},
  };
  for (const auto& row : rows) {
    capture::Command c = parse(row.line);
    ASSERT_EQ(c.kind, capture::kStream) << row.line;
    EXPECT_EQ(c.error, row.error) << row.line;
    if (row.error != capture::kArmOk) continue;
    EXPECT_EQ(c.stream_count, row.count) << row.line;
    EXPECT_EQ(c.arm.count, row.ring_sets) << row.line;
  }
  // The block's arm line keeps its own limit.
  EXPECT_EQ(parse("CA0,96000,104,10,N,0,0,0,-").error, capture::kArmCount);
}

TEST(CaptureCommands, ArmLinesAndTheirLimits) {
  const struct {
    const char* args;
    capture::ArmError error;
  } rows[] = {
      {"0,512,104,10,N,0,0,0,-", capture::kArmOk},
      {"0,1024,26,8,N,0,0,0,-", capture::kArmOk},
      {"012345,85,104,10,R5,1023,84,60000,D0", capture::kArmOk},
      {"01,256,104,10,F1,0,255,0,A1", capture::kArmOk},
      {"0,1,32767,10,N,0,0,0,-", capture::kArmOk},
      {"0,512,103,10,N,0,0,0,-", capture::kArmInterval},
      {"0,1024,25,8,N,0,0,0,-", capture::kArmInterval},
      {"0,10,32768,10,N,0,0,0,-", capture::kArmInterval},
      {"0,513,104,10,N,0,0,0,-", capture::kArmCount},
      {"0,1025,26,8,N,0,0,0,-", capture::kArmCount},
      {"012,171,104,10,N,0,0,0,-", capture::kArmCount},
      {"0,0,104,10,N,0,0,0,-", capture::kArmCount},
      {"0,10,104,10,R1,512,0,0,-", capture::kArmTrigger},  // input 1 is not sampled
      {"0,10,104,10,X0,512,0,0,-", capture::kArmTrigger},
      {"0,10,104,10,R0,1024,0,0,-", capture::kArmTrigger},
      {"0,10,104,10,R0,512,10,0,-", capture::kArmPre},
      {"0,10,104,10,N,0,1,0,-", capture::kArmPre},  // nothing before "at once"
      {"0,10,104,10,N,0,0,60001,-", capture::kArmTimeout},
      {"0,10,104,10,N,0,0,0,E1", capture::kArmOutput},  // pin 14: no output
      {"0,10,104,10,N,0,0,0,A2", capture::kArmOutput},
      {"0,10,104,10,N,0,0,0", capture::kArmMalformed},
      {"0,10,104,10,N,0,0,0,-,", capture::kArmMalformed},
      {"0,10,104,10,N,0,0,0,-,1", capture::kArmMalformed},
      {"00,10,104,10,N,0,0,0,-", capture::kArmMalformed},  // an input twice
      {"6,10,104,10,N,0,0,0,-", capture::kArmMalformed},
      {",10,104,10,N,0,0,0,-", capture::kArmMalformed},
      {"0,10,104,12,N,0,0,0,-", capture::kArmMalformed},
      {"0,+10,104,10,N,0,0,0,-", capture::kArmMalformed},
      {"0,10,,10,N,0,0,0,-", capture::kArmMalformed},
  };
  for (const auto& row : rows) {
    capture::Command c = parse(std::string("CA") + row.args);
    EXPECT_EQ(c.kind, capture::kArm) << row.args;
    EXPECT_EQ(c.error, row.error) << row.args;
  }
  capture::Settings s = parse("CA301,50,200,10,F1,700,5,1500,C1").arm;
  EXPECT_EQ(s.nchannels, 3);
  EXPECT_EQ(s.channels[0], 3);
  EXPECT_EQ(s.channels[2], 1);
  EXPECT_EQ(s.count, 50);
  EXPECT_EQ(s.interval, 200);
  EXPECT_EQ(s.edge, capture::kEdgeFalling);
  EXPECT_EQ(s.trigger, 2);  // input 1 is the third in turn
  EXPECT_EQ(s.level, 700);
  EXPECT_EQ(s.pre, 5);
  EXPECT_EQ(s.timeout_ms, 1500);
  EXPECT_EQ(s.out_pin, 12);
  EXPECT_EQ(s.out_level, 1);
  EXPECT_EQ(s.total(), 150);
}

// A board with only protocol.h stays silent on every capture line, and
// the sketch's reader gives the older commands exactly what protocol.h's
// own reader gives, over-long lines included.
TEST(CaptureCommands, OlderCommandsReadAsBefore) {
  const std::string lines[] = {
      "EA0", "EA5", "EA12", "EB4", "EB0", "SA5128", "SA9-2147483648", "SBD1", "SB01",
      "EA0000000000000000001",                    // 21 characters: dropped whole
      "SA512800000000000000",                     // 20 characters: read
      "CA0,512,104,10,N,0,0,0,-", "CI", "CS", "CX", "CD", "CD3", "CB115200",
      std::string(60, 'E') + "A0", "", "C", "XX",
  };
  for (const std::string& line : lines) {
    board::LineReader old;
    capture::Reader now;
    board::Action want = {board::kNone, 0, 0};
    capture::Line got = {};
    for (char c : line + "\r") {
      want = old.feed(c);
      got = now.feed(c);
    }
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.action.kind, want.kind) << line;
    EXPECT_EQ(got.action.pin, want.pin) << line;
    EXPECT_EQ(got.action.value, want.value) << line;
    if (line[0] == 'C' && line.size() > 1) {
      EXPECT_EQ(want.kind, board::kNone) << "an old board answers " << line;
      EXPECT_NE(got.capture.kind, capture::kNotCapture) << line;
    }
  }
}

TEST(CaptureCommands, BlockLinesCarryTheirIndexAndCheckSum) {
  std::vector<uint16_t> block(70);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint16_t(i * 15 % 1024);
  block[0] = 0;
  block[1] = 1023;
  auto sample = [&](uint16_t i) { return block[i]; };
  EXPECT_EQ(capture::line_count(70), 3);
  EXPECT_EQ(capture::line_count(64), 2);
  EXPECT_EQ(capture::line_count(0), 0);
  std::vector<int> all;
  for (uint16_t k = 0; k < 3; ++k) {
    char out[capture::kMaxDataLine];
    std::string line(out, capture::data_line(k, 70, sample, out));
    std::vector<int> got;
    ASSERT_TRUE(boardemu::decode_block_line(line, k, &got)) << line;
    EXPECT_EQ(got.size(), k < 2 ? 32u : 6u);
    all.insert(all.end(), got.begin(), got.end());
    // Any one byte changed is caught.
    for (size_t i = 0; i < line.size(); ++i) {
      std::string bad = line;
      bad[i] = char(bad[i] ^ 0x01);
      std::vector<int> ignored;
      EXPECT_FALSE(boardemu::decode_block_line(bad, k, &ignored)) << bad;
    }
    if (k == 0) {
      EXPECT_EQ(line.substr(0, 7), "D0:00?o");  // 0, then 1023 = 15·64 + 63
    }
  }
  EXPECT_EQ(all, std::vector<int>(block.begin(), block.end()));
  // The check sum of a short line, by hand: 'D' '0' ':' '0' '1' add up to
  // 0x10F.
  char out[capture::kMaxDataLine];
  EXPECT_EQ(std::string(out, capture::data_line(0, 1, [](uint16_t) { return uint16_t(1); }, out)),
            "D0:01*0F");
}

}  // namespace
