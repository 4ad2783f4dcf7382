// A thread that owns a serial link and reads everything the device sends,
// for drivers whose device talks by itself (a sketch printing lines, a
// Firmata board's reports): the bytes go to a callback as they come, the
// bytes to send are queued by any thread and written by this one, and a
// lost port is reopened by the link (drivers/serial) while the thread goes
// on. The driver's calls never wait for the port: they read what the
// callback left.
//
// All the link's calls are made on this thread once it runs; before
// start() (loading) and after stop() the owner may use the link itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/serial/link.h"

namespace dravilo::texte {

class PortThread {
 public:
  struct Hooks {
    // Bytes received, `now_us` on the link's clock.
    std::function<void(const char* data, size_t n, int64_t now_us)> received;
    // The port was lost (cable pulled), or opened again after that.
    std::function<void()> lost;
    std::function<void()> reopened;
  };

  PortThread(serial::Link& link, Hooks hooks) : link_(link), hooks_(std::move(hooks)) {}
  ~PortThread() { stop(); }
  PortThread(const PortThread&) = delete;
  PortThread& operator=(const PortThread&) = delete;

  void start();
  void stop();
  // Queues `bytes` to be written by the thread (at once, on its next turn).
  void send(const std::string& bytes);
  // Whether a port is open, from the thread's last turn.
  bool open() const { return open_; }
  // Time of the last byte received, on the link's clock (0: none yet).
  int64_t last_byte_us() const { return last_byte_us_; }
  uint64_t bytes() const { return bytes_; }

 private:
  void run();

  serial::Link& link_;
  Hooks hooks_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> open_{false};
  std::atomic<int64_t> last_byte_us_{0};
  std::atomic<uint64_t> bytes_{0};
  std::mutex out_mutex_;
  std::string out_;
  int wake_[2] = {-1, -1};  // a pipe: send() and stop() wake the thread
};

}  // namespace dravilo::texte
