// The links of the class mode to the class's broker (Eclipse Mosquitto),
// over libmosquitto with MQTT 5, in libmosquitto's own network thread:
// nothing here waits on the network in the caller's thread.
//
// StationLink: a station's messages, in order, at QoS 1. Each stays in the
// link's outbox until the broker acknowledges it; after a reconnection the
// unacknowledged ones are sent again, oldest first, before newer ones (the
// teacher's board takes a message sent twice once). The station's last
// will marks it "hors ligne" when it leaves without a word.
//
// TeacherLink: the teacher's subscription to the whole class, in a
// persistent session (messages published while the teacher's program was
// away wait at the broker); decoded messages wait in a queue that the
// caller's thread drains.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "class/message.h"

struct mosquitto;

namespace dravilo::classroom {

struct BrokerConfig {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string cls;       // the class name (topic-safe)
  std::string account;   // the broker account (topic-safe)
  std::string password;
  std::string cafile;    // TLS with the broker's certificate when not empty
};

enum class LinkStatus {
  connecting,  // not yet linked, trying
  linked,      // "relié"
  offline,     // "hors ligne": the broker cannot be reached, trying again
  refused,     // "refusé : mot de passe": the broker refused the account
};

class StationLink {
 public:
  // At most this many messages wait for the broker; beyond, the oldest are
  // let go (and counted), so that a station cut off for a whole lesson
  // keeps its memory bounded.
  static constexpr size_t kMaxOutbox = 200000;

  StationLink(const BrokerConfig& config, const std::string& station_name);
  ~StationLink();  // a clean leave: "hors ligne" published, then disconnected
  StationLink(const StationLink&) = delete;
  StationLink& operator=(const StationLink&) = delete;

  // Starts connecting (returns at once); false when libmosquitto refused
  // the settings.
  bool start();
  LinkStatus status() const { return status_.load(); }

  // Queues a message (QoS 1; retained for the state).
  void send(const Message& m, bool retain = false);
  size_t waiting() const;               // queued and not yet acknowledged
  uint64_t refused_by_broker() const { return refused_.load(); }  // e.g. not authorized
  uint64_t dropped() const { return dropped_.load(); }
  // Waits until nothing waits for the broker (tools and tests).
  bool wait_sent(int timeout_ms) const;
  // Called in the network thread for each message the broker answered,
  // with the message as it was given to send() (its decoded fields
  // included, for the caller to know which it was) and whether the broker
  // refused it; set before start(). It must return quickly and not call
  // back into the link.
  using AckHandler = std::function<void(const Message&, bool refused)>;
  void on_acknowledged(AckHandler handler) { ack_handler_ = std::move(handler); }

 private:
  struct Entry {
    Message m;
    bool retain = false;
    int mid = -1;  // in flight with this id; -1 not sent on this connection
  };
  void pump_locked();
  static void on_connect(mosquitto*, void*, int, int, const void*);
  static void on_disconnect(mosquitto*, void*, int, const void*);
  static void on_publish(mosquitto*, void*, int, int, const void*);

  BrokerConfig config_;
  std::string name_;
  mosquitto* mosq_ = nullptr;
  std::atomic<LinkStatus> status_{LinkStatus::connecting};
  std::atomic<uint64_t> refused_{0}, dropped_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Entry> outbox_;
  bool connected_ = false;
  size_t in_flight_ = 0;
  AckHandler ack_handler_;
};

class TeacherLink {
 public:
  explicit TeacherLink(const BrokerConfig& config);
  ~TeacherLink();
  TeacherLink(const TeacherLink&) = delete;
  TeacherLink& operator=(const TeacherLink&) = delete;

  bool start();
  LinkStatus status() const { return status_.load(); }
  // The messages decoded since the last call (bad ones counted, not given).
  std::vector<Message> take();
  uint64_t bad_messages() const { return bad_.load(); }
  bool subscribed() const { return subscribed_.load(); }

 private:
  static void on_connect(mosquitto*, void*, int, int, const void*);
  static void on_disconnect(mosquitto*, void*, int, const void*);
  static void on_message(mosquitto*, void*, const void*, const void*);
  static void on_subscribe(mosquitto*, void*, int, int, const int*, const void*);

  BrokerConfig config_;
  mosquitto* mosq_ = nullptr;
  std::atomic<LinkStatus> status_{LinkStatus::connecting};
  std::atomic<uint64_t> bad_{0};
  std::atomic<bool> subscribed_{false};
  std::mutex mu_;
  std::vector<Message> inbox_;
};

}  // namespace dravilo::classroom
