// The live view's server on a real GLib main loop, with libsoup's own
// client (and a raw socket for a viewer that stops reading), on 127.0.0.1:
// the access code, the page's files and nothing else, the snapshot a late
// joiner gets and the points that follow it, the limit of viewers, the
// dropping of a slow reader without delaying the loop, and stopping.
#include <gtest/gtest.h>

#include <dirent.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "feed/feed.h"
#include "web/live_server.h"

namespace dravilo {
namespace {

const std::string kPageDir = std::string(DRAVILO_STAGE_DIR) + "/live-view";

// Monotonic time, so a change of the system clock cannot shorten or stretch a deadline.
int64_t now_ms() { return g_get_monotonic_time() / 1000; }

// Runs the default main context until `done` (false at the deadline).
bool run_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  const int64_t end = now_ms() + timeout_ms;
  // The iteration below blocks until some source is ready. This timer wakes it every 5 ms, so that
  // `done` and the deadline are looked at again even when nothing else happens on the loop, for
  // example when the change comes from the viewers' thread.
  const guint wake = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  // `done` is tested before the deadline, so a condition already true never times out. A predicate
  // that stays false makes this a plain "turn the loop for so many ms", used by the fast capture
  // test.
  while (!done()) {
    if (now_ms() > end) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(wake);
  return ok;
}

// Counts the process's descriptors whose link in /proc/self/fd starts with "socket:". It covers
// the whole process, client sockets included, so tests compare it with an earlier count and not
// with zero.
int open_sockets() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    // readlink() adds no terminating zero: the buffer is cleared first and its last byte is held
    // back. For "." and ".." it fails, which leaves them out.
    char target[256] = {0};
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(path.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
      ++n;
  }
  closedir(d);
  return n;
}

// Answers the server from plain fields. info() returns a copy of `v` at each call, so a test
// changes `v` or `board` between two steps and the next message or request shows it.
struct FakeSource : LiveViewSource {
  LiveViewInfo v;
  FakeSource() {
    v.texts = {{"ch_vd_titre$", "Vue en direct"},
               {"ch_vd_complet$", "Trop de navigateurs"},
               {"ch_vd_refuse$", "Accès refusé"},
               {"ch_vd_code$", "Code d'accès :"}};
    v.unit[0] = "V";
  }
  LiveViewInfo info() override { return v; }
  std::string table_text() override { return "t(s),P\r\n1.000,2.000\r\n"; }
  std::string board;  // the class board's page data; "" while none
  std::string class_board() override { return board; }
};

// What request() brings back. When no response arrives the status stays 0 and the body empty, so a
// failed transfer cannot pass for an expected status.
struct Reply {
  bool done = false;
  guint status = 0;
  std::string body;
  std::string cookie;
};

// The client's end of one WebSocket. `conn` is an owned reference, released by the fixture's
// destructor; it stays null when the handshake is refused, and `refusal` then holds the HTTP
// status.
struct Viewer {
  SoupWebsocketConnection* conn = nullptr;
  bool failed = false;
  guint refusal = 0;
  bool closed = false;
  std::vector<std::string> messages;
};

// The order of the members matters: the feed is built over `lists`, and the server over the feed
// and the source, so each must be declared before what uses it and is destroyed after it.
class LiveServerTest : public ::testing::Test {
 protected:
  PointList lists[3];
  Feed feed{lists};
  FakeSource source;
  LiveServer server{feed, source, kPageDir};
  // The limits are far above kMaxViewers, so that in the test of a hundred viewers the refusal
  // comes from the server and not from the client's own cap on connections to one host.
  SoupSession* session = soup_session_new_with_options("max-conns", 1000, "max-conns-per-host", 1000,
                                                       nullptr);
  // Held by pointer because the signal handlers and the references returned by connect() keep a
  // Viewer's address while this vector grows.
  std::vector<std::unique_ptr<Viewer>> viewers;

  ~LiveServerTest() override {
    server.stop();
    for (auto& v : viewers)
      if (v->conn) {
        // The handlers carry the Viewer's raw address as their data. They are cut off first, so a
        // signal from a connection that outlives this reference cannot reach a destroyed Viewer.
        g_signal_handlers_disconnect_by_data(v->conn, v.get());
        g_object_unref(v->conn);
      }
    g_object_unref(session);
  }

  // Port 0 takes a free port, so runs side by side do not collide. A failed ASSERT here leaves
  // only this helper: the test that called it goes on.
  void start() {
    std::string error;
    ASSERT_TRUE(server.start(0, true, &error)) << error;
  }

  // Reads the port at each call, since a restart may have changed it.
  std::string url(const std::string& path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path_and_query;
  }

  Reply request(const std::string& path_and_query, const char* method = "GET",
                const std::string& cookie = "") {
    Reply r;
    SoupMessage* msg = soup_message_new(method, url(path_and_query).c_str());
    if (!cookie.empty())
      soup_message_headers_append(soup_message_get_request_headers(msg), "Cookie", cookie.c_str());
    struct Call {
      Reply* r;
      SoupMessage* msg;
    } call{&r, msg};
    // The server answers on this same loop, so a blocking call would wait for itself. The callback
    // fills `r` while run_until() below turns the loop.
    soup_session_send_and_read_async(
        session, msg, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* s, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Call*>(data);
          GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(s), res, nullptr);
          if (bytes) {
            gsize n = 0;
            const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
            // GLib may give a null pointer for empty data, and assign() needs a valid one even for
            // a length of 0.
            c->r->body.assign(p ? p : "", n);
            g_bytes_unref(bytes);
          }
          c->r->status = soup_message_get_status(c->msg);
          const char* ck = soup_message_headers_get_one(soup_message_get_response_headers(c->msg),
                                                        "Set-Cookie");
          if (ck) c->r->cookie = ck;
          c->r->done = true;
        },
        &call);
    EXPECT_TRUE(run_until([&] { return r.done; }));
    g_object_unref(msg);
    return r;
  }

  Viewer& connect(const std::string& query) {
    viewers.push_back(std::make_unique<Viewer>());
    Viewer* v = viewers.back().get();
    SoupMessage* msg = soup_message_new("GET", url("/ws" + query).c_str());
    struct Call {
      Viewer* v;
      SoupMessage* msg;
    };
    // On the heap, and freed by the callback, because the callback may run after this function has
    // given up waiting.
    auto* call = new Call{v, msg};
    soup_session_websocket_connect_async(
        session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* s, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Call*>(data);
          GError* err = nullptr;
          c->v->conn = soup_session_websocket_connect_finish(SOUP_SESSION(s), res, &err);
          if (!c->v->conn) {
            c->v->failed = true;
            // The handshake's error does not carry the HTTP status; it is read from the message,
            // which is why the message is kept until the end of the callback.
            c->v->refusal = soup_message_get_status(c->msg);
            g_clear_error(&err);
          } else {
            // Both signals are connected before control returns to the loop that reads the socket,
            // so the snapshot, sent right after the handshake, is not missed.
            g_signal_connect(c->v->conn, "message",
                             G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* b, gpointer vp) {
                               gsize n = 0;
                               const char* p = static_cast<const char*>(g_bytes_get_data(b, &n));
                               static_cast<Viewer*>(vp)->messages.emplace_back(p, n);
                             }),
                             c->v);
            g_signal_connect(c->v->conn, "closed",
                             G_CALLBACK(+[](SoupWebsocketConnection*, gpointer vp) {
                               static_cast<Viewer*>(vp)->closed = true;
                             }),
                             c->v);
          }
          g_object_unref(c->msg);
          delete c;
        },
        call);
    // Also returns for a refused viewer, so callers check `conn` before using it.
    EXPECT_TRUE(run_until([&] { return v->conn || v->failed; }));
    return *v;
  }

  static void ack(Viewer& v, uint64_t seq) {
    soup_websocket_connection_send_text(v.conn, ("a" + std::to_string(seq)).c_str());
  }

  void begin_run() {
    FeedBegin b;
    b.origin = FeedOrigin::run;
    feed.begin(b);
  }
};

TEST_F(LiveServerTest, ServesNothingWithoutTheCodeAndOnlyThePageWithIt) {
  const int before = open_sockets();
  EXPECT_FALSE(server.running());
  EXPECT_EQ(open_sockets(), before) << "serving off: no socket";
  start();
  EXPECT_GT(open_sockets(), before);
  const std::string code = server.code();
  ASSERT_EQ(code.size(), 8u);
  const std::string cookie = "dravilo_vd=" + code;
  // An empty `body_has` matches any body, since find("") gives 0. The last path carries the right
  // code but is 3015 bytes long (4 + 8 + 3 + 3000), over kMaxUriBytes, so it must get 414 and not
  // the page.
  struct Case {
    std::string path;
    const char* method;
    std::string cookie;
    guint status;
    const char* body_has;
  } cases[] = {
      {"/", "GET", "", 403, "name=\"c\""},  // the page asks for the code
      {"/?c=wrongcod", "GET", "", 403, "Accès refusé"},
      {"/live.js", "GET", "", 403, ""},
      {"/table.csv", "GET", "", 403, ""},
      {"/ws", "GET", "", 403, ""},
      {"/live.js", "GET", "dravilo_vd=wrongcod", 403, ""},
      {"/?c=" + code, "GET", "", 200, "<canvas id=\"canvas\">"},
      {"/live.js", "GET", cookie, 200, "WebSocket"},
      {"/live.css?c=" + code, "GET", "", 200, "#canvas"},
      {"/table.csv", "GET", cookie, 200, "1.000,2.000"},
      {"/?c=" + code, "POST", "", 405, ""},
      {"/", "DELETE", cookie, 405, ""},
      {"/live-view/", "GET", cookie, 404, ""},
      {"/../CMakeLists.txt", "GET", cookie, 404, ""},
      {"/%2e%2e/live-view/live.js", "GET", cookie, 404, ""},
      {"/etc/passwd", "GET", cookie, 404, ""},
      {"/?c=" + code + "&x=" + std::string(3000, 'x'), "GET", "", 414, ""},
  };
  for (const Case& c : cases) {
    const Reply r = request(c.path, c.method, c.cookie);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path.substr(0, 60);
    EXPECT_NE(r.body.find(c.body_has), std::string::npos) << c.path.substr(0, 60) << ": " << r.body;
    if (c.status == 403) {
      // A refusal must give away neither the cookie's name nor a cookie.
      EXPECT_EQ(r.body.find("dravilo_vd"), std::string::npos);
      EXPECT_TRUE(r.cookie.empty());
    }
  }
  // The code in the query gives the page its cookie.
  EXPECT_EQ(request("/?c=" + code).cookie,
            "dravilo_vd=" + code + "; Path=/; HttpOnly; SameSite=Strict");
  // A new start is a new code: the old one opens nothing.
  start();
  EXPECT_NE(server.code(), code);
  EXPECT_EQ(request("/live.js", "GET", cookie).status, 403u);
  server.stop();
  // The client's idle connections close only once the loop has seen the server's end go, hence the
  // wait. Its result is not needed: the count compared next tells more when it fails.
  run_until([&] { return open_sockets() == before; }, 3000);
  EXPECT_EQ(open_sockets(), before) << "stopped: every socket closed";
}

// The class board's page: under the same code, its data only while the
// program has a board (else 404 with the page's texts, for it to say so).
TEST_F(LiveServerTest, TheClassPageHasTheSameAccessRules) {
  start();
  const std::string code = server.code(), cookie = "dravilo_vd=" + code;
  struct Case {
    std::string path, cookie;
    guint status;
    const char* body_has;
  } cases[] = {
      {"/classe", "", 403, "action=\"/classe\""},
      {"/classe?c=wrongcod", "", 403, "Accès refusé"},
      {"/classe.js", "", 403, ""},
      {"/classe.json", "", 403, ""},
      {"/classe.json", "dravilo_vd=wrongcod", 403, ""},
      {"/classe?c=" + code, "", 200, "classe.js"},
      {"/classe.js", cookie, 200, "classe.json"},
      {"/classe.json", cookie, 404, "\"ch_vd_titre$\":\"Vue en direct\""},
      {"/classe/", cookie, 404, ""},
  };
  for (const Case& c : cases) {
    const Reply r = request(c.path, "GET", c.cookie);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_NE(r.body.find(c.body_has), std::string::npos) << c.path << ": " << r.body;
    if (c.status == 403) {
      // The refusal pages must not contain the code they ask for.
      EXPECT_EQ(r.body.find(code), std::string::npos);
    }
  }
  EXPECT_EQ(request("/classe?c=" + code).cookie,
            "dravilo_vd=" + code + "; Path=/; HttpOnly; SameSite=Strict");
  // Set while the server runs: the board is asked for at each request, so the 404 above becomes a
  // 200 without a restart.
  source.board = "{\"stations\":[]}";
  const Reply r = request("/classe.json", "GET", cookie);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, source.board);
}

TEST_F(LiveServerTest, ALateJoinerGetsTheWholeListsThenEveryPointInOrder) {
  start();
  begin_run();
  // Sent before anyone is connected, so these points can reach the viewer only in the snapshot.
  // They run from (0, -3) to (49, 49 * 0.5 - 3 = 21.5), the two ends looked for below.
  for (int i = 0; i < 50; ++i) feed.append_one(LIST_P, {double(i), i * 0.5 - 3.0});
  // A NaN has no form in JSON; it must arrive as null.
  feed.append_one(LIST_A, {0.0, std::nan("")});
  Viewer& v = connect("?c=" + server.code());
  ASSERT_TRUE(v.conn);
  ASSERT_TRUE(run_until([&] { return !v.messages.empty(); }));
  const std::string& snap = v.messages[0];
  EXPECT_EQ(snap.rfind("{\"type\":\"snapshot\"", 0), 0u) << snap.substr(0, 80);
  EXPECT_NE(snap.find("\"open\":true"), std::string::npos);
  EXPECT_NE(snap.find("\"units\":[\"V\",\"\",\"\"]"), std::string::npos);
  EXPECT_NE(snap.find("\"lists\":[[0.000,-3.000,1.000,-2.500,"), std::string::npos) << snap;
  EXPECT_NE(snap.find("49.000,21.500],[0.000,null],[]]"), std::string::npos) << snap;
  // Then the points of the run as they come, with their place.
  feed.append({{&lists[0][0], nullptr, nullptr}}, {{2, 0, 0}});  // two copies: points 50, 51
  // Ends the run before the loop has turned, while the two points still wait for their kBatchMs.
  // They must nevertheless go out ahead of the "end" message, or the viewer would lose the tail of
  // the run.
  feed.end(FeedEnd::full);
  ASSERT_TRUE(run_until([&] { return v.messages.size() >= 3; }));
  // "first" is 50 because the snapshot held points 0 to 49: a lower number would repeat points, a
  // higher one would leave a gap.
  EXPECT_NE(v.messages[1].find("\"first\":[50,0,0],\"lists\":[[0.000,-3.000,1.000,-2.500],[],[]]"),
            std::string::npos)
      << v.messages[1];
  EXPECT_NE(v.messages[2].find("{\"type\":\"end\""), std::string::npos);
  EXPECT_NE(v.messages[2].find("\"why\":2"), std::string::npos);
  // A new run tells the viewer to start again; kept runs come with the set-up.
  source.v.kept.push_back({"mesure 1", {{0xFF8080, 0x80FF80, 0x8080FF}}, {{{{1.0, 2.0}}, {}, {}}}});
  feed.kept_added(0);
  begin_run();
  // Message 3 is not examined; the kept run is expected in message 4 and the new lists in message
  // 5.
  ASSERT_TRUE(run_until([&] { return v.messages.size() >= 6; }));
  EXPECT_NE(v.messages[4].find("\"kept\":[{\"name\":\"mesure 1\",\"colours\":[\"#ff8080\""),
            std::string::npos)
      << v.messages[4];
  EXPECT_EQ(v.messages[5].rfind("{\"type\":\"begin\",", 0), 0u) << v.messages[5];
}

// A fast capture of 100 000 points, handed over a tick at a time: the
// viewer has every point, in order, when the capture's end comes.
TEST_F(LiveServerTest, AFastCapturesHundredThousandPointsArriveByItsEnd) {
  start();
  Viewer& v = connect("?c=" + server.code());
  ASSERT_TRUE(run_until([&] { return !v.messages.empty(); }));
  FeedBegin b;
  b.origin = FeedOrigin::fast_capture;
  feed.begin(b);
  PointList tick(2500);
  // 40 ticks of 2500 points make the 100 000. Turning the loop for 10 ms after each lets the batch
  // timer fire during the capture; as that is shorter than kBatchMs, one message may hold several
  // ticks.
  for (size_t k = 0; k < 40; ++k) {
    for (size_t i = 0; i < tick.size(); ++i) {
      const size_t n = k * tick.size() + i;
      tick[i] = {double(n) * 0.001, double(n % 1000) - 500.0};
    }
    feed.append({{tick.data(), nullptr, nullptr}}, {{tick.size(), 0, 0}});
    run_until([] { return false; }, 10);
  }
  feed.end(FeedEnd::complete);
  auto ended = [&] {
    return std::any_of(v.messages.begin(), v.messages.end(), [](const std::string& m) {
      return m.find("{\"type\":\"end\"") == 0;
    });
  };
  ASSERT_TRUE(run_until(ended, 10000));
  // The points of every "points" message, in order.
  size_t expected = 0;
  bool in_order = true;
  for (const std::string& m : v.messages) {
    if (m.find("\"type\":\"points\"") == std::string::npos) continue;
    // 9 is the length of "first":[ with its quotes, so the number read is the index for the first
    // list. It must equal the count of points already received.
    const size_t first = std::strtoul(m.c_str() + m.find("\"first\":[") + 9, nullptr, 10);
    in_order = in_order && first == expected;
    // 10 skips "lists":[[ and lands on the first number of the first list, which ends at the next
    // bracket.
    const size_t from = m.find("\"lists\":[[") + 10, to = m.find(']', from);
    const std::string flat = m.substr(from, to - from);
    // The list is flat, t then y: two points are four numbers with three commas, and (3 + 1) / 2
    // gives 2. An empty list gives (0 + 1) / 2 = 0.
    expected += size_t(std::count(flat.begin(), flat.end(), ',') + 1) / 2;
  }
  EXPECT_TRUE(in_order);
  EXPECT_EQ(expected, 100000u);
  // This viewer acknowledges nothing, yet must not be dropped: a point takes at most 16 characters
  // ("99.999,-500.000,"), so the whole capture is about 1.6 MB, well under kMaxUnackedBytes.
  EXPECT_EQ(server.dropped(), 0u);
}

TEST_F(LiveServerTest, AHundredViewersThenARefusal) {
  start();
  const std::string q = "?c=" + server.code();
  // All these requests come from one address. The test makes a little over a hundred, below
  // kRequestBurst, so the allowance per address does not interfere.
  for (size_t i = 0; i < LiveServer::kMaxViewers; ++i) ASSERT_TRUE(connect(q).conn) << i;
  EXPECT_EQ(server.viewers(), LiveServer::kMaxViewers);
  Viewer& extra = connect(q);
  EXPECT_TRUE(extra.failed);
  EXPECT_EQ(extra.refusal, 503u);
  const Reply page = request("/" + q);
  EXPECT_EQ(page.status, 503u);
  EXPECT_NE(page.body.find("Trop de navigateurs"), std::string::npos) << page.body;
  // One leaves: the next one is let in.
  soup_websocket_connection_close(viewers[0]->conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  // The server's loop learns of the departure from the viewers' thread; connecting before the
  // count has fallen could still be refused.
  ASSERT_TRUE(run_until([&] { return server.viewers() == LiveServer::kMaxViewers - 1; }));
  EXPECT_TRUE(connect(q).conn);
}

// A viewer whose socket is never read again: what waits for it is bounded,
// and then it is dropped and its socket closed.
TEST_F(LiveServerTest, AViewerThatStopsReadingIsDroppedWithoutDelayingTheLoop) {
  start();
  begin_run();
  // The raw viewer: a WebSocket handshake, then never a read.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // A small receive buffer fills at once, so data soon backs up on the server's side. It is set
  // before connecting because the TCP window is negotiated from it.
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(server.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The leading :: picks the socket call; the fixture's connect() would hide it. It completes
  // without the loop turning, as the kernel accepts for a listening socket.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string hello = "GET /ws?c=" + server.code() +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(write(fd, hello.data(), hello.size()), ssize_t(hello.size()));
  // A batch sent before the viewer is counted would have no one to wait for it.
  ASSERT_TRUE(run_until([&] { return server.viewers() == 1; }));
  // Batches as a fast capture sends them, while the loop turns; the time
  // each turn takes is measured in bench/, not here.
  PointList batch(5000);
  for (size_t i = 0; i < batch.size(); ++i) batch[i] = {double(i) * 0.001, double(i) * 1.25};
  const int64_t end = now_ms() + 20000;
  size_t batches = 0;
  while (server.dropped() == 0 && now_ms() < end) {
    const uint64_t before = server.bytes_sent();
    feed.append({{batch.data(), nullptr, nullptr}}, {{batch.size(), 0, 0}});
    // Waits for each batch to be queued before appending the next, so they are not merged into one
    // message. At some 75 kB a batch, the limit is reached after about 112 of them, or 3.4 s at
    // kBatchMs each: before kMaxSilenceMs, so it is the byte limit that is tested.
    run_until([&] { return server.bytes_sent() > before || server.dropped() > 0; }, 1000);
    ++batches;
  }
  EXPECT_EQ(server.dropped(), 1u);
  EXPECT_EQ(server.viewers(), 0u);
  // Dropped once about kMaxUnackedBytes were waiting, not later.
  const size_t per_batch = server.bytes_sent() / (batches + 1);
  // The size of a batch is only an average, and the drop falls on a whole message, so two batches
  // are allowed on either side of the limit.
  EXPECT_LE(server.bytes_sent(), LiveServer::kMaxUnackedBytes + 2 * per_batch);
  EXPECT_GE(server.bytes_sent(), LiveServer::kMaxUnackedBytes - 2 * per_batch);
  // The dropped viewer's socket is closed: reading it ends.
  char buf[65536];
  ssize_t n = 1;
  // What the kernel had already taken must be read before the end of the stream shows. `n` starts
  // at 1 so that a poll() that times out, with the socket still open, fails the check below.
  for (int i = 0; i < 10000 && n > 0; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    n = read(fd, buf, sizeof buf);
  }
  EXPECT_EQ(n, 0) << "end of the stream";
  close(fd);
}

TEST_F(LiveServerTest, StoppingClosesEveryConnection) {
  start();
  const std::string q = "?c=" + server.code();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(connect(q).conn);
  const int port = server.port();
  server.stop();
  // Holds as soon as stop() returns, without turning the loop. The clients, however, read their
  // closing frame on this loop, hence the wait that follows.
  EXPECT_EQ(server.viewers(), 0u);
  EXPECT_TRUE(run_until([&] {
    for (auto& v : viewers)
      if (!v->closed) return false;
    return true;
  }));
  for (auto& v : viewers)
    EXPECT_EQ(soup_websocket_connection_get_close_code(v->conn), SOUP_WEBSOCKET_CLOSE_GOING_AWAY);
  // Nothing listens any more.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With no listener, a connection to loopback is refused at once, so this blocking call does not
  // hang.
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd);
}

TEST(LiveViewParts, AccessCodesAreRandomAndReadable) {
  const std::string a = make_access_code(), b = make_access_code();
  EXPECT_NE(a, b);
  for (char c : a + b) EXPECT_EQ(std::string("0O1lI").find(c), std::string::npos) << c;
  int width = 0;
  const std::vector<bool> m = qr_modules("http://192.168.1.20:8765/?c=" + a, &width);
  // 21 modules is the width of the smallest QR code.
  EXPECT_GE(width, 21);
  EXPECT_EQ(m.size(), size_t(width * width));
  // The three finder patterns: dark corners.
  EXPECT_TRUE(m[0]);
  // The corners are indexed row by row: for a width of 21 they are 0, 20 and 420. Being dark, they
  // also show that no light margin is included. The fourth corner has no finder pattern, so its
  // colour depends on the text.
  EXPECT_TRUE(m[size_t(width - 1)]);
  EXPECT_TRUE(m[size_t((width - 1) * width)]);
}

}  // namespace
}  // namespace dravilo
