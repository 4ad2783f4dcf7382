#include "class/link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>

namespace dravilo::classroom {

namespace {

// How many messages are on the wire at once, unacknowledged.
constexpr size_t kWindow = 64;

struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
};
void init_library() { static LibraryInit once; }

bool refused_account(int rc) {
  return rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED ||
         rc == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || rc == CONNACK_REFUSED_NOT_AUTHORIZED;
}

// A client of the class with its account and TLS, retrying every
// 1 to 4 s. Nullptr when libmosquitto refuses the settings.
mosquitto* make_client(const BrokerConfig& c, const std::string& id, bool clean, int protocol,
                       void* owner) {
  init_library();
  mosquitto* m = mosquitto_new(id.c_str(), clean, owner);
  if (!m) return nullptr;
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, protocol);
  if (mosquitto_username_pw_set(m, c.account.c_str(), c.password.c_str()) != MOSQ_ERR_SUCCESS ||
      (!c.cafile.empty() &&
       mosquitto_tls_set(m, c.cafile.c_str(), nullptr, nullptr, nullptr, nullptr) !=
           MOSQ_ERR_SUCCESS)) {
    mosquitto_destroy(m);
    return nullptr;
  }
  mosquitto_reconnect_delay_set(m, 1, 4, true);
  return m;
}

}  // namespace

StationLink::StationLink(const BrokerConfig& config, const std::string& station_name)
    : config_(config), name_(station_name) {}

StationLink::~StationLink() {
  if (!mosq_) return;
  // Leaving with the will: the broker itself publishes "hors ligne".
  mosquitto_disconnect_v5(mosq_, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

bool StationLink::start() {
  if (!topic_safe(config_.cls) || !topic_safe(config_.account)) return false;
  // MQTT 5, so that the broker says why it refuses a message.
  mosq_ = make_client(config_, "dravilo-" + config_.cls + "-" + config_.account, true,
                      MQTT_PROTOCOL_V5, this);
  if (!mosq_) return false;
  const Message will = offline_will(config_.cls, config_.account, name_);
  mosquitto_will_set_v5(mosq_, will.topic.c_str(), int(will.payload.size()), will.payload.data(),
                        1, true, nullptr);
  mosquitto_connect_v5_callback_set(mosq_, [](mosquitto* m, void* o, int rc, int f,
                                              const mosquitto_property* p) {
    on_connect(m, o, rc, f, p);
  });
  mosquitto_disconnect_v5_callback_set(mosq_, [](mosquitto* m, void* o, int rc,
                                                 const mosquitto_property* p) {
    on_disconnect(m, o, rc, p);
  });
  mosquitto_publish_v5_callback_set(mosq_, [](mosquitto* m, void* o, int mid, int rc,
                                              const mosquitto_property* p) {
    on_publish(m, o, mid, rc, p);
  });
  if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
  mosquitto_connect_async(mosq_, config_.host.c_str(), config_.port, 10);
  return true;
}

void StationLink::send(const Message& m, bool retain) {
  std::lock_guard<std::mutex> lock(mu_);
  if (outbox_.size() >= kMaxOutbox) {
    // The oldest unsent one makes room (one in flight may still be acked).
    for (auto it = outbox_.begin(); it != outbox_.end(); ++it)
      if (it->mid < 0) {
        outbox_.erase(it);
        ++dropped_;
        break;
      }
  }
  outbox_.push_back(Entry{m, retain, -1});
  pump_locked();
}

size_t StationLink::waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return outbox_.size();
}

bool StationLink::wait_sent(int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [this] { return outbox_.empty(); });
}

// Sends, oldest first, what is not on the wire, up to the window.
void StationLink::pump_locked() {
  if (!connected_ || !mosq_) return;
  for (Entry& e : outbox_) {
    if (in_flight_ >= kWindow) break;
    if (e.mid >= 0) continue;
    int mid = -1;
    const int rc = mosquitto_publish(mosq_, &mid, e.m.topic.c_str(), int(e.m.payload.size()),
                                     e.m.payload.data(), 1, e.retain);
    if (rc != MOSQ_ERR_SUCCESS) break;  // the connection went: sent again on the next one
    e.mid = mid;
    ++in_flight_;
  }
}

void StationLink::on_connect(mosquitto*, void* self, int rc, int, const void*) {
  auto* s = static_cast<StationLink*>(self);
  if (rc != 0) {
    if (refused_account(rc)) {
      s->status_ = LinkStatus::refused;
      mosquitto_disconnect(s->mosq_);  // no use trying again with the same password
    } else {
      s->status_ = LinkStatus::offline;
    }
    return;
  }
  std::lock_guard<std::mutex> lock(s->mu_);
  s->connected_ = true;
  s->status_ = LinkStatus::linked;
  // Whatever was on the wire when the link went is sent again, in order.
  for (Entry& e : s->outbox_) e.mid = -1;
  s->in_flight_ = 0;
  s->pump_locked();
}

void StationLink::on_disconnect(mosquitto*, void* self, int, const void*) {
  auto* s = static_cast<StationLink*>(self);
  std::lock_guard<std::mutex> lock(s->mu_);
  s->connected_ = false;
  if (s->status_ != LinkStatus::refused) s->status_ = LinkStatus::offline;
}

void StationLink::on_publish(mosquitto*, void* self, int mid, int rc, const void*) {
  auto* s = static_cast<StationLink*>(self);
  std::lock_guard<std::mutex> lock(s->mu_);
  for (auto it = s->outbox_.begin(); it != s->outbox_.end(); ++it) {
    if (it->mid != mid) continue;
    // A refusal (not authorized, too large) is final: sending it again
    // would be refused again.
    if (rc >= 0x80) ++s->refused_;
    if (s->ack_handler_) s->ack_handler_(it->m, rc >= 0x80);
    s->outbox_.erase(it);
    if (s->in_flight_ > 0) --s->in_flight_;
    break;
  }
  s->pump_locked();
  if (s->outbox_.empty()) s->cv_.notify_all();
}

TeacherLink::TeacherLink(const BrokerConfig& config) : config_(config) {}

TeacherLink::~TeacherLink() {
  if (!mosq_) return;
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

bool TeacherLink::start() {
  if (!topic_safe(config_.cls) || !topic_safe(config_.account)) return false;
  // A persistent session (MQTT 3.1.1, no clean session): what the stations
  // publish while the teacher is away waits at the broker. Its client id is
  // not a station's, so that the teacher's program, joined to the class as
  // a station too, does not take its own link's place.
  mosq_ = make_client(config_, "dravilo-" + config_.cls + "-" + config_.account + "-tableau", false,
                      MQTT_PROTOCOL_V311, this);
  if (!mosq_) return false;
  mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* o, int rc) {
    on_connect(m, o, rc, 0, nullptr);
  });
  mosquitto_disconnect_callback_set(mosq_, [](mosquitto* m, void* o, int rc) {
    on_disconnect(m, o, rc, nullptr);
  });
  mosquitto_message_callback_set(mosq_, [](mosquitto* m, void* o, const mosquitto_message* msg) {
    on_message(m, o, msg, nullptr);
  });
  mosquitto_subscribe_callback_set(mosq_, [](mosquitto* m, void* o, int mid, int n,
                                             const int* granted) {
    on_subscribe(m, o, mid, n, granted, nullptr);
  });
  if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
  mosquitto_connect_async(mosq_, config_.host.c_str(), config_.port, 10);
  return true;
}

std::vector<Message> TeacherLink::take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Message> out;
  out.swap(inbox_);
  return out;
}

void TeacherLink::on_connect(mosquitto* m, void* self, int rc, int, const void*) {
  auto* t = static_cast<TeacherLink*>(self);
  if (rc != 0) {
    t->status_ = refused_account(rc) ? LinkStatus::refused : LinkStatus::offline;
    if (refused_account(rc)) mosquitto_disconnect(m);
    return;
  }
  t->status_ = LinkStatus::linked;
  const std::string pattern = topic_root(t->config_.cls) + "/#";
  mosquitto_subscribe(m, nullptr, pattern.c_str(), 1);
}

void TeacherLink::on_disconnect(mosquitto*, void* self, int, const void*) {
  auto* t = static_cast<TeacherLink*>(self);
  if (t->status_ != LinkStatus::refused) t->status_ = LinkStatus::offline;
}

void TeacherLink::on_subscribe(mosquitto*, void* self, int, int n, const int* granted,
                               const void*) {
  auto* t = static_cast<TeacherLink*>(self);
  t->subscribed_ = n > 0 && granted[0] < 0x80;
}

void TeacherLink::on_message(mosquitto*, void* self, const void* msg, const void*) {
  auto* t = static_cast<TeacherLink*>(self);
  const auto* m = static_cast<const mosquitto_message*>(msg);
  if (!m->topic || m->payloadlen < 0) {
    ++t->bad_;
    return;
  }
  const std::string payload(static_cast<const char*>(m->payload), size_t(m->payloadlen));
  Message d = decode(t->config_.cls, m->topic, payload);
  if (d.kind == Message::bad) {
    ++t->bad_;
    return;
  }
  std::lock_guard<std::mutex> lock(t->mu_);
  if (t->inbox_.size() < 1000000) t->inbox_.push_back(std::move(d));
  else ++t->bad_;
}

}  // namespace dravilo::classroom
