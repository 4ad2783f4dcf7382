// Placeholder until the host lands: no library is ever opened.
#include "host/host.h"

namespace dravilo {
namespace {
class NoHost : public DriverHost {
 public:
  void* load(Slots& s, SlotId id, const std::string& path) override {
    s[id].driver_file = path;
    s[id].handle = nullptr;
    s[id].loaded = false;
    return nullptr;
  }
  double read_channel(const Slots&, SlotId, int32_t) override { return kNoDriverValue; }
  void set_output(const Slots&, int32_t, double) override {}
  std::string input_name(const Slots&, SlotId, int32_t) override { return ""; }
  std::string output_name(const Slots&, int32_t) override { return ""; }
  std::string title(const Slots&, SlotId) override { return ""; }
  std::string calibration(Slots&, const std::string&) override { return ""; }
};
}  // namespace
DriverHost& dynamic_host() {
  static NoHost host;
  return host;
}
std::vector<std::string> list_channels(DriverHost&, const Slots&, SlotId) { return {}; }
}  // namespace dravilo
