// The Firmata packet reader and the meaning of the board's replies, on the
// bytes that the real StandardFirmata (2.4, for the Uno) sent in the board
// emulator, and on broken streams.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/firmata/protocol.h"

namespace {

using namespace dravilo::firmata;

// Checks the packet reader, the reply parsers and the outgoing messages against byte strings
// written in hex. hex() turns such a string into bytes and read_all() runs them through a
// PacketReader, collecting the messages; the sysex data among them then goes to the parsers. The
// outgoing messages take the reverse way and are printed as hex for comparison. The reader tests
// cover whole messages as well as cut, stray and oversized ones.
std::vector<uint8_t> hex(const std::string& h) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// Pass a reader to look at its junk count afterwards; otherwise a fresh one is used. The messages
// are copied because the reader reuses its own for the next one.
std::vector<Message> read_all(const std::vector<uint8_t>& bytes, PacketReader* r = nullptr) {
  PacketReader local;
  PacketReader& reader = r ? *r : local;
  std::vector<Message> out;
  reader.feed(bytes.data(), bytes.size(), [&](const Message& m) { out.push_back(m); });
  return out;
}

// What StandardFirmata answered: its greeting (version, firmware), the
// capability and analog-mapping replies of an Uno.
const char* kGreeting =
    "f90204f07902045300740061006e0064006100720064004600690072006d006100740061002e0069006e006f00f7";
// The two 7f after f06c are pins 0 and 1, with no modes. Pin 2 follows as 00 01, 01 01, 04 0e, 7f:
// modes 0, 1 and 4 with their resolutions, then the end mark.
const char* kCapabilities =
    "f06c7f7f00010101040e7f000101010308040e7f00010101040e7f000101010308040e7f000101010308040e7f0001"
    "0101040e7f00010101040e7f000101010308040e7f000101010308040e7f000101010308040e7f00010101040e7f00"
    "010101040e7f00010101020a040e7f00010101020a040e7f00010101020a040e7f00010101020a040e7f0001010102"
    "0a040e06017f00010101020a040e06017ff7";
// One byte per pin: 7f for a pin without an analog input, then inputs 0 to 5 on pins 14 to 19.
const char* kMapping = "f06a7f7f7f7f7f7f7f7f7f7f7f7f7f7f000102030405f7";

TEST(PacketReader, TheBoardsGreetingAndReports) {
  std::vector<Message> m = read_all(hex(kGreeting));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].kind, Message::version);
  EXPECT_EQ(m[0].channel, 2);
  EXPECT_EQ(m[0].value, 4);
  Firmware fw;
  ASSERT_TRUE(parse_firmware(m[1].data, &fw));
  EXPECT_EQ(fw.name, "StandardFirmata.ino");
  EXPECT_EQ(fw.major, 2);
  EXPECT_EQ(fw.minor, 4);
  // A0 at 511, then port 0 with pins 2 and 7 high.
  m = read_all(hex("e07f03900401"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].kind, Message::analog);
  EXPECT_EQ(m[0].channel, 0);
  EXPECT_EQ(m[0].value, 511);
  EXPECT_EQ(m[1].kind, Message::digital);
  // 04 sets bit 2 and the 01 in the second byte is bit 7: 4 + 128 = 0x84.
  EXPECT_EQ(m[1].value, 0x84);
}

// In the second row E0 7F lacks its last byte and is dropped, while E1 02 03 still gives a
// message. In the third, F9 ends the sysex and then waits for its own two bytes.
TEST(PacketReader, BrokenStreamsGiveNoValue) {
  struct Row {
    const char* bytes;
    size_t messages;
    bool junk;  // counted as junk (half a message at the end waits)
    const char* why;
  } rows[] = {
      {"7f7f0102", 0, true, "data bytes outside a message"},
      {"e07fe10203", 1, true, "an analog report cut short by the next"},
      {"f0790204f9", 0, true, "a sysex cut short by a command"},
      {"c001d0018001", 0, true, "commands the board never sends"},
      {"f0f7", 0, true, "an empty sysex"},
      {"e1", 0, false, "half a message at the end"},
  };
  for (const Row& r : rows) {
    PacketReader reader;
    EXPECT_EQ(read_all(hex(r.bytes), &reader).size(), r.messages) << r.why;
    // Compares whether there was junk, not how much: the first row alone counts four, one for each
    // stray byte.
    EXPECT_EQ(reader.junk() > 0, r.junk) << r.why;
  }
  // A sysex of 100000 bytes is dropped whole and the next report is read.
  std::vector<uint8_t> big = {0xF0, 0x6C};
  // Far beyond kMaxSysex, so this also shows that the reader finds its place again at the closing
  // F7.
  big.insert(big.end(), 100000, 0x01);
  big.push_back(0xF7);
  for (uint8_t b : hex("e20501")) big.push_back(b);
  PacketReader reader;
  std::vector<Message> m = read_all(big, &reader);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].channel, 2);
  // The bytes 05 01 make 5 + 128 = 133.
  EXPECT_EQ(m[0].value, 5 | 1 << 7);
}

TEST(Replies, TheUnosPins) {
  std::vector<Message> cap = read_all(hex(kCapabilities));
  std::vector<Message> map = read_all(hex(kMapping));
  ASSERT_EQ(cap.size(), 1u);
  ASSERT_EQ(map.size(), 1u);
  std::vector<Pin> pins;
  // The capabilities come first because they create the pins that the mapping then numbers.
  ASSERT_TRUE(parse_capabilities(cap[0].data, &pins));
  ASSERT_TRUE(parse_analog_mapping(map[0].data, &pins));
  ASSERT_EQ(pins.size(), 20u);
  EXPECT_EQ(pins[0].modes, 0u) << "pins 0 and 1 are the serial line";
  for (int p : {3, 5, 6, 9, 10, 11}) EXPECT_TRUE(pins[p].has(kPwm)) << p;
  for (int p : {2, 4, 7, 8, 12, 13}) EXPECT_FALSE(pins[p].has(kPwm)) << p;
  for (int p = 2; p < 20; ++p) EXPECT_TRUE(pins[p].has(kInput) && pins[p].has(kOutput)) << p;
  for (int p = 0; p < 20; ++p) {
    // The two replies have to agree: the pins that offer the analog mode are the ones with an
    // input number, pin 14 being input 0 and pin 19 input 5.
    EXPECT_EQ(pins[p].has(kAnalog), p >= 14) << p;
    EXPECT_EQ(pins[p].analog, p >= 14 ? p - 14 : -1) << p;
  }
  std::vector<Pin> none;
  EXPECT_FALSE(parse_capabilities(hex("6c00"), &none)) << "a mode without its resolution";
  // The pair 00 01 is complete, but no 7f closes the pin.
  EXPECT_FALSE(parse_capabilities(hex("6c0001"), &none)) << "a pin without its end";
  EXPECT_FALSE(parse_capabilities(hex("6a7f"), &none)) << "not the capability reply";
}

// Values above 127 show the 7-bit split: 0xA5 goes out as 25 01, and 1000 = 7 * 128 + 104 as 68
// 07.
TEST(Messages, WhatTheDriverSends) {
  struct Row {
    std::string got;
    const char* want;
  } rows[] = {
      {query_firmware(), "f079f7"},          {query_capabilities(), "f06bf7"},
      {query_analog_mapping(), "f069f7"},    {set_pin_mode(13, kOutput), "f40d01"},
      {report_analog(5, true), "c501"},      {report_digital(1, false), "d100"},
      {digital_port(1, 0xA5), "912501"},     {analog_write(9, 255), "e97f01"},
      {sampling_interval(1000), "f07a6807f7"},
  };
  for (const Row& r : rows) {
    std::string h;
    // unsigned char matters: where plain char is signed, F0 would be widened to a negative int and
    // print as fffffff0, cut to "ff" by the buffer.
    for (unsigned char c : r.got) {
      char b[3];
      snprintf(b, sizeof b, "%02x", c);
      h += b;
    }
    EXPECT_EQ(h, r.want);
  }
}

}  // namespace
