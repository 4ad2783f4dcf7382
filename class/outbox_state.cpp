/*
 * Holds the list of unfinished runs in memory and copies it to disk from a background thread. The
 * constructor loads the file through parse before that thread exists; from then on mu_ guards the
 * list. A change to what is saved raises version_ and wakes the writer, which takes the text under
 * the lock, writes it unlocked, then sets written_ to the version it took. flush waits on the same
 * condition variable, and the destructor joins the writer after its last pass.
 */
#include "class/outbox_state.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>
#include <algorithm>

#include "base/atomic_file.h"

namespace dravilo::classroom {

namespace {

constexpr const char* kHeader = "dravilo-envoi-classe 1";

bool known_reason(const std::string& r) {
  return r == "complete" || r == "stopped" || r == "full" || r == "lost";
}

}  // namespace

OutboxState::OutboxState(const std::string& path) : path_(path) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string text;
    char buf[4096];
    while (in && text.size() <= kMaxFileBytes) {
      in.read(buf, sizeof buf);
      text.append(buf, size_t(in.gcount()));
    }
    if (text.size() <= kMaxFileBytes) runs_ = parse(text);
  }
  // Started last, so the writer finds the loaded list; with both versions at 0 it sleeps until the
  // first change.
  thread_ = std::thread([this] { writer(); });
}

OutboxState::~OutboxState() {
  {
    // Set under mu_, or the writer could test quit_, miss the wake-up and sleep on while join
    // waits for it.
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

std::string OutboxState::text(const std::vector<SentRun>& runs) {
  std::ostringstream out;
  out << kHeader << '\n';
  for (const SentRun& r : runs)
    out << r.run << ' ' << r.cls << ' ' << r.account << ' ' << r.kind << ' '
        << r.journal_start_ms << ' ' << int(r.begin_acked) << ' ' << r.acked << ' '
        << int(r.ended) << ' ' << r.count << ' ' << r.reason << ' ' << int(r.end_acked) << '\n';
  return out.str();
}

std::vector<SentRun> OutboxState::parse(const std::string& text) {
  std::vector<SentRun> runs;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return runs;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<std::string> f;
    // Stops at twelve words: enough to tell that a line is too long.
    for (std::string w; l >> w && f.size() <= 11;) f.push_back(w);
    if (f.size() != 11) continue;
    // The numbers: plain decimal digits, never a sign.
    bool numbers = true;
    // Nineteen digits at most stay below 2^64, so the std::stoull calls below cannot throw.
    for (int i : {3, 4, 5, 6, 7, 8, 10})
      numbers = numbers && !f[size_t(i)].empty() && f[size_t(i)].size() <= 19 &&
                f[size_t(i)].find_first_not_of("0123456789") == std::string::npos;
    if (!numbers) continue;
    SentRun r;
    r.run = f[0];
    r.cls = f[1];
    r.account = f[2];
    // Capped before the cast to int: 4294967297 could otherwise wrap to 1 and pass for a kind; as
    // 99 it fails the range test.
    r.kind = int(std::min<uint64_t>(std::stoull(f[3]), 99));
    r.journal_start_ms = int64_t(std::stoull(f[4]));
    const uint64_t begin = std::stoull(f[5]), ended = std::stoull(f[7]), end = std::stoull(f[10]);
    r.acked = std::stoull(f[6]);
    r.count = std::stoull(f[8]);
    r.reason = f[9];
    // The OR of the flags exceeds 1 as soon as one of them does: 0, 1 and 2 give 3.
    if (!topic_safe(r.run) || !topic_safe(r.cls) || !topic_safe(r.account) ||
        !known_reason(r.reason) || r.kind < 0 || r.kind > 2 || (begin | ended | end) > 1)
      continue;
    r.begin_acked = begin;
    r.ended = ended;
    r.end_acked = end;
    bool again = false;
    for (const SentRun& o : runs) again = again || o.run == r.run;
    if (!again && runs.size() < 10000) runs.push_back(r);
  }
  return runs;
}

// The caller holds mu_. The pointer goes into runs_, so it is good only until the next push_back
// or erase.
SentRun* OutboxState::find_locked(const std::string& run) {
  for (SentRun& r : runs_)
    if (r.run == run) return &r;
  return nullptr;
}

void OutboxState::changed_locked() {
  ++version_;
  cv_.notify_all();
}

void OutboxState::run_begun(const std::string& run, const std::string& cls,
                            const std::string& account, int kind, int64_t journal_start_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // A second begin for a known run keeps the progress already recorded.
  if (find_locked(run)) return;
  SentRun r;
  r.run = run;
  r.cls = cls;
  r.account = account;
  r.kind = kind;
  r.journal_start_ms = journal_start_ms;
  runs_.push_back(r);
  changed_locked();
}

void OutboxState::run_ended(const std::string& run, uint64_t count, const std::string& reason,
                            int64_t journal_start_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  SentRun* r = find_locked(run);
  if (!r) return;
  r->ended = true;
  r->count = count;
  // An unknown reason is dropped, because parse would reject the whole line at the next start.
  if (known_reason(reason)) r->reason = reason;
  if (journal_start_ms) r->journal_start_ms = journal_start_ms;
  if (r->done()) runs_.erase(runs_.begin() + (r - runs_.data()));
  changed_locked();
}

void OutboxState::acknowledged(const std::string& cls, const std::string& account,
                               const Message& m) {
  std::lock_guard<std::mutex> lock(mu_);
  SentRun* r = find_locked(m.run);
  if (!r || r->cls != cls || r->account != account) return;
  switch (m.kind) {
    case Message::begin:
      r->begin_acked = true;
      break;
    case Message::points: {
      const uint64_t first = m.points_msg.first, n = m.points_msg.t.size();
      if (first + n <= r->acked) return;  // a batch sent again
      // Example with acked at 1000: a batch of 1000 from 2000 waits in ahead; when the batch from
      // 1000 comes, acked becomes 2000, then the loop takes the waiting one and reaches 3000.
      if (first > r->acked) {
        uint64_t& c = r->ahead[first];
        c = std::max(c, n);
        return;  // the file changes when the batches before it come
      }
      r->acked = first + n;
      for (auto it = r->ahead.begin(); it != r->ahead.end() && it->first <= r->acked;
           it = r->ahead.erase(it))
        r->acked = std::max(r->acked, it->first + it->second);
      break;
    }
    case Message::end:
      r->end_acked = true;
      break;
    default:
      return;
  }
  if (r->done()) runs_.erase(runs_.begin() + (r - runs_.data()));
  changed_locked();
}

std::vector<SentRun> OutboxState::unsent(const std::string& cls,
                                         const std::string& account) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<SentRun> out;
  for (const SentRun& r : runs_)
    if (r.cls == cls && r.account == account) out.push_back(r);
  return out;
}

void OutboxState::forget(const std::string& run) {
  std::lock_guard<std::mutex> lock(mu_);
  SentRun* r = find_locked(run);
  if (!r) return;
  runs_.erase(runs_.begin() + (r - runs_.data()));
  changed_locked();
}

bool OutboxState::flush(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // Fixed on entry, so changes made during the wait do not lengthen it.
  const uint64_t want = version_;
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return written_ >= want; });
}

// Writes the file after each change (the changes that come meanwhile go
// into the next write); the last one before leaving.
void OutboxState::writer() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || version_ != written_; });
    if (version_ != written_) {
      // Version and text are taken under one lock, so they match. If version_ goes from 5 to 7
      // during the write, written_ becomes 5 and the loop writes again, once for both changes.
      const uint64_t v = version_;
      const std::string t = text(runs_);
      lock.unlock();
      write_file_atomically(path_, t);
      lock.lock();
      written_ = v;
      cv_.notify_all();
      continue;
    }
    if (quit_) return;
  }
}

}  // namespace dravilo::classroom
