// The data feed: every producer of points goes through it, every consumer
// subscribes to it.
//
// Producers: the run (acquisition), a fast capture, reading a table, the
// journal's "Reprendre", a lesson file, clearing, typed points. A producer
// announces a set of lists beginning (with its set-up), then appends points
// in batches, then ends; or it replaces the lists whole (a file read). Kept
// runs added or removed are announced too. The feed owns no points: the
// lists it is given (the program state's P, A, S) are changed only through
// it, so every subscriber sees every change.
//
// Subscribers run on the GUI thread, in the order of their `Order` (ties in
// the order they subscribed), synchronously, after the lists have changed.
// A subscriber must return quickly: slow work (disk, network) goes to a
// thread of its own, as the journal does. A subscriber may not call back
// into the feed's producing functions from a notification.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/types.h"
#include "feed/quantity.h"
#include "store/run_data.h"

namespace dravilo {

// Why a set of lists ended. The numbers may be stored: never renumber.
enum class FeedEnd : int {
  complete = 0,   // the capture or the file is whole
  stopped = 1,    // "stop", a new run, the end of the program
  full = 2,       // list P reached its maximum size
  lost = 3,       // the board or driver stopped answering
};

// What produced the lists.
enum class FeedOrigin : int {
  run = 0,           // "Acquisition"
  fast_capture = 1,  // "Acquisition rapide"
  table_file = 2,    // a measurement table read from a file
  journal = 3,       // "Reprendre" of "Mesures récentes…"
  lesson = 4,        // a lesson file opened
  typed = 5,         // typed points
  cleared = 6,       // the lists emptied
};

// The set-up announced when lists begin: the run's set-up as the store
// keeps it, the quantities of P, A, S and the x axis.
struct FeedBegin {
  FeedOrigin origin = FeedOrigin::run;
  RunSetup setup;
  std::array<Quantity, 3> quantities;  // P, A, S
  XAxis x;
};

// The points appended by one batch: for each list, the index of its first
// new point and how many were appended (0: none for that list).
struct FeedBatch {
  std::array<size_t, 3> first{{0, 0, 0}};
  std::array<size_t, 3> count{{0, 0, 0}};
  bool empty() const { return count[0] == 0 && count[1] == 0 && count[2] == 0; }
};

class FeedSubscriber {
 public:
  virtual ~FeedSubscriber() = default;
  // New lists begin (the lists are empty, or hold what a replace put there).
  virtual void lists_begun(const FeedBegin&) {}
  // Points were appended to the lists.
  virtual void points_added(const FeedBatch&) {}
  // The lists are complete for now.
  virtual void lists_ended(FeedEnd) {}
  // The lists were replaced whole (a table or lesson read, "Reprendre"):
  // lists_begun came before, lists_ended follows.
  virtual void lists_replaced() {}
  // A run was kept beside the lists (its index in the kept runs), or one
  // was removed (index), or all were (index -1).
  virtual void kept_added(size_t) {}
  virtual void kept_removed(long) {}
  // The scale, a unit, a name, the x axis, the display ("Affichage
  // lisible") or the results on the graph changed: pictures are stale (the
  // graph redraws). Pointer modes and drags are the window's own and are
  // not announced.
  virtual void view_changed() {}
};

// Fixed places of the subscribers of the program; later ones run after.
enum class FeedOrder : int {
  lesson_state = 10,
  journal = 20,
  derived = 30,
  graph = 40,
  live_view = 50,
  class_mode = 60,
  other = 100,
};

class Feed {
 public:
  // `lists`: the three lists P, A, S the feed changes (the program state's).
  explicit Feed(PointList (&lists)[3]) : lists_(lists) {}
  // A copy would change the lists of the original: there is one feed per
  // set of lists.
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  void subscribe(FeedSubscriber* s, FeedOrder order);
  void unsubscribe(FeedSubscriber* s);

  // The lists and the set-up as now, for a subscriber that joins late.
  const PointList& list(int i) const { return lists_[i]; }
  const FeedBegin& current() const { return current_; }
  bool open() const { return open_; }

  // Producers. begin() ends the lists still open (stopped), then empties
  // them unless `keep_points`; append() adds points to one or more lists
  // and notifies once per call (nothing for an empty batch); end() does
  // nothing when no lists are open; replace() puts whole lists in place
  // (the open ones end, then begin, replaced, end); clear() empties the
  // lists (origin `cleared`, begin and end). reserve() makes room for `n`
  // points in each list before a long capture.
  void begin(const FeedBegin& b, bool keep_points = false);
  void append(const std::array<const Point*, 3>& points, const std::array<size_t, 3>& counts);
  void append_one(int list, const Point& p);
  void end(FeedEnd why);
  void replace(const FeedBegin& b, PointList lists[3], FeedEnd why = FeedEnd::complete);
  void clear();
  void reserve(size_t n);

  // The graph's x axis is now `x` (current().x); the view_changed that
  // redraws the picture follows it.
  void set_x(const XAxis& x) { current_.x = x; }

  // Announcements that change no point of the lists.
  void kept_added(size_t index);
  void kept_removed(long index);
  void view_changed();

 private:
  struct Entry {
    FeedSubscriber* s;
    int order;
  };
  template <class F>
  void notify(F&& f);

  PointList (&lists_)[3];
  std::vector<Entry> subs_;
  FeedBegin current_;
  bool open_ = false;
};

}  // namespace dravilo
