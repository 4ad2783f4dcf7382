// A station's publishing to the class: its live state and its runs (begin,
// points in batches, end) as class messages, through its StationLink (the
// link's own network thread; nothing here waits on the network).
//
// What the broker acknowledged of each run is kept in the outbox state
// (class/outbox_state.h). When the publisher starts, the runs that an
// earlier session could not send whole are sent again from the journal,
// from their first unacknowledged point, before anything of this session:
// a thread of the publisher reads them (the `Loader`) and hands them to the
// link, and the messages of this session wait until it has. The run ids
// are the runs' own, so what is sent twice is the same message, which the
// teacher's board takes once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "class/link.h"
#include "class/outbox_state.h"

namespace dravilo::classroom {

// A run as the journal kept it, for sending it again: its begin, all its
// points, and why it ended.
struct StoredRun {
  RunBegin begin;
  RunPoints points;  // from index 0
  std::string reason = "stopped";
};

class Publisher {
 public:
  // The most points in one batch message (three columns fit well under
  // the broker's message limit).
  static constexpr size_t kBatchPoints = 1000;

  // Reads run `r` from the journal; false when it is not there any more.
  // Runs in the publisher's own thread.
  using Loader = std::function<bool(const SentRun& r, StoredRun* out)>;

  // `state` may be null (nothing is kept, nothing sent again); it and the
  // loader must outlive the publisher.
  Publisher(const BrokerConfig& config, const std::string& station_name, OutboxState* state,
            Loader loader);
  // Waits for the sending again to have handed its runs over, then leaves
  // the class (the link publishes "hors ligne").
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Starts the link and the sending again, of every run but `live_run`
  // (one this session publishes whole again); false when the settings are
  // refused (a name that cannot be in a topic). Any thread: the program
  // calls it from a thread of its own, since resolving the broker's name
  // may wait on the network. What is published before it waits for it.
  bool start(const std::string& live_run = std::string());
  // refused also when start() failed.
  LinkStatus status() const { return failed_ ? LinkStatus::refused : link_.status(); }
  const BrokerConfig& config() const { return config_; }
  StationLink& link() { return link_; }
  // True until start() has handed the runs of earlier sessions to the link.
  bool resending() const { return resending_.load(); }

  // A run (or a fast capture) begins: `kind` is the journal's, and
  // `journal_start_ms` its start there (0 when only its end tells it).
  void begin(const std::string& run, const RunBegin& b, int kind, int64_t journal_start_ms);
  // Points from index `p.first` on, split into batches of kBatchPoints.
  void points(const std::string& run, const RunPoints& p);
  void end(const std::string& run, const RunEnd& e, int64_t journal_start_ms);
  // The live state, retained.
  void state(const StationState& s);

 private:
  void send(Message m, bool retain);
  void send_points(const std::string& run, const RunPoints& p, bool direct);
  void resend(std::vector<SentRun> runs);
  void release_held();

  BrokerConfig config_;
  std::string name_;
  OutboxState* state_;
  Loader loader_;
  StationLink link_;
  std::mutex mu_;
  std::atomic<bool> resending_{true};
  std::atomic<bool> failed_{false};
  std::vector<SentRun> earlier_;  // to send again, as they were when it was made
  std::vector<std::pair<Message, bool>> held_;  // this session's, while resending
  std::thread resender_;
};

}  // namespace dravilo::classroom
