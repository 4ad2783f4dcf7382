// The Firmata protocol (see protocol.h).
#include "drivers/firmata/protocol.h"

namespace dravilo::firmata {

// Turns the board's byte stream into messages, decodes its sysex replies and builds the messages
// that go the other way. step() takes one byte at a time and keeps the partial message in the
// reader, so a message may be split over several feed() calls. The one msg_ is refilled for each
// message, so a callback must copy what it wants to keep. The parsers take a sysex's data with its
// command byte first, and parse_capabilities has to run before parse_analog_mapping, which fills
// in existing pins. reset() drops a half-read message but leaves the junk and message counts.
void PacketReader::reset() {
  command_ = 0;
  have_ = 0;
  in_sysex_ = false;
  sysex_too_long_ = false;
  msg_.data.clear();
}

bool PacketReader::step(uint8_t b) {
  if (in_sysex_) {
    if (b == 0xF7) {
      in_sysex_ = false;
      if (sysex_too_long_ || msg_.data.empty()) {
        ++junk_;
        return false;
      }
      msg_.kind = Message::sysex;
      ++messages_;
      return true;
    }
    if (b & 0x80) {
      // A command inside a sysex: the sysex was cut short.
      ++junk_;
      // No return here: the byte goes on to the code below, where it can start a message of its
      // own.
      in_sysex_ = false;
    } else {
      // Past kMaxSysex bytes, command byte included, the rest is swallowed up to 0xF7 and the
      // whole sysex is then counted as one junk, so memory stays bounded.
      if (msg_.data.size() < kMaxSysex) msg_.data.push_back(b);
      else sysex_too_long_ = true;
      return false;
    }
  }
  if (b & 0x80) {
    if (command_ != 0 && have_ < need_) ++junk_;  // cut short
    command_ = 0;
    have_ = 0;
    uint8_t high = b & 0xF0;
    if (b == 0xF0) {
      in_sysex_ = true;
      sysex_too_long_ = false;
      msg_.data.clear();
    } else if (high == 0xE0 || high == 0x90 || b == 0xF9) {
      command_ = b;
      need_ = 2;
    } else {
      ++junk_;  // nothing the board sends to the computer
    }
    return false;
  }
  if (command_ == 0) {
    ++junk_;
    return false;
  }
  data_[have_++] = b;
  if (have_ < need_) return false;
  uint8_t c = command_;
  // Each message needs its own command byte: data bytes that follow a complete one count as junk.
  command_ = 0;
  have_ = 0;
  msg_.data.clear();
  if (c == 0xF9) {
    msg_.kind = Message::version;
    msg_.channel = data_[0];  // major
    msg_.value = data_[1];    // minor
  } else {
    msg_.kind = (c & 0xF0) == 0xE0 ? Message::analog : Message::digital;
    msg_.channel = c & 0x0F;
    // Low 7 bits come first: 7F 03 gives 127 + 3 * 128 = 511.
    msg_.value = data_[0] | data_[1] << 7;
  }
  ++messages_;
  return true;
}

// Each character of the name comes as two 7-bit halves, low first, so 53 00 is 'S'. Characters
// outside printable ASCII become '?', a lone last byte is ignored, and a reply without a name is
// still valid.
bool parse_firmware(const std::vector<uint8_t>& s, Firmware* out) {
  if (s.size() < 3 || s[0] != 0x79) return false;
  out->major = s[1];
  out->minor = s[2];
  out->name.clear();
  for (size_t i = 3; i + 1 < s.size(); i += 2) {
    unsigned c = s[i] | s[i + 1] << 7;
    out->name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return true;
}

// After the command byte come pairs of mode and resolution, with 0x7F closing each pin; a pin with
// no pairs still takes its place, which keeps index and pin number equal. On false, pins may
// already hold part of the list.
bool parse_capabilities(const std::vector<uint8_t>& s, std::vector<Pin>* pins) {
  if (s.empty() || s[0] != 0x6C) return false;
  pins->clear();
  Pin pin;
  bool open = false;  // a pin's modes begun, its 0x7F not yet seen
  size_t i = 1;
  while (i < s.size()) {
    if (s[i] == 0x7F) {
      pins->push_back(pin);
      pin = Pin();
      open = false;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return false;  // a mode without its resolution
    // modes has 32 bits, so a higher mode is skipped, though its resolution byte is still stepped
    // over.
    if (s[i] < 32) pin.modes |= 1u << s[i];
    open = true;
    i += 2;
  }
  // 128 pins is the most that the 7-bit pin number in set_pin_mode can address.
  return !open && pins->size() <= 128;
}

bool parse_analog_mapping(const std::vector<uint8_t>& s, std::vector<Pin>* pins) {
  if (s.empty() || s[0] != 0x6A) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    // Entries beyond the known pins are ignored; pins beyond the reply keep their analog number.
    if (i - 1 >= pins->size()) break;
    (*pins)[i - 1].analog = s[i] == 0x7F ? -1 : s[i];
  }
  return true;
}

namespace {
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x & 0xFF);
  return s;
}
}  // namespace

std::string query_firmware() { return bytes({0xF0, 0x79, 0xF7}); }
std::string query_capabilities() { return bytes({0xF0, 0x6B, 0xF7}); }
std::string query_analog_mapping() { return bytes({0xF0, 0x69, 0xF7}); }
std::string set_pin_mode(int pin, PinMode mode) { return bytes({0xF4, pin & 0x7F, mode}); }
std::string report_analog(int ch, bool on) { return bytes({0xC0 | (ch & 0x0F), on ? 1 : 0}); }
std::string report_digital(int port, bool on) { return bytes({0xD0 | (port & 0x0F), on ? 1 : 0}); }
std::string digital_port(int port, int bits) {
  return bytes({0x90 | (port & 0x0F), bits & 0x7F, (bits >> 7) & 0x7F});
}
// The pin shares the command byte, so it has to be below 16. The value is split low 7 bits first:
// 255 goes out as 7F 01.
std::string analog_write(int pin, int v) {
  return bytes({0xE0 | (pin & 0x0F), v & 0x7F, (v >> 7) & 0x7F});
}
std::string sampling_interval(int ms) {
  return bytes({0xF0, 0x7A, ms & 0x7F, (ms >> 7) & 0x7F, 0xF7});
}

}  // namespace dravilo::firmata
