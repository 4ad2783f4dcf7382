// The driver host: opens driver libraries for the four slots and makes
// every call the program makes into them, decoding their texts into the
// program's own UTF-8 copies at once.
//
// Threads. Only load() changes the host (its list of opened libraries and
// the last load error); it is called on the GUI thread alone, as is
// last_load_error(). Every other call reads nothing of the host: it finds
// the functions it calls through the slot record it is handed (Slot::driver,
// set by load() and never changed after), so the engine's worker may call
// a driver through its own copy of the records while the GUI thread loads
// another one. The host does not order calls: two calls into one library
// must not overlap, which the engine's pause sees to (engine/engine.h).
//
// Floating-point state. A driver library may change the floating-point
// environment of the thread that calls it: one built with fast-math turns
// on flush-to-zero when it is opened, another may change the rounding mode
// or the x87 control word in a call. The host saves the calling thread's
// environment (rounding, MXCSR with flush-to-zero and denormals-are-zero,
// the x87 control word, the exception flags) before dlopen and before every
// call into a driver, and restores it after, on whichever thread calls, so
// that the program's own arithmetic (the formulas) never depends on which
// drivers are loaded.
#pragma once

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dravilo_driver.h"
#include "host/slot.h"

namespace dravilo {

// The no-driver value: what a read gives for a slot without a driver.
constexpr double kNoDriverValue = -789.0;

// The addresses of the names the host binds in one library; null for a
// name the library lacks, which is then never called. Later optional
// functions (captures, sample rates) are bound here too.
struct DriverFunctions {
  dv_cead_fn ead = nullptr;
  dv_cnead_fn nead = nullptr;
  dv_ctitre_fn titre = nullptr;
  dv_cdetail_fn detail = nullptr;  // bound like the others, never called
  dv_csad_fn sad = nullptr;
  dv_cnsad_fn nsad = nullptr;
  dv_ccalibration_fn calibration = nullptr;
  dv_cetat_fn etat = nullptr;      // optional: the link state
  // Optional block capture: used only when all five are there.
  dv_cacqlim_fn acqlim = nullptr;
  dv_cacqdebut_fn acqdebut = nullptr;
  dv_cacqetat_fn acqetat = nullptr;
  dv_cacqlire_fn acqlire = nullptr;
  dv_cacqarret_fn acqarret = nullptr;
  // Optional output at the trigger: used only along with the five above.
  dv_cacqsortie_fn acqsortie = nullptr;
  dv_cnsb_fn nsb = nullptr;  // binary output names, for the outputs acqsortie sets
  dv_cacqbilan_fn acqbilan = nullptr;  // the last capture's report, optional
  dv_cacqflux_fn acqflux = nullptr;    // the samples as they come, optional
  dv_csb_fn sb = nullptr;  // a binary output set by hand, optional
  dv_cacqbits_fn acqbits = nullptr;  // the samples' resolution, optional
  bool has_capture() const { return acqlim && acqdebut && acqetat && acqlire && acqarret; }
  bool has_trigger_output() const { return has_capture() && acqsortie; }
};

// One library as the host opened it (libraries are never closed): the
// loader's handle, the file name of its first open and its bound names,
// looked up once when the library is first opened. Made once and never
// changed: the host keeps one for each library, and every slot record
// naming the library shares it (Slot::driver), so two slots naming one file
// share one LoadedDriver. A slot's string encoding tag stays in the slot:
// it depends on the slot as well as on the file name.
struct LoadedDriver {
  void* handle = nullptr;
  std::string path;
  DriverFunctions functions;
};

// Saves the calling thread's floating-point environment and restores it
// when it goes (see the header comment). Cheap enough for every call.
class FloatingPointGuard {
 public:
  FloatingPointGuard() { std::fegetenv(&saved_); }
  ~FloatingPointGuard() { std::fesetenv(&saved_); }
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

 private:
  std::fenv_t saved_;
};

// Everything the rest of the program asks of drivers goes through this
// interface, so that the acquisition and the handlers can be tested with
// the real host and real libraries, or with a fake.
class DriverHost {
 public:
  virtual ~DriverHost() = default;

  // Loads the slot's driver from `path` (sets handle, loaded flag, bound
  // functions, encoding tag, and for slot P the calibration flag). Returns
  // the handle. GUI thread only.
  virtual void* load(Slots& slots, SlotId slot, const std::string& path) = 0;

  // Slots P, A, S: the driver's double for `channel`; kNoDriverValue
  // without a driver.
  virtual double read_channel(const Slots& slots, SlotId slot, int32_t channel) = 0;
  // Slot SA: sets the output; nothing without a driver.
  virtual void set_output(const Slots& slots, int32_t channel, double value) = 0;
  // Texts; empty without a driver.
  virtual std::string input_name(const Slots& slots, SlotId slot, int32_t channel) = 0;
  virtual std::string output_name(const Slots& slots, int32_t channel) = 0;
  virtual std::string title(const Slots& slots, SlotId slot) = 0;
  // Slot P's calibration with `argument`; writes the calibration flag.
  virtual std::string calibration(Slots& slots, const std::string& argument) = 0;

  // The state of the slot's link as its driver reports it through the
  // optional `cetat`: kLinkAnswers, kLinkNoAnswer or kLinkLost; -1 when the
  // slot has no driver or its driver does not report one. Called by the
  // acquisition engine right after each read of the slot.
  virtual int32_t link_state(const Slots&, SlotId) { return -1; }

  // Why the last load that failed could not open its file (the loader's
  // own words), "" when it had no file name or the last load succeeded.
  virtual std::string last_load_error() const { return {}; }

  // The library behind the slot's driver, as the slot record carries it;
  // null without one (and in hosts that have no real libraries).
  virtual const LoadedDriver* loaded_driver(const Slots&, SlotId) const { return nullptr; }

  // Block capture through the slot's driver (the five optional cacq
  // functions of dravilo_driver.h, with their arguments and results). A
  // host or driver without all five: has_capture() is false and the calls
  // give DV_ACQ_ERR_CANAL, DV_ACQ_REPOS or -1. Called by the engine's
  // worker, except capture_limits, which the dialog asks under a pause.
  virtual bool has_capture(const Slots&, SlotId) { return false; }
  virtual int32_t capture_limits(const Slots&, SlotId, int32_t, double*, int32_t*) {
    return DV_ACQ_ERR_CANAL;
  }
  virtual int32_t capture_start(const Slots&, SlotId, int32_t, const int32_t*, int32_t, double,
                                int32_t, int32_t, double, int32_t, double) {
    return DV_ACQ_ERR_CANAL;
  }
  virtual int32_t capture_state(const Slots&, SlotId, int32_t* progress) {
    if (progress) *progress = 0;
    return DV_ACQ_REPOS;
  }
  virtual int32_t capture_read(const Slots&, SlotId, int32_t, double*, double*, int32_t) {
    return -1;
  }
  virtual int32_t capture_stop(const Slots&, SlotId) { return DV_ACQ_REPOS; }

  // The output at the trigger through the slot's driver (the optional
  // cacqsortie of dravilo_driver.h, with its arguments and results; the
  // output number passed whole). A host or driver without it, or without
  // the five capture functions: has_trigger_output() is false and the
  // call gives DV_ACQ_ERR_CANAL. trigger_output is called by the engine's
  // worker right before capture_start; has_trigger_output by the dialog.
  virtual bool has_trigger_output(const Slots&, SlotId) { return false; }
  virtual int32_t trigger_output(const Slots&, SlotId, int32_t /*output*/, int32_t /*level*/) {
    return DV_ACQ_ERR_CANAL;
  }
  // The report of the slot's last finished capture (the optional
  // cacqbilan of dravilo_driver.h: "12 mesures perdues sur 96 000"),
  // decoded like every driver text; "" without it or with nothing to say.
  // Called by the engine's worker after the capture was read.
  virtual std::string capture_report(const Slots&, SlotId) { return {}; }
  // The samples of `channel` the slot's driver holds so far, from sample
  // `first` on (the optional cacqflux of dravilo_driver.h, with its
  // arguments and result): how many it holds, or -1 without it (then
  // has_capture_flow is false and the capture is read at its end only).
  // Called by the engine's worker while a board-timed capture runs.
  virtual bool has_capture_flow(const Slots&, SlotId) { return false; }
  virtual int32_t capture_flow(const Slots&, SlotId, int32_t /*channel*/, int32_t /*first*/,
                               double*, double*, int32_t /*max*/) {
    return -1;
  }
  // The name of binary output `channel` of the slot's driver (its cnsb),
  // decoded like every driver text; "" without a driver or without cnsb.
  // Called on the GUI thread, under a pause.
  virtual std::string binary_output_name(const Slots&, SlotId, int32_t /*channel*/) { return {}; }

  // Outputs set by hand ("Mesures → Sorties…"), through any slot's driver:
  // binary output `channel` to 0 or 1 (its csb), analog output `channel`
  // to `value` (its csad); false, and nothing called, without a driver or
  // without the function. The name of analog output `channel` of the
  // slot's driver (its cnsad); "" without. GUI thread, under a pause.
  virtual bool set_binary_output(const Slots&, SlotId, int32_t /*channel*/, int32_t /*level*/) {
    return false;
  }
  virtual bool set_analog_output(const Slots&, SlotId, int32_t /*channel*/, double /*value*/) {
    return false;
  }
  virtual std::string analog_output_name(const Slots&, SlotId, int32_t /*channel*/) { return {}; }
  // The bits of each sample of such a capture (the optional cacqbits); 0
  // without it. GUI thread, under a pause.
  virtual int32_t capture_bits(const Slots&, SlotId, int32_t /*nchannels*/, int32_t /*count*/,
                               double /*interval*/) {
    return 0;
  }
};

// Link states of the optional driver function `cetat`.
constexpr int32_t kLinkAnswers = 0;   // answers, or nothing to report
constexpr int32_t kLinkNoAnswer = 1;  // the device is open, its last exchange got no answer
constexpr int32_t kLinkLost = 2;      // no port open, or closed after a hang-up

// The real host, on the dynamic loader.
DriverHost& dynamic_host();

// The most channel names a listing asks for, so that a driver that never
// returns a short name cannot hang the program.
constexpr int kMaxListedChannels = 256;

// The names of a slot's channels (its inputs, or its outputs for slot SA),
// asked for 0, 1, 2 ... and ending before the first name shorter than two
// characters.
std::vector<std::string> list_channels(DriverHost& host, const Slots& slots, SlotId slot);

// The names of the binary outputs of the slot's driver, asked for in the
// same way (0, 1, 2 ... until a name shorter than two characters).
std::vector<std::string> list_binary_outputs(DriverHost& host, const Slots& slots, SlotId slot);

// The names of the analog outputs of the slot's driver (its cnsad), for
// any slot, asked for in the same way.
std::vector<std::string> list_analog_outputs(DriverHost& host, const Slots& slots, SlotId slot);

// The string encoding tag a load of `path` into `slot` gives: 8 when the
// path contains "ansi", else 2 when it contains the slot's UTF-8 marker
// ("utf8" for slot P, "UTF8" for A, S and SA), else 9. Case-sensitive,
// over the whole path, directories included.
int32_t encoding_for_path(SlotId slot, const std::string& path);

// The longest driver text read: a text without its terminating zero within
// this many bytes is cut there, so that a driver that forgets it cannot
// make the host read on without end.
constexpr size_t kMaxDriverTextBytes = 65536;

// Copies and decodes the zero-terminated text a driver returned, by the
// slot's encoding tag (9: UTF-16LE, 2: UTF-8, any other: Latin-1), into the
// program's own UTF-8. A null pointer is the empty text; bytes or units
// that cannot be decoded become U+FFFD.
std::string decode_driver_text(const void* text, int32_t encoding);

}  // namespace dravilo
