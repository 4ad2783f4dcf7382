// The board's capture commands: the board samples on its own timer into
// its memory and sends the block afterwards. Plain C++ with no Arduino
// header, like protocol.h, so that the same code runs in the host's tests.
// protocol.h is left as it is: a program that includes only protocol.h is
// a board without captures and stays silent on these lines.
//
// Every capture command starts with 'C', a letter no older command uses,
// and every one of them is answered with one line (ending in LF):
//
//   "CI"                 abilities -> "CI 2 6 1024 104 26 1000000"
//                        (version, analog inputs, buffer bytes, shortest
//                        interval in µs for 10-bit and for 8-bit samples,
//                        fastest line speed)
//   "CA" ch,n,us,bits,trig,level,pre,ms,out
//                        arm a capture  -> "CA 0", or "CA <error>" (below)
//       ch     the inputs sampled in turn, 1 to 6 distinct digits 0..5
//       n      samples of each input, 1.. (n × inputs ≤ 512 for 10 bits,
//              ≤ 1024 for 8 bits)
//       us     µs from one conversion to the next (the next input in
//              turn), 26..32767; 10 bits need ≥ 104, 8 bits ≥ 26
//       bits   10 or 8
//       trig   "N" start at once, or 'R' (rising) / 'F' (falling) and an
//              input among ch: "R0"
//       level  0..1023, in 10-bit units even for 8-bit samples
//       pre    sample sets kept from before the trigger, 0..n-1 (0 for N)
//       ms     time-out in ms, 0..60000 (0: wait for ever); when no edge
//              has come by then, the capture starts anyway
//       out    "-" nothing, or pin 'A'..'D' (10..13) and '0' or '1': the
//              pin is set at the trigger sample
//   "CS"                 state -> "CS <s> <count>": s is I (no capture),
//                        A (armed, waiting for the trigger), C (capturing),
//                        D (done), T (done, started by the time-out) or
//                        X (aborted); count is the samples stored so far
//   "CX"                 abort -> "CX 0"
//   "CD"                 every line of the block, then "CE <lines>"
//   "CD" k               line k alone (asked again when it came damaged);
//                        a k past the end, or no block, gives "CE <lines>"
//   "CB" baud            "CB 115200" or "CB 9600" at the old speed, then
//                        the board switches; 115200 falls back to 9600
//                        unless a command line arrives within one second
//                        (so do 250000, 500000 and 1000000)
//   "CF" ch,n,us,bits,trig,level,pre,ms,out
//                        a streamed capture -> "CF 0" or "CF <error>", then
//                        the trigger is found as for "CA" and the samples
//                        leave in frames (below) while the board samples:
//                        n of each input (1..1000000), or 0 until "CX";
//                        only the pre-trigger sets need room in the buffer.
//                        After the last frame: "CF E <samples in all>" LF.
//                        While streaming, "CX" ends the stream (the frames
//                        of the samples taken, then that end line) and the
//                        board answers nothing else.
//
// Block lines: 'D', the line number in decimal, ':', two characters per
// sample (32 samples a line, fewer in the last), '*', the check sum as two
// upper-case hex digits, LF. A sample v (0..1023) is the characters
// '0' + (v >> 6) and '0' + (v & 63), from '0' to 'o'. The check sum is the
// sum of every byte from 'D' to the last sample character, modulo 256.
// Samples come in the order they were taken: the inputs in turn, the
// earliest kept pre-trigger set first; the trigger set starts at sample
// pre × inputs.
//
// Arm errors: 1 malformed, 2 interval too short (or too long), 3 too many
// samples, 4 bad trigger, 5 bad pre-trigger, 6 bad output, 7 bad time-out.
#ifndef DRAVILO_BOARD_CAPTURE_H
#define DRAVILO_BOARD_CAPTURE_H

#include <stdint.h>

#include "protocol.h"

namespace capture {

const uint16_t kBufferBytes = 1024;
const uint16_t kMinInterval10 = 104;
const uint16_t kMinInterval8 = 26;
const uint16_t kMaxInterval = 32767;
const uint8_t kSamplesPerLine = 32;
const uint8_t kLineCapacity = 48;  // longest arm line: about 40 characters

enum CommandKind : uint8_t {
  kNotCapture = 0,  // a line for protocol.h (or nothing)
  kMalformed,       // starts with 'C' but is no capture command: no answer
  kInfo,
  kArm,
  kState,
  kAbort,
  kSendAll,
  kSendLine,
  kBaud,
  kStream  // "CF": a capture streamed while it samples
};

enum ArmError : uint8_t {
  kArmOk = 0,
  kArmMalformed,
  kArmInterval,
  kArmCount,
  kArmTrigger,
  kArmPre,
  kArmOutput,
  kArmTimeout
};

enum Edge : uint8_t { kEdgeNone = 0, kEdgeRising, kEdgeFalling };

struct Settings {
  uint8_t channels[6];  // inputs sampled in turn
  uint8_t nchannels;
  uint16_t count;       // samples of each input
  uint16_t interval;    // µs from one conversion to the next
  uint8_t bits;         // 10 or 8
  Edge edge;
  uint8_t trigger;      // index into channels[] of the trigger input
  uint16_t level;       // 0..1023
  uint16_t pre;         // sets kept from before the trigger
  uint16_t timeout_ms;  // 0: none
  uint8_t out_pin;      // 0: none, else 10..13
  uint8_t out_level;

  uint16_t total() const { return static_cast<uint16_t>(count * nchannels); }
};

struct Command {
  CommandKind kind;
  ArmError error;   // kArm: why the settings were refused
  Settings arm;     // kArm with kArmOk
  uint16_t line;    // kSendLine
  uint32_t baud;    // kBaud: 9600, 115200, 250000, 500000 or 1000000
  uint32_t stream_count;  // kStream: samples of each input, 0 until "CX"
};

// Streamed captures ("CF"): the samples leave the board in frames while
// it samples, at most kMostStreamed of each input.
const uint32_t kMostStreamed = 1000000;
const uint8_t kFrameSync = 0xA5;
const uint8_t kFrameSamples = 32;
// A frame: the sync byte, the frame number (modulo 256), 32 samples (10
// bits: 4 samples in 5 bytes, their low bytes then their top bits two by
// two from the first; 8 bits: a byte each), the check byte (the sum of the
// number and the samples' bytes, modulo 256).
inline uint8_t frame_bytes(uint8_t bits) { return bits == 10 ? 43 : 35; }

// Splits text[0..len) at the first comma: the field before it and the
// rest after it.
inline bool next_field(const char*& text, uint8_t& len, const char** field, uint8_t* flen) {
  if (len == 0) return false;
  uint8_t i = 0;
  while (i < len && text[i] != ',') ++i;
  *field = text;
  *flen = i;
  if (i < len) ++i;  // the comma
  text += i;
  len = static_cast<uint8_t>(len - i);
  return true;
}

// An unsigned decimal field within [0, max].
inline bool field_number(const char* f, uint8_t flen, int32_t max, int32_t* out) {
  int32_t v;
  if (flen == 0 || f[0] == '-' || f[0] == '+' || !board::parse_decimal(f, flen, &v)) return false;
  if (v > max) return false;
  *out = v;
  return true;
}

inline bool same_text(const char* text, uint8_t len, const char* word) {
  uint8_t i = 0;
  for (; i < len && word[i]; ++i)
    if (text[i] != word[i]) return false;
  return i == len && !word[i];
}

// An unsigned decimal field within [0, max] (max up to 9 digits).
inline bool field_long(const char* f, uint8_t flen, uint32_t max, uint32_t* out) {
  if (flen == 0 || flen > 9) return false;
  uint32_t v = 0;
  for (uint8_t i = 0; i < flen; ++i) {
    if (f[i] < '0' || f[i] > '9') return false;
    v = v * 10 + static_cast<uint32_t>(f[i] - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// "CA" settings (the text after "CA"); checks every limit. With `stream`
// ("CF"), n is the streamed count (0 for until "CX") into *stream_count,
// only the pre-trigger sets need room in the buffer, and s->count is the
// sets the buffer holds.
inline ArmError parse_arm(const char* text, uint8_t len, Settings* s, bool stream = false,
                          uint32_t* stream_count = 0) {
  const char* f[9];
  uint8_t fl[9];
  for (uint8_t i = 0; i < 9; ++i)
    if (!next_field(text, len, &f[i], &fl[i])) return kArmMalformed;
  if (len != 0 || text[-1] == ',') return kArmMalformed;  // a tenth field

  if (fl[0] < 1 || fl[0] > 6) return kArmMalformed;
  s->nchannels = fl[0];
  for (uint8_t i = 0; i < fl[0]; ++i) {
    char c = f[0][i];
    if (c < '0' || c >= '0' + board::kAnalogInputs) return kArmMalformed;
    for (uint8_t j = 0; j < i; ++j)
      if (s->channels[j] == c - '0') return kArmMalformed;
    s->channels[i] = static_cast<uint8_t>(c - '0');
  }
  int32_t count = 0, interval, bits, level, pre, timeout;
  uint32_t streamed = 0;
  if (stream ? !field_long(f[1], fl[1], 999999999, &streamed)
             : !field_number(f[1], fl[1], 100000, &count))
    return kArmMalformed;
  if (!field_number(f[2], fl[2], 100000, &interval) ||
      !field_number(f[3], fl[3], 100, &bits) || !field_number(f[5], fl[5], 100000, &level) ||
      !field_number(f[6], fl[6], 100000, &pre) || !field_number(f[7], fl[7], 100000, &timeout))
    return kArmMalformed;
  if (bits != 10 && bits != 8) return kArmMalformed;
  s->bits = static_cast<uint8_t>(bits);
  if (interval < (bits == 10 ? kMinInterval10 : kMinInterval8) || interval > kMaxInterval)
    return kArmInterval;
  s->interval = static_cast<uint16_t>(interval);
  uint16_t room = bits == 10 ? kBufferBytes / 2 : kBufferBytes;
  if (stream) {
    if (streamed > kMostStreamed) return kArmCount;
    *stream_count = streamed;
    count = room / s->nchannels;  // the buffer's sets
  }
  if (count < 1 || count * s->nchannels > room) return kArmCount;
  s->count = static_cast<uint16_t>(count);

  if (fl[4] == 1 && f[4][0] == 'N') {
    s->edge = kEdgeNone;
    s->trigger = 0;
  } else if (fl[4] == 2 && (f[4][0] == 'R' || f[4][0] == 'F')) {
    s->edge = f[4][0] == 'R' ? kEdgeRising : kEdgeFalling;
    uint8_t i = 0;
    while (i < s->nchannels && s->channels[i] != f[4][1] - '0') ++i;
    if (i == s->nchannels) return kArmTrigger;
    s->trigger = i;
  } else {
    return kArmTrigger;
  }
  if (level > 1023) return kArmTrigger;
  s->level = static_cast<uint16_t>(level);
  if (pre >= count || (s->edge == kEdgeNone && pre != 0)) return kArmPre;
  if (stream && streamed && static_cast<uint32_t>(pre) >= streamed) return kArmPre;
  s->pre = static_cast<uint16_t>(pre);
  if (timeout > 60000) return kArmTimeout;
  s->timeout_ms = static_cast<uint16_t>(timeout);

  if (fl[8] == 1 && f[8][0] == '-') {
    s->out_pin = 0;
    s->out_level = 0;
  } else if (fl[8] == 2 && f[8][0] >= 'A' && f[8][0] <= 'D' && (f[8][1] == '0' || f[8][1] == '1')) {
    s->out_pin = static_cast<uint8_t>(f[8][0] - 'A' + 10);
    s->out_level = static_cast<uint8_t>(f[8][1] - '0');
  } else {
    return kArmOutput;
  }
  return kArmOk;
}

// The capture command of one complete line; kNotCapture for any line that
// does not start with 'C'.
inline Command parse_line(const char* line, uint8_t len) {
  Command c;
  c.kind = kNotCapture;
  c.error = kArmOk;
  c.line = 0;
  c.baud = 0;
  c.stream_count = 0;
  if (len < 2 || line[0] != 'C') return c;
  c.kind = kMalformed;
  const char* arg = line + 2;
  uint8_t alen = static_cast<uint8_t>(len - 2);
  int32_t v;
  switch (line[1]) {
    case 'I':
      if (alen == 0) c.kind = kInfo;
      break;
    case 'S':
      if (alen == 0) c.kind = kState;
      break;
    case 'X':
      if (alen == 0) c.kind = kAbort;
      break;
    case 'D':
      if (alen == 0) {
        c.kind = kSendAll;
      } else if (field_number(arg, alen, 65535, &v)) {
        c.kind = kSendLine;
        c.line = static_cast<uint16_t>(v);
      }
      break;
    case 'B':
      // (parse_decimal saturates at 100000: the two speeds are texts.)
      if (same_text(arg, alen, "9600")) {
        c.kind = kBaud;
        c.baud = 9600;
      } else if (same_text(arg, alen, "115200")) {
        c.kind = kBaud;
        c.baud = 115200;
      } else if (same_text(arg, alen, "250000")) {
        c.kind = kBaud;
        c.baud = 250000;
      } else if (same_text(arg, alen, "500000")) {
        c.kind = kBaud;
        c.baud = 500000;
      } else if (same_text(arg, alen, "1000000")) {
        c.kind = kBaud;
        c.baud = 1000000;
      }
      break;
    case 'F':
      c.kind = kStream;
      c.error = parse_arm(arg, alen, &c.arm, true, &c.stream_count);
      break;
    case 'A':
      c.kind = kArm;
      c.error = parse_arm(arg, alen, &c.arm);
      break;
    default:
      break;
  }
  return c;
}

// One line of either kind: a capture command, or the action protocol.h
// gives an older command.
struct Line {
  Command capture;
  board::Action action;
  bool complete;  // a line end came with this byte
};

// Gathers bytes into lines like board::LineReader, with room for the arm
// line. Lines for the older commands keep protocol.h's limit: longer than
// board::LineReader::kCapacity, they are dropped whole, as they always were.
class Reader {
 public:
  Reader() : len_(0), overflow_(false) {}

  Line feed(char c) {
    Line out;
    out.capture.kind = kNotCapture;
    out.action.kind = board::kNone;
    out.action.pin = 0;
    out.action.value = 0;
    out.complete = false;
    if (c != '\r' && c != '\n') {
      if (len_ < kLineCapacity)
        buf_[len_++] = c;
      else
        overflow_ = true;
      return out;
    }
    out.complete = true;
    if (!overflow_) {
      out.capture = parse_line(buf_, len_);
      if (out.capture.kind == kNotCapture && len_ <= board::LineReader::kCapacity)
        out.action = board::parse_line(buf_, len_);
    }
    len_ = 0;
    overflow_ = false;
    return out;
  }

 private:
  char buf_[kLineCapacity];
  uint8_t len_;
  bool overflow_;
};

// The two characters of a sample.
inline char sample_high(uint16_t v) { return static_cast<char>('0' + ((v >> 6) & 63)); }
inline char sample_low(uint16_t v) { return static_cast<char>('0' + (v & 63)); }

// The text of block line k (without its LF) into out, which holds at least
// kMaxDataLine characters; gives its length. sample(i) gives sample i of
// the block, total samples in all.
const uint8_t kMaxDataLine = 1 + 5 + 1 + 2 * kSamplesPerLine + 3;

inline uint16_t line_count(uint16_t total) {
  return static_cast<uint16_t>((total + kSamplesPerLine - 1) / kSamplesPerLine);
}

template <typename SampleFn>
uint8_t data_line(uint16_t k, uint16_t total, SampleFn sample, char* out) {
  uint8_t n = 0;
  out[n++] = 'D';
  char digits[5];
  uint8_t nd = 0;
  uint16_t v = k;
  do {
    digits[nd++] = static_cast<char>('0' + v % 10);
    v = static_cast<uint16_t>(v / 10);
  } while (v);
  while (nd) out[n++] = digits[--nd];
  out[n++] = ':';
  uint32_t first = static_cast<uint32_t>(k) * kSamplesPerLine;
  for (uint32_t i = first; i < first + kSamplesPerLine && i < total; ++i) {
    uint16_t s = sample(static_cast<uint16_t>(i));
    out[n++] = sample_high(s);
    out[n++] = sample_low(s);
  }
  uint8_t sum = 0;
  for (uint8_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(out[i]));
  const char hex[] = "0123456789ABCDEF";
  out[n++] = '*';
  out[n++] = hex[sum >> 4];
  out[n++] = hex[sum & 15];
  return n;
}

}  // namespace capture

#endif  // DRAVILO_BOARD_CAPTURE_H
