// The driver's block capture on its own: how the interface's arguments
// become the board's arm line, the block lines' check sums, and the
// exchanges of a capture (abilities, arming, polls, the block's transfer
// with its speed changes and a line asked for again) against a scripted
// board on a pty, byte for byte.
#include <termios.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dravilo_driver.h"
#include "drivers/arduino/capture.h"
#include "drivers/arduino/tests/board_fixtures.h"

namespace dravilo::arduino {
namespace {

using arduino_test::PtyBoard;
using arduino_test::shown;
using Reply = PtyBoard::Reply;

const Abilities kBoard = [] {
  Abilities a;
  EXPECT_TRUE(parse_abilities("CI 1 6 1024 104 26 115200", &a));
  return a;
}();

TEST(Abilities, OnlyACompleteLineCounts) {
  Abilities a;
  ASSERT_TRUE(parse_abilities("CI 1 6 1024 104 26 115200", &a));
  EXPECT_EQ(a.inputs, 6);
  EXPECT_EQ(a.buffer_bytes, 1024);
  EXPECT_EQ(a.shortest_us10, 104);
  EXPECT_EQ(a.shortest_us8, 26);
  EXPECT_EQ(a.fastest_baud, 115200);
  for (const char* bad : {"", "512", "CI", "CI 1 6 1024 104 26", "CA 0", "CI 0 6 1024 104 26 9600"})
    EXPECT_FALSE(parse_abilities(bad, &a)) << bad;
  // Sizes no board has, that would overflow the limits and plans.
  for (const char* huge : {"CI 1 6 2147483647 104 26 115200", "CI 1 6 65537 104 26 115200",
                           "CI 1 6 1024 104 2147483647 115200", "CI 1 6 1024 32768 26 115200"})
    EXPECT_FALSE(parse_abilities(huge, &a)) << huge;
  ASSERT_TRUE(parse_abilities("CI 1 6 65536 32767 32767 9600", &a));
  double shortest = 0;
  int32_t most = 0;
  ASSERT_TRUE(capture_limits(a, 6, &shortest, &most));
  EXPECT_DOUBLE_EQ(shortest, 6 * 32767e-6);
  EXPECT_EQ(most, 65536 / 6);
}

TEST(Plan, InterfaceArgumentsBecomeTheArmLine) {
  const struct {
    std::vector<int32_t> ch;
    int32_t count;
    double interval;
    int32_t trig, edge;
    double level;
    int32_t pre;
    double timeout;
    uint32_t mask;
    const char* line;
  } rows[] = {
      {{0}, 512, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0, 0xFFFF, "CA0,512,104,10,N,0,0,0,-"},
      // 2.5 V is 512 units exactly; 2.0 V is 409.6: 410 rising, 409 falling.
      {{0}, 512, 104e-6, 0, DV_FRONT_MONTANT, 2.5, 51, 1.0, 0xFFFF, "CA0,512,104,10,R0,512,51,1000,-"},
      {{0}, 100, 1e-3, 0, DV_FRONT_MONTANT, 2.0, 0, 0, 0xFFFF, "CA0,100,1000,10,R0,410,0,0,-"},
      {{0}, 100, 1e-3, 0, DV_FRONT_DESCENDANT, 2.0, 0, 0, 0xFFFF, "CA0,100,1000,10,F0,409,0,0,-"},
      // Levels beyond the range, time-outs rounded up to ms and capped.
      {{3}, 10, 1e-3, 3, DV_FRONT_MONTANT, 7.0, 1, 0.0501, 0xFFFF, "CA3,10,1000,10,R3,1023,1,51,-"},
      {{3}, 10, 1e-3, 3, DV_FRONT_DESCENDANT, -1.0, 1, 100, 0xFFFF, "CA3,10,1000,10,F3,0,1,60000,-"},
      {{3}, 10, 1e-3, 3, DV_FRONT_MONTANT, 1.0, 1, -2, 0xFFFF, "CA3,10,1000,10,R3,205,1,0,-"},
      // Without an edge the pre-trigger and time-out are not the board's.
      {{1}, 10, 1e-3, 5, DV_FRONT_AUCUN, 3.0, 5, 2.0, 0xFFFF, "CA1,10,1000,10,N,0,0,0,-"},
      // Several channels: the conversions are interval / channels apart.
      {{4, 2}, 100, 300e-6, 2, DV_FRONT_MONTANT, 1.0, 0, 0, 0xFFFF, "CA42,100,150,10,R2,205,0,0,-"},
      // 8-bit samples: faster than 104 µs, or more than 512 in all.
      {{0, 1}, 100, 52e-6, 0, DV_FRONT_AUCUN, 0, 0, 0, 0xFFFF, "CA01,100,26,8,N,0,0,0,-"},
      {{0}, 1024, 26e-6, 0, DV_FRONT_AUCUN, 0, 0, 0, 0xFFFF, "CA0,1024,26,8,N,0,0,0,-"},
      {{0}, 600, 200e-6, 0, DV_FRONT_AUCUN, 0, 0, 0, 0xFFFF, "CA0,600,200,8,N,0,0,0,-"},
      // Intervals rounded to whole µs; channel numbers at the build's width.
      {{0}, 10, 104.4e-6, 0, DV_FRONT_AUCUN, 0, 0, 0, 0xFFFF, "CA0,10,104,10,N,0,0,0,-"},
      {{65536 + 5}, 10, 1e-3, 0, DV_FRONT_AUCUN, 0, 0, 0, 0xFFFF, "CA5,10,1000,10,N,0,0,0,-"},
      {{256 + 2}, 10, 1e-3, 256 + 2, DV_FRONT_MONTANT, 0, 0, 0, 0xFF, "CA2,10,1000,10,R2,0,0,0,-"},
  };
  for (const auto& row : rows) {
    Plan p;
    ASSERT_EQ(make_plan(kBoard, row.mask, static_cast<int32_t>(row.ch.size()), row.ch.data(),
                        row.count, row.interval, row.trig, row.edge, row.level, row.pre,
                        row.timeout, &p),
              DV_ACQ_OK)
        << row.line;
    EXPECT_EQ(p.arm_line(), row.line);
  }
  Plan p;
  const int32_t wrapped[] = {256 + 2};
  EXPECT_EQ(make_plan(kBoard, 0xFFFF, 1, wrapped, 10, 1e-3, 0, 0, 0, 0, 0, &p), DV_ACQ_ERR_CANAL)
      << "258 is no input in the wide build";
  p.out_output = 0;
  p.out_level = 1;
  p.inputs = {0};
  p.count = 512;
  p.us = 104;
  EXPECT_EQ(p.arm_line(), "CA0,512,104,10,N,0,0,0,A1");
}

// The board's block line: 'D', number, ':', two characters a sample, '*',
// the sum of the bytes before it in two upper-case hex digits.
std::string block_line(int k, const std::vector<int>& samples) {
  std::string t = "D" + std::to_string(k) + ":";
  for (int v : samples) {
    t += static_cast<char>('0' + (v >> 6));
    t += static_cast<char>('0' + (v & 63));
  }
  unsigned sum = 0;
  for (unsigned char c : t) sum = (sum + c) & 0xFF;
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return t + "*" + hex;
}

TEST(BlockLine, ChecksumAndNumberAreChecked) {
  std::vector<int> got;
  EXPECT_EQ(block_line(0, {1}), "D0:01*0F");
  ASSERT_TRUE(decode_block_line("D0:01*0F", 0, &got));
  EXPECT_EQ(got, std::vector<int>{1});
  std::vector<int> samples;
  for (int i = 0; i < 32; ++i) samples.push_back(i * 33);
  std::string line = block_line(12, samples);
  ASSERT_TRUE(decode_block_line(line, 12, &got));
  EXPECT_EQ(got, samples);
  EXPECT_EQ(block_line_number(line), 12);
  EXPECT_FALSE(decode_block_line(line, 11, &got)) << "another line's number";
  // Any one byte changed (bit 0 flipped, as the emulator's bridge does) is
  // caught.
  for (size_t i = 0; i < line.size(); ++i) {
    std::string bad = line;
    bad[i] = static_cast<char>(bad[i] ^ 1);
    EXPECT_FALSE(decode_block_line(bad, 12, &got)) << "byte " << i << ": " << bad;
  }
  for (const char* bad : {"", "D", "D0:", "D0:*00", "D0:0*61", "CE 1", "D0:01*0f"})
    EXPECT_FALSE(decode_block_line(bad, 0, &got)) << bad;
}

// A stream frame as the board sends it: sync 0xA5, its number, 32
// samples (10 bits: four in five bytes, low bytes then the top bits two by
// two; 8 bits: a byte each), the sum of the number and the samples' bytes.
std::string frame(int number, const std::vector<int>& v, int bits) {
  std::string f;
  f += static_cast<char>(0xA5);
  f += static_cast<char>(number & 0xFF);
  for (size_t g = 0; g < 32; g += 4) {
    int top = 0;
    for (size_t k = 0; k < 4; ++k) {
      int x = v[g + k];
      f += static_cast<char>(x & 0xFF);
      top |= ((x >> 8) & 3) << (2 * k);
    }
    if (bits == 10) f += static_cast<char>(top);
  }
  unsigned sum = 0;
  for (size_t i = 1; i < f.size(); ++i) sum += static_cast<unsigned char>(f[i]);
  return f + static_cast<char>(sum & 0xFF);
}

std::vector<int> frame_samples(int k) {
  std::vector<int> v;
  for (int i = 0; i < 32; ++i) v.push_back((k * 32 + i) * 7 % 1024);
  return v;
}

// The frames of a stream, whole or hurt on the way: every sample that
// comes is its own, and each frame lost or damaged is 32 missing points
// where it was, so that the points after it keep their times.
TEST(StreamFrames, LostAndDamagedFramesAreMissingPointsInTheirPlace) {
  const int kFrames = 300;  // past 256: the frame numbers wrap
  struct Row {
    const char* what;
    std::function<void(int k, std::string* f)> hurt;  // frame k on the way
    std::vector<int> lost;                             // frames missing
  };
  const Row rows[] = {
      {"whole", [](int, std::string*) {}, {}},
      {"a byte damaged", [](int k, std::string* f) { if (k == 5) (*f)[20] ^= 1; }, {5}},
      {"a byte dropped", [](int k, std::string* f) { if (k == 7) f->erase(30, 1); }, {7}},
      {"a sync dropped", [](int k, std::string* f) { if (k == 9) f->erase(0, 1); }, {9}},
      {"a check byte dropped", [](int k, std::string* f) { if (k == 9) f->pop_back(); }, {9}},
      {"three frames gone", [](int k, std::string* f) { if (k >= 10 && k < 13) f->clear(); }, {10, 11, 12}},
      {"the first frame gone", [](int k, std::string* f) { if (k == 0) f->clear(); }, {0}},
      {"the frame after the wrap gone", [](int k, std::string* f) { if (k == 256) f->clear(); }, {256}},
      // After a good frame: the frame a byte short reads the next frame's
      // sync byte as its check byte, and here its sum matches it.
      {"a byte dropped, the next sync byte matching as a check byte",
       [](int k, std::string* f) {
         if (k != 30) return;
         f->erase(30, 1);
         unsigned sum = 0;
         for (size_t i = 1; i < f->size(); ++i)
           if (i != 25) sum += static_cast<unsigned char>((*f)[i]);
         (*f)[25] = static_cast<char>((0xA5 - sum) & 0xFF);
       },
       {30}},
      {"a sync byte inside a damaged frame",
       [](int k, std::string* f) {
         if (k == 20) (*f)[10] = static_cast<char>(0xA5);
       },
       {20}},
  };
  for (const Row& row : rows) {
    std::string bytes;
    for (int k = 0; k < kFrames; ++k) {
      std::string f = frame(k, frame_samples(k), 10);
      row.hurt(k, &f);
      bytes += f;
    }
    bytes += "CF E " + std::to_string(kFrames * 32 - 5) + "\n";
    FrameReader reader(10);
    std::vector<int> got;
    // In pieces of every size, as reads give them.
    for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece % 97 + 1)
      reader.feed(reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                  static_cast<int>(std::min(piece, bytes.size() - at)), &got);
    ASSERT_TRUE(reader.ended()) << row.what;
    EXPECT_EQ(reader.end_count(), kFrames * 32 - 5) << row.what;
    int last_seen = kFrames - 1;
    while (std::count(row.lost.begin(), row.lost.end(), last_seen)) --last_seen;
    ASSERT_EQ(got.size(), static_cast<size_t>((last_seen + 1) * 32)) << row.what;
    EXPECT_EQ(reader.lost_frames(), static_cast<int>(row.lost.size())) << row.what;
    for (int k = 0; k <= last_seen; ++k) {
      bool lost = std::count(row.lost.begin(), row.lost.end(), k) > 0;
      std::vector<int> want = lost ? std::vector<int>(32, -1) : frame_samples(k);
      std::vector<int> have(got.begin() + k * 32, got.begin() + (k + 1) * 32);
      ASSERT_EQ(have, want) << row.what << ", frame " << k;
    }
  }
  // 8-bit frames: a byte a sample.
  FrameReader eight(8);
  std::vector<int> v(32), got;
  for (int i = 0; i < 32; ++i) v[static_cast<size_t>(i)] = 255 - i;
  std::string f = frame(0, v, 8);
  ASSERT_EQ(f.size(), 35u);
  // A frame counts once what follows it begins (here the end line).
  eight.feed(reinterpret_cast<const unsigned char*>(f.data()), static_cast<int>(f.size()), &got);
  EXPECT_TRUE(got.empty());
  const std::string end = "CF E 32\n";
  eight.feed(reinterpret_cast<const unsigned char*>(end.data()), static_cast<int>(end.size()), &got);
  EXPECT_EQ(got, v);
}

TEST(StreamFrames, LostPointsAreTold) {
  EXPECT_EQ(lost_text(12, 96000), "12 mesures perdues sur 96 000");
  EXPECT_EQ(lost_text(1, 1000000), "1 mesure perdue sur 1 000 000");
  EXPECT_EQ(lost_text(1234, 999), "1 234 mesures perdues sur 999");
}

// A capture over a scripted board: the driver's link, its mutex and the
// capture, as the library builds them.
struct Rig {
  PtyBoard board;
  Link link;
  std::mutex mu;
  Capture capture{link, mu, kWideBuild};

  Rig() { EXPECT_TRUE(board.ok() && link.open(board.path())); }
  int32_t wait(int limit_ms = 8000) {
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
      int32_t s = capture.state(nullptr);
      if (s == DV_ACQ_FINI || s == DV_ACQ_FINI_DELAI || s == DV_ACQ_ERREUR || s == DV_ACQ_REPOS)
        return s;
      if (arduino_test::seconds_since(t0) * 1000 > limit_ms) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  speed_t port_speed() {
    termios t{};
    EXPECT_EQ(tcgetattr(link.fd(), &t), 0);
    return cfgetospeed(&t);
  }
};

// The command lines in what the board received.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> out;
  std::string line;
  for (char c : bytes) {
    if (c != '\r') {
      line += c;
      continue;
    }
    out.push_back(line);
    line.clear();
  }
  return out;
}

std::vector<int> ramp(int n, int from) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(from + i);
  return v;
}

// 40 samples of input 0: the block over the faster line, its first line
// damaged and asked for again, then back to 9600.
TEST(CaptureExchange, FasterLineForTheBlockAndADamagedLineAskedAgain) {
  Rig rig;
  std::string damaged = block_line(0, ramp(32, 100));
  damaged[5] = static_cast<char>(damaged[5] ^ 1);
  rig.board.script({
      {"CI 1 6 1024 104 26 115200\n"},
      {"CA 0\n"},
      {"CS C 20\n"},
      {"CS D 40\n"},
      {"CB 115200\n"},
      {"CS D 40\n"},
      {damaged + "\n" + block_line(1, ramp(8, 500)) + "\nCE 2\n"},
      {block_line(0, ramp(32, 100)) + "\n"},
      {"CB 9600\n"},
  });
  const int32_t ch[] = {0};
  ASSERT_EQ(rig.capture.start(1, ch, 40, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_OK);
  ASSERT_EQ(rig.wait(), DV_ACQ_FINI);
  EXPECT_EQ(lines_of(rig.board.take_received()),
            (std::vector<std::string>{"CI", "CA0,40,104,10,N,0,0,0,-", "CS", "CS", "CB115200",
                                      "CS", "CD", "CD0", "CB9600"}));
  EXPECT_EQ(rig.capture.transfer_baud(), 115200);
  EXPECT_EQ(rig.capture.repaired_lines(), 1);
  EXPECT_EQ(rig.link.speed(), 9600);
  EXPECT_EQ(rig.port_speed(), static_cast<speed_t>(B9600));
  double t[40], v[40];
  ASSERT_EQ(rig.capture.read(0, t, v, 40), 40);
  for (int i = 0; i < 40; ++i) {
    int want = i < 32 ? 100 + i : 500 + i - 32;
    EXPECT_EQ(v[i], want * 5.0 / 1024.0) << i;
    EXPECT_NEAR(t[i], i * 104e-6, 1e-12) << i;
  }
}

// A board that answers the capture commands, then sends valid block lines
// for ever (`line` gives the k-th line it sends).
struct EndlessBoard {
  Rig rig;
  std::atomic<bool> done{false};
  std::thread sender;

  EndlessBoard(int total, std::function<std::string(int)> line, int every_ms = 1) {
    rig.capture.use_fast_line = false;
    rig.board.script({{"CI 1 6 1024 104 26 115200\n"},
                      {"CA 0\n"},
                      {"CS D " + std::to_string(total) + "\n"}});
    sender = std::thread([this, line, every_ms] {
      // Once "CD" has come: line after line until the test ends.
      while (!done && rig.board.peek_received().find("CD\r") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (int k = 0; !done; ++k) {
        rig.board.write_now(line(k) + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
      }
    });
  }
  ~EndlessBoard() {
    done = true;
    sender.join();
  }
};

// The block's transfer is bounded by its lines and its time, whatever the
// board sends, and a stop during it ends it at the next line, keeping the
// lines in from the first on.
TEST(CaptureExchange, ABoardThatNeverStopsSendingCannotHoldTheTransfer) {
  const int32_t ch[] = {0};
  {
    // Every line after the block's is a stray: the transfer ends with the
    // block whole.
    EndlessBoard b(40, [](int k) { return block_line(k, ramp(k == 1 ? 8 : 32, 10 * k)); });
    ASSERT_EQ(b.rig.capture.start(1, ch, 40, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_OK);
    ASSERT_EQ(b.rig.wait(5000), DV_ACQ_FINI);
    double v[40];
    ASSERT_EQ(b.rig.capture.read(0, nullptr, v, 40), 40);
    EXPECT_EQ(v[39], (10 + 7) * 5.0 / 1024.0);
  }
  {
    // Line 0 again and again: line 1 never comes; asked for alone, it
    // still does not: an error, in bounded time.
    EndlessBoard b(512, [](int) { return block_line(0, ramp(32, 0)); });
    ASSERT_EQ(b.rig.capture.start(1, ch, 512, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_OK);
    EXPECT_EQ(b.rig.wait(8000), DV_ACQ_ERREUR);
  }
  {
    // The same board, slower (a line every 100 ms), stopped during the
    // transfer: line 0 is kept.
    EndlessBoard b(512, [](int) { return block_line(0, ramp(32, 0)); }, 100);
    ASSERT_EQ(b.rig.capture.start(1, ch, 512, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_OK);
    int32_t s = 0;
    for (int i = 0; i < 400 && (s = b.rig.capture.state(nullptr)) != DV_ACQ_TRANSFERT; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(s, DV_ACQ_TRANSFERT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(b.rig.capture.stop(), DV_ACQ_TRANSFERT);
    EXPECT_EQ(b.rig.wait(2000), DV_ACQ_FINI);
    EXPECT_LT(arduino_test::seconds_since(t0), 1.0) << "the stop is seen at the next line";
    EXPECT_EQ(b.rig.capture.read(0, nullptr, nullptr, 0), 32);
  }
}

// The driver's end (the library unloaded, the program closing) during
// such a transfer waits a bounded time for the capture's thread.
TEST(CaptureExchange, EndingTheDriverDuringAnEndlessTransferIsBounded) {
  EndlessBoard b(512, [](int) { return block_line(0, ramp(32, 0)); }, 100);
  auto capture = std::make_unique<Capture>(b.rig.link, b.rig.mu, kWideBuild);
  capture->use_fast_line = false;
  const int32_t ch[] = {0};
  ASSERT_EQ(capture->start(1, ch, 512, 104e-6, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_OK);
  int32_t s = 0;
  for (int i = 0; i < 400 && (s = capture->state(nullptr)) != DV_ACQ_TRANSFERT; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(s, DV_ACQ_TRANSFERT);
  auto t0 = std::chrono::steady_clock::now();
  capture.reset();
  EXPECT_LT(arduino_test::seconds_since(t0), 1.0);
}

// The board answers its speed change but the exchange at 115200 gets no
// answer: the driver goes back to 9600, waits for the board to fall back,
// and fetches the block there.
TEST(CaptureExchange, UnconfirmedFasterLineFallsBackTo9600) {
  Rig rig;
  rig.board.script({
      {"CI 1 6 1024 104 26 115200\n"},
      {"CA 0\n"},
      {"CS T 2\n"},
      {"CB 115200\n"},
      {""},  // the CS at 115200: nothing comes back
      {block_line(0, {7, 1023}) + "\nCE 1\n"},
  });
  const int32_t ch[] = {3};
  ASSERT_EQ(rig.capture.start(1, ch, 2, 1e-3, 3, DV_FRONT_MONTANT, 1.0, 1, 0.01), DV_ACQ_OK);
  EXPECT_EQ(rig.capture.state(nullptr), DV_ACQ_ATTENTE);
  ASSERT_EQ(rig.wait(), DV_ACQ_FINI_DELAI);
  EXPECT_EQ(lines_of(rig.board.take_received()),
            (std::vector<std::string>{"CI", "CA3,2,1000,10,R3,205,1,10,-", "CS", "CB115200", "CS",
                                      "", "CD"}));
  EXPECT_EQ(rig.capture.transfer_baud(), 9600);
  EXPECT_EQ(rig.port_speed(), static_cast<speed_t>(B9600));
  double t[2], v[2];
  ASSERT_EQ(rig.capture.read(3, t, v, 2), 2);
  EXPECT_EQ(v[0], 7 * 5.0 / 1024.0);
  EXPECT_EQ(v[1], 1023 * 5.0 / 1024.0);
  EXPECT_NEAR(t[0], -1e-3, 1e-12) << "one set before the trigger";
  EXPECT_NEAR(t[1], 0.0, 1e-12);
}

TEST(CaptureExchange, ArmRefusedByTheBoardIsAnError) {
  Rig rig;
  rig.board.script({{"CI 1 6 1024 104 26 115200\n"}, {"CA 3\n"}});
  const int32_t ch[] = {0};
  ASSERT_EQ(rig.capture.start(1, ch, 10, 1e-3, 0, DV_FRONT_AUCUN, 0, 0, 0), DV_ACQ_OK);
  EXPECT_EQ(rig.wait(), DV_ACQ_ERREUR);
  EXPECT_EQ(rig.capture.read(0, nullptr, nullptr, 0), -1);
}

// The cable pulled while the board waits for its edge: the capture ends
// in error at the next poll, not after the silent polls' seconds.
TEST(CaptureExchange, BoardLostWhileWaitingIsAnError) {
  Rig rig;
  rig.board.script({{"CI 1 6 1024 104 26 115200\n"}, {"CA 0\n"}, {"CS A 5\n"}});
  const int32_t ch[] = {0};
  ASSERT_EQ(rig.capture.start(1, ch, 10, 1e-3, 0, DV_FRONT_MONTANT, 2.5, 0, 0), DV_ACQ_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rig.capture.state(nullptr), DV_ACQ_ATTENTE);
  auto t0 = std::chrono::steady_clock::now();
  rig.board.hang_up();
  EXPECT_EQ(rig.wait(), DV_ACQ_ERREUR);
  EXPECT_LT(arduino_test::seconds_since(t0), 1.0);
  EXPECT_EQ(rig.capture.limits(1, nullptr, nullptr), DV_ACQ_ERR_APPAREIL) << "no board now";
}

// The bits a capture's samples would have, from the plan the board would
// take: 10 while the samples fit the buffer at 10 bits and the conversions
// are slow enough, 8 otherwise, 0 for a capture it refuses. The abilities
// are asked once.
TEST(CaptureExchange, BitsFollowTheCountAndTheInterval) {
  Rig rig;
  rig.board.script({{"CI 1 6 1024 104 26 115200\n"}});
  const struct {
    int32_t n, count;
    double interval;
    int32_t bits;
  } rows[] = {{1, 1, 0.01, 10},   {1, 1, 1.0, 0},    {1, 512, 1e-3, 10}, {1, 513, 1e-3, 8},  {1, 100, 50e-6, 8},
              {2, 256, 1e-3, 10}, {2, 257, 1e-3, 8},  {1, 2000, 1e-3, 0}, {7, 10, 1e-3, 0}};
  for (const auto& r : rows)
    EXPECT_EQ(rig.capture.bits(r.n, r.count, r.interval), r.bits) << r.n << " " << r.count;
  EXPECT_EQ(lines_of(rig.board.take_received()), (std::vector<std::string>{"CI"}));
}

// No "CI" answer: an older firmware when "EA0" is answered (kept: asked
// once), no device when nothing is (asked again next time).
TEST(CaptureExchange, AbilitiesOfOlderAndSilentBoards) {
  {
    Rig rig;
    rig.board.script({{""}, {"512\n"}});
    EXPECT_EQ(rig.capture.limits(1, nullptr, nullptr), DV_ACQ_ERR_CANAL);
    EXPECT_EQ(rig.capture.limits(1, nullptr, nullptr), DV_ACQ_ERR_CANAL);
    const int32_t ch[] = {0};
    EXPECT_EQ(rig.capture.start(1, ch, 10, 1e-3, 0, 0, 0, 0, 0), DV_ACQ_ERR_CANAL);
    EXPECT_EQ(lines_of(rig.board.take_received()), (std::vector<std::string>{"CI", "EA0"}));
  }
  {
    Rig rig;
    EXPECT_EQ(rig.capture.limits(1, nullptr, nullptr), DV_ACQ_ERR_APPAREIL);
    rig.board.script({{"CI 1 6 1024 104 26 115200\n"}});
    double shortest = 0;
    int32_t most = 0;
    EXPECT_EQ(rig.capture.limits(2, &shortest, &most), DV_ACQ_OK);
    EXPECT_NEAR(shortest, 52e-6, 1e-15);
    EXPECT_EQ(most, 512);
    EXPECT_EQ(lines_of(rig.board.take_received()),
              (std::vector<std::string>{"CI", "EA0", "CI"}));
  }
}

}  // namespace
}  // namespace dravilo::arduino
