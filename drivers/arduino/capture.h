// Block captures on the board's own timer, for the optional capture
// functions of the driver interface (acqlim, acqdebut, acqetat, acqlire,
// acqarret) and its optional output at the trigger (acqsortie).
//
// The board's capture commands are described byte by byte in
// docs/firmware.md; in short:
//   CI                        -> "CI 1 6 1024 104 26 115200" (an older
//                                firmware does not answer: no capture)
//   CA ch,n,us,bits,trig,level,pre,ms,out   arm -> "CA 0" or "CA <error>"
//   CS                        -> "CS <I|A|C|D|T|X> <samples so far>"
//   CX                        abort -> "CX 0"
//   CD / CD k                 block lines "D<k>:" + 2 chars a sample + "*HH"
//                             (sum of the bytes before '*', mod 256), then
//                             "CE <lines>"
//   CB115200 / CB9600         "CB <baud>" at the old speed, then the board
//                             switches (115200 falls back to 9600 unless a
//                             command comes within one second)
//
// Every call returns at once: the exchanges of a capture (arming, the
// state polls, the block's transfer) run in a thread of the capture's own.
// The link is shared with the channel operations, so every use of it, from
// either side, holds the link mutex; a reading asked for during a block's
// transfer waits for the transfer's end (at most about 0.2 s at 115200
// baud, 1.4 s at 9600).
//
// How the interface's arguments become the board's:
//  - the channels are the analog inputs 0..5, sampled in turn, one
//    conversion `us` after the other: the interface's interval is the
//    time from one sample of a channel to its next, nchannels × us, and
//    channel c of the list is sampled c × us after the first (its times
//    carry that skew);
//  - 10-bit samples when us ≥ the board's 10-bit shortest (104 µs) and
//    the samples fit (512 in all); otherwise 8-bit samples (26 µs, 1024 in
//    all), whose values step by 4 units of 10 bits;
//  - the level, in volts like ead, becomes 10-bit units: the smallest unit
//    at or above it for a rising edge, the largest at or below it for a
//    falling edge, so that the edge is exactly the interface's in volts;
//  - the time-out in whole milliseconds, 1 ms to 60 s (longer ones are
//    taken as 60 s; 0 or less waits for ever).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/arduino/channels.h"
#include "drivers/serial/link.h"

namespace dravilo::arduino {

// What the board can do, from its "CI" line.
struct Abilities {
  int version = 0;
  int inputs = 0;
  int buffer_bytes = 0;
  int shortest_us10 = 0;  // shortest µs between conversions, 10-bit samples
  int shortest_us8 = 0;   // the same for 8-bit samples
  int fastest_baud = 0;
};
// The largest sample buffer a board may claim, in bytes.
constexpr int kLargestBuffer = 65536;
// Reads "CI 1 6 1024 104 26 115200"; false for anything else, a buffer
// larger than kLargestBuffer and shortest times longer than kLongestUs
// included.
bool parse_abilities(const std::string& line, Abilities* out);

// The limits of acqlim for `nchannels` channels: shortest interval between
// two samples of one channel (seconds) and most samples per channel, or
// false when the board cannot take that many channels together.
bool capture_limits(const Abilities& a, int32_t nchannels, double* shortest, int32_t* most);

// The longest µs between two conversions the board takes.
constexpr int kLongestUs = 32767;
// The longest time-out the board takes, in ms.
constexpr int kLongestTimeoutMs = 60000;

// A capture as the board takes it.
struct Plan {
  std::vector<int> inputs;  // analog inputs in the order sampled
  int count = 0;            // samples of each input
  int us = 0;               // µs from one conversion to the next
  int bits = 10;
  bool stream = false;      // streamed while sampling ("CF"), not a block
  int edge = 0;             // DV_FRONT_*
  int trigger_input = 0;    // with an edge: the input watched
  int level = 0;            // 0..1023
  int pre = 0;              // sample sets before the trigger
  int timeout_ms = 0;
  int out_output = -1;      // binary output 0..3 set at the trigger, -1 none
  int out_level = 0;

  int total() const { return count * static_cast<int>(inputs.size()); }
  // "CA0,512,104,10,N,0,0,0,-" (without CR); "CF..." for a stream.
  std::string arm_line() const;
};

// Checks the interface's arguments against the board's abilities and works
// out the plan; DV_ACQ_OK or the interface's error. `mask` keeps the
// build's low bits of the channel numbers.
int32_t make_plan(const Abilities& a, uint32_t mask, int32_t nchannels, const int32_t* channels,
                  int32_t count, double interval, int32_t trig_channel, int32_t edge,
                  double level, int32_t pretrigger, double timeout, Plan* plan);

// Streamed captures (firmware version 2 on): counts beyond the block go
// out in frames while the board samples, at most this many per channel.
constexpr int kMostStreamed = 1000000;
// The line speeds of a stream, slowest first.
constexpr int kStreamBauds[4] = {115200, 250000, 500000, 1000000};
// Bytes of a frame of 32 samples: sync, number, samples, check.
inline int frame_bytes(int bits) { return bits == 10 ? 43 : 35; }
// The samples a second a speed carries for a sample width.
inline double wire_samples_per_s(int baud, int bits) { return baud / 10.0 * 32 / frame_bytes(bits); }

// Reads the frames of a stream from the bytes received: samples in order,
// -1 for each one a lost or damaged frame held (the frame numbers tell
// how many), until the board's end line "CF E <samples>".
class FrameReader {
 public:
  explicit FrameReader(int bits) : bits_(bits), bytes_(frame_bytes(bits)) {}
  // Takes received bytes; new samples go to *out.
  void feed(const unsigned char* data, int n, std::vector<int>* out);
  bool ended() const { return ended_; }
  // The end line's count of samples (-1 before it).
  long end_count() const { return end_count_; }
  int frames() const { return frames_; }
  int lost_frames() const { return lost_frames_; }

 private:
  // One frame at pending_[i], checked; its number, or -1.
  int frame_at(size_t i) const;
  int bits_, bytes_;
  std::vector<unsigned char> pending_;
  bool started_ = false;  // a frame came
  int next_ = 0;          // the next frame's number (mod 256)
  int frames_ = 0;        // frames counted, lost ones included
  int lost_frames_ = 0;
  bool ended_ = false;
  long end_count_ = -1;
};

// "12 mesures perdues sur 96 000" (thousands set apart by spaces).
std::string lost_text(long lost, long total);

// Block line k: its samples, or false when it is not line k, is malformed
// or its check sum is wrong.
bool decode_block_line(const std::string& text, int k, std::vector<int>* samples);
// The number of a block line ("D12:..." gives 12), -1 when it is none.
int block_line_number(const std::string& text);
// Block lines of a block of `total` samples (32 samples a line).
inline int block_lines(int total) { return (total + 31) / 32; }

// Volts of a sample, in ead's units (10-bit integer × 5.0 / 1024.0; an
// 8-bit sample is the top 8 bits of one).
inline double sample_volts(int v, int bits) {
  return static_cast<double>(bits == 10 ? v : v * 4) * 5.0 / 1024.0;
}

class Capture {
 public:
  // Line speeds and waits of the block transfer.
  static constexpr int kFastBaud = 115200;
  static constexpr int kSlowBaud = 9600;
  // After the board's "CB" answer has come in: the board changes speed as
  // soon as that answer's last bit has left it, so a few ms are plenty.
  static constexpr int kSpeedSettleMs = 5;
  static constexpr int kFallbackMs = 1100;       // the board is back at 9600 by then
  static constexpr int kPollMs = 20;             // between two "CS"
  static constexpr int kLongestPollMs = 50;      // while sampling, at most
                                                 // this long between polls
  static constexpr int kStopLookMs = 5;          // a stop is seen this fast
  static constexpr int kAnswerMs = 300;          // a short answer line
  static constexpr int kBlockLineMs = 500;       // one block line, even at 9600
  static constexpr int kRetries = 3;             // asks again for a damaged line
  static constexpr int kSilentPolls = 10;        // unanswered polls before giving up
  static constexpr int kAbilitiesMs = 250;       // "CI", then "EA0" as long
  static constexpr int kStrayLines = 4;          // lines beyond the block's
                                                 // read before giving up
  // Whether the transfer may switch to 115200 (tests and benchmarks turn
  // it off to measure 9600).
  std::atomic<bool> use_fast_line{true};

  Capture(serial::Link& link, std::mutex& link_mutex, Width width)
      : link_(link), link_mutex_(link_mutex), mask_(width.channel_mask) {}
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The five functions of the interface, with its arguments and results.
  int32_t limits(int32_t nchannels, double* shortest, int32_t* most);
  // The bits of the samples of a capture of inputs 0 .. nchannels-1 with
  // these values (the plan's), 0 when the board would refuse it.
  int32_t bits(int32_t nchannels, int32_t count, double interval);
  int32_t start(int32_t nchannels, const int32_t* channels, int32_t count, double interval,
                int32_t trig_channel, int32_t edge, double level, int32_t pretrigger,
                double timeout);
  int32_t state(int32_t* progress);
  int32_t read(int32_t channel, double* times, double* values, int32_t max);
  // The optional acqflux: the samples of `channel` received so far, from
  // sample `first` on (a stream's, as its frames come; a block's once it
  // is in).
  int32_t flow(int32_t channel, int32_t first, double* times, double* values, int32_t max);
  int32_t stop();
  // The binary output (0..3) set to `level` (0 or 1) at the trigger sample
  // of the next capture started; -1 sets none. DV_ACQ_OK, or
  // DV_ACQ_ERR_CANAL for another output or level (nothing changes).
  int32_t output_at_trigger(int32_t output, int32_t level);

  // The block lines asked again during the last transfer, and the speed it
  // used (9600 or 115200).
  int repaired_lines() const { return repaired_.load(); }
  int transfer_baud() const { return transfer_baud_.load(); }
  // The last stream's points of each channel lost on the way (missing),
  // and the text telling it ("" when none was lost or there was no
  // stream).
  long lost_points() const { return lost_.load(); }
  std::string report();
  // While a stream runs the link is its own: the latest sample of analog
  // input `input` received (for ead), false when none.
  bool latest(int input, int* value);

 private:
  enum class Known { unknown, yes, no };
  // The board's abilities, asked once (and again after a lost link);
  // DV_ACQ_OK, DV_ACQ_ERR_CANAL (an older firmware: no capture) or
  // DV_ACQ_ERR_APPAREIL (no port, nothing answers).
  int32_t abilities();
  void join_finished();
  void run(Plan plan);
  // The state poll: true with the board's state letter and count.
  bool poll(char* letter, int* count);
  // Fetches the first `lines` lines of the block (the link mutex held);
  // false when a line stayed damaged or the board fell silent.
  bool fetch_lines(int lines, std::vector<std::vector<int>>* got);
  // A stop during the transfer, or the driver's end: the transfer ends at
  // the next line.
  bool halted();
  // After such a stop: the good lines from the first on are kept in *got;
  // true when there is at least one.
  bool partial(int lines, const std::vector<bool>& good, std::vector<std::vector<int>>* got);
  // Sleeps `ms`, in short steps, ending early once a stop or the driver's
  // end is asked for.
  void nap_ms(int ms);
  bool to_fast_line(int baud = kFastBaud);
  void to_slow_line(int from = kFastBaud);
  // A streamed capture, from the speed's agreement to its end.
  void run_stream(Plan plan);
  void sleep_ms(int ms) { link_.clock().sleep_us(static_cast<int64_t>(ms) * 1000); }
  void fail();
  // The position of `channel` in the plan's inputs, -1 when not sampled
  // (mu_ held).
  int input_position(int32_t channel) const;
  // Copies sets first .. sets - 1 of input position pos from samples_
  // (mu_ held), at most max of them into the arrays.
  void copy_sets(int pos, int first, int sets, double* times, double* values, int32_t max) const;

  serial::Link& link_;
  std::mutex& link_mutex_;
  uint32_t mask_;
  Known known_ = Known::unknown;
  Abilities abilities_;
  int out_output_ = -1;
  int out_level_ = 0;

  std::mutex mu_;  // what follows, shared with the capture's thread
  int32_t state_ = 0;
  int32_t progress_ = 0;
  int keep_ = 0;  // samples per channel kept after a stop while sampling
  bool quit_ = false;
  bool stop_asked_ = false;     // a stop while sampling: the board's count
                                // at that moment is what is kept
  bool stop_transfer_ = false;  // a stop during the block's transfer
  Plan plan_;
  std::vector<int> samples_;  // the finished block, keep_ × inputs samples;
                              // while streaming, the samples received
  int live_sets_ = 0;         // while streaming, the whole sets in samples_
  std::thread thread_;
  bool running_ = false;  // the thread has not ended

  std::atomic<int> repaired_{0};
  std::atomic<int> transfer_baud_{0};
  std::atomic<long> lost_{0};
  std::atomic<bool> streaming_{false};
  int latest_[6] = {-1, -1, -1, -1, -1, -1};  // under mu_
  long stream_points_ = 0;                     // under mu_
};

}  // namespace dravilo::arduino
