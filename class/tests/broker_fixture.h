// The real broker for the class mode's tests: Mosquitto started on a free
// port of 127.0.0.1 with the files that `dravilo-classe --init` writes, and
// the teacher's side (its link and the board it fills). Tests that use it
// skip themselves when find_mosquitto() finds none.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "class/board.h"
#include "class/link.h"
#include "class/room.h"

namespace dravilo::classroom::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

inline int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

inline std::string find_mosquitto() {
  for (const char* p : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

// Mosquitto with a room's files in a folder of its own.
class Broker {
 public:
  Broker(const std::string& cls, int stations) {
    char tmpl[] = "/tmp/dravilo-classe-XXXXXX";
    dir_ = mkdtemp(tmpl);
    room_ = make_room(cls, stations, free_port());
    if (geteuid() == 0) room_.broker_user = "root";
    error_ = write_room(room_, dir_);
  }
  ~Broker() {
    stop(SIGKILL);
    std::filesystem::remove_all(dir_);
  }
  const std::string& error() const { return error_; }
  const Room& room() const { return room_; }
  int port() const { return room_.port; }

  bool start() {
    const std::string exe = find_mosquitto(), conf = dir_ + "/mosquitto.conf",
                      log = dir_ + "/broker.log";
    pid_ = fork();
    if (pid_ == 0) {
      freopen(log.c_str(), "a", stderr);
      freopen(log.c_str(), "a", stdout);
      execl(exe.c_str(), exe.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      const int fd = connect_to(port());
      if (fd >= 0) {
        close(fd);
        return true;
      }
    }
    return false;
  }
  // SIGTERM: the broker saves what waits for the teacher, as at a shutdown.
  void stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  BrokerConfig config(const std::string& account, const std::string& password, int port = 0) const {
    BrokerConfig c;
    c.port = port ? port : room_.port;
    c.cls = room_.cls;
    c.account = account;
    c.password = password;
    return c;
  }
  BrokerConfig teacher() const { return config(room_.teacher, room_.teacher_password); }

 private:
  std::string dir_, error_;
  Room room_;
  pid_t pid_ = -1;
};

// The teacher's side: the link and the board it fills.
struct Teacher {
  TeacherLink link;
  ClassBoard board;
  explicit Teacher(const BrokerConfig& c) : link(c) { link.start(); }
  void drain() {
    for (const Message& m : link.take()) board.apply(m);
  }
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      drain();
      if (done()) return true;
    }
    drain();
    return done();
  }
};

inline bool wait_status(const StationLink& l, LinkStatus s, std::chrono::milliseconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(10ms))
    if (l.status() == s) return true;
  return l.status() == s;
}

}  // namespace dravilo::classroom::test
