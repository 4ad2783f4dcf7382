/*
 * Keeps three point lists and tells subscribers, lowest order first, about each change to them. A
 * run goes from begin through appends to end, with open_ marking it as running; begin and replace
 * first end a running one as stopped. Lists and state change before the notification goes out, so
 * subscribers see the new contents.
 */
#include "feed/feed.h"

#include <algorithm>

namespace dravilo {

void Feed::subscribe(FeedSubscriber* s, FeedOrder order) {
  // Subscribing again moves a subscriber to its new order instead of having it called twice.
  unsubscribe(s);
  const int o = int(order);
  // Equal orders keep their subscription sequence: a new 2 among 1, 2, 3 goes in before the 3.
  auto at = std::upper_bound(subs_.begin(), subs_.end(), o,
                             [](int v, const Entry& e) { return v < e.order; });
  subs_.insert(at, Entry{s, o});
}

void Feed::unsubscribe(FeedSubscriber* s) {
  subs_.erase(std::remove_if(subs_.begin(), subs_.end(),
                             [s](const Entry& e) { return e.s == s; }),
              subs_.end());
}

template <class F>
void Feed::notify(F&& f) {
  // A copy: a subscriber may subscribe or unsubscribe (itself or another)
  // from its notification. One that left before its turn is not called;
  // one that joined is called from the next notification on.
  const std::vector<Entry> subs = subs_;
  for (const Entry& e : subs) {
    // Compares pointers only, so a subscriber destroyed after leaving is not dereferenced.
    const bool still = std::any_of(subs_.begin(), subs_.end(),
                                   [&](const Entry& x) { return x.s == e.s; });
    if (still) f(*e.s);
  }
}

void Feed::begin(const FeedBegin& b, bool keep_points) {
  if (open_) end(FeedEnd::stopped);
  current_ = b;
  open_ = true;
  if (!keep_points)
    for (PointList& l : lists_) l.clear();
  notify([&](FeedSubscriber& s) { s.lists_begun(current_); });
}

void Feed::append(const std::array<const Point*, 3>& points,
                  const std::array<size_t, 3>& counts) {
  FeedBatch batch;
  for (int i = 0; i < 3; ++i) {
    // Taken before the insertion: a list of 5 gaining 3 reports first 5, count 3. A null pointer
    // counts as no points, whatever its count.
    batch.first[i] = lists_[i].size();
    batch.count[i] = points[i] ? counts[i] : 0;
    if (batch.count[i]) lists_[i].insert(lists_[i].end(), points[i], points[i] + batch.count[i]);
  }
  if (batch.empty()) return;
  notify([&](FeedSubscriber& s) { s.points_added(batch); });
}

void Feed::append_one(int list, const Point& p) {
  std::array<const Point*, 3> pts{{nullptr, nullptr, nullptr}};
  std::array<size_t, 3> counts{{0, 0, 0}};
  pts[list] = &p;
  counts[list] = 1;
  append(pts, counts);
}

void Feed::end(FeedEnd why) {
  if (!open_) return;
  // Cleared before notifying, so an end called from a notification does nothing.
  open_ = false;
  notify([&](FeedSubscriber& s) { s.lists_ended(why); });
}

void Feed::replace(const FeedBegin& b, PointList lists[3], FeedEnd why) {
  if (open_) end(FeedEnd::stopped);
  current_ = b;
  open_ = true;
  for (int i = 0; i < 3; ++i) lists_[i] = std::move(lists[i]);
  notify([&](FeedSubscriber& s) { s.lists_begun(current_); });
  notify([&](FeedSubscriber& s) { s.lists_replaced(); });
  end(why);
}

void Feed::clear() {
  FeedBegin b;
  b.origin = FeedOrigin::cleared;
  // begin overwrites current_, so these are carried over to survive the clearing.
  b.quantities = current_.quantities;
  b.x = current_.x;
  begin(b);
  end(FeedEnd::complete);
}

void Feed::reserve(size_t n) {
  for (PointList& l : lists_)
    if (l.capacity() < n) l.reserve(n);
}

void Feed::kept_added(size_t index) {
  notify([&](FeedSubscriber& s) { s.kept_added(index); });
}

void Feed::kept_removed(long index) {
  notify([&](FeedSubscriber& s) { s.kept_removed(index); });
}

void Feed::view_changed() {
  notify([&](FeedSubscriber& s) { s.view_changed(); });
}

}  // namespace dravilo
