// What the class's broker has acknowledged of a station's runs, kept in a
// small file of its own beside the journal of runs, so that a run that
// could not be sent whole (the broker down, the network cut, the program
// closed) is sent again from the journal, from its first point that the
// broker did not acknowledge, at the next link, also after a restart.
//
// One line per run not yet acknowledged whole:
//   dravilo-envoi-classe 1
//   <run> <class> <account> <kind> <journal start> <begin acked> <points acked>
//         <ended> <count> <reason> <end acked>
// on one line each, separated by single spaces; a run whose begin, points
// and end were all acknowledged leaves the file. The file is written
// atomically (a temporary file renamed over it) by a thread of its own, soon
// after each change, never by the caller's thread; a file that is damaged or
// of another version is taken as empty (the runs then are not sent again,
// nothing worse).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "class/message.h"

namespace dravilo::classroom {

struct SentRun {
  std::string run;                 // the run's id in the topics
  std::string cls, account;        // where it goes
  int kind = 0;                    // the journal's kind of run (RunKind)
  int64_t journal_start_ms = 0;    // its start as the journal has it; 0: not yet known
  bool begin_acked = false;
  uint64_t acked = 0;              // points 0 .. acked-1 acknowledged
  bool ended = false;              // its end was handed to the link
  uint64_t count = 0;              // its points, once ended
  std::string reason = "stopped";  // why it ended
  bool end_acked = false;
  // Batches acknowledged beyond `acked` (first -> count), until the ones
  // before them are; not kept in the file.
  std::map<uint64_t, uint64_t> ahead;

  bool done() const { return begin_acked && ended && end_acked && acked >= count; }
};

class OutboxState {
 public:
  static constexpr const char* kFileName = "classe-envoi.txt";
  static constexpr size_t kMaxFileBytes = 1 << 20;

  // Reads `path` (a missing file is an empty state) and starts the writer.
  explicit OutboxState(const std::string& path);
  // Writes what is not written yet, then stops the writer.
  ~OutboxState();
  OutboxState(const OutboxState&) = delete;
  OutboxState& operator=(const OutboxState&) = delete;

  // --- any thread ---
  void run_begun(const std::string& run, const std::string& cls, const std::string& account,
                 int kind, int64_t journal_start_ms);
  void run_ended(const std::string& run, uint64_t count, const std::string& reason,
                 int64_t journal_start_ms);
  // A message of class `cls` from `account` that the broker acknowledged
  // (a begin, a batch of points or an end, by its decoded fields).
  void acknowledged(const std::string& cls, const std::string& account, const Message& m);
  // The runs to `cls`/`account` not acknowledged whole, oldest first.
  std::vector<SentRun> unsent(const std::string& cls, const std::string& account) const;
  // Forgets a run (its journal no longer has it).
  void forget(const std::string& run);

  // Waits at most `timeout_ms` until the file holds every change so far.
  bool flush(int timeout_ms);
  const std::string& path() const { return path_; }

  // The file's text for `runs`, and back (tests).
  static std::string text(const std::vector<SentRun>& runs);
  static std::vector<SentRun> parse(const std::string& text);

 private:
  SentRun* find_locked(const std::string& run);
  void changed_locked();
  void writer();

  std::string path_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SentRun> runs_;  // oldest first
  uint64_t version_ = 0, written_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace dravilo::classroom
