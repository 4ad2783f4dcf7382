// The driver host on the dynamic loader: opens driver libraries for the
// four slots, binds their names once into a table the slot records carry,
// and makes every call the program makes into a driver.
//
// Libraries are opened with RTLD_LAZY | RTLD_GLOBAL and never closed before
// the program ends; opening a file that is already open gives the same
// handle (the loader counts references), so two slots naming one file share
// one library, its set-up and its state.
#include "host/host.h"

#include <dlfcn.h>

#include <cstdio>

#include <memory>
#include <unordered_map>
#include <vector>

#include "base/platform.h"
#include "base/textconv.h"
#include "dravilo_driver.h"

namespace dravilo {
namespace {

constexpr const char* kLinkStateName = "cetat";
// The block capture names; the c (cdecl) forms, as for cetat.
constexpr const char* kCaptureNames[5] = {"cacqlim", "cacqdebut", "cacqetat", "cacqlire",
                                          "cacqarret"};
// The output at the trigger, bound beside them.
constexpr const char* kTriggerOutputName = "cacqsortie";
constexpr const char* kCaptureReportName = "cacqbilan";
constexpr const char* kCaptureFlowName = "cacqflux";

// The names the host binds, one set for the whole program, chosen by the
// platform selector. Only the c names (cdecl) are called on this platform;
// the std names (stdcall) belong to the Windows form of the program.
struct BoundNames {
  const char* ead;
  const char* nead;
  const char* titre;
  const char* detail;
  const char* sad;
  const char* nsad;
  const char* calibration;
  const char* nsb;
  const char* sb;
};
constexpr BoundNames kLinuxNames = {"cead", "cnead", "ctitre", "cdetail",
                                    "csad", "cnsad", "ccalibration", "cnsb", "csb"};
constexpr BoundNames kWindowsNames = {"stdead", "stdnead", "stdtitre", "stddetail",
                                      "stdsad", "stdnsad", "stdcalibration", "stdnsb", "stdsb"};
static_assert(kPlatformSelector == 2,
              "this host calls drivers through cdecl types; the Windows form needs stdcall ones");
constexpr const BoundNames& kBound = kPlatformSelector == 1 ? kWindowsNames : kLinuxNames;

using Bindings = DriverFunctions;

template <typename Fn>
Fn find(void* handle, const char* name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

Bindings bind(void* handle) {
  Bindings b;
  b.ead = find<dv_cead_fn>(handle, kBound.ead);
  b.nead = find<dv_cnead_fn>(handle, kBound.nead);
  b.titre = find<dv_ctitre_fn>(handle, kBound.titre);
  b.detail = find<dv_cdetail_fn>(handle, kBound.detail);
  b.sad = find<dv_csad_fn>(handle, kBound.sad);
  b.nsad = find<dv_cnsad_fn>(handle, kBound.nsad);
  b.calibration = find<dv_ccalibration_fn>(handle, kBound.calibration);
  b.etat = find<dv_cetat_fn>(handle, kLinkStateName);
  b.acqlim = find<dv_cacqlim_fn>(handle, kCaptureNames[0]);
  b.acqdebut = find<dv_cacqdebut_fn>(handle, kCaptureNames[1]);
  b.acqetat = find<dv_cacqetat_fn>(handle, kCaptureNames[2]);
  b.acqlire = find<dv_cacqlire_fn>(handle, kCaptureNames[3]);
  b.acqarret = find<dv_cacqarret_fn>(handle, kCaptureNames[4]);
  b.acqsortie = find<dv_cacqsortie_fn>(handle, kTriggerOutputName);
  b.acqbilan = find<dv_cacqbilan_fn>(handle, kCaptureReportName);
  b.acqflux = find<dv_cacqflux_fn>(handle, kCaptureFlowName);
  b.nsb = find<dv_cnsb_fn>(handle, kBound.nsb);
  b.sb = find<dv_csb_fn>(handle, kBound.sb);
  b.acqbits = find<dv_cacqbits_fn>(handle, "cacqbits");
  return b;
}

// A driver sees only the low 16 bits of a channel number, zero-extended,
// so -1 is channel 65535 and 65536 is channel 0.
int32_t driver_channel(int32_t channel) { return int32_t(uint16_t(uint32_t(channel))); }

bool valid_slot(SlotId id) {
  const int n = static_cast<int>(id);  // a record may carry any value
  return n >= 0 && n < kSlotCount;
}

// Opens the file named by `path` as a library, or gives null. An empty
// name opens nothing. A name without a "/" is taken as a file of the
// current folder, as the file system would take it, and not searched for
// along the loader's library path. A name holding a zero byte cannot name
// a file (the loader would open a shorter name) and opens nothing.
// `error` gets the loader's reason when a named file does not open.
void* open_library(const std::string& path, std::string& error) {
  error.clear();
  if (path.empty()) return nullptr;
  if (path.find('\0') != std::string::npos) {
    error = "nom de fichier invalide";
    return nullptr;
  }
  const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();  // forget an older reason
  void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!handle) {
    const char* why = dlerror();
    error = why ? why : "";
  }
  return handle;
}

// Calls into a driver with the calling thread's floating-point state kept.
template <typename Call>
auto guarded(Call&& call) {
  FloatingPointGuard fp;
  return call();
}

class DynamicHost : public DriverHost {
 public:
  void* load(Slots& slots, SlotId id, const std::string& path) override {
    if (!valid_slot(id)) return nullptr;
    Slot& s = slots[id];
    s.driver_file = path;
    s.encoding = encoding_for_path(id, path);
    // Opening a library runs its set-up, which may change the thread's
    // floating-point state.
    void* handle = guarded([&] { return open_library(path, last_error_); });
    // The reason goes to standard error, the one place a failed load is
    // told about when nobody shows it.
    if (!handle && !last_error_.empty())
      std::fprintf(stderr, "dravilo: %s\n", last_error_.c_str());
    // The names are looked up when the library is first opened; a library
    // that is open already has the same names, and its slots share the
    // table made then.
    std::shared_ptr<const LoadedDriver> driver;
    if (handle) {
      std::shared_ptr<const LoadedDriver>& kept = opened_[handle];
      if (!kept) {
        auto made = std::make_shared<LoadedDriver>();
        made->handle = handle;
        made->path = path;
        made->functions = bind(handle);
        kept = std::move(made);
      }
      driver = kept;
    }
    s.handle = handle;
    s.loaded = handle != nullptr;
    s.driver = std::move(driver);
    if (id == SLOT_P) slots.calibration_available = s.driver && s.driver->functions.calibration;
    return handle;
  }

  double read_channel(const Slots& slots, SlotId id, int32_t channel) override {
    const Bindings* b = bindings(slots, id);
    if (!b || !b->ead) return kNoDriverValue;
    return guarded([&] { return b->ead(driver_channel(channel)); });
  }

  void set_output(const Slots& slots, int32_t channel, double value) override {
    const Bindings* b = bindings(slots, SLOT_SA);
    if (b && b->sad) guarded([&] { return b->sad(driver_channel(channel), value); });
  }

  std::string input_name(const Slots& slots, SlotId id, int32_t channel) override {
    const Bindings* b = bindings(slots, id);
    if (!b || !b->nead) return {};
    return guarded([&] {
      return decode_driver_text(b->nead(driver_channel(channel)), slots[id].encoding);
    });
  }

  std::string output_name(const Slots& slots, int32_t channel) override {
    const Bindings* b = bindings(slots, SLOT_SA);
    if (!b || !b->nsad) return {};
    return guarded([&] {
      return decode_driver_text(b->nsad(driver_channel(channel)), slots[SLOT_SA].encoding);
    });
  }

  std::string title(const Slots& slots, SlotId id) override {
    const Bindings* b = bindings(slots, id);
    if (!b || !b->titre) return {};
    return guarded([&] { return decode_driver_text(b->titre(), slots[id].encoding); });
  }

  std::string calibration(Slots& slots, const std::string& argument) override {
    const Bindings* b = bindings(slots, SLOT_P);
    if (!b) return {};
    slots.calibration_available = b->calibration != nullptr;
    if (!b->calibration) return {};
    // The argument goes over as 16-bit text with its terminating zero
    // whatever the slot's tag, and the result comes back the same way.
    const std::u16string wide = utf8_to_utf16(argument);
    std::vector<uint16_t> units(wide.begin(), wide.end());
    units.push_back(0);
    return guarded(
        [&] { return decode_driver_text(b->calibration(units.data()), ENCODING_UTF16); });
  }

  int32_t link_state(const Slots& slots, SlotId id) override {
    const Bindings* b = bindings(slots, id);
    if (!b || !b->etat) return -1;
    return guarded([&] { return b->etat(); });
  }

  std::string last_load_error() const override { return last_error_; }

  bool has_capture(const Slots& slots, SlotId id) override {
    const Bindings* b = bindings(slots, id);
    return b && b->has_capture();
  }
  int32_t capture_limits(const Slots& slots, SlotId id, int32_t nch, double* shortest,
                         int32_t* most) override {
    const Bindings* b = capture(slots, id);
    if (!b) return DV_ACQ_ERR_CANAL;
    return guarded([&] { return b->acqlim(nch, shortest, most); });
  }
  int32_t capture_start(const Slots& slots, SlotId id, int32_t nch, const int32_t* channels,
                        int32_t count, double interval, int32_t trig_channel, int32_t edge,
                        double level, int32_t pretrigger, double timeout) override {
    const Bindings* b = capture(slots, id);
    if (!b || nch < 1) return DV_ACQ_ERR_CANAL;
    std::vector<int32_t> ch(channels, channels + nch);
    for (int32_t& c : ch) c = driver_channel(c);
    return guarded([&] {
      return b->acqdebut(nch, ch.data(), count, interval, driver_channel(trig_channel), edge,
                         level, pretrigger, timeout);
    });
  }
  int32_t capture_state(const Slots& slots, SlotId id, int32_t* progress) override {
    const Bindings* b = capture(slots, id);
    if (!b) {
      if (progress) *progress = 0;
      return DV_ACQ_REPOS;
    }
    return guarded([&] { return b->acqetat(progress); });
  }
  int32_t capture_read(const Slots& slots, SlotId id, int32_t channel, double* times,
                       double* values, int32_t max) override {
    const Bindings* b = capture(slots, id);
    if (!b) return -1;
    return guarded([&] { return b->acqlire(driver_channel(channel), times, values, max); });
  }
  int32_t capture_stop(const Slots& slots, SlotId id) override {
    const Bindings* b = capture(slots, id);
    if (!b) return DV_ACQ_REPOS;
    return guarded([&] { return b->acqarret(); });
  }

  bool has_trigger_output(const Slots& slots, SlotId id) override {
    const Bindings* b = bindings(slots, id);
    return b && b->has_trigger_output();
  }
  int32_t trigger_output(const Slots& slots, SlotId id, int32_t output, int32_t level) override {
    const Bindings* b = bindings(slots, id);
    if (!b || !b->has_trigger_output()) return DV_ACQ_ERR_CANAL;
    return guarded([&] { return b->acqsortie(output, level); });
  }
  std::string capture_report(const Slots& slots, SlotId id) override {
    const Bindings* b = capture(slots, id);
    if (!b || !b->acqbilan) return {};
    return guarded([&] { return decode_driver_text(b->acqbilan(), slots[id].encoding); });
  }
  bool has_capture_flow(const Slots& slots, SlotId id) override {
    const Bindings* b = capture(slots, id);
    return b && b->acqflux;
  }
  int32_t capture_flow(const Slots& slots, SlotId id, int32_t channel, int32_t first,
                       double* times, double* values, int32_t max) override {
    const Bindings* b = capture(slots, id);
    if (!b || !b->acqflux) return -1;
    return guarded(
        [&] { return b->acqflux(driver_channel(channel), first, times, values, max); });
  }
  int32_t capture_bits(const Slots& slots, SlotId id, int32_t n, int32_t count,
                       double interval) override {
    const Bindings* b = capture(slots, id);
    if (!b || !b->acqbits) return 0;
    return guarded([&] { return b->acqbits(n, count, interval); });
  }
  bool set_binary_output(const Slots& slots, SlotId id, int32_t channel, int32_t level) override {
    const Bindings* b = bindings(slots, id);
    if (!b || !b->sb) return false;
    guarded([&] { return b->sb(driver_channel(channel), level == 0 ? 0 : 1); });
    return true;
  }
  bool set_analog_output(const Slots& slots, SlotId id, int32_t channel, double value) override {
    const Bindings* b = bindings(slots, id);
    if (!b || !b->sad) return false;
    guarded([&] { return b->sad(driver_channel(channel), value); });
    return true;
  }
  std::string analog_output_name(const Slots& slots, SlotId id, int32_t channel) override {
    const Bindings* b = bindings(slots, id);
    if (!b || !b->nsad) return {};
    return guarded([&] {
      return decode_driver_text(b->nsad(driver_channel(channel)), slots[id].encoding);
    });
  }
  std::string binary_output_name(const Slots& slots, SlotId id, int32_t channel) override {
    const Bindings* b = bindings(slots, id);
    if (!b || !b->nsb) return {};
    return guarded([&] {
      return decode_driver_text(b->nsb(driver_channel(channel)), slots[id].encoding);
    });
  }

  // From the slot record alone, so that any thread may ask. A record whose
  // table is not the one of its handle (a handle set by hand, or no table)
  // has no driver.
  const LoadedDriver* loaded_driver(const Slots& slots, SlotId id) const override {
    if (!valid_slot(id)) return nullptr;
    const Slot& s = slots[id];
    if (!s.loaded || !s.handle || !s.driver || s.driver->handle != s.handle) return nullptr;
    return s.driver.get();
  }

 private:
  // The names bound for the slot's library; null when the slot has no
  // driver. A handle this host did not open is never handed to the loader.
  const Bindings* bindings(const Slots& slots, SlotId id) const {
    const LoadedDriver* d = loaded_driver(slots, id);
    return d ? &d->functions : nullptr;
  }
  // The same, only for a driver with all five capture functions.
  const Bindings* capture(const Slots& slots, SlotId id) const {
    const Bindings* b = bindings(slots, id);
    return b && b->has_capture() ? b : nullptr;
  }

  // Every library this host opened, by handle, with its table; used by
  // load() alone (the GUI thread).
  std::unordered_map<void*, std::shared_ptr<const LoadedDriver>> opened_;
  std::string last_error_;
};

}  // namespace

int32_t encoding_for_path(SlotId slot, const std::string& path) {
  if (path.find("ansi") != std::string::npos) return ENCODING_LATIN1;
  const char* marker = slot == SLOT_P ? "utf8" : "UTF8";
  if (path.find(marker) != std::string::npos) return ENCODING_UTF8;
  return ENCODING_UTF16;
}

std::string decode_driver_text(const void* text, int32_t encoding) {
  if (!text) return {};
  // Read unit by unit: the size of the driver's buffer is unknown, so
  // nothing past the terminating zero (or the length limit) is touched.
  const auto* p = static_cast<const unsigned char*>(text);
  const TextEncoding how = encoding_of_tag(encoding);
  if (how == TextEncoding::kUtf16le) {
    std::u16string units;
    for (size_t i = 0; i + 1 < kMaxDriverTextBytes; i += 2) {
      const char16_t u = char16_t(p[i] | (p[i + 1] << 8));
      if (u == 0) break;
      units.push_back(u);
    }
    return utf16_to_utf8(units);
  }
  std::string bytes;
  for (size_t i = 0; i < kMaxDriverTextBytes && p[i] != 0; ++i) bytes.push_back(char(p[i]));
  if (how == TextEncoding::kUtf8) return u32_to_utf8(utf8_to_u32(bytes));
  return latin1_to_utf8(bytes);
}

DriverHost& dynamic_host() {
  static DynamicHost host;
  return host;
}

namespace {

template <typename NameOf>
std::vector<std::string> list_names(NameOf name_of) {
  std::vector<std::string> names;
  for (int32_t ch = 0; ch < kMaxListedChannels; ++ch) {
    std::string name = name_of(ch);
    if (utf8_length(name) < 2) break;
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

std::vector<std::string> list_channels(DriverHost& host, const Slots& slots, SlotId slot) {
  return list_names([&](int32_t ch) {
    return slot == SLOT_SA ? host.output_name(slots, ch) : host.input_name(slots, slot, ch);
  });
}

std::vector<std::string> list_binary_outputs(DriverHost& host, const Slots& slots, SlotId slot) {
  return list_names([&](int32_t ch) { return host.binary_output_name(slots, slot, ch); });
}

std::vector<std::string> list_analog_outputs(DriverHost& host, const Slots& slots, SlotId slot) {
  return list_names([&](int32_t ch) { return host.analog_output_name(slots, slot, ch); });
}

}  // namespace dravilo
