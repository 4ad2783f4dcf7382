// The live view: an HTTP and WebSocket server (libsoup 3), its HTTP side on
// the program's GLib main loop, that shows any browser on the network the
// lists as they are measured. It is a subscriber of the data feed and reads
// nothing else of the program: the view's set-up (names, units, colours,
// scale, kept runs, results, the page's texts) comes from a LiveViewSource
// that the program fills in when asked.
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
// Threads: the HTTP side (the page's files, the table, the refusals, the
// WebSocket handshake) and the feed's notifications run on the program's
// loop. Once a viewer's handshake is written, its connection is handed,
// with its snapshot, to the viewers' thread: a thread of the server's own
// with its own GMainContext, where libsoup reads its acknowledgements and
// writes its frames. The program's loop encodes each message once (JSON,
// one text for every viewer) and passes it to that thread through a queue
// under a mutex held only to push or to take the waiting messages; it
// never waits for a viewer, and polls none of their sockets. Frames are
// sent uncompressed: a deflate stream per viewer would compress each
// message once per viewer.
//
// The viewers' thread hands each message to libsoup for every viewer at
// once; libsoup sends it as the socket accepts it. A viewer acknowledges
// the messages it has handled; a viewer with more than kMaxUnackedBytes
// unacknowledged, or one that has acknowledged nothing for kMaxSilenceMs
// while messages wait, is dropped, so that no queue grows without bound.
// The program's loop learns of viewers that leave or are dropped from
// that thread (on_viewers_changed, viewers(), dropped()). stop() closes the
// listening sockets at once; the thread sends every viewer its closing
// frame, waits kCloseGraceMs at most for the answers, then ends.
//
// The /classe page (classe.html, classe.js) shows the class board of the
// teacher's program for a projector: it asks /classe.json (the source's
// class_board()) about twice a second, under the same access code.
//
// On the wire (JSON text frames, server to page): "snapshot" (the set-up,
// the whole lists, whether they are still growing), "begin" (new lists and
// their set-up), "points" (the points appended within kBatchMs, with the
// index of the first in each list), "end" (why), "info" (the set-up changed: scale, kept runs,
// results). Numbers are the program's own texts: y with 3 decimals, t with
// the table's time decimals; a missing value is null. Page to server: "a"
// and the sequence number of the last message handled, at most once a
// second.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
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
  // The class board for the /classe page, as JSON (the stations of the
  // class and the page's texts); "" while there is no board (404).
  virtual std::string class_board() { return ""; }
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
  static constexpr unsigned kBatchMs = 30;
  // How long stop() leaves the viewers to answer its closing frame.
  static constexpr unsigned kCloseGraceMs = 500;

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
  size_t viewers() const { return viewers_; }
  // The addresses listened on, as "address:port".
  std::vector<std::string> listening() const;
  // Viewers dropped for reading too slowly since start().
  size_t dropped() const { return dropped_; }
  // Bytes of WebSocket payload queued for all viewers since start().
  uint64_t bytes_sent() const;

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
  struct Viewers;  // the viewers' thread and what it shares with this loop
  struct Impl;

 private:
  void broadcast(const std::string& text);
  void flush();
  void finish_closing(bool hurry);
  std::string snapshot_message();
  std::string info_json();

  Feed& feed_;
  LiveViewSource& source_;
  std::string page_dir_;
  std::map<std::string, std::string> files_;  // the page's files, read at start
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::string code_;
  std::shared_ptr<Viewers> hub_;  // of the current (or last) start()
  std::thread thread_;            // the viewers' thread of hub_
  size_t viewers_ = 0;            // handed to the thread and not gone yet
  std::map<std::string, std::pair<double, int64_t>> buckets_;  // address: tokens, when
  unsigned flush_timer_ = 0;
  FeedBatch pending_;  // points not sent yet
  int64_t pending_ms_ = 0;  // when the first of them came
  uint64_t seq_ = 0;
  size_t dropped_ = 0;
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
