// The class mode against the real broker: Mosquitto started by the test on
// a free port of 127.0.0.1 with the files that dravilo-classe writes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "class/board.h"
#include "class/link.h"
#include "class/room.h"
#include "class/station_sim.h"
#include "class/tests/broker_fixture.h"

namespace dravilo::classroom {
namespace {

using namespace test;

// A TCP relay between the stations and the broker that can cut the
// network: every connection dropped and new ones refused for a while.
class Proxy {
 public:
  // Port 0 in the bind lets the kernel pick a free port, which getsockname then reads back. The
  // relay thread starts last, once the listening socket and port_ are set, since run() uses the
  // socket at once.
  explicit Proxy(int upstream) : upstream_(upstream) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::listen(listen_, 64);
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: pairs_ has no lock and belongs to the relay thread, so it may be touched
  // here only after the join. The thread sees quit_ at its next pass, and an idle poll wakes after
  // 20 ms.
  ~Proxy() {
    quit_ = true;
    thread_.join();
    for (auto& [a, b] : pairs_) close(a), close(b);
    close(listen_);
  }
  int port() const { return port_; }
  // Only stores a deadline on the steady clock. The relay thread does the actual cutting at its
  // next pass, so the connections are still open when this returns.
  void cut_for(std::chrono::milliseconds d) { cut_until_ms_ = now_ms() + d.count(); }
  size_t connections_cut() const { return cuts_.load(); }
  size_t connections() const { return open_.load(); }

 private:
  static int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }
  // One pass polls the listener and both sockets of each pair, forwards what is readable, and
  // rebuilds the list of pairs that are still alive. The 20 ms poll limit bounds how late an idle
  // relay notices a cut or the request to quit.
  void run() {
    char buf[65536];
    while (!quit_) {
      // Read once per pass, so that dropping the old pairs and refusing a new connection follow
      // the same decision.
      const bool cut = now_ms() < cut_until_ms_;
      if (cut) {
        // The list is emptied right after being counted, so the later passes of the same cut add
        // nothing: five open pairs give 5, however long the cut lasts.
        cuts_ += pairs_.size();
        for (auto& [a, b] : pairs_) close(a), close(b);
        pairs_.clear();
      }
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      // Slot 0 is the listener, and pair k takes slots 1 + 2k (station side) and 2 + 2k (broker
      // side). The loop below relies on this layout: for k = 2 the broker side is slot 6.
      for (auto& [a, b] : pairs_) fds.push_back({a, POLLIN, 0}), fds.push_back({b, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      std::vector<std::pair<int, int>> keep;
      if (fds[0].revents & POLLIN) {
        const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          // During a cut, or while the broker is down, there is no upstream socket. The station's
          // connection is accepted and closed at once, so the station sees a lost link.
          const int u = cut ? -1 : connect_to(upstream_);
          if (u < 0) close(c);
          else keep.emplace_back(c, u);
        }
      }
      for (size_t k = 0; k < pairs_.size(); ++k) {
        auto [a, b] = pairs_[k];
        bool alive = true;
        for (int side = 0; side < 2 && alive; ++side) {
          const pollfd& p = fds[1 + 2 * k + size_t(side)];
          if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t got = read(p.fd, buf, sizeof buf);
          // End of file, an error or a short write ends the whole pair: a relay that went on after
          // losing bytes would hand over a damaged stream.
          if (got <= 0 || write(side == 0 ? b : a, buf, size_t(got)) != got) alive = false;
        }
        if (alive) keep.emplace_back(a, b);
        else close(a), close(b);
      }
      pairs_.swap(keep);
      open_ = pairs_.size();
    }
  }
  int upstream_, listen_ = -1, port_ = 0;
  // These atomics are what the test's thread and the relay thread share while both run.
  std::atomic<bool> quit_{false};
  std::atomic<int64_t> cut_until_ms_{0};
  std::atomic<size_t> cuts_{0};
  std::atomic<size_t> open_{0};
  std::vector<std::pair<int, int>> pairs_;
  std::thread thread_;
};

// Every simulated run arrived whole, bit for bit.
void expect_received(const ClassBoard& board, const SimulationResult& sent) {
  // Values are compared with ==, without a tolerance, so a rounding anywhere between station and
  // board fails the test. The null and length checks come first because the loop indexes both
  // sides.
  for (const SimulatedRun& r : sent.runs) {
    const BoardRun* got = board.run(r.account, r.run);
    ASSERT_NE(got, nullptr) << r.account;
    EXPECT_TRUE(got->complete()) << r.account << ": " << got->t.size() << " of " << r.t.size();
    ASSERT_EQ(got->t.size(), r.t.size()) << r.account;
    for (size_t i = 0; i < r.t.size(); ++i) {
      ASSERT_EQ(got->t[i], r.t[i]) << r.account << " point " << i;
      ASSERT_EQ(got->y[0][i], r.y[i]) << r.account << " point " << i;
    }
  }
}

// Each test gets a new broker with its own folder and port, so no message kept by one test reaches
// the next. The 40 accounts cover the largest simulation here, 30 stations.
class ClassBroker : public testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies can
    // use broker_ without checking it.
    if (find_mosquitto().empty()) GTEST_SKIP() << "mosquitto not installed";
    broker_ = std::make_unique<Broker>("physique-2", 40);
    ASSERT_EQ(broker_->error(), "");
    ASSERT_TRUE(broker_->start());
  }
  std::unique_ptr<Broker> broker_;
};

TEST_F(ClassBroker, AccountsAndTheAccessListKeepStationsApart) {
  Teacher teacher(broker_->teacher());
  ASSERT_TRUE(teacher.wait([&] { return teacher.link.subscribed(); }, 5s));

  // Two separate refusals: a known account with a wrong password, then an unknown account with the
  // right one.
  StationLink wrong(broker_->config("poste1", "not-the-password"), "Binôme 1");
  ASSERT_TRUE(wrong.start());
  EXPECT_TRUE(wait_status(wrong, LinkStatus::refused, 5s));
  StationLink nobody(broker_->config("intrus", broker_->room().station_password), "x");
  ASSERT_TRUE(nobody.start());
  EXPECT_TRUE(wait_status(nobody, LinkStatus::refused, 5s));

  StationLink one(broker_->config("poste1", broker_->room().station_password), "Binôme 1");
  ASSERT_TRUE(one.start());
  ASSERT_TRUE(wait_status(one, LinkStatus::linked, 5s));
  StationState s{"Binôme 1", StationStatus::measuring, {{"P", "V", 1.5}}, 1};
  one.send(encode_state("physique-2", "poste1", s), true);
  // Under another station's topics: refused by the broker.
  s.name = "faux Binôme 2";
  one.send(encode_state("physique-2", "poste2", s), true);
  ASSERT_TRUE(one.wait_sent(5000));
  EXPECT_EQ(one.refused_by_broker(), 1u);
  ASSERT_TRUE(teacher.wait([&] { return teacher.board.station("poste1") != nullptr; }, 5s));
  // An absence cannot be waited for. The pause gives a message wrongly let through time to arrive,
  // and drain() puts it on the board before poste2 is looked up.
  std::this_thread::sleep_for(300ms);
  teacher.drain();
  EXPECT_EQ(teacher.board.station("poste1")->state.name, "Binôme 1");
  EXPECT_EQ(teacher.board.station("poste2"), nullptr);
}

// With the defaults each station sends 20 × 10 = 200 points, 6000 in all. The board is not filled
// during the simulation: messages queue in the teacher's link until wait() drains it.
TEST_F(ClassBroker, ThirtyStationsEveryPointArrives) {
  Teacher teacher(broker_->teacher());
  ASSERT_TRUE(teacher.wait([&] { return teacher.link.subscribed(); }, 5s));
  SimulationOptions o;
  o.broker = broker_->config("", broker_->room().station_password);
  o.stations = 30;
  o.rate = 20;
  const char* secs = std::getenv("DRAVILO_CLASS_SECONDS");
  o.seconds = secs ? std::atof(secs) : 10;
  const SimulationResult sent = simulate_stations(o);
  EXPECT_EQ(sent.unacknowledged, 0u);
  EXPECT_EQ(sent.refused, 0u);
  ASSERT_TRUE(teacher.wait(
      [&] {
        for (const SimulatedRun& r : sent.runs) {
          // A run whose beginning has not been applied yet gives null, which counts as not
          // arrived.
          const BoardRun* got = teacher.board.run(r.account, r.run);
          if (!got || !got->complete()) return false;
        }
        return true;
      },
      20s));
  expect_received(teacher.board, sent);
  EXPECT_EQ(teacher.board.refused(), 0u);
  EXPECT_EQ(teacher.link.bad_messages(), 0u);
}

// Only the stations go through the proxy. The restart therefore hits both sides, while the cut
// hits the stations alone and leaves the teacher linked to the broker.
TEST_F(ClassBroker, ABrokerRestartAndACutNetworkLoseNothing) {
  Proxy proxy(broker_->port());
  auto teacher = std::make_unique<Teacher>(broker_->teacher());
  ASSERT_TRUE(teacher->wait([&] { return teacher->link.subscribed(); }, 5s));
  SimulationOptions o;
  o.broker = broker_->config("", broker_->room().station_password, proxy.port());
  o.stations = 5;
  o.rate = 20;
  o.seconds = 14;
  o.wait_ms = 60000;
  bool restarted = false, cut = false;
  o.tick = [&](double t) {
    // tick comes every 200 ms, so each event has a flag that makes it happen once.
    if (t >= 3 && !restarted) {
      restarted = true;
      broker_->stop(SIGTERM);
      std::this_thread::sleep_for(1s);
      ASSERT_TRUE(broker_->start());
    }
    // Once every station is linked again after the restart.
    if (t >= 7 && !cut && proxy.connections() == 5) {
      cut = true;
      proxy.cut_for(2s);
    }
  };
  const SimulationResult sent = simulate_stations(o);
  // Without this check, a run in which the restart or the cut never took place could pass as a
  // success.
  EXPECT_TRUE(restarted && cut);
  EXPECT_EQ(proxy.connections_cut(), 5u);  // every station's link was cut
  EXPECT_EQ(sent.unacknowledged, 0u);
  ASSERT_TRUE(teacher->wait(
      [&] {
        for (const SimulatedRun& r : sent.runs) {
          const BoardRun* got = teacher->board.run(r.account, r.run);
          if (!got || !got->complete()) return false;
        }
        return true;
      },
      30s));
  expect_received(teacher->board, sent);
}

TEST_F(ClassBroker, AStationThatLeavesWithoutAWordIsMarkedOffline) {
  Teacher teacher(broker_->teacher());
  ASSERT_TRUE(teacher.wait([&] { return teacher.link.subscribed(); }, 5s));
  const std::string tool = std::string(DRAVILO_BINARY_DIR) + "/stage/dravilo-classe";
  const std::string port = std::to_string(broker_->port()), pw = broker_->room().station_password;
  // The station runs in a process of its own because SIGKILL must end it without any of its code
  // running, destructors included, and must spare the test.
  const pid_t child = fork();
  if (child == 0) {
    execl(tool.c_str(), tool.c_str(), "--simulate", "127.0.0.1", port.c_str(), "physique-2",
          pw.c_str(), "1", "20", "60", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the test program's exit handlers
    // in the child.
    _exit(127);
  }
  auto status = [&] {
    const BoardStation* s = teacher.board.station("poste1");
    // Before any state has arrived this gives stopped, which is neither of the two values awaited
    // below.
    return s && s->has_state ? s->state.status : StationStatus::stopped;
  };
  // EXPECT and not ASSERT: after a failure the test still goes on to kill and reap the child.
  EXPECT_TRUE(teacher.wait([&] { return status() == StationStatus::measuring; }, 10s));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(teacher.wait([&] { return status() == StationStatus::offline; }, 10s));
}

}  // namespace
}  // namespace dravilo::classroom
