// The "Flux texte" driver's line reader and block capture, fed directly:
// line ends, bounded lines, fields as a serial plotter reads them, the
// channels found, and captures with and without a trigger.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravilo_driver.h"
#include "drivers/texte/block_capture.h"
#include "drivers/texte/line_reader.h"

namespace {

using namespace dravilo::texte;

// Gives the lines completed by the chunks, fed one after the other. Each line is copied, since the
// cutter clears its own buffer as soon as the callback returns. Pass a cutter to look at its
// counters afterwards.
std::vector<std::string> cut(const std::vector<std::string>& chunks, LineCutter* c = nullptr) {
  LineCutter local;
  LineCutter& cutter = c ? *c : local;
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks)
    cutter.feed(chunk.data(), chunk.size(), [&](const std::string& l) { lines.push_back(l); });
  return lines;
}

// The chunks of a row go through one cutter, so a row with several chunks checks what is carried
// from one read to the next. A last part without a line end, such as the "5" of "4\n5", is not
// given out.
TEST(LineCutter, EndsPartsAndLongLines) {
  struct Row {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } rows[] = {
      {{"1 2\n3 4\n"}, {"1 2", "3 4"}},
      {{"1 2\r\n3 4\r\n"}, {"1 2", "3 4"}},
      {{"1 2\r3 4\r"}, {"1 2", "3 4"}},
      {{"1 2\r", "\n3 4\r", "\n"}, {"1 2", "3 4"}},      // CR LF cut between reads
      {{"12", "3", "4\n5"}, {"1234"}},                 // a part line waits for its end
      {{"\n\n\r\r\n"}, {}},                            // empty lines are no lines
  };
  for (const Row& r : rows) EXPECT_EQ(cut(r.chunks), r.lines) << r.chunks[0];

  LineCutter c;
  std::string mega(1 << 20, '7');
  // Two chunks of 1048576 bytes form one line without an end: it counts as one dropped line, and
  // the "2" after it is read normally.
  EXPECT_EQ(cut({"1\n", mega, mega, "\n2\n"}, &c), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(c.dropped(), 1u);
  EXPECT_LE(c.pending(), kMaxLine);
  // 4096 bytes fit because the cutter looks for the line end before it checks the size; a 4097th
  // byte before the end would drop the line.
  std::string longest(kMaxLine, '5');
  EXPECT_EQ(cut({longest + "\n"}), std::vector<std::string>{longest}) << "at the bound: kept";
}

// The whole field must be a finite decimal number. The forms "nan", "inf" and "0x10", which strtod
// accepts, are refused here, and "1e999" is missing because it overflows a double.
TEST(Fields, ValuesAndMissingValues) {
  struct Row {
    const char* text;
    double value;  // NaN: missing
  } rows[] = {{"512", 512},     {"-3.25", -3.25}, {"+7", 7},        {"1e3", 1000},
              {".5", 0.5},      {"abc", NAN},     {"12x", NAN},     {"nan", NAN},
              {"inf", NAN},     {"-", NAN},       {"1;5", NAN},     {"0x10", NAN},
              {"1e999", NAN},   {"", NAN},        {"--1", NAN},     {"+-1", NAN}};
  for (const Row& r : rows) {
    double v = parse_value(r.text);
    // NaN equals nothing, itself included, so the missing rows need isnan instead of EXPECT_EQ.
    if (std::isnan(r.value)) EXPECT_TRUE(std::isnan(v)) << r.text << " gave " << v;
    else EXPECT_EQ(v, r.value) << r.text;
  }
}

// Each row starts with an empty table, and `last` is what remains after its final line. In
// "a:1,b:2" then "b:5 a:4" the channels keep the order in which they were found, so the values are
// 4 and 5. In "t:5 7 8" the label takes a channel but no place, so 7 is still "valeur 1".
TEST(ChannelTable, SeparatorsLabelsAndNames) {
  struct Row {
    std::vector<std::string> lines;
    std::vector<std::string> names;
    std::vector<double> last;  // NaN: missing
  } rows[] = {
      {{"1 2 3"}, {"valeur 1", "valeur 2", "valeur 3"}, {1, 2, 3}},
      {{"1,2,\t3"}, {"valeur 1", "valeur 2", "valeur 3"}, {1, 2, 3}},
      {{"a:1,b:2", "b:5 a:4"}, {"a", "b"}, {4, 5}},
      {{"a: 1 b: 2"}, {"a", "b"}, {1, 2}},
      {{"x,y", "1,2", "3,4"}, {"x", "y"}, {3, 4}},
      {{"Bonjour", "x y", "1 2"}, {"x", "y"}, {1, 2}},   // the last names line before values
      {{"1 2", "pause", "3 4"}, {"valeur 1", "valeur 2"}, {3, 4}},  // a message later: ignored
      {{"a:1", "a:oops"}, {"a"}, {NAN}},
      {{"1 abc 3"}, {"valeur 1", "valeur 2", "valeur 3"}, {1, NAN, 3}},
      {{"a:1", "b:2"}, {"a", "b"}, {NAN, 2}},            // a channel not in the line: missing
      {{"t:5 7 8"}, {"t", "valeur 1", "valeur 2"}, {5, 7, 8}},
  };
  for (const Row& r : rows) {
    ChannelTable t;
    for (const std::string& l : r.lines) t.read_line(l);
    // ASSERT, not EXPECT: the loop below indexes r.last up to the number of names, and a wrong
    // count would make its messages meaningless.
    ASSERT_EQ(t.size(), r.names.size()) << r.lines[0];
    for (size_t i = 0; i < r.names.size(); ++i) {
      EXPECT_EQ(t.name(i), r.names[i]) << r.lines[0];
      if (std::isnan(r.last[i])) EXPECT_TRUE(std::isnan(t.value(i))) << r.lines[0] << " " << i;
      else EXPECT_EQ(t.value(i), r.last[i]) << r.lines[0] << " " << i;
    }
    // One past the last channel gives an empty name.
    EXPECT_EQ(t.name(r.names.size()), "");
  }
}

TEST(ChannelTable, GarbageMakesNoNumberAndChannelsAreBounded) {
  ChannelTable t;
  std::string binary;
  // LF and CR are left out because read_line() takes a single line; digits and the colon, so that
  // nothing in it can pass for a number or a label. The zero byte is in it, which is why it is
  // built as a std::string and not as a literal.
  for (int i = 0; i < 256; ++i)
    if (i != '\n' && i != '\r' && i != ':' && (i < '0' || i > '9')) binary += static_cast<char>(i);
  EXPECT_FALSE(t.read_line("\x01\x02\xff\xfe"));
  // Makes two channels first, so that the size checked after the noise shows whether a later line
  // added one.
  t.read_line("1 2");
  EXPECT_FALSE(t.read_line(binary)) << "no digit: no sample";
  EXPECT_FALSE(t.read_line(binary + ":" + binary)) << "control bytes: noise";
  // The literal is in two parts because b is a hexadecimal digit: written together, "\x02b" would
  // be one character and the control byte would be lost.
  EXPECT_FALSE(t.read_line("a:1 \x02" "b:2"));
  EXPECT_EQ(t.size(), 2u) << "noise names no channel";
  // Bytes above 0x7F are no control bytes, so a UTF-8 label is kept. It becomes channel 2, while
  // the bare 4 goes to the existing "valeur 1".
  EXPECT_TRUE(t.read_line("temp\xC3\xA9rature:3\t4"));
  EXPECT_EQ(t.name(2), "temp\xC3\xA9rature");
  std::string many;
  // 100 fields, 0 to 99: only the first 32 get a channel, so the last one holds 31.
  for (int i = 0; i < 100; ++i) many += std::to_string(i) + " ";
  ChannelTable u;
  EXPECT_TRUE(u.read_line(many));
  EXPECT_EQ(u.size(), kMaxChannels);
  EXPECT_EQ(u.value(kMaxChannels - 1), double(kMaxChannels - 1));
  ChannelTable v;
  // A label of 500 bytes is cut to 40, not refused.
  v.read_line(std::string(500, 'L') + ":3");
  EXPECT_EQ(v.name(0).size(), kMaxLabel);
}

// Samples 0, 1, 2 ... at 10 ms, channel 0 a ramp, channel 1 its double.
void feed(BlockCapture& c, int from, int to, double step = 1) {
  // `to` is excluded: feed(c, 3, 20) pushes samples 3 to 19, at 0.03 s to 0.19 s.
  for (int k = from; k < to; ++k) c.push(k * 0.01, {k * step, 2.0 * k * step});
}

// The arguments of start() are the request, the number of channels that exist, the most samples
// allowed and the time now. Sample times count from the first one kept: it arrives at 0.03 s and
// reads as 0.
TEST(BlockCapture, EveryLineOrThinned) {
  BlockCapture c;
  CaptureRequest r;
  r.channels = {1};
  r.count = 5;
  ASSERT_EQ(c.start(r, 2, 100, 0), DV_ACQ_OK);
  int32_t progress = -1;
  EXPECT_EQ(c.state(&progress), DV_ACQ_CAPTURE);
  EXPECT_EQ(c.read(1, nullptr, nullptr, 0), -1) << "not finished";
  // 17 samples for a capture of 5: those after the fifth change nothing, and channel 1 holds 6, 8,
  // 10, 12, 14.
  feed(c, 3, 20);
  EXPECT_EQ(c.state(&progress), DV_ACQ_FINI);
  EXPECT_EQ(progress, 5);
  double t[5], v[5];
  ASSERT_EQ(c.read(1, t, v, 5), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(t[i], 0.01 * i, 1e-12);
    EXPECT_EQ(v[i], 2.0 * (3 + i));
  }
  EXPECT_EQ(c.read(0, t, v, 5), -1) << "channel 0 was not captured";

  r.interval = 0.03;  // every third line
  ASSERT_EQ(c.start(r, 2, 100, 0), DV_ACQ_OK);
  feed(c, 0, 40);
  ASSERT_EQ(c.read(1, t, v, 5), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], 2.0 * 3 * i) << i;
}

TEST(BlockCapture, TriggerPretriggerTimeOutStop) {
  BlockCapture c;
  CaptureRequest r;
  r.channels = {0, 1};
  r.count = 6;
  r.edge = DV_FRONT_MONTANT;
  r.trig_channel = 0;
  // A level between two steps of the ramp leaves no doubt about the crossing: 10 is below, 11 is
  // above. The capture holds 9 to 14, with time 0 at sample 11 and negative times before it.
  r.level = 10.5;
  r.pretrigger = 2;
  ASSERT_EQ(c.start(r, 2, 100, 0), DV_ACQ_OK);
  // Samples 0 to 7 stay below the level, so the capture is still waiting.
  feed(c, 0, 8);
  EXPECT_EQ(c.state(nullptr), DV_ACQ_ATTENTE);
  feed(c, 8, 30);
  ASSERT_EQ(c.state(nullptr), DV_ACQ_FINI);
  double t[6], v[6];
  ASSERT_EQ(c.read(0, t, v, 6), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i], 9 + i) << "two before the sample 11 that crossed 10.5";
    EXPECT_NEAR(t[i], 0.01 * (i - 2), 1e-12);
  }

  // Falling, and a level the ramp never reaches: the time-out starts it.
  r.edge = DV_FRONT_DESCENDANT;
  // Counted from the 0 given to start(), so sample 10, at 0.1 s, takes the role of the trigger and
  // the two samples before it are kept. The state tells this end from a real trigger.
  r.timeout = 0.1;
  ASSERT_EQ(c.start(r, 2, 100, 0), DV_ACQ_OK);
  feed(c, 0, 30);
  EXPECT_EQ(c.state(nullptr), DV_ACQ_FINI_DELAI);
  ASSERT_EQ(c.read(0, t, v, 6), 6);
  EXPECT_EQ(v[2], 10) << "the sample reached at 0.1 s";
  EXPECT_EQ(t[2], 0);

  // Missing values never trigger.
  r.edge = DV_FRONT_MONTANT;
  r.timeout = 0;
  ASSERT_EQ(c.start(r, 2, 100, 0), DV_ACQ_OK);
  // Channel 0 alternates between 100 and NaN. It is never seen below 10.5, so going from missing
  // to 100 is no rising edge, and with a time-out of 0 the wait goes on.
  for (int k = 0; k < 50; ++k) c.push(k * 0.01, {k % 2 ? NAN : 100.0, 0});
  EXPECT_EQ(c.state(nullptr), DV_ACQ_ATTENTE);
  // A waiting capture must be stopped before another can start; stopped before its trigger, it
  // returns to rest with no data.
  EXPECT_EQ(c.start(r, 2, 100, 0), DV_ACQ_ERR_OCCUPE);
  EXPECT_EQ(c.stop(), DV_ACQ_REPOS);

  // Stopped while sampling: what was taken is kept; lost: nothing is.
  r.edge = DV_FRONT_AUCUN;
  ASSERT_EQ(c.start(r, 2, 100, 0), DV_ACQ_OK);
  // Without an edge sampling begins at once, so 3 of the 6 samples are in when it is stopped. Null
  // arrays with size 0 just ask how many there are.
  feed(c, 0, 3);
  EXPECT_EQ(c.stop(), DV_ACQ_FINI);
  EXPECT_EQ(c.read(1, nullptr, nullptr, 0), 3);
  ASSERT_EQ(c.start(r, 2, 100, 0), DV_ACQ_OK);
  feed(c, 0, 3);
  // The call Stream makes when the port is lost: the 3 samples taken can no longer be read.
  c.fail();
  EXPECT_EQ(c.state(nullptr), DV_ACQ_ERREUR);
  EXPECT_EQ(c.read(1, nullptr, nullptr, 0), -1);
}

// Each row breaks one rule against 2 channels and at most 100 samples: no channel, a channel
// twice, channel 2 when only 0 and 1 exist, a count of 0 or 101, a NaN interval, an unknown edge
// 3, a trigger channel that is not captured, and a pretrigger equal to the count, which leaves no
// room for the trigger itself.
TEST(BlockCapture, RefusesBadRequests) {
  struct Row {
    std::vector<int32_t> channels;
    int32_t count, edge, trig, pre;
    double interval;
    int32_t want;
  } rows[] = {
      {{}, 5, 0, 0, 0, 0, DV_ACQ_ERR_CANAL},
      {{0, 0}, 5, 0, 0, 0, 0, DV_ACQ_ERR_CANAL},
      {{2}, 5, 0, 0, 0, 0, DV_ACQ_ERR_CANAL},
      {{0}, 0, 0, 0, 0, 0, DV_ACQ_ERR_NOMBRE},
      {{0}, 101, 0, 0, 0, 0, DV_ACQ_ERR_NOMBRE},
      {{0}, 5, 0, 0, 0, NAN, DV_ACQ_ERR_INTERVALLE},
      {{0}, 5, 3, 0, 0, 0, DV_ACQ_ERR_DECLENCHEMENT},
      {{0}, 5, 1, 1, 0, 0, DV_ACQ_ERR_DECLENCHEMENT},
      {{0}, 5, 1, 0, 5, 0, DV_ACQ_ERR_DECLENCHEMENT},
  };
  for (const Row& row : rows) {
    BlockCapture c;
    CaptureRequest r;
    r.channels = row.channels;
    r.count = row.count;
    r.edge = row.edge;
    r.trig_channel = row.trig;
    r.pretrigger = row.pre;
    r.interval = row.interval;
    EXPECT_EQ(c.start(r, 2, 100, 0), row.want) << row.count << " " << row.edge;
    // A refused request leaves the capture at rest, ready for another start.
    EXPECT_EQ(c.state(nullptr), DV_ACQ_REPOS);
  }
}

}  // namespace
