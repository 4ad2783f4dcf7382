// Every producer of points goes through the data feed: a subscriber of its
// own (joining after the program's) rebuilds the lists from what the feed
// tells it, and at each end finds them equal to the program's, with the
// producer's origin and the reason of the end. The program's subscribers
// (the graph, the journal, the lesson state) are tested through what they
// do in the other handler tests.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cmd_journal.h"
#include "app/commands.h"
#include "app/tests/fake_driver_run.h"
#include "store/journal.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

bool same(const PointList& a, const PointList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(Point)) != 0 &&
        !(a[i].t == b[i].t && std::isnan(a[i].y) && std::isnan(b[i].y)))
      return false;
  return true;
}

// Rebuilds the lists from the notifications alone.
struct Mirror : FeedSubscriber {
  explicit Mirror(const Feed& f) : feed(f) {}
  const Feed& feed;
  PointList lists[3];
  std::vector<FeedOrigin> begun;
  std::vector<FeedEnd> ended;
  int replaced = 0, added = 0, removed = 0, batches = 0;
  bool matched_at_every_end = true;

  void lists_begun(const FeedBegin& b) override {
    begun.push_back(b.origin);
    for (int l = 0; l < 3; ++l) lists[l] = feed.list(l);  // empty, or what a replace put
  }
  void points_added(const FeedBatch& b) override {
    ++batches;
    for (int l = 0; l < 3; ++l) {
      EXPECT_EQ(b.first[size_t(l)], lists[l].size()) << "a batch starts where the list ended";
      const PointList& src = feed.list(l);
      lists[l].insert(lists[l].end(), src.begin() + long(b.first[size_t(l)]),
                      src.begin() + long(b.first[size_t(l)] + b.count[size_t(l)]));
    }
  }
  void lists_ended(FeedEnd why) override {
    ended.push_back(why);
    for (int l = 0; l < 3; ++l) matched_at_every_end &= same(lists[l], feed.list(l));
  }
  void lists_replaced() override { ++replaced; }
  void kept_added(size_t) override { ++added; }
  void kept_removed(long) override { ++removed; }
};

class FeedProducers : public test::FakeDriverRun {
 protected:
  test::TempDir dir;
  std::unique_ptr<Journal> journal;

  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    journal = std::make_unique<Journal>(dir.file("journal"));
    st.journal = journal.get();
    const auto read = [this](int32_t ch) {
      return double(clock.monotonic_ms() % 9000) / 1000 + ch;
    };
    // A lesson's "fake.so" is found in no trusted folder: the host is
    // handed "./fake.so", the same fake library. (Added first: a later
    // add would move the driver that `driver` points to.)
    host.add("./fake.so").read = read;
    driver = &host.add("fake.so");
    driver->read = read;
    use(SLOT_P, 0);
    use(SLOT_A, 1);
  }
  void TearDown() override {
    if (journal) journal->close(5000);
  }
};

TEST_F(FeedProducers, ASubscriberSeesEveryProducersPoints) {
  Mirror mirror(st.feed);
  st.feed.subscribe(&mirror, FeedOrder::other);
  FastDialogValues fast;
  fast.interval = "10";
  fast.count = "60";
  fast.level = "0";
  fast.pretrigger = "10";
  const std::string table_file = dir.file("t.txt");
  test::write_bytes(table_file, "t;P;A\n0;1,5;2\n1;2,5;3\n2;3,5;4\n");
  const std::string lesson_file = dir.file("séance.dravilo");

  const struct Producer {
    const char* name;
    std::function<void()> act;
    FeedOrigin origin;
    FeedEnd end;
    bool replaces;
    size_t p_points;  // in list P afterwards
  } producers[] = {
      {"a run, stopped",
       [&] {
         table.run(app, CMD_START_RUN);
         ticks(13);
         table.run(app, CMD_STOP_RUN);
       },
       FeedOrigin::run, FeedEnd::stopped, false, 3},
      {"a run up to the most points",
       [&] {
         st.experiment.max_points = 2;
         table.run(app, CMD_START_RUN);
         ticks(20);
         table.run(app, CMD_STOP_RUN);
         st.experiment.max_points = 100;
       },
       FeedOrigin::run, FeedEnd::full, false, 2},
      {"a fast capture",
       [&] {
         dialogs.answer_fast(fast);
         table.run(app, CMD_FAST_ACQUISITION);
         for (int i = 0; i < 20 && st.fast.running; ++i) ticks(1);
       },
       FeedOrigin::fast_capture, FeedEnd::complete, false, 60},
      {"a table read",
       [&] {
         dialogs.answer(table_file);
         table.run(app, CMD_READ_TABLE);
       },
       FeedOrigin::table_file, FeedEnd::complete, true, 3},
      {"\"Reprendre\" of the oldest run",
       [&] {
         journal->flush(5000);
         const size_t runs = journal->list_runs().size();
         dialogs.answer_list2(int16_t(runs - 1), 1);
         table.run(app, CMD_RECENT_RUNS);
       },
       FeedOrigin::journal, FeedEnd::complete, true, 3},
      {"a lesson file",
       [&] {
         dialogs.answer(lesson_file);
         table.run(app, CMD_SAVE_LESSON);
         st.lists[LIST_P].clear();  // to see the lesson's lists come back
         dialogs.answer(lesson_file);
         table.run(app, CMD_OPEN_LESSON);
       },
       FeedOrigin::lesson, FeedEnd::complete, true, 3},
      {"a table without data lines",
       [&] {
         test::write_bytes(table_file, "t;P\n");
         dialogs.answer(table_file);
         table.run(app, CMD_READ_TABLE);
       },
       FeedOrigin::cleared, FeedEnd::complete, false, 0},
  };
  for (const Producer& p : producers) {
    SCOPED_TRACE(p.name);
    mirror.begun.clear();
    mirror.ended.clear();
    mirror.replaced = 0;
    mirror.batches = 0;
    p.act();
    ASSERT_FALSE(mirror.begun.empty());
    EXPECT_EQ(mirror.begun.back(), p.origin);
    ASSERT_FALSE(mirror.ended.empty());
    EXPECT_EQ(mirror.ended.back(), p.end);
    EXPECT_EQ(mirror.replaced, p.replaces ? 1 : 0);
    if (!p.replaces && p.p_points) {
      EXPECT_GT(mirror.batches, 0);
    }
    EXPECT_FALSE(st.feed.open());
    EXPECT_EQ(st.lists[LIST_P].size(), p.p_points);
    EXPECT_TRUE(mirror.matched_at_every_end);
    for (int l = 0; l < 3; ++l) EXPECT_TRUE(same(mirror.lists[l], st.lists[l])) << l;
  }
  EXPECT_TRUE(dialogs.of_kind("message").size() <= 1u) << "only the fast capture's rate";

  // Kept runs come and go through the feed too.
  dialogs.answer("");
  table.run(app, CMD_START_RUN);
  ticks(8);
  table.run(app, CMD_STOP_RUN);
  table.run(app, CMD_KEEP_RUN);
  dialogs.answer_list2(0, 2);  // "Garder à côté"
  table.run(app, CMD_RECENT_RUNS);
  table.run(app, CMD_FORGET_KEPT);
  EXPECT_EQ(mirror.added, 2);
  EXPECT_EQ(mirror.removed, 1);
  st.feed.unsubscribe(&mirror);
}

// The journal and the graph are the feed's: a run recorded from the
// batches holds the lists, and each batch of a run redraws the graph once.
TEST_F(FeedProducers, TheJournalAndTheGraphFollowTheFeed) {
  table.run(app, CMD_START_RUN);
  const int before = window.images_shown;
  ticks(17);  // 4 points
  EXPECT_EQ(window.images_shown - before, 4);
  table.run(app, CMD_STOP_RUN);
  EXPECT_EQ(window.images_shown - before, 4) << "stop leaves the picture";
  ASSERT_TRUE(journal->flush(5000));
  const std::vector<JournalRunInfo> runs = journal->list_runs();
  ASSERT_EQ(runs.size(), 1u);
  RunData r;
  ASSERT_TRUE(journal->load_run(runs[0].id, r));
  for (int l = 0; l < 3; ++l) EXPECT_TRUE(same(r.lists[l], st.lists[l])) << l;
  EXPECT_EQ(r.setup.start_ms, st.lists_start_ms) << "the lesson state's start of the lists";
}

// A second App over the same state (a test with another host) takes the
// program's subscribers over while it lives: one redraw per point, not two,
// and the first App's come back after.
TEST_F(FeedProducers, OneSetOfProgramSubscribersAtATime) {
  {
    App other{st, dialogs, window, host, clock};
    EXPECT_EQ(st.app_feed, &other.feed_subscribers);
    table.run(other, CMD_START_RUN);
    const int before = window.images_shown;
    ticks(5);
    EXPECT_EQ(window.images_shown - before, 1);
  }
  EXPECT_EQ(st.app_feed, &app.feed_subscribers);
  const int before = window.images_shown;
  ticks(4);
  EXPECT_EQ(window.images_shown - before, 1);
  table.run(app, CMD_STOP_RUN);
  ASSERT_TRUE(journal->flush(5000));
  const std::vector<JournalRunInfo> runs = journal->list_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].recovered);
}

}  // namespace
}  // namespace dravilo
