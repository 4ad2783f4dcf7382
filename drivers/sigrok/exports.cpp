// What the host sees of the sigrok driver: the analog inputs of one device
// that libsigrok drives (d family, with their double-family names), the
// title, the link state and block capture at the device's own rate. The
// device is chosen when the library loads (device_dialog.h) and closed when
// it unloads.
//
// This file is compiled twice: for drv_sigrok (UTF-16 texts, 16-bit
// channel numbers) and, with DRAVILO_DRIVER_ANSI, for drv_sigrok_ansi
// (Latin-1 texts, 8-bit channel numbers).
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "dravilo_driver_export.h"
#include "drivers/sigrok/bridge.h"
#include "drivers/sigrok/device_dialog.h"

namespace {

using dravilo::sigrok::Bridge;
using dravilo::sigrok::CaptureState;

constexpr int32_t kMostSamples = 1000000;
// The shortest interval offered on a device whose rate can be set: the
// live transfer of every sample to the program bounds it, not the device.
constexpr double kShortest = 1e-5;
// A device that keeps its own rate (a multimeter) stamps each sample when
// it arrives; it sends a few values a second.
constexpr double kShortestOwnRate = 0.05;
// No value for this long: the device is taken as not answering.
constexpr int64_t kSilentMs = 2000;

struct Driver {
  Bridge bridge;
  std::string device;
  Driver() {
    device = dravilo::sigrok::choose_device();
    if (!device.empty()) bridge.open(device);
  }
  ~Driver() {
    bridge.close();
    dravilo::sigrok::release_context();
  }
};
Driver driver;

dv_char text_buffer[256];
const dv_char* text(const std::string& utf8) {
  return dv_text(text_buffer, sizeof text_buffer / sizeof text_buffer[0], utf8.c_str());
}

size_t channel_count() { return driver.bridge.channels().size(); }

double op_ead(dv_channel ch) {
  return driver.bridge.latest(ch);  // NaN: no value (yet), no such channel
}

// "<model> <channel> (<unit>)", for example "Demo device A0 (V DC)".
const dv_char* op_nead(dv_channel ch) {
  const auto chans = driver.bridge.channels();
  if (ch >= chans.size()) return text("");
  std::string name = driver.bridge.model() + " " + chans[ch].name;
  if (!chans[ch].unit.empty()) name += " (" + chans[ch].unit + ")";
  return text(name);
}

const dv_char* op_nsad(dv_channel) { return text(""); }

const dv_char* op_titre() {
  return text(driver.bridge.is_open() ? "sigrok : " + driver.bridge.model()
                                      : std::string("sigrok : aucun appareil"));
}
const dv_char* op_detail() {
  return text("Pont vers les appareils de libsigrok (" +
              (driver.device.empty() ? std::string("aucun") : driver.device) + ")");
}

int32_t op_etat() {
  if (!driver.bridge.is_open()) return DV_ETAT_PERDU;
  return driver.bridge.ms_since_last_value() > kSilentMs ? DV_ETAT_MUET : DV_ETAT_OK;
}

double shortest() { return driver.bridge.rate_settable()
                        ? std::max(kShortest, 1.0 / double(driver.bridge.max_rate()))
                        : kShortestOwnRate; }

int32_t op_acqlim(int32_t n, double* s, int32_t* most) {
  if (n < 1 || size_t(n) > channel_count()) return DV_ACQ_ERR_CANAL;
  if (s) *s = shortest();
  if (most) *most = kMostSamples;
  return DV_ACQ_OK;
}

int32_t op_acqdebut(int32_t n, const int32_t* channels, int32_t count, double interval,
                    int32_t trig_channel, int32_t edge, double level, int32_t pretrigger,
                    double timeout) {
  if (!driver.bridge.is_open()) return DV_ACQ_ERR_APPAREIL;
  if (n < 1 || !channels || size_t(n) > channel_count()) return DV_ACQ_ERR_CANAL;
  std::vector<int> chans;
  std::set<int> seen;
  for (int32_t i = 0; i < n; ++i) {
    const int c = static_cast<dv_channel>(channels[i]);
    if (size_t(c) >= channel_count() || !seen.insert(c).second) return DV_ACQ_ERR_CANAL;
    chans.push_back(c);
  }
  if (count < 1 || count > kMostSamples) return DV_ACQ_ERR_NOMBRE;
  if (!(interval >= shortest()) || !std::isfinite(interval)) return DV_ACQ_ERR_INTERVALLE;
  const int trig = static_cast<dv_channel>(trig_channel);
  if (edge != DV_FRONT_AUCUN) {
    if (edge != DV_FRONT_MONTANT && edge != DV_FRONT_DESCENDANT) return DV_ACQ_ERR_DECLENCHEMENT;
    if (!seen.count(trig) || pretrigger < 0 || pretrigger >= count || !std::isfinite(level))
      return DV_ACQ_ERR_DECLENCHEMENT;
  }
  return driver.bridge.capture_start(chans, count, interval, trig, edge, level, pretrigger,
                                     timeout);
}

int32_t op_acqetat(int32_t* progress) { return int32_t(driver.bridge.capture_state(progress)); }
int32_t op_acqlire(int32_t ch, double* times, double* values, int32_t max) {
  return driver.bridge.capture_read(static_cast<dv_channel>(ch), times, values, max);
}
int32_t op_acqarret() { return int32_t(driver.bridge.capture_stop()); }

}  // namespace

DV_EXPORT_ALL(ead, op_ead)
DV_EXPORT_ALL(nead, op_nead)
DV_EXPORT_ALL(nsad, op_nsad)
DV_EXPORT_ALL(titre, op_titre)
DV_EXPORT_ALL(detail, op_detail)
DV_EXPORT_ALL(etat, op_etat)
DV_EXPORT_ALL(acqlim, op_acqlim)
DV_EXPORT_ALL(acqdebut, op_acqdebut)
DV_EXPORT_ALL(acqetat, op_acqetat)
DV_EXPORT_ALL(acqlire, op_acqlire)
DV_EXPORT_ALL(acqarret, op_acqarret)
DV_EXPORT_PLAIN(eadouble, op_ead) DV_EXPORT_STD(eadouble, op_ead)
DV_EXPORT_PLAIN(neadouble, op_nead) DV_EXPORT_STD(neadouble, op_nead)
DV_EXPORT_PLAIN(nsadouble, op_nsad) DV_EXPORT_STD(nsadouble, op_nsad)
