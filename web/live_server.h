// The live view: an HTTP and WebSocket server (libsoup 3) on the program's
// GLib main loop that shows any browser on the network the lists as they
// are measured. It is a subscriber of the data feed and reads nothing else
// of the program: the view's set-up (names, units, colours, scale, kept
// runs, results, the page's texts) comes from a LiveViewSource that the
// program fills in when asked.
//
// Serving is off until start(); with it off no socket is open. Every
// request must carry the access code made by start() (in the query as
// "c=<code>", or in the cookie the page gets with it), else 403. At most
// kMaxViewers WebSocket viewers; the page asked by one more gets a refusal
// page. Only GET and HEAD of the page's own files, the table download and
// the WebSocket are answered; a request line over kMaxUriBytes, a request
// with a body, or more requests from one address than its allowance are
// refused. Nothing a browser sends changes anything: the only messages a
// viewer may send are its acknowledgements.
//
// Sending never blocks: messages wait in each viewer's queue, are handed
// to libsoup a few at a time when the loop is idle (kSendsPerTurn), and
// libsoup sends them as the socket accepts them. A viewer acknowledges each message it has handled; a
// viewer with more than kMaxUnackedBytes unacknowledged, or one that has
// acknowledged nothing for kMaxSilenceMs while messages wait, is dropped,
// so that no queue grows without bound.
//
// On the wire (JSON text frames, server to page): "snapshot" (the set-up,
// the whole lists, whether they are still growing), "begin" (new lists and
// their set-up), "points" (the points appended within kBatchMs, with the
// index of the first in each list), "end" (why), "info" (the set-up changed: scale, kept runs,
// results). Numbers are the program's own texts: y with 3 decimals, t with
// the table's time decimals; a missing value is null. Page to server: "a"
// and the sequence number of the last message handled.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/types.h"
#include "feed/feed.h"

typedef struct _SoupServer SoupServer;

namespace dravilo {

// What the page shows besides the points of the lists.
struct LiveViewInfo {
  std::string language = "fr";                 // "fr" or "en": the page's lang
  std::map<std::string, std::string> texts;    // the page's texts, by key
  std::array<std::string, 3> name{{"P", "A", "S"}};  // titles of P, A, S
  std::array<std::string, 3> unit;
  std::array<uint32_t, 3> colour{{0xFF0000, 0x00FF00, 0x0000FF}};
  std::array<bool, 3> in_use{{true, false, false}};
  UserScale scale;
  int time_decimals = 3;
  struct Kept {
    std::string name;
    std::array<uint32_t, 3> colour{{0, 0, 0}};
    std::array<PointList, 3> lists;
  };
  std::vector<Kept> kept;
  struct Result {
    std::vector<std::string> lines;
    PointList curve;
  };
  std::vector<Result> results;
};

class LiveViewSource {
 public:
  virtual ~LiveViewSource() = default;
  virtual LiveViewInfo info() = 0;
  // The page's language and texts alone (for the refusal pages: cheap).
  virtual void page_texts(std::string* language, std::map<std::string, std::string>* texts) {
    LiveViewInfo i = info();
    *language = i.language;
    *texts = i.texts;
  }
  // The current table as the "Sauve (. ,)" file holds it.
  virtual std::string table_text() = 0;
};

class LiveServer : public FeedSubscriber {
 public:
  static constexpr int kDefaultPort = 8765;
  static constexpr size_t kMaxViewers = 100;
  static constexpr size_t kMaxUriBytes = 2048;
  static constexpr size_t kMaxUnackedBytes = 8u << 20;
  static constexpr int64_t kMaxSilenceMs = 15000;
  // Requests one address may make: a burst, then so many a second.
  static constexpr double kRequestBurst = 200;
  static constexpr double kRequestsPerSecond = 50;
  // Points appended within this time go out as one message.
  static constexpr unsigned kBatchMs = 25;
  // Messages handed to libsoup in one turn of the loop, over all viewers.
  static constexpr size_t kSendsPerTurn = 16;

  // `page_dir`: the folder of the page's files (index.html, live.js,
  // live.css).
  LiveServer(Feed& feed, LiveViewSource& source, std::string page_dir);
  ~LiveServer() override;
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  // Listens on `port` (0: a free one) on every address of the machine, or
  // only on 127.0.0.1 with `loopback_only`; makes a new access code and
  // subscribes to the feed. False with the reason in `error`; then nothing
  // is open. Starting a running server restarts it.
  bool start(int port, bool loopback_only, std::string* error);
  // Closes every connection and the listening sockets; unsubscribes.
  void stop();
  bool running() const { return server_ != nullptr; }

  int port() const { return port_; }
  const std::string& code() const { return code_; }
  size_t viewers() const { return viewers_.size(); }
  // The addresses listened on, as "address:port".
  std::vector<std::string> listening() const;
  // Viewers dropped for reading too slowly since start().
  size_t dropped() const { return dropped_; }
  // Bytes of WebSocket payload queued for all viewers since start().
  uint64_t bytes_sent() const { return bytes_sent_; }

  // Called (on the main loop) when the number of viewers changes.
  void on_viewers_changed(std::function<void()> f) { viewers_changed_ = std::move(f); }

  // The view's set-up changed outside the feed (language, names): sent to
  // every viewer as "info".
  void info_changed();

  // FeedSubscriber
  void lists_begun(const FeedBegin&) override;
  void points_added(const FeedBatch&) override;
  void lists_ended(FeedEnd) override;
  void lists_replaced() override;
  void kept_added(size_t) override;
  void kept_removed(long) override;
  void view_changed() override;

  struct Viewer;
  struct Impl;

 private:
  void broadcast(const std::string& text);
  void queue(Viewer& v, const std::shared_ptr<const std::string>& text);
  bool drain();  // true while messages wait
  void flush();
  void send(Viewer& v, const std::string& text);
  void drop(Viewer* v);
  void forget(Viewer* v, bool was_dropped);
  std::string snapshot_message();
  std::string info_json();

  Feed& feed_;
  LiveViewSource& source_;
  std::string page_dir_;
  std::map<std::string, std::string> files_;  // the page's files, read at start
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::string code_;
  std::vector<std::unique_ptr<Viewer>> viewers_;
  std::map<std::string, std::pair<double, int64_t>> buckets_;  // address: tokens, when
  unsigned watchdog_ = 0;
  unsigned flush_timer_ = 0;
  unsigned drain_idle_ = 0;
  size_t drain_next_ = 0;
  FeedBatch pending_;  // points not sent yet
  int64_t pending_ms_ = 0;  // when the first of them came
  uint64_t seq_ = 0;
  size_t dropped_ = 0;
  uint64_t bytes_sent_ = 0;
  int time_decimals_ = 3;
  std::function<void()> viewers_changed_;
  friend struct Impl;
};

// A random access code of `n` letters and digits, easy to read aloud and to
// type (no 0/O, 1/l/I).
std::string make_access_code(size_t n = 8);

// The addresses of this machine on its networks (IPv4 first, loopback
// left out); empty when it has none.
std::vector<std::string> network_addresses();

// The modules of a QR code of `text` (row by row, true: dark), and its
// width in modules; empty when it cannot be made.
std::vector<bool> qr_modules(const std::string& text, int* width);

}  // namespace dravilo
