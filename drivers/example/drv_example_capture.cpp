// drv_example_capture: block capture in a Dravilo driver, the way a board
// driver does it. Analog input 0 measures a ramp that climbs one unit per
// millisecond and starts again at 100; a capture samples it on the
// driver's own clock, in a thread of its own, so that every call returns
// at once. It offers no trigger, which it says by refusing any edge.
//
// Build: g++ -shared -fPIC -O2 -fvisibility=hidden -pthread -I drivers/interface
//        drivers/example/drv_example_capture.cpp -o drv_example_capture.so
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "dravilo_driver_export.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point origin = Clock::now();
dv_char texte[64];

double rampe() {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - origin).count();
  return std::fmod(std::floor(ms), 100.0);
}

// The capture. The thread writes the samples and then `taken`; the
// caller's thread reads no sample beyond `taken`.
std::thread worker;
std::atomic<bool> stop_asked{false};
std::atomic<int32_t> taken{0};
std::atomic<int32_t> state{DV_ACQ_REPOS};
std::vector<double> samples;
double step = 0.0;

void sample(int32_t count) {
  const Clock::time_point start = Clock::now();
  for (int32_t i = 0; i < count && !stop_asked; ++i) {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(i * step));
    samples[i] = rampe();
    taken = i + 1;
  }
  state = taken > 0 ? DV_ACQ_FINI : DV_ACQ_REPOS;
}

void finish_thread() {
  stop_asked = true;
  if (worker.joinable()) worker.join();
}

// Joins the thread when the library is unloaded.
struct AtUnload {
  ~AtUnload() { finish_thread(); }
} at_unload;

double ex_ead(dv_channel ch) { return ch == 0 ? rampe() : -1.0; }
const dv_char* ex_nead(dv_channel ch) { return dv_text(texte, 64, ch == 0 ? "rampe" : ""); }

int32_t ex_acqlim(int32_t nchannels, double* shortest, int32_t* most) {
  if (nchannels != 1) return DV_ACQ_ERR_CANAL;  // one channel at a time
  if (shortest) *shortest = 0.001;
  if (most) *most = 10000;
  return DV_ACQ_OK;
}

int32_t ex_acqdebut(int32_t n, const int32_t* channels, int32_t count, double interval,
                    int32_t, int32_t edge, double, int32_t, double) {
  if (state == DV_ACQ_CAPTURE) return DV_ACQ_ERR_OCCUPE;
  if (n != 1 || !channels || (dv_channel)channels[0] != 0) return DV_ACQ_ERR_CANAL;
  if (count < 1 || count > 10000) return DV_ACQ_ERR_NOMBRE;
  if (!(interval >= 0.001 && interval <= 60.0)) return DV_ACQ_ERR_INTERVALLE;
  if (edge != DV_FRONT_AUCUN) return DV_ACQ_ERR_DECLENCHEMENT;
  finish_thread();  // the previous capture's thread, which has ended
  stop_asked = false;
  samples.assign(count, 0.0);
  step = interval;
  taken = 0;
  state = DV_ACQ_CAPTURE;
  worker = std::thread(sample, count);
  return DV_ACQ_OK;
}

int32_t ex_acqetat(int32_t* progress) {
  const int32_t s = state;  // read before taken: once finished, taken is final
  if (progress) *progress = s == DV_ACQ_REPOS ? 0 : (int32_t)taken;
  return s;
}

// Without a trigger, times count from the first sample.
int32_t ex_acqlire(int32_t ch, double* times, double* values, int32_t max) {
  if (state != DV_ACQ_FINI || (dv_channel)ch != 0) return -1;
  for (int32_t i = 0; i < taken && i < max; ++i) {
    if (times) times[i] = i * step;
    if (values) values[i] = samples[i];
  }
  return taken;
}

int32_t ex_acqarret() {
  if (state == DV_ACQ_CAPTURE) finish_thread();
  return state;
}

}  // namespace

DV_EXPORT_ALL(ead, ex_ead)
DV_EXPORT_ALL(nead, ex_nead)
DV_EXPORT_ALL(acqlim, ex_acqlim)
DV_EXPORT_ALL(acqdebut, ex_acqdebut)
DV_EXPORT_ALL(acqetat, ex_acqetat)
DV_EXPORT_ALL(acqlire, ex_acqlire)
DV_EXPORT_ALL(acqarret, ex_acqarret)
