// The program's own subscribers of the data feed (feed/feed.h), in their
// fixed order: the lesson state (when the current lists were started), the
// journal of runs, the graph. Producers of points never call them: they go
// through `ProgramState::feed`, and these answer.
//
// Every App holds one AppFeed, made with it: the subscribers act through
// that App (its window, dialogs, driver host, engine). When a second App is
// made over the same program state (a test with another host), its AppFeed
// takes the place of the first until it ends, and the first comes back:
// the feed has one set of the program's subscribers at any time.
#pragma once

#include <memory>

namespace dravilo {

struct App;

class AppFeed {
 public:
  explicit AppFeed(App& app);
  ~AppFeed();
  AppFeed(const AppFeed&) = delete;
  AppFeed& operator=(const AppFeed&) = delete;

 private:
  void attach();
  void detach();

  struct Subscribers;
  App& app_;
  std::unique_ptr<Subscribers> subs_;
  AppFeed* previous_ = nullptr;
};

}  // namespace dravilo
