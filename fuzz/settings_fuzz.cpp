// Settings file reader: any bytes are applied without crashing, and what a
// save writes of the result reads back to the same slot values and
// experiment settings, and the later keys (readable display, fast capture)
// to the same values. Every driver path the file names goes through the
// trust check the program makes: only a library inside the trusted folder
// loads without asking, and a path found nowhere never becomes a bare
// name the loader would search the system for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "settings/driver_trust.h"
#include "settings/settings_file.h"

namespace {

// A trusted folder holding one library, "drv_a.so", made once.
const std::vector<std::string>& trusted() {
  static const std::vector<std::string> folders = [] {
    char tmpl[] = "/tmp/dravilo-fuzz-trust-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) std::abort();
    char* real = realpath(made, nullptr);
    const std::string dir = real;
    free(real);
    if (FILE* f = std::fopen((dir + "/drv_a.so").c_str(), "w")) std::fclose(f);
    return std::vector<std::string>{dir};
  }();
  return folders;
}

void check_place(const std::string& path) {
  const dravilo::DriverPlace place = dravilo::place_of_driver(path, trusted());
  switch (place.kind) {
    case dravilo::DriverPlace::none:
      if (!path.empty()) std::abort();
      break;
    case dravilo::DriverPlace::trusted:
    case dravilo::DriverPlace::by_name:
      if (!dravilo::in_trusted_folder(place.path, trusted())) std::abort();
      break;
    case dravilo::DriverPlace::untrusted:
      if (place.path != path || dravilo::in_trusted_folder(path, trusted())) std::abort();
      break;
    case dravilo::DriverPlace::missing:
      if (place.path.find('/') == std::string::npos) std::abort();
      break;
  }
}

struct State {
  std::string driver[4];
  int32_t channel[4] = {-1, -1, -1, -1};
  std::string formula[4] = {"xp", "xa", "xs", "0"};
  dravilo::UserScale scale;
  int16_t interval = 1;
  int16_t max_points = 100;
  bool readable = false;
  dravilo::FastCaptureSettings fast;
  dravilo::ClassStationSettings class_station;
  int loads = 0;

  dravilo::SettingsFields fields() {
    dravilo::SettingsFields f;
    for (int s = 0; s < 4; ++s) f.slot[s] = {&driver[s], &channel[s], &formula[s]};
    f.scale = &scale;
    f.interval = &interval;
    f.max_points = &max_points;
    f.readable = &readable;
    f.fast = &fast;
    f.class_station = &class_station;
    return f;
  }
  dravilo::SettingsHooks hooks() {
    dravilo::SettingsHooks h;
    h.load_driver = [this](int slot, const std::string& path) {
      if (slot < 0 || slot > 3 || driver[slot] != path) std::abort();
      check_place(path);
      ++loads;
    };
    h.load_language = [](const std::string&) {};
    return h;
  }
};

// A text value survives a save only if it cannot end its line or switch
// the decoding of the lines after it.
bool writable(const std::string& v) {
  return v.find_first_of(std::string("\n\r\0", 3)) == std::string::npos &&
         v.find("#QL_") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State st;
  dravilo::apply_settings_text(std::string(reinterpret_cast<const char*>(data), size),
                               st.fields(), st.hooks());
  State back;
  dravilo::apply_settings_text(dravilo::settings_text(st.fields()), back.fields(),
                               back.hooks());
  bool all_writable = true;
  for (int s = 0; s < 4; ++s)
    all_writable = all_writable && writable(st.driver[s]) && writable(st.formula[s]);
  const dravilo::ClassStationSettings &c = st.class_station, &cb = back.class_station;
  for (const std::string* v : {&c.host, &c.cls, &c.station, &c.account, &c.password_file})
    all_writable = all_writable && writable(*v);
  if (!all_writable) return 0;
  for (int s = 0; s < 4; ++s)
    if (back.driver[s] != st.driver[s] || back.channel[s] != st.channel[s] ||
        back.formula[s] != st.formula[s])
      std::abort();
  if (back.interval != st.interval || back.max_points != st.max_points ||
      back.readable != st.readable || back.loads != 4)
    std::abort();
  const dravilo::FastCaptureSettings &a = st.fast, &b = back.fast;
  if (a.interval_ms != b.interval_ms || a.count != b.count || a.trigger != b.trigger ||
      a.level != b.level || a.pretrigger_percent != b.pretrigger_percent)
    std::abort();
  // Class mode, the station's keys.
  if (cb.host != c.host || cb.port != c.port || cb.cls != c.cls || cb.station != c.station ||
      cb.account != c.account || cb.password_file != c.password_file)
    std::abort();
  // The output at the trigger: its level is saved only with an output.
  if (a.trigger_output != b.trigger_output ||
      (a.trigger_output >= 0 && a.output_level != b.output_level))
    std::abort();
  return 0;
}
