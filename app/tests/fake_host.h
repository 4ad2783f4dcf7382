// A driver host whose drivers exist only in memory: each slot's "library"
// answers reads from a function of the channel, names from a list, and
// records what the program sets. Used where a test needs to choose exactly
// what a driver returns, tick by tick.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace dravilo {
namespace test {

class FakeHost : public DriverHost {
 public:
  struct Driver {
    std::string title = "fake";
    std::vector<std::string> inputs{"V0", "V1"};
    std::vector<std::string> outputs{"S0"};
    std::function<double(int32_t)> read = [](int32_t) { return 0.0; };
    bool calibration = false;
  };

  // Paths that load, and the driver each gives.
  std::vector<std::pair<std::string, Driver>> drivers;
  std::vector<std::pair<int32_t, double>> outputs_set;
  std::vector<std::string> calibrations;
  int reads = 0;

  Driver& add(const std::string& path) {
    drivers.push_back({path, Driver()});
    return drivers.back().second;
  }

  void* load(Slots& s, SlotId id, const std::string& path) override {
    s[id].driver_file = path;
    s[id].handle = nullptr;
    for (auto& d : drivers)
      if (d.first == path) s[id].handle = &d.second;
    s[id].loaded = s[id].handle != nullptr;
    s[id].encoding = ENCODING_UTF16;
    if (id == SLOT_P) s.calibration_available = s[id].loaded && driver(s, id)->calibration;
    return s[id].handle;
  }
  double read_channel(const Slots& s, SlotId id, int32_t ch) override {
    if (!s[id].loaded) return kNoDriverValue;
    ++reads;
    return driver(s, id)->read(ch);
  }
  void set_output(const Slots& s, int32_t ch, double v) override {
    if (s[SLOT_SA].loaded) outputs_set.push_back({ch, v});
  }
  std::string input_name(const Slots& s, SlotId id, int32_t ch) override {
    return s[id].loaded ? name(driver(s, id)->inputs, ch) : "";
  }
  std::string output_name(const Slots& s, int32_t ch) override {
    return s[SLOT_SA].loaded ? name(driver(s, SLOT_SA)->outputs, ch) : "";
  }
  std::string title(const Slots& s, SlotId id) override {
    return s[id].loaded ? driver(s, id)->title : "";
  }
  std::string calibration(Slots& s, const std::string& arg) override {
    if (!s[SLOT_P].loaded) return "";
    calibrations.push_back(arg);
    return "done";
  }

 private:
  static Driver* driver(const Slots& s, SlotId id) { return static_cast<Driver*>(s[id].handle); }
  static std::string name(const std::vector<std::string>& names, int32_t ch) {
    const uint16_t c = uint16_t(ch);  // the host passes the low 16 bits
    return c < names.size() ? names[c] : "";
  }
};

}  // namespace test
}  // namespace dravilo
