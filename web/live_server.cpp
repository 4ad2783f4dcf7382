/*
 * Serves a feed's curves to browsers: pages behind an access code, and a WebSocket carrying live
 * points as JSON. Requests and feed callbacks run on the program's loop, while a second thread
 * owns the WebSocket connections, so a slow viewer does not hold the program up. A request passes
 * early(), then request(); a finished handshake goes through upgraded() to the thread with a
 * snapshot. Feed callbacks build numbered messages and post them to the thread's queue, and
 * viewers acknowledge the numbers. stop() only asks the thread to end; finish_closing() waits for
 * it.
 */
#include "web/live_server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <libsoup/soup.h>
#include <qrencode.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/numtext.h"

namespace dravilo {

namespace {

constexpr const char* kCookie = "dravilo_vd";
constexpr size_t kMaxIncomingBytes = 256;
constexpr int kMaxIncomingPerSecond = 100;

// Monotonic, so that setting the system clock neither drops viewers nor refills allowances.
int64_t now_ms() { return g_get_monotonic_time() / 1000; }

// A source that is ready when its ready time is set, from any thread.
gboolean wake_dispatch(GSource*, GSourceFunc callback, gpointer data) { return callback(data); }
// With no prepare or check function, the ready time alone decides when the source is dispatched.
GSourceFuncs kWakeFuncs = {nullptr, nullptr, wake_dispatch, nullptr, nullptr, nullptr};

// Text as JSON wants it: quoted, escaped, valid UTF-8 (a driver may name
// its channels in another encoding).
void append_json_string(std::string& out, const std::string& text) {
  // The valid copy is a new allocation even when nothing had to be repaired, hence the g_free() at
  // the end.
  gchar* valid = g_utf8_make_valid(text.c_str(), gssize(text.size()));
  out += '"';
  for (const char* p = valid; *p; ++p) {
    // Unsigned, because as a signed char the bytes of a multi-byte character would be negative and
    // be taken for control characters.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  out += '"';
  g_free(valid);
}

void append_value(std::string& out, double v, int decimals) {
  // JSON has no NaN or infinity; null keeps the place in the list, so times and values stay
  // paired.
  if (!std::isfinite(v)) {
    out += "null";
  } else if (decimals == 3) {
    append_dec3(out, v);
  } else {
    out += fixed_text(v, decimals, true);
  }
}

// "[t0,y0,t1,y1,...]" of points [first, first + count) of a list.
void append_points(std::string& out, const PointList& l, size_t first, size_t count,
                   int time_decimals) {
  out += '[';
  // The bound on l.size() covers a range noted earlier that reaches past the list as it is now.
  // The result is then shorter, or "[]".
  for (size_t i = first; i < first + count && i < l.size(); ++i) {
    if (i > first) out += ',';
    append_value(out, l[i].t, time_decimals);
    out += ',';
    append_value(out, l[i].y, 3);
  }
  out += ']';
}

std::string colour_text(uint32_t rgb) {
  char buf[8];
  // The mask keeps the text at '#' and six digits, which with the terminator fill the buffer
  // exactly: 0xFF8000 gives "#ff8000".
  std::snprintf(buf, sizeof buf, "#%06x", unsigned(rgb & 0xFFFFFF));
  return buf;
}

bool same_code(const std::string& a, const std::string& b) {
  // An empty code matches nothing, not even another empty one, so the code that stop() has cleared
  // admits nobody.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  // The differences are gathered over the whole length, so the time taken does not tell where the
  // first wrong character is.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_value(SoupMessageHeaders* h) {
  // Several Cookie headers come back as one list joined by commas, which is why a comma counts as
  // a separator below.
  const char* c = soup_message_headers_get_list(h, "Cookie");
  if (!c) return "";
  const std::string all = c;
  const std::string key = std::string(kCookie) + "=";
  for (size_t at = all.find(key); at != std::string::npos; at = all.find(key, at + 1)) {
    // The match must begin a cookie's name. Inside a longer name that merely ends the same way it
    // is passed over and the search goes on.
    if (at > 0 && all[at - 1] != ' ' && all[at - 1] != ';' && all[at - 1] != ',') continue;
    const size_t from = at + key.size();
    const size_t to = all.find_first_of("; ,", from);
    return all.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
  return "";
}

// The apostrophe is left as it is, so the result fits element text and attributes in double
// quotes, not in single ones.
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Returns false, with *out untouched, only when the file cannot be opened; an empty file is a
// success.
bool read_whole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

}  // namespace

// A viewer, on the viewers' thread.
struct LiveServer::Viewer {
  Viewers* hub = nullptr;
  SoupWebsocketConnection* conn = nullptr;
  // In sending order, so the front is the oldest and sequence numbers rise towards the back.
  std::deque<std::pair<uint64_t, size_t>> unacked;  // seq, bytes
  // Kept equal to the sum of the sizes in `unacked`; queue() adds and on_message() takes away.
  size_t unacked_bytes = 0;
  // When the wait for an answer began: set as the first message enters an empty queue, and again
  // at each acknowledgement. on_watchdog() measures the silence from here.
  int64_t oldest_unacked_ms = 0;
  int64_t second_start_ms = 0;
  int messages_this_second = 0;
};

// The viewers' thread: its GMainContext, the queue of what the program's
// loop hands it, and its viewers. The queue is the only thing both
// threads touch (under `mutex`), with `bytes_sent`; `owner` is the
// program's loop's alone, everything else the thread's alone.
struct LiveServer::Viewers {
  struct Command {
    enum Kind { join, message, stop } kind = message;
    std::shared_ptr<const std::string> text;  // join: the snapshot
    uint64_t seq = 0;
    GIOStream* stream = nullptr;  // join: the connection, its handshake written
    GUri* uri = nullptr;
    std::string origin;
    bool refuse = false;  // join: one viewer too many
  };

  GMainContext* context = g_main_context_new();
  GMainContext* program = nullptr;  // the program's loop's context
  GSource* wake = nullptr;          // ready while commands wait
  GSource* watchdog = nullptr;
  std::mutex mutex;
  std::vector<Command> commands;
  // Atomic because bytes_sent() reads it from the program's loop while the thread adds to it.
  std::atomic<uint64_t> bytes_sent{0};
  // Set by finish_closing() when the closing must not wait out the grace time.
  std::atomic<bool> hurry{false};

  LiveServer* owner = nullptr;  // null once stopped

  std::vector<std::unique_ptr<Viewer>> viewers;
  // Once true, it stays true: new joins are closed at once, broadcasts are ignored and departures
  // are no longer reported.
  bool stopping = false;
  // Ends the loop in run(); set when the last viewer is gone after a stop.
  bool finished = false;

  ~Viewers() {
    // The sources stay until here, so that the program's loop may still
    // wake a thread that has ended.
    for (GSource* src : {wake, watchdog}) {
      g_source_destroy(src);
      g_source_unref(src);
    }
    // A join that the thread did not take still owns its connection and address; they are released
    // here.
    for (Command& c : commands) {
      if (c.stream) g_object_unref(c.stream);
      if (c.uri) g_uri_unref(c.uri);
    }
    g_main_context_unref(context);
  }

  // From the program's loop: never waits but for the mutex, which the
  // thread holds only to take the queue.
  void post(Command c) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      commands.push_back(std::move(c));
    }
    // A ready time of 0 means now, and setting it also wakes the context if it sleeps in its poll.
    g_source_set_ready_time(wake, 0);
  }

  // What follows runs on the viewers' thread.
  static void run(std::shared_ptr<Viewers> hub) {
    // Makes the connections created in join() attach their sources to this context, so their
    // signals arrive on this thread. The shared pointer passed in keeps the hub alive until the
    // thread ends, since the sources hold only a raw pointer.
    g_main_context_push_thread_default(hub->context);
    while (!hub->finished) g_main_context_iteration(hub->context, TRUE);
    for (auto& v : hub->viewers) {
      g_signal_handlers_disconnect_by_data(v->conn, v.get());
      g_object_unref(v->conn);
    }
    hub->viewers.clear();
    g_main_context_pop_thread_default(hub->context);
  }

  static gboolean on_wake(gpointer data) {
    auto* hub = static_cast<Viewers*>(data);
    // Reset before the queue is taken. A command posted in between is then either in this batch,
    // with one spare wake-up, or wakes the thread again; the other order could lose the wake-up.
    g_source_set_ready_time(hub->wake, -1);
    std::vector<Command> todo;
    {
      std::lock_guard<std::mutex> lock(hub->mutex);
      // Takes the whole queue at once, so that the mutex is free while messages are being sent.
      todo.swap(hub->commands);
    }
    // Handled in the order posted: a viewer's join, with its snapshot, comes before the messages
    // built after that snapshot.
    for (Command& c : todo) {
      switch (c.kind) {
        case Command::join: hub->join(c); break;
        case Command::message: hub->broadcast(c.text, c.seq); break;
        case Command::stop: hub->stop(); break;
      }
    }
    // After the commands, because the stop may be in the same batch. finish_closing() also wakes
    // the thread with no new command, just for this test.
    if (hub->stopping && hub->hurry) hub->force_close();
    return G_SOURCE_CONTINUE;
  }

  void join(Command& c) {
    SoupWebsocketConnection* conn = soup_websocket_connection_new(
        c.stream, c.uri, SOUP_WEBSOCKET_CONNECTION_SERVER, c.origin.empty() ? nullptr : c.origin.c_str(),
        nullptr, nullptr);
    // The connection holds its own references, so the ones that came with the command end here.
    // Clearing the pointers marks them as released.
    g_object_unref(c.stream);
    g_uri_unref(c.uri);
    c.stream = nullptr;
    c.uri = nullptr;
    if (stopping || c.refuse) {
      // Closed at once, and known to nobody: its "closed" frees it.
      soup_websocket_connection_close(conn, stopping ? SOUP_WEBSOCKET_CLOSE_GOING_AWAY : 1013,
                                      stopping ? "stopped" : "full");
      g_signal_connect(conn, "closed", G_CALLBACK(+[](SoupWebsocketConnection* k, gpointer) {
                         g_object_unref(k);
                       }), nullptr);
      return;
    }
    auto v = std::make_unique<Viewer>();
    v->hub = this;
    v->conn = conn;
    soup_websocket_connection_set_max_incoming_payload_size(conn, kMaxIncomingBytes);
    soup_websocket_connection_set_keepalive_interval(conn, 20);
    // The handlers get the viewer's plain address. It stays valid when the vector grows, because
    // the vector moves the unique_ptr and not the viewer, and forget() disconnects them before the
    // viewer is freed.
    g_signal_connect(conn, "message", G_CALLBACK(on_message), v.get());
    g_signal_connect(conn, "closed", G_CALLBACK(on_closed), v.get());
    Viewer& viewer = *v;
    viewers.push_back(std::move(v));
    // The snapshot is the viewer's first message and counts as unacknowledged like the later ones,
    // though it is not held to the size limit of broadcast().
    queue(viewer, *c.text, c.seq);
  }

  void queue(Viewer& v, const std::string& text, uint64_t seq) {
    // The clock starts only when nothing was waiting; otherwise a steady stream would keep pushing
    // it forward and hide a silent viewer.
    if (v.unacked.empty()) v.oldest_unacked_ms = now_ms();
    v.unacked.emplace_back(seq, text.size());
    v.unacked_bytes += text.size();
    bytes_sent += text.size();
    // A connection whose closing has begun takes no more text. The message still counts, and the
    // viewer leaves through on_closed() or the watchdog.
    if (soup_websocket_connection_get_state(v.conn) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_send_text(v.conn, text.c_str());
  }

  void broadcast(const std::shared_ptr<const std::string>& text, uint64_t seq) {
    if (stopping) return;
    // forget() erases from `viewers`, so the slow ones are collected first and removed after the
    // loop.
    std::vector<Viewer*> slow;
    for (auto& v : viewers) {
      // Tested before sending: a message that would pass the limit is not queued at all, and the
      // viewer is dropped. A viewer cannot skip a message and go on, as its lists would have a
      // hole.
      if (v->unacked_bytes + text->size() > kMaxUnackedBytes) {
        slow.push_back(v.get());
        continue;
      }
      queue(*v, *text, seq);
    }
    for (Viewer* v : slow) forget(v, true);
  }

  // Tells the program's loop that a viewer has gone.
  void gone(bool was_dropped) {
    struct Gone {
      std::shared_ptr<Viewers> hub;
      bool dropped;
    };
    // Runs the function on the program's loop, since the viewer count and its callback belong
    // there. The shared pointer in Gone keeps the hub alive until then, even if the thread has
    // ended meanwhile.
    g_main_context_invoke_full(
        program, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* g = static_cast<Gone*>(data);
          // Null after stop(), which has already set the count to zero; a late departure is then
          // ignored.
          LiveServer* s = g->hub->owner;
          if (s && s->viewers_ > 0) {
            --s->viewers_;
            if (g->dropped) ++s->dropped_;
            if (s->viewers_changed_) s->viewers_changed_();
          }
          return G_SOURCE_REMOVE;
        },
        new Gone{self.lock(), was_dropped}, [](gpointer data) { delete static_cast<Gone*>(data); });
  }

  void forget(Viewer* v, bool was_dropped) {
    auto it = std::find_if(viewers.begin(), viewers.end(),
                           [v](const std::unique_ptr<Viewer>& p) { return p.get() == v; });
    // Already gone: the pointer is only compared, not followed, so a second call for the same
    // viewer does nothing.
    if (it == viewers.end()) return;
    // Held here so that the viewer outlives its place in the list and is freed when this function
    // returns. Callers must not use the pointer afterwards.
    std::unique_ptr<Viewer> leaving = std::move(*it);
    viewers.erase(it);
    // Disconnected before the socket is closed, or "closed" would come back to on_closed() with a
    // viewer about to be freed.
    g_signal_handlers_disconnect_by_data(leaving->conn, leaving.get());
    // A viewer dropped reads nothing: no closing handshake, the socket is
    // closed. One being stopped has had its closing frame.
    if ((was_dropped || stopping) &&
        soup_websocket_connection_get_state(leaving->conn) != SOUP_WEBSOCKET_STATE_CLOSED)
      g_io_stream_close(soup_websocket_connection_get_io_stream(leaving->conn), nullptr, nullptr);
    g_object_unref(leaving->conn);
    // While stopping there is nothing to report; stop() has reset the count itself.
    if (!stopping) gone(was_dropped);
    if (stopping && viewers.empty()) finished = true;
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    const int64_t now = now_ms();
    // Counts in windows of one second that open with a message, so the count starts again at the
    // first message after a window has run out.
    if (now - v->second_start_ms >= 1000) {
      v->second_start_ms = now;
      v->messages_this_second = 0;
    }
    gsize n = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &n));
    // Acknowledgements only, and not too many of them.
    if (++v->messages_this_second > kMaxIncomingPerSecond || type != SOUP_WEBSOCKET_DATA_TEXT ||
        n < 2 || n > 24 || bytes[0] != 'a') {
      // forget() frees the viewer, so nothing may touch v after this.
      v->hub->forget(v, true);
      return;
    }
    // The message carries a length, so the digits are copied into a terminated string before
    // strtoull() reads them.
    const uint64_t seq = std::strtoull(std::string(bytes + 1, n - 1).c_str(), nullptr, 10);
    // An acknowledgement covers everything up to its number: with 5, 6 and 9 waiting, "a6"
    // releases 5 and 6 and leaves 9.
    while (!v->unacked.empty() && v->unacked.front().first <= seq) {
      v->unacked_bytes -= v->unacked.front().second;
      v->unacked.pop_front();
    }
    v->oldest_unacked_ms = now;
  }

  static void on_closed(SoupWebsocketConnection*, gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    // The viewer left by itself, so it is not counted among the dropped ones.
    v->hub->forget(v, false);
  }

  static gboolean on_watchdog(gpointer data) {
    auto* hub = static_cast<Viewers*>(data);
    // While stopping, the grace timer of stop() decides how long viewers may take.
    if (hub->stopping) return G_SOURCE_CONTINUE;
    const int64_t now = now_ms();
    std::vector<Viewer*> late;
    for (auto& v : hub->viewers)
      if (!v->unacked.empty() && now - v->oldest_unacked_ms > kMaxSilenceMs) late.push_back(v.get());
    for (Viewer* v : late) hub->forget(v, true);
    return G_SOURCE_CONTINUE;
  }

  // Every viewer gets its closing frame; those that have not answered
  // within kCloseGraceMs are closed then.
  void stop() {
    if (stopping) return;
    stopping = true;
    for (auto& v : viewers)
      if (soup_websocket_connection_get_state(v->conn) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(v->conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "stopped");
    // With no viewer there is no forget() to set `finished`, and the thread would not end.
    if (viewers.empty()) {
      finished = true;
      return;
    }
    // Attached to this thread's context by hand, as g_timeout_add() would put it on the default
    // context. The context keeps its own reference, so ours is given up.
    GSource* grace = g_timeout_source_new(kCloseGraceMs);
    g_source_set_callback(grace, [](gpointer data) -> gboolean {
      static_cast<Viewers*>(data)->force_close();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    g_source_attach(grace, context);
    g_source_unref(grace);
  }

  void force_close() {
    while (!viewers.empty()) forget(viewers.back().get(), false);
    // Set here too, for the case where the list was already empty.
    finished = true;
  }

  // Weak, so that the hub does not keep itself alive; gone() turns it into a shared pointer.
  std::weak_ptr<Viewers> self;
};

struct LiveServer::Impl {
  static void respond(SoupServerMessage* msg, guint status, const char* type,
                      const std::string& body) {
    soup_server_message_set_status(msg, status, nullptr);
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    // The pages and data depend on the access code and change while measuring, so browsers are
    // told not to store them.
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(h, "Referrer-Policy", "no-referrer");
    soup_message_headers_replace(h, "Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
    // Copied, because the body is often a temporary that is gone before the answer has been
    // written.
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
  }

  static std::string text(LiveServer* s, const char* key) {
    std::string language;
    std::map<std::string, std::string> texts;
    s->source_.page_texts(&language, &texts);
    auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  }

  // A small page of one message (and the code field when `ask`).
  static std::string plain_page(LiveServer* s, const std::string& message, bool ask,
                                const std::string& action = "/") {
    std::string language;
    std::map<std::string, std::string> texts;
    s->source_.page_texts(&language, &texts);
    // Texts pass through html_escape() here, so what `t` returns goes into the page as it is; a
    // missing text becomes empty.
    auto t = [&](const char* k) {
      auto it = texts.find(k);
      return html_escape(it == texts.end() ? std::string() : it->second);
    };
    std::string page = "<!DOCTYPE html><html lang=\"" + html_escape(language) +
                       "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                       "content=\"width=device-width, initial-scale=1\"><title>" +
                       t("ch_vd_titre$") + "</title></head><body style=\"font: 1.2rem sans-serif; "
                       "margin: 2rem\"><p role=\"alert\">" + html_escape(message) + "</p>";
    // The form sends the code as "c" in the query, which is where early() looks for it. The action
    // is the page first asked for, so the right code leads back there.
    if (ask)
      page += "<form method=\"get\" action=\"" + html_escape(action) + "\"><label for=\"c\">" + t("ch_vd_code$") +
              "</label> <input id=\"c\" name=\"c\" autocomplete=\"off\" autofocus "
              "maxlength=\"32\"> <button type=\"submit\">" + t("ch_vd_entrer$") +
              "</button></form>";
    return page + "</body></html>";
  }

  // Every request passes here first, before its body is read.
  static void early(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                    gpointer self) {
    // Setting a status here ends the matter: libsoup then skips request(). Returning without one
    // lets the request go on.
    auto* s = static_cast<LiveServer*>(self);
    const char* method = soup_server_message_get_method(msg);
    // libsoup hands out method names as interned strings, so comparing the pointers is enough.
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
      respond(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "");
      return;
    }
    GUri* uri = soup_server_message_get_uri(msg);
    const char* q = g_uri_get_query(uri);
    if (std::strlen(path) + (q ? std::strlen(q) : 0) > kMaxUriBytes) {
      respond(msg, SOUP_STATUS_REQUEST_URI_TOO_LONG, "text/plain", "");
      return;
    }
    SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
    if (soup_message_headers_get_content_length(h) > 0 ||
        soup_message_headers_get_one(h, "Transfer-Encoding")) {
      respond(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "text/plain", "");
      return;
    }
    // The allowance of the address: a burst, refilled at a steady rate.
    const char* host = soup_server_message_get_remote_host(msg);
    // An allowance in requests and the time it was last worked out; a time of 0 marks an address
    // seen for the first time, which starts with the full burst.
    auto& bucket = s->buckets_[host ? host : ""];
    const int64_t now = now_ms();
    if (bucket.second == 0) bucket.first = kRequestBurst;
    // Refilled by the time gone by, up to the burst: 500 ms give back half of kRequestsPerSecond.
    // Fractions are kept, and a request needs a whole unit.
    bucket.first = std::min(kRequestBurst,
                            bucket.first + double(now - bucket.second) * kRequestsPerSecond / 1000.0);
    bucket.second = now;
    if (bucket.first < 1.0) {
      respond(msg, guint(429), "text/plain", "");
      return;
    }
    bucket.first -= 1.0;
    // Only here, after the last use of `bucket`, because clearing the map destroys what that
    // reference points to.
    if (s->buckets_.size() > 4096) s->buckets_.clear();  // many addresses: start again

    // A code in the query goes before the cookie, so a link with a new code works in a browser
    // that still holds an old one.
    const char* given = query ? static_cast<const char*>(g_hash_table_lookup(query, "c")) : nullptr;
    const std::string code = given ? std::string(given) : cookie_value(h);
    const std::string p = path;
    if (!same_code(code, s->code_)) {
      // The two pages answer with the form, and speak of a refusal only if a code was given; a
      // first visit just gets the question. Scripts, data and the WebSocket get plain text.
      if (p == "/" || p == "/classe")
        respond(msg, SOUP_STATUS_FORBIDDEN, "text/html; charset=utf-8",
                plain_page(s, code.empty() ? std::string() : text(s, "ch_vd_refuse$"), true, p));
      else
        respond(msg, SOUP_STATUS_FORBIDDEN, "text/plain; charset=utf-8", text(s, "ch_vd_refuse$"));
      return;
    }
    // Only the live page and its socket are held to the number of viewers. The count rises later,
    // in upgraded(), which therefore tests it again.
    if ((p == "/" || p == "/ws") && s->viewers_ >= kMaxViewers) {
      respond(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "text/html; charset=utf-8",
              plain_page(s, text(s, "ch_vd_complet$"), false));
      return;
    }
    // From here on the cookie carries the code, so the page's scripts and its WebSocket need no
    // "c" in their addresses. respond() replaces other headers and leaves this one in place.
    if (given && (p == "/" || p == "/classe")) {
      const std::string cookie = std::string(kCookie) + "=" + s->code_ +
                                 "; Path=/; HttpOnly; SameSite=Strict";
      soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie",
                                  cookie.c_str());
    }
  }

  static void request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                      gpointer self) {
    auto* s = static_cast<LiveServer*>(self);
    const std::string p = path;
    static const struct {
      const char* path;
      const char* file;
      const char* type;
    } files[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/index.html", "index.html", "text/html; charset=utf-8"},
        {"/live.js", "live.js", "text/javascript; charset=utf-8"},
        {"/live.css", "live.css", "text/css; charset=utf-8"},
        {"/classe", "classe.html", "text/html; charset=utf-8"},
        {"/classe.js", "classe.js", "text/javascript; charset=utf-8"},
    };
    // The path is only compared with this fixed table, and the contents come from memory, read by
    // start(). No path from a request reaches the file system.
    for (const auto& f : files) {
      if (p != f.path) continue;
      auto it = s->files_.find(f.file);
      if (it == s->files_.end()) break;
      respond(msg, SOUP_STATUS_OK, f.type, it->second);
      return;
    }
    if (p == "/ws") {
      // The handshake sets its answer (101, or 400 and why); the connection
      // is taken over once it is written.
      if (soup_websocket_server_process_handshake(msg, nullptr, nullptr, nullptr, nullptr))
        g_signal_connect(msg, "wrote-informational", G_CALLBACK(upgraded), s);
      return;
    }
    if (p == "/classe.json") {
      const std::string board = s->source_.class_board();
      if (!board.empty()) {
        respond(msg, SOUP_STATUS_OK, "application/json; charset=utf-8", board);
        return;
      }
      // No board: the page's texts alone, for it to say so.
      std::string language, body = "{\"lang\":";
      std::map<std::string, std::string> texts;
      s->source_.page_texts(&language, &texts);
      append_json_string(body, language);
      body += ",\"texts\":{";
      bool first = true;
      for (const auto& [key, value] : texts) {
        if (!first) body += ',';
        first = false;
        append_json_string(body, key);
        body += ':';
        append_json_string(body, value);
      }
      // Closes the "texts" object and adds a null "stations", so the page can parse the 404 answer
      // as JSON.
      respond(msg, SOUP_STATUS_NOT_FOUND, "application/json; charset=utf-8", body + "},\"stations\":null}");
      return;
    }
    if (p == "/table.csv") {
      respond(msg, SOUP_STATUS_OK, "text/csv; charset=utf-8", s->source_.table_text());
      soup_message_headers_replace(soup_server_message_get_response_headers(msg),
                                   "Content-Disposition", "attachment; filename=\"mesures.txt\"");
      return;
    }
    respond(msg, SOUP_STATUS_NOT_FOUND, "text/plain", "");
  }

  // The handshake of a viewer has been written: its connection goes to the
  // viewers' thread with the whole lists.
  static void upgraded(SoupServerMessage* msg, gpointer self) {
    auto* s = static_cast<LiveServer*>(self);
    // The server may have been stopped between the handshake and this signal, and a refused
    // handshake has another status; neither gives a connection to take.
    if (!s->server_ || soup_server_message_get_status(msg) != SOUP_STATUS_SWITCHING_PROTOCOLS) return;
    Viewers::Command c;
    c.kind = Viewers::Command::join;
    c.uri = g_uri_ref(soup_server_message_get_uri(msg));
    const char* origin =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
    if (origin) c.origin = origin;
    // The connection no longer belongs to the server and travels in the command; join() releases
    // this reference, or the hub's destructor if the command is not taken.
    c.stream = soup_server_message_steal_connection(msg);
    // Several handshakes may have passed early() before one was counted. One too many is still
    // posted, so that the viewers' thread can close it with a reason.
    const bool refuse = c.refuse = s->viewers_ >= kMaxViewers;
    if (!refuse) {
      // The order matters: flush() sends the waiting points to those already there, the snapshot
      // then takes the next number, and that number is read after it. The newcomer is posted last,
      // so it does not get those points twice.
      s->flush();  // the others get what waits; the snapshot holds it
      c.text = std::make_shared<const std::string>(s->snapshot_message());
      c.seq = s->seq_;
      ++s->viewers_;
    }
    s->hub_->post(std::move(c));
    if (!refuse && s->viewers_changed_) s->viewers_changed_();
  }

  static gboolean flush(gpointer self) {
    auto* s = static_cast<LiveServer*>(self);
    // Cleared first: the timer is running now and ends by the return value, and
    // LiveServer::flush() would otherwise remove it as well.
    s->flush_timer_ = 0;
    s->flush();
    return G_SOURCE_REMOVE;
  }
};

LiveServer::LiveServer(Feed& feed, LiveViewSource& source, std::string page_dir)
    : feed_(feed), source_(source), page_dir_(std::move(page_dir)) {}

// Waits for the viewers' closing for as long as the grace time. A std::thread destroyed while
// still joinable would end the program.
LiveServer::~LiveServer() {
  stop();
  finish_closing(false);
}

// The thread of the last start(), closing its viewers or closed: waited for.
void LiveServer::finish_closing(bool hurry) {
  // Nothing was started, or the thread was already waited for. Otherwise stop() must have come
  // before, as its command is what makes the thread end.
  if (!thread_.joinable()) return;
  if (hurry) {
    // Set before the wake-up, so that on_wake() finds it.
    hub_->hurry = true;
    g_source_set_ready_time(hub_->wake, 0);
  }
  thread_.join();
}

// The hub stays after stop(), so the total can be read until the next start() begins a new one.
uint64_t LiveServer::bytes_sent() const { return hub_ ? hub_->bytes_sent.load() : 0; }

bool LiveServer::start(int port, bool loopback_only, std::string* error) {
  stop();
  // The old thread must be joined before `thread_` is assigned again, and here its viewers are not
  // given the grace time.
  finish_closing(true);
  files_.clear();
  // The files are read before the server listens, so a missing one fails the start with its path
  // as the error and leaves nothing to undo.
  for (const char* name : {"index.html", "live.js", "live.css", "classe.html", "classe.js"}) {
    std::string bytes;
    if (!read_whole(page_dir_ + "/" + name, &bytes)) {
      if (error) *error = page_dir_ + "/" + name;
      return false;
    }
    files_[name] = std::move(bytes);
  }
  SoupServer* server = soup_server_new("server-header", "", nullptr);
  GError* err = nullptr;
  const gboolean ok =
      loopback_only
          ? soup_server_listen_local(server, guint(port), SOUP_SERVER_LISTEN_IPV4_ONLY, &err)
          : soup_server_listen_all(server, guint(port), SoupServerListenOptions(0), &err);
  if (!ok) {
    if (error) *error = err ? err->message : "";
    if (err) g_error_free(err);
    g_object_unref(server);
    return false;
  }
  server_ = server;
  port_ = port;
  GSList* uris = soup_server_get_uris(server_);
  // With port 0 the system chooses one; the real number is read back from the listening address.
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // A new code at each start, so cookies from an earlier run are refused.
  code_ = make_access_code();
  buckets_.clear();
  dropped_ = 0;
  viewers_ = 0;
  soup_server_add_early_handler(server_, nullptr, Impl::early, this, nullptr);
  soup_server_add_handler(server_, nullptr, Impl::request, this, nullptr);

  hub_ = std::make_shared<Viewers>();
  hub_->self = hub_;
  hub_->owner = this;
  // The context on which gone() will run, so start() must be called on the thread of the program's
  // loop. Null stands for the default context.
  hub_->program = g_main_context_get_thread_default();
  if (!hub_->program) hub_->program = g_main_context_default();
  hub_->wake = g_source_new(&kWakeFuncs, sizeof(GSource));
  g_source_set_callback(hub_->wake, Viewers::on_wake, hub_.get(), nullptr);
  // -1 means not ready, until post() sets a time.
  g_source_set_ready_time(hub_->wake, -1);
  g_source_attach(hub_->wake, hub_->context);
  hub_->watchdog = g_timeout_source_new_seconds(1);
  g_source_set_callback(hub_->watchdog, Viewers::on_watchdog, hub_.get(), nullptr);
  g_source_attach(hub_->watchdog, hub_->context);
  // After the hub is complete: the thread uses the sources and `self` without a lock.
  thread_ = std::thread(Viewers::run, hub_);
  time_decimals_ = source_.info().time_decimals;
  // Last, so that a feed callback finds the hub and its thread in place.
  feed_.subscribe(this, FeedOrder::live_view);
  return true;
}

void LiveServer::stop() {
  if (!server_) return;
  // Before the rest is taken down, so the feed does not call into a server that is half closed.
  feed_.unsubscribe(this);
  if (flush_timer_) g_source_remove(flush_timer_);
  flush_timer_ = 0;
  pending_ = FeedBatch{};
  soup_server_disconnect(server_);
  g_object_unref(server_);
  server_ = nullptr;
  code_.clear();
  // The viewers' thread closes every connection, then ends.
  hub_->owner = nullptr;
  Viewers::Command c;
  c.kind = Viewers::Command::stop;
  // Only posts the command and does not wait; the thread sends the closing frames meanwhile and is
  // joined by the next start() or the destructor.
  hub_->post(std::move(c));
  const bool had = viewers_ > 0;
  viewers_ = 0;
  // Called at the very end, so the callback sees a stopped server with no viewers.
  if (viewers_changed_ && had) viewers_changed_();
}

std::vector<std::string> LiveServer::listening() const {
  std::vector<std::string> out;
  if (!server_) return out;
  GSList* uris = soup_server_get_uris(server_);
  for (GSList* u = uris; u; u = u->next) {
    GUri* uri = static_cast<GUri*>(u->data);
    const std::string host = g_uri_get_host(uri);
    // An IPv6 host contains colons itself, so it is put in brackets to set the port apart.
    const bool v6 = host.find(':') != std::string::npos;
    out.push_back((v6 ? "[" + host + "]" : host) + ":" + std::to_string(g_uri_get_port(uri)));
  }
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return out;
}

void LiveServer::broadcast(const std::string& text) {
  Viewers::Command c;
  // One string shared by the viewers, not a copy for each in the queue.
  c.text = std::make_shared<const std::string>(text);
  // The text already holds this number, so a caller raises seq_ while building it and calls this
  // straight after.
  c.seq = seq_;
  hub_->post(std::move(c));
}

std::string LiveServer::info_json() {
  const LiveViewInfo info = source_.info();
  // A side effect the callers rely on: points formatted after this call use the decimals that the
  // same message announces.
  time_decimals_ = info.time_decimals;
  std::string o = "{\"lang\":";
  append_json_string(o, info.language);
  o += ",\"texts\":{";
  bool first = true;
  for (const auto& kv : info.texts) {
    if (!first) o += ',';
    first = false;
    append_json_string(o, kv.first);
    o += ':';
    append_json_string(o, kv.second);
  }
  o += "},\"names\":[";
  for (int i = 0; i < 3; ++i) {
    if (i) o += ',';
    append_json_string(o, info.name[size_t(i)]);
  }
  o += "],\"units\":[";
  for (int i = 0; i < 3; ++i) {
    if (i) o += ',';
    append_json_string(o, info.unit[size_t(i)]);
  }
  o += "],\"colours\":[";
  for (int i = 0; i < 3; ++i) {
    if (i) o += ',';
    append_json_string(o, colour_text(info.colour[size_t(i)]));
  }
  o += "],\"in_use\":[";
  for (int i = 0; i < 3; ++i) o += std::string(i ? "," : "") + (info.in_use[size_t(i)] ? "true" : "false");
  o += "],\"scale\":[";
  const double sc[4] = {info.scale.minx, info.scale.maxx, info.scale.miny, info.scale.maxy};
  for (int i = 0; i < 4; ++i) {
    if (i) o += ',';
    append_value(o, sc[i], 3);
  }
  o += "],\"tdec\":" + std::to_string(info.time_decimals) + ",\"kept\":[";
  for (size_t k = 0; k < info.kept.size(); ++k) {
    const LiveViewInfo::Kept& kr = info.kept[k];
    if (k) o += ',';
    o += "{\"name\":";
    append_json_string(o, kr.name);
    o += ",\"colours\":[";
    for (int i = 0; i < 3; ++i) {
      if (i) o += ',';
      append_json_string(o, colour_text(kr.colour[size_t(i)]));
    }
    o += "],\"lists\":[";
    for (int i = 0; i < 3; ++i) {
      if (i) o += ',';
      // Kept curves and result curves are written with 6 decimals for time, whatever the live
      // lists use.
      append_points(o, kr.lists[size_t(i)], 0, kr.lists[size_t(i)].size(), 6);
    }
    o += "]}";
  }
  o += "],\"results\":[";
  for (size_t r = 0; r < info.results.size(); ++r) {
    if (r) o += ',';
    o += "{\"lines\":[";
    for (size_t l = 0; l < info.results[r].lines.size(); ++l) {
      if (l) o += ',';
      append_json_string(o, info.results[r].lines[l]);
    }
    o += "],\"curve\":";
    append_points(o, info.results[r].curve, 0, info.results[r].curve.size(), 6);
    o += '}';
  }
  o += "]}";
  return o;
}

std::string LiveServer::snapshot_message() {
  std::string o = "{\"type\":\"snapshot\",\"seq\":" + std::to_string(++seq_) +
                  ",\"ts\":" + std::to_string(g_get_real_time() / 1000) + ",\"info\":" + info_json() +
                  ",\"open\":" + (feed_.open() ? "true" : "false") +
                  ",\"origin\":" + std::to_string(int(feed_.current().origin)) + ",\"lists\":[";
  for (int i = 0; i < 3; ++i) {
    if (i) o += ',';
    // Runs after info_json() above has refreshed time_decimals_, so the lists and "tdec" agree.
    append_points(o, feed_.list(i), 0, feed_.list(i).size(), time_decimals_);
  }
  return o + "]}";
}

void LiveServer::info_changed() {
  // Waiting points go first, written with the decimals the viewers know so far, and take the lower
  // number.
  flush();
  if (viewers_ == 0) return;
  broadcast("{\"type\":\"info\",\"seq\":" + std::to_string(++seq_) + ",\"info\":" + info_json() + "}");
}

void LiveServer::lists_begun(const FeedBegin& b) {
  flush();
  if (viewers_ == 0) return;
  broadcast("{\"type\":\"begin\",\"seq\":" + std::to_string(++seq_) +
            ",\"origin\":" + std::to_string(int(b.origin)) + ",\"info\":" + info_json() + "}");
}

void LiveServer::points_added(const FeedBatch& batch) {
  if (viewers_ == 0) return;
  // Points are sent together, kBatchMs after the first of them: a hundred
  // points a second make a few messages, not a hundred, for each viewer.
  for (size_t i = 0; i < 3; ++i) {
    if (!batch.count[i]) continue;
    if (!pending_.count[i]) pending_.first[i] = batch.first[i];
    // Extends the waiting range to the end of the new batch: first 10 and count 5, then a batch at
    // 15 of 3, give 15 + 3 - 10 = 8. This needs batches that follow one another.
    pending_.count[i] = batch.first[i] + batch.count[i] - pending_.first[i];
  }
  // Not restarted by later points, or a steady stream would put off the sending for ever.
  if (!flush_timer_) {
    pending_ms_ = g_get_real_time() / 1000;
    flush_timer_ = g_timeout_add(kBatchMs, Impl::flush, this);
  }
}

void LiveServer::flush() {
  // Also called straight from other callbacks, before the timer is due; the timer is then removed.
  if (flush_timer_) g_source_remove(flush_timer_);
  flush_timer_ = 0;
  if (pending_.empty()) return;
  const FeedBatch batch = pending_;
  pending_ = FeedBatch{};
  // The points may be let go: they are in the feed's lists, and a later viewer gets them in its
  // snapshot.
  if (viewers_ == 0) return;
  // "ts": when the first of them passed through the feed (Unix ms).
  std::string o = "{\"type\":\"points\",\"seq\":" + std::to_string(++seq_) +
                  ",\"ts\":" + std::to_string(pending_ms_) + ",\"first\":[";
  for (int i = 0; i < 3; ++i) o += (i ? "," : "") + std::to_string(batch.first[size_t(i)]);
  o += "],\"lists\":[";
  for (int i = 0; i < 3; ++i) {
    if (i) o += ',';
    // Only index ranges were kept; the points themselves are read from the feed now. "first" tells
    // the page where in its lists they belong.
    append_points(o, feed_.list(i), batch.first[size_t(i)], batch.count[size_t(i)], time_decimals_);
  }
  broadcast(o + "]}");
}

void LiveServer::lists_ended(FeedEnd why) {
  flush();
  if (viewers_ == 0) return;
  broadcast("{\"type\":\"end\",\"seq\":" + std::to_string(++seq_) +
            ",\"why\":" + std::to_string(int(why)) + "}");
  // A capture's time decimals are known at its end.
  info_changed();
}

void LiveServer::lists_replaced() {
  // The ranges refer to the old lists and mean nothing in the new ones. The timer may still fire,
  // and flush() returns if nothing has come since.
  pending_ = FeedBatch{};  // the snapshot holds them
  if (viewers_ == 0) return;
  // The whole lists, as a late joiner gets them.
  broadcast(snapshot_message());
}

// The info message carries the whole set of kept curves, so neither the index nor the kind of
// change is needed.
void LiveServer::kept_added(size_t) { info_changed(); }
void LiveServer::kept_removed(long) { info_changed(); }
void LiveServer::view_changed() { info_changed(); }

std::string make_access_code(size_t n) {
  // Without l, o, 0 and 1, which are easily confused when a code is read off a screen and typed.
  static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";  // 32 signs
  std::string code;
  while (code.size() < n) {
    unsigned char buf[32];
    const ssize_t got = getrandom(buf, sizeof buf, 0);
    if (got <= 0) {
      for (unsigned char& b : buf) b = static_cast<unsigned char>(g_random_int());
    }
    // 256 is a multiple of 32, so the low five bits pick the signs evenly: byte 200 gives 200 & 31
    // = 8, the letter i. A code longer than the buffer takes another round.
    for (size_t i = 0; i < sizeof buf && code.size() < n; ++i) code += kAlphabet[buf[i] & 31];
  }
  return code;
}

std::vector<std::string> network_addresses() {
  std::vector<std::string> v4, v6;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface may have no address at all, and those that are down or loopback cannot be
    // reached from another machine.
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char buf[INET6_ADDRSTRLEN] = {0};
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
      v4.push_back(buf);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& ad = reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(&ad)) continue;  // needs a zone a browser cannot take
      inet_ntop(AF_INET6, &ad, buf, sizeof buf);
      // In brackets, as an address in a URL needs them.
      v6.push_back(std::string("[") + buf + "]");
    }
  }
  freeifaddrs(list);
  // IPv4 first, so a caller that takes the first entry gets the one easier to type.
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

std::vector<bool> qr_modules(const std::string& text, int* width) {
  *width = 0;
  // Version 0 lets the library choose the smallest size that fits, and the last argument keeps
  // upper and lower case apart.
  QRcode* qr = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  // On failure, such as a text too long for a code, the result is empty and the width stays 0.
  if (!qr) return {};
  std::vector<bool> out(size_t(qr->width) * size_t(qr->width));
  // Row by row from the top left, so module (x, y) is at y * width + x. The lowest bit is the
  // colour, 1 for dark; the other bits are the library's own marks.
  for (size_t i = 0; i < out.size(); ++i) out[i] = (qr->data[i] & 1) != 0;
  *width = qr->width;
  QRcode_free(qr);
  return out;
}

}  // namespace dravilo
