// The "Flux texte" driver's reader of what a sketch prints: bytes cut into
// lines, each line read as a serial plotter reads it, and the channels
// found in those lines. Plain C++, no port, no thread: the driver's port
// thread feeds it, the fuzz target and the tests feed it bytes directly.
//
// Lines. A line ends at LF, at CR, or at CR LF (an empty line between CR
// and LF, or any other empty line, is no line). A line longer than
// kMaxLine bytes is dropped whole, up to its end, so a sketch that prints a
// megabyte without a line end costs kMaxLine bytes of memory, not a
// megabyte; the dropped lines are counted.
//
// Fields. A line is cut into fields at spaces, tabs and commas (several in
// a row count as one). A field is either a value ("512", "-3.25", "1e3")
// or a pair "label:value". A value is a decimal number in the C locale,
// whole field, finite; anything else ("abc", "12x", "nan", "1,5" read as two
// fields is fine, "1;5" is not a number) is a missing value, never a
// number made up from part of it.
//
// Channels. A pair's label names its channel; the first line with a label
// makes it a channel, in the order labels come. A value without a label
// takes the channel of its place among the line's unlabelled values:
// "valeur 1", "valeur 2" … or, when the names line came, the name at that
// place. The names line is a line with no value at all (every field is
// text, none has a colon) that comes before the first line with a value;
// after that first value such a line is ignored (a message of the sketch,
// not a sample). A line with a field but no number, no label and no names
// role is ignored too, and so is a line holding a control byte (other
// than tab): noise of a wrong speed or of a board starting up names no
// channel. At most kMaxChannels channels; fields beyond are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dravilo::texte {

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxChannels = 32;
constexpr size_t kMaxLabel = 40;

// Cuts a byte stream into lines.
class LineCutter {
 public:
  // Feeds `n` bytes; calls on_line(const std::string&) for every line they
  // complete, in order.
  template <typename F>
  void feed(const char* data, size_t n, F&& on_line) {
    for (size_t i = 0; i < n; ++i) {
      char c = data[i];
      if (c == '\n' || c == '\r') {
        if (!dropping_ && !line_.empty()) on_line(static_cast<const std::string&>(line_));
        if (dropping_) ++dropped_;
        line_.clear();
        dropping_ = false;
        continue;
      }
      if (dropping_) continue;
      if (line_.size() >= kMaxLine) {
        dropping_ = true;
        line_.clear();
        continue;
      }
      line_ += c;
    }
  }
  // Forgets a line begun (the port was lost: its end will never come).
  void reset() {
    line_.clear();
    dropping_ = false;
  }
  uint64_t dropped() const { return dropped_; }
  size_t pending() const { return line_.size(); }

 private:
  std::string line_;
  bool dropping_ = false;
  uint64_t dropped_ = 0;
};

// One field of a line.
struct Field {
  std::string label;  // "" for a value without a label
  double value;       // NaN: missing (not a number)
};

// A line cut into fields (at most kMaxChannels).
std::vector<Field> split_fields(const std::string& line);

// The number a value field holds, or NaN when it is not wholly a finite
// decimal number.
double parse_value(const std::string& text);

// The channels found so far and the latest line's values.
class ChannelTable {
 public:
  // Reads one line. True when it was a sample (it had at least one value,
  // a number or a missing one, for a channel): then values() holds it.
  bool read_line(const std::string& line);

  size_t size() const { return names_.size(); }
  // Channel n's name: its label, its name from the names line, or
  // "valeur <n+1>"; "" beyond the channels found.
  std::string name(size_t n) const { return n < names_.size() ? names_[n] : std::string(); }
  // Channel n's value in the last sample (NaN when that sample had none).
  double value(size_t n) const;
  const std::vector<double>& values() const { return values_; }
  // The channel of that name, or -1.
  int find(const std::string& name) const;
  // Starts again: a new names line may come (a board that restarted).
  void restart() { seen_value_ = false; }

 private:
  int channel_for_label(const std::string& label);
  int channel_for_place(size_t place);

  std::vector<std::string> names_;
  std::vector<bool> labelled_;  // channel found by its label
  std::vector<std::string> header_;
  std::vector<int> by_place_;   // place among unlabelled values -> channel
  std::vector<double> values_;
  bool seen_value_ = false;
};

}  // namespace dravilo::texte
