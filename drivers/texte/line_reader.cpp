// The "Flux texte" driver's line reader (see line_reader.h).
#include "drivers/texte/line_reader.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace dravilo::texte {

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }

// A label as a channel name: printable ASCII and the bytes of UTF-8 kept,
// control bytes made '?', cut at kMaxLabel bytes (not inside a character).
std::string clean_label(const std::string& text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    out += c < 0x20 || c == 0x7F ? '?' : ch;
  }
  if (out.size() > kMaxLabel) {
    size_t cut = kMaxLabel;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

}  // namespace

double parse_value(const std::string& text) {
  if (text.empty()) return kMissing;
  const char* b = text.data();
  const char* e = b + text.size();
  if (*b == '+') {
    ++b;  // from_chars takes no plus sign, and one sign is all
    if (b == e || *b == '+' || *b == '-') return kMissing;
  }
  double v = 0;
  auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return kMissing;
  // from_chars reads "inf" and "nan" as well: only digits make a number.
  for (const char* p = b; p < e; ++p)
    if (*p >= '0' && *p <= '9') return v;
  return kMissing;
}

std::vector<Field> split_fields(const std::string& line) {
  std::vector<Field> fields;
  size_t i = 0, n = line.size();
  while (i < n && fields.size() < kMaxChannels) {
    while (i < n && is_separator(line[i])) ++i;
    if (i >= n) break;
    size_t start = i;
    while (i < n && !is_separator(line[i])) ++i;
    std::string token = line.substr(start, i - start);
    size_t colon = token.rfind(':');
    if (colon == std::string::npos) {
      fields.push_back({std::string(), parse_value(token)});
      // A text field keeps its text in the label for the names line.
      if (std::isnan(fields.back().value)) fields.back().label = token;
      continue;
    }
    // "label:value"; "label: value" has its value in the next token.
    std::string label = token.substr(0, colon);
    std::string value = token.substr(colon + 1);
    if (value.empty()) {
      size_t j = i;
      while (j < n && (line[j] == ' ' || line[j] == '\t')) ++j;
      size_t vs = j;
      while (j < n && !is_separator(line[j])) ++j;
      std::string next = line.substr(vs, j - vs);
      if (!next.empty() && next.find(':') == std::string::npos) {
        value = next;
        i = j;
      }
    }
    if (label.empty()) label = "?";
    fields.push_back({":" + clean_label(label), parse_value(value)});
  }
  return fields;
}

double ChannelTable::value(size_t n) const { return n < values_.size() ? values_[n] : kMissing; }

int ChannelTable::find(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

int ChannelTable::channel_for_label(const std::string& label) {
  for (size_t i = 0; i < names_.size(); ++i)
    if (labelled_[i] && names_[i] == label) return static_cast<int>(i);
  if (names_.size() >= kMaxChannels) return -1;
  names_.push_back(label);
  labelled_.push_back(true);
  return static_cast<int>(names_.size() - 1);
}

int ChannelTable::channel_for_place(size_t place) {
  if (place < by_place_.size() && by_place_[place] >= 0) return by_place_[place];
  if (names_.size() >= kMaxChannels) return -1;
  if (by_place_.size() <= place) by_place_.resize(place + 1, -1);
  std::string name = place < header_.size() ? header_[place] : "valeur " + std::to_string(place + 1);
  names_.push_back(name);
  labelled_.push_back(false);
  by_place_[place] = static_cast<int>(names_.size() - 1);
  return by_place_[place];
}

bool ChannelTable::read_line(const std::string& line) {
  // Control bytes are noise (a wrong speed, a board starting up): such a
  // line is no sample, and its fields name no channel.
  for (char ch : line) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  std::vector<Field> fields = split_fields(line);
  bool any_number = false, any_label = false;
  for (const Field& f : fields) {
    if (!std::isnan(f.value)) any_number = true;
    if (!f.label.empty() && f.label[0] == ':') any_label = true;
  }
  if (!any_number && !any_label) {
    // Only text: the names line before the first value, else a message.
    if (seen_value_ || fields.empty()) return false;
    header_.clear();
    for (const Field& f : fields) header_.push_back(clean_label(f.label));
    for (size_t p = 0; p < by_place_.size(); ++p)
      if (by_place_[p] >= 0 && p < header_.size()) names_[by_place_[p]] = header_[p];
    return false;
  }
  seen_value_ = true;
  values_.assign(names_.size(), kMissing);
  size_t place = 0;
  for (const Field& f : fields) {
    int ch;
    if (!f.label.empty() && f.label[0] == ':') {
      ch = channel_for_label(f.label.substr(1));
    } else {
      ch = channel_for_place(place++);
    }
    if (ch < 0) continue;
    if (values_.size() < names_.size()) values_.resize(names_.size(), kMissing);
    values_[ch] = f.value;
  }
  return true;
}

}  // namespace dravilo::texte
