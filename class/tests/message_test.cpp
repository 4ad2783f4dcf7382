// The class mode's messages and the teacher's board, without a broker.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "class/board.h"
#include "class/message.h"

namespace dravilo::classroom {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each value depends only on the point's absolute number, so two batches that overlap agree on the
// points they share: point 7 is the same in batch(0, 10) and batch(5, 10). The board tests rely on
// this for their resends.
RunPoints batch(uint64_t first, size_t n) {
  RunPoints p;
  p.first = first;
  p.y.assign(2, {});
  for (size_t i = 0; i < n; ++i) {
    const double k = double(first + i);
    p.t.push_back(k * 0.05);
    p.y[0].push_back(std::sin(k) / 3);
    // Point 1 has a missing value in the second column; the others there are huge but finite, such
    // as 4.1e301 for point 41.
    p.y[1].push_back(first + i == 1 ? kNaN : 1e300 * k);
  }
  return p;
}

Message roundtrip(const Message& m) { return decode("physique-2", m.topic, m.payload); }

TEST(ClassMessage, EveryKindReadsBackBitForBit) {
  // 1.0 / 3 has no short decimal form, so the exact comparison below fails if the encoding drops
  // digits. NaN never equals itself, hence the isnan check.
  StationState s{"Binôme 3", StationStatus::measuring, {{"P : EA0", "V", 1.0 / 3}, {"A", "", kNaN}}, 42};
  const Message st = roundtrip(encode_state("physique-2", "poste3", s));
  ASSERT_EQ(st.kind, Message::state);
  EXPECT_EQ(st.account, "poste3");
  EXPECT_EQ(st.state_msg.name, "Binôme 3");
  EXPECT_EQ(st.state_msg.values[0].value, 1.0 / 3);
  EXPECT_TRUE(std::isnan(st.state_msg.values[1].value));

  RunBegin b{"rapide", 1e-4, 1700000000123, {{"P : EA0", "V"}, {"A : EA1", "°C"}}};
  const Message be = roundtrip(encode_begin("physique-2", "poste3", "r17", b));
  ASSERT_EQ(be.kind, Message::begin);
  EXPECT_EQ(be.run, "r17");
  EXPECT_EQ(be.begin_msg.interval_s, 1e-4);
  EXPECT_EQ(be.begin_msg.columns[1].unit, "°C");

  // Points 40 to 44 leave out point 1 and its NaN, so plain equality works for both columns.
  const RunPoints p = batch(40, 5);
  const Message pt = roundtrip(encode_points("physique-2", "poste3", "r17", p));
  ASSERT_EQ(pt.kind, Message::points);
  EXPECT_EQ(pt.points_msg.first, 40u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(pt.points_msg.t[i], p.t[i]);
    EXPECT_EQ(pt.points_msg.y[0][i], p.y[0][i]);
  }
  EXPECT_EQ(pt.points_msg.y[1][1], p.y[1][1]);

  const Message en = roundtrip(encode_end("physique-2", "poste3", "r17", RunEnd{"stopped", 45}));
  ASSERT_EQ(en.kind, Message::end);
  EXPECT_EQ(en.end_msg.count, 45u);
}

// Each case departs from what decode accepts in its topic or its payload, and must come back as
// bad rather than as a partly filled message.
TEST(ClassMessage, AnythingElseIsRefusedWhole) {
  const Message good = encode_points("c", "poste1", "r1", batch(0, 3));
  struct Case {
    std::string topic, payload;
  };
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  for (const Case& c : std::vector<Case>{
           {good.topic, good.payload.substr(0, good.payload.size() / 2)},  // cut
           {"dravilo/1/other/poste1/run/r1/points/0", good.payload},        // another class
           {"dravilo/1/c/poste1/run/r1/points/7", good.payload},            // topic disagrees
           {"dravilo/1/c/poste+1/state", "{}"},                             // not topic-safe
           {"dravilo/2/c/poste1/state", "{\"v\":1}"},                       // another version
           {good.topic, "{\"v\":2,\"first\":0,\"t\":[],\"y\":[[]]}"},
           {good.topic, "{\"v\":1,\"first\":0,\"t\":[1,2],\"y\":[[1]]}"},   // lengths
           {good.topic, "{\"v\":1,\"first\":-1,\"t\":[],\"y\":[[]]}"},
           {good.topic, "{\"v\":1,\"first\":0,\"t\":[null],\"y\":[[1]]}"},  // a time missing
           {good.topic, "{\"v\":1,\"first\":0,\"t\":[\"1\"],\"y\":[[1]]}"},
           {"dravilo/1/c/poste1/state", "{\"v\":1,\"name\":\"x\",\"state\":\"dort\",\"values\":[]}"},
           {good.topic, deep},
           {good.topic, std::string(300000, ' ')},  // too large
           {good.topic, "\xff\xfe binary"},
       }) {
    // Names the failing case. The payload is cut to 60 characters because one of them is 300000
    // long.
    SCOPED_TRACE(c.topic + " " + c.payload.substr(0, 60));
    EXPECT_EQ(decode("c", c.topic, c.payload).kind, Message::bad);
  }
}

// Builds the message as decode would deliver it, so the board is tested apart from the encoding.
Message pts(uint64_t first, size_t n) {
  Message m;
  m.kind = Message::points;
  m.account = "poste1";
  m.run = "r1";
  m.points_msg = batch(first, n);
  return m;
}

TEST(ClassBoard, BatchesTwiceOrOutOfOrderMakeTheSameRun) {
  ClassBoard board;
  Message begin;
  begin.kind = Message::begin;
  begin.account = "poste1";
  begin.run = "r1";
  begin.begin_msg = RunBegin{"acquisition", 0.05, 1, {{"P", "V"}, {"A", ""}}};
  ASSERT_TRUE(board.apply(begin));
  // 0..9, then 20..29 before 10..19, then 5..14 again (a resend), then the end.
  for (const Message& m : {pts(0, 10), pts(20, 10), pts(10, 10), pts(5, 10)}) ASSERT_TRUE(board.apply(m));
  Message end;
  end.kind = Message::end;
  end.account = "poste1";
  end.run = "r1";
  end.end_msg = RunEnd{"complete", 30};
  ASSERT_TRUE(board.apply(end));
  ASSERT_TRUE(board.apply(begin));  // begin again: a duplicate
  const BoardRun* r = board.run("poste1", "r1");
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->complete());
  const RunPoints whole = batch(0, 30);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(r->t[i], whole.t[i]);
  // The two duplicates are the resent batch 5..14 and the second begin. Both are accepted, so
  // apply() returns true for them and refused() stays at 0.
  EXPECT_EQ(board.duplicates(), 2u);
  EXPECT_EQ(board.refused(), 0u);
}

// Each refused message differs from an acceptable one in a single respect, so each refusal has one
// cause. Five are refused in all, and the board must keep what it had.
TEST(ClassBoard, WhatDoesNotFitIsRefusedAndCounted) {
  ClassBoard board;
  EXPECT_FALSE(board.apply(pts(0, 3)));  // a run never begun
  Message begin;
  begin.kind = Message::begin;
  begin.account = "poste1";
  begin.run = "r1";
  begin.begin_msg = RunBegin{"acquisition", 0.05, 1, {{"P", "V"}, {"A", ""}}};
  board.apply(begin);
  ASSERT_TRUE(board.apply(pts(0, 3)));
  // Covers points 1 to 3: point 1 is altered, point 2 agrees and point 3 would be new. The final
  // size of 3 shows that the batch is refused whole, without keeping its new point.
  Message other = pts(1, 3);
  other.points_msg.y[0][0] += 1;  // disagrees with the point taken
  EXPECT_FALSE(board.apply(other));
  // Starts at point 3, exactly where the run stands, so the missing column is the only thing wrong
  // with it.
  Message narrow = pts(3, 2);
  narrow.points_msg.y.pop_back();  // a column fewer
  EXPECT_FALSE(board.apply(narrow));
  Message changed = begin;
  changed.begin_msg.start_ms = 2;  // the same run begun otherwise
  EXPECT_FALSE(board.apply(changed));
  EXPECT_FALSE(board.apply(Message{}));
  EXPECT_EQ(board.refused(), 5u);
  EXPECT_EQ(board.run("poste1", "r1")->t.size(), 3u);
}

}  // namespace
}  // namespace dravilo::classroom
