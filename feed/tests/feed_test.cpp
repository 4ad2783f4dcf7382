// The data feed on its own: the order of its subscribers, the batches and
// what they point at, replace and clear, the end of open lists, and
// subscribers that come and go during a notification.
#include "feed/feed.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dravilo {
namespace {

// Writes every notification into a shared log as "<name>:<event>".
struct Recorder : FeedSubscriber {
  Recorder(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
  std::string name;
  std::vector<std::string>& log;
  std::vector<FeedBatch> batches;
  std::function<void()> on_points;  // run from points_added, after logging

  void say(const std::string& e) { log.push_back(name + ":" + e); }
  void lists_begun(const FeedBegin& b) override { say("begun" + std::to_string(int(b.origin))); }
  void points_added(const FeedBatch& b) override {
    batches.push_back(b);
    say("points");
    if (on_points) on_points();
  }
  void lists_ended(FeedEnd why) override { say("ended" + std::to_string(int(why))); }
  void lists_replaced() override { say("replaced"); }
  void kept_added(size_t i) override { say("kept+" + std::to_string(i)); }
  void kept_removed(long i) override { say("removed" + std::to_string(i)); }
  void view_changed() override { say("view"); }
};

FeedBegin begin_of(FeedOrigin o) {
  FeedBegin b;
  b.origin = o;
  return b;
}

struct FeedTest : ::testing::Test {
  PointList lists[3];
  Feed feed{lists};
  std::vector<std::string> log;
};

// Subscribers run in the order of their place, ties in the order they
// came; subscribing again moves one, and an unsubscribed one hears nothing.
TEST_F(FeedTest, SubscribersRunInTheirFixedOrder) {
  Recorder graph("graph", log), journal("journal", log), lesson("lesson", log),
      other("other", log), live("live", log);
  feed.subscribe(&other, FeedOrder::other);
  feed.subscribe(&graph, FeedOrder::graph);
  feed.subscribe(&live, FeedOrder::live_view);
  feed.subscribe(&journal, FeedOrder::journal);
  feed.subscribe(&lesson, FeedOrder::lesson_state);
  feed.view_changed();
  EXPECT_EQ(log, (std::vector<std::string>{"lesson:view", "journal:view", "graph:view",
                                           "live:view", "other:view"}));

  log.clear();
  Recorder graph2("graph2", log);
  feed.subscribe(&graph2, FeedOrder::graph);  // after the graph, before the live view
  feed.subscribe(&lesson, FeedOrder::class_mode);  // moved, not twice
  feed.unsubscribe(&journal);
  feed.kept_added(2);
  feed.kept_removed(-1);
  EXPECT_EQ(log, (std::vector<std::string>{"graph:kept+2", "graph2:kept+2", "live:kept+2",
                                           "lesson:kept+2", "other:kept+2", "graph:removed-1",
                                           "graph2:removed-1", "live:removed-1", "lesson:removed-1",
                                           "other:removed-1"}));
}

// append() adds to the lists and tells each list's first new index and
// count; lists without points in the call have a count of 0, and a call
// without points tells nothing.
TEST_F(FeedTest, BatchesSayWhereTheNewPointsAre) {
  Recorder r("r", log);
  feed.subscribe(&r, FeedOrder::other);
  lists[LIST_P] = {{9, 9}};  // emptied by begin
  feed.begin(begin_of(FeedOrigin::run));
  EXPECT_TRUE(lists[LIST_P].empty());
  EXPECT_TRUE(feed.open());

  const Point p[3] = {{0, 1}, {1, 2}, {2, 3}};
  const Point s[1] = {{0, -1}};
  const struct {
    std::array<const Point*, 3> points;
    std::array<size_t, 3> counts;
    std::array<size_t, 3> first, count;  // expected
  } rows[] = {
      {{{p, nullptr, s}}, {{3, 7, 1}}, {{0, 0, 0}}, {{3, 0, 1}}},  // no list A: count 0
      {{{p + 1, p, nullptr}}, {{1, 2, 0}}, {{3, 0, 1}}, {{1, 2, 0}}},
      {{{p, p, p}}, {{0, 0, 0}}, {{0, 0, 0}}, {{0, 0, 0}}},  // nothing: no notification
  };
  for (const auto& row : rows) feed.append(row.points, row.counts);
  ASSERT_EQ(r.batches.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r.batches[i].first, rows[i].first) << i;
    EXPECT_EQ(r.batches[i].count, rows[i].count) << i;
  }
  feed.append_one(LIST_S, {5, 5});
  ASSERT_EQ(r.batches.size(), 3u);
  EXPECT_EQ(r.batches[2].first[LIST_S], 1u);
  EXPECT_EQ(r.batches[2].count, (std::array<size_t, 3>{{0, 0, 1}}));
  EXPECT_EQ(lists[LIST_P].size(), 4u);
  EXPECT_EQ(lists[LIST_P][3].t, 1.0);
  EXPECT_EQ(lists[LIST_A].size(), 2u);
  EXPECT_EQ(lists[LIST_S].size(), 2u);
  EXPECT_EQ(lists[LIST_S][1].y, 5.0);
  // A batch's points are in the lists when it is told.
  EXPECT_EQ(&feed.list(LIST_P), &lists[LIST_P]);
}

// A new begin ends the lists still open (stopped); end() of lists not open
// says nothing; keep_points keeps what the lists hold.
TEST_F(FeedTest, BeginEndsTheOpenListsAndEndIsOnce) {
  Recorder r("r", log);
  feed.subscribe(&r, FeedOrder::other);
  feed.end(FeedEnd::stopped);  // nothing open
  feed.begin(begin_of(FeedOrigin::run));
  feed.append_one(LIST_P, {0, 1});
  feed.begin(begin_of(FeedOrigin::fast_capture), true);
  EXPECT_EQ(lists[LIST_P].size(), 1u);
  feed.end(FeedEnd::full);
  feed.end(FeedEnd::complete);
  EXPECT_FALSE(feed.open());
  EXPECT_EQ(feed.current().origin, FeedOrigin::fast_capture);
  EXPECT_EQ(log, (std::vector<std::string>{"r:begun0", "r:points", "r:ended1", "r:begun1",
                                           "r:ended2"}));
}

// replace() ends the open lists, puts the new ones in place before telling
// (begun, replaced, ended); clear() empties them and keeps the quantities
// and the x axis.
TEST_F(FeedTest, ReplaceAndClear) {
  Recorder r("r", log);
  feed.subscribe(&r, FeedOrder::other);
  FeedBegin run = begin_of(FeedOrigin::run);
  run.quantities[LIST_P].unit = "V";
  run.x = XAxis::of_list(LIST_A);
  feed.begin(run);
  size_t seen = 0;
  struct Sizes : FeedSubscriber {
    Feed* feed;
    size_t* seen;
    void lists_begun(const FeedBegin&) override { *seen = feed->list(LIST_P).size(); }
  } sizes;
  sizes.feed = &feed;
  sizes.seen = &seen;
  feed.subscribe(&sizes, FeedOrder::graph);
  PointList table[3] = {{{0, 1}, {1, 2}}, {}, {{0, 3}}};
  FeedBegin file = begin_of(FeedOrigin::table_file);
  file.quantities = run.quantities;
  file.x = run.x;
  feed.replace(file, table);
  EXPECT_EQ(seen, 2u) << "the lists are in place at lists_begun";
  EXPECT_EQ(lists[LIST_P].size(), 2u);
  EXPECT_EQ(lists[LIST_S].size(), 1u);
  EXPECT_FALSE(feed.open());

  feed.clear();
  for (const PointList& l : lists) EXPECT_TRUE(l.empty());
  EXPECT_EQ(feed.current().origin, FeedOrigin::cleared);
  EXPECT_EQ(feed.current().quantities[LIST_P].unit, "V");
  EXPECT_EQ(feed.current().x, XAxis::of_list(LIST_A));
  EXPECT_EQ(log, (std::vector<std::string>{"r:begun0", "r:ended1", "r:begun2", "r:replaced",
                                           "r:ended0", "r:begun6", "r:ended0"}));
}

// A subscriber may leave, or make another leave or join, from its
// notification: one that left before its turn is not called (it may be
// gone), one that joined hears from the next notification on.
TEST_F(FeedTest, SubscribersComeAndGoDuringANotification) {
  Recorder first("first", log), second("second", log), third("third", log), late("late", log);
  feed.subscribe(&first, FeedOrder::lesson_state);
  feed.subscribe(&second, FeedOrder::journal);
  feed.subscribe(&third, FeedOrder::graph);
  first.on_points = [&] {
    feed.unsubscribe(&second);
    feed.subscribe(&late, FeedOrder::other);
  };
  third.on_points = [&] { feed.unsubscribe(&third); };
  feed.begin(begin_of(FeedOrigin::run));
  log.clear();
  feed.append_one(LIST_P, {0, 0});
  EXPECT_EQ(log, (std::vector<std::string>{"first:points", "third:points"}));
  log.clear();
  first.on_points = nullptr;
  feed.append_one(LIST_P, {1, 0});
  EXPECT_EQ(log, (std::vector<std::string>{"first:points", "late:points"}));
}

TEST(FeedXAxis, DescriptorsCompareByWhatTheyPlot) {
  EXPECT_TRUE(XAxis::time().is_time());
  EXPECT_EQ(XAxis::time().x_list(), -1);
  EXPECT_EQ(XAxis::of_list(LIST_S).x_list(), int(LIST_S));
  EXPECT_EQ(XAxis::of_list(LIST_A), XAxis::of_list(LIST_A));
  EXPECT_NE(XAxis::of_list(LIST_A), XAxis::of_list(LIST_P));
  EXPECT_NE(XAxis::of_list(LIST_P), XAxis::time());
  XAxis stale = XAxis::time();
  stale.list = 2;  // a list left over in a time axis does not count
  EXPECT_EQ(stale, XAxis::time());
  EXPECT_EQ(with_unit("P : EA0", ""), "P : EA0");
  EXPECT_EQ(with_unit("P : EA0", "V"), "P : EA0 (V)");
}

}  // namespace
}  // namespace dravilo
