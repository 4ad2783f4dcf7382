// The program's subscribers of the data feed (see app/feed_wiring.h).
#include "app/feed_wiring.h"

#include "app/cmd_derived.h"
#include "app/cmd_journal.h"
#include "app/commands.h"
#include "app/quantity_names.h"
#include "app/points_table_commands.h"

namespace dravilo {

namespace {

// When the current lists were started, which the set-up saved with them
// (journal, lesson file, workbook) gives: the start announced with them,
// or for a fast capture the time it finished.
class LessonStateFeed : public FeedSubscriber {
 public:
  explicit LessonStateFeed(App& app) : app_(app) {}
  void lists_begun(const FeedBegin& b) override {
    if (b.origin != FeedOrigin::fast_capture && b.origin != FeedOrigin::cleared)
      app_.st.lists_start_ms = b.setup.start_ms;
    // names that follow the data: the set-up the new lists come with
    lists_began(app_.st, b.setup, b.origin != FeedOrigin::cleared);
  }
  void lists_ended(FeedEnd) override {
    if (app_.st.feed.current().origin == FeedOrigin::fast_capture &&
        !app_.st.lists[LIST_P].empty())
      app_.st.lists_start_ms = unix_time_ms();
  }

 private:
  App& app_;
};

// The journal of runs: a run is recorded as its points come; a fast
// capture, a table read or a lesson opened is recorded whole at its end.
// The journal's own thread does the writing.
class JournalFeed : public FeedSubscriber {
 public:
  explicit JournalFeed(App& app) : app_(app) {}
  // A run's lists are the journal's current run while they are open; the
  // state is the feed's, so that another App taking over the feed ends the
  // run this one began.
  void lists_begun(const FeedBegin& b) override {
    if (b.origin == FeedOrigin::run) journal_run_started(app_);
    // Typed points are a run that may begin again with its points (after a
    // correction, or typing on after "stop"): the journal gets them whole.
    if (b.origin == FeedOrigin::typed) {
      journal_run_started(app_);
      FeedBatch all;
      for (int l = 0; l < 3; ++l) all.count[size_t(l)] = app_.st.lists[l].size();
      if (!all.empty()) journal_points_stored(app_, all);
    }
  }
  void points_added(const FeedBatch& batch) override {
    if (run()) journal_points_stored(app_, batch);
  }
  void lists_replaced() override {
    const FeedBegin& b = app_.st.feed.current();
    if (b.origin == FeedOrigin::table_file) journal_table_read(app_);
    else if (b.origin == FeedOrigin::lesson) journal_lesson_opened(app_, b.setup);
  }
  void lists_ended(FeedEnd) override {
    // (lists_ended comes only for open lists)
    if (run()) {
      journal_run_ended(app_);
    } else if (app_.st.feed.current().origin == FeedOrigin::fast_capture &&
               !app_.st.lists[LIST_P].empty() && !app_.st.fast.skip_journal) {
      journal_capture_finished(app_, app_.st.fast.interval_s);
    }
  }

 private:
  bool run() const {
    const FeedOrigin o = app_.st.feed.current().origin;
    return o == FeedOrigin::run || o == FeedOrigin::typed;
  }
  App& app_;
};

// The shortest time between two live drawings: below the frame period
// (kFramePeriodMs, 40 ms), so that a frame that comes a little early still
// draws.
constexpr int64_t kLiveDrawMinMs = 30;

// The graph: redrawn for each batch of a run, once for lists replaced or a
// fast capture's end, and for the kept runs and the view. A fast capture
// is drawn as it comes (a board-timed one whose driver hands its samples
// over while they are taken), at most 25 times a second, by adding
// only the new points while the plot window holds. Lists begun or cleared
// leave the picture as it is until their first points.
class GraphFeed : public FeedSubscriber {
 public:
  explicit GraphFeed(App& app) : app_(app) {}
  void points_added(const FeedBatch&) override {
    ProgramState& st = app_.st;
    if (st.feed.current().origin != FeedOrigin::fast_capture) {
      redraw_graph(app_);
      return;
    }
    FastRunState& f = st.fast;
    const int64_t now = app_.clock.monotonic_ms();
    if (!f.running || now - f.last_draw_ms < kLiveDrawMinMs) return;
    f.last_draw_ms = now;
    int w = 0, h = 0;
    app_.window.content_size(w, h);
    if (st.image.valid() && st.image.width() == w && st.image.height() == h &&
        graph::append(st.image, st.plot, st.scale, st.lists))
      app_.window.show_image(st.image, w, h);
    else
      redraw_graph(app_, w, h);
  }
  void lists_replaced() override { redraw_graph(app_); }
  void lists_ended(FeedEnd) override {
    if (app_.st.feed.current().origin == FeedOrigin::fast_capture) redraw_graph(app_);
  }
  void kept_added(size_t) override { redraw_graph(app_); }
  void kept_removed(long) override { redraw_graph(app_); }
  void view_changed() override { redraw_graph(app_); }

 private:
  App& app_;
};

}  // namespace

struct AppFeed::Subscribers {
  explicit Subscribers(App& app)
      : lesson(app), journal(app), graph(app), table(app), derived(make_derived_feed(app)) {}
  LessonStateFeed lesson;
  JournalFeed journal;
  GraphFeed graph;
  PointsTableFeed table;  // the table of the points and the typed quantity
  // Derived quantities: computed again before the graph draws them.
  std::unique_ptr<FeedSubscriber> derived;
};

AppFeed::AppFeed(App& app) : app_(app), subs_(std::make_unique<Subscribers>(app)) {
  previous_ = app_.st.app_feed;
  if (previous_) previous_->detach();
  attach();
  app_.st.app_feed = this;
}

AppFeed::~AppFeed() {
  detach();
  if (app_.st.app_feed == this) app_.st.app_feed = previous_;
  if (previous_) previous_->attach();
}

void AppFeed::attach() {
  Feed& feed = app_.st.feed;
  feed.subscribe(&subs_->lesson, FeedOrder::lesson_state);
  feed.subscribe(&subs_->journal, FeedOrder::journal);
  feed.subscribe(&subs_->graph, FeedOrder::graph);
  feed.subscribe(&subs_->table, FeedOrder(int(FeedOrder::derived) + 5));  // before the graph
  feed.subscribe(subs_->derived.get(), FeedOrder::derived);
}

void AppFeed::detach() {
  Feed& feed = app_.st.feed;
  feed.unsubscribe(&subs_->lesson);
  feed.unsubscribe(&subs_->journal);
  feed.unsubscribe(&subs_->graph);
  feed.unsubscribe(&subs_->table);
  feed.unsubscribe(subs_->derived.get());
}

}  // namespace dravilo
