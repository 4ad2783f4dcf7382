// What the host sees of the Arduino driver: the 74 names of the channel
// operations and the link state, the 18 names of block capture (the five
// optional capture functions and the output at the trigger), built from
// one function per operation by the export macros, and the set-up and
// clean-up that run when the library is loaded and unloaded.
//
// The host never overlaps its calls into the library, but the capture
// runs its exchanges in a thread of its own: every operation that touches
// the link holds the link mutex, and the capture functions themselves
// never wait for it.
//
// This file is compiled twice: for drv_arduino (UTF-16 texts, 16-bit
// channel numbers) and, with DRAVILO_DRIVER_ANSI, for drv_arduino_ansi
// (Latin-1 texts, 8-bit channel numbers). The export list (exports.map)
// keeps every other symbol inside the library.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "dravilo_driver_export.h"
#include "drivers/arduino/capture.h"
#include "drivers/arduino/channels.h"
#include "drivers/arduino/link.h"
#include "drivers/serial/port_dialog.h"

namespace {

using namespace dravilo::arduino;

#ifdef DRAVILO_DRIVER_ANSI
constexpr Width kWidth = kAnsiBuild;
#else
constexpr Width kWidth = kWideBuild;
#endif

// The driver's state: port 0, the channels with their memories and the
// block capture. Built (port dialog, opening, settle wait) when the library
// loads, destroyed (capture thread ended, port closed) when it unloads.
struct Driver {
  Link link;
  std::mutex link_mutex;
  Channels channels{link, kWidth};
  Capture capture{link, link_mutex, kWidth};
  // The link state last seen, for etat while the capture holds the link.
  std::atomic<int32_t> last_state{0};

  Driver() {
    LoadHooks hooks;
    hooks.port_dialog = [&hooks](const std::string& message, const std::string& proposal) {
      return dravilo::serial::gtk_port_dialog(hooks.messages, message, proposal);
    };
    hooks.open_failed = [&hooks](const std::string& path, int err) {
      dravilo::serial::gtk_open_failed(hooks.messages, path, err);
    };
    load_link(link, hooks);
  }
};
Driver driver;

// Runs a channel operation with the link to itself.
template <typename F>
auto linked(F f) {
  std::lock_guard<std::mutex> lock(driver.link_mutex);
  return f();
}

// The one text buffer of the driver: a returned text stays valid until the
// next call. The longest text is a detail line of 80 characters or so.
dv_char text_buffer[256];
const dv_char* text(const std::string& utf8) {
  return dv_text(text_buffer, sizeof text_buffer / sizeof text_buffer[0], utf8.c_str());
}

Channels& ch_ops() { return driver.channels; }
int16_t op_ea(dv_channel ch) { return linked([=] { return static_cast<int16_t>(ch_ops().ea(ch)); }); }
// While a stream holds the link, ead gives its input's latest sample.
double op_ead(dv_channel ch) {
  int v = 0;
  if (driver.capture.latest(static_cast<int>(ch), &v)) return sample_volts(v, 10);
  return linked([=] { return ch_ops().ead(ch); });
}
int16_t op_eb(dv_channel ch) { return linked([=] { return static_cast<int16_t>(ch_ops().eb(ch)); }); }
int16_t op_sa(dv_channel ch, int32_t v) {
  return linked([=] { return static_cast<int16_t>(ch_ops().sa(ch, v)); });
}
double op_sad(dv_channel ch, double v) { return linked([=] { return ch_ops().sad(ch, v); }); }
double op_stdsad(dv_channel ch, double v) {
  std::fputs("dans stdsad\n", stdout);
  std::fflush(stdout);
  return op_sad(ch, v);
}
int16_t op_sb(dv_channel ch, dv_uint v) {
  return linked([=] { return static_cast<int16_t>(ch_ops().sb(ch, v)); });
}
int16_t op_rsa(dv_channel ch) { return static_cast<int16_t>(driver.channels.rsa(ch)); }
double op_rsad(dv_channel ch) { return driver.channels.rsad(ch); }
int16_t op_rsb(dv_channel ch) { return static_cast<int16_t>(driver.channels.rsb(ch)); }

const dv_char* op_nea(dv_channel ch) { return text(nea_text(ch)); }
const dv_char* op_nead(dv_channel ch) { return text(nead_text(ch)); }
const dv_char* op_neb(dv_channel ch) { return text(neb_text(ch)); }
const dv_char* op_nsa(dv_channel ch) { return text(nsa_text(ch)); }
const dv_char* op_nsad(dv_channel ch) { return text(nsad_text(ch)); }
const dv_char* op_nsb(dv_channel ch) { return text(nsb_text(ch)); }

// At once, even while the capture's thread holds the link (a block's
// transfer): then the state seen last.
int32_t op_etat() {
  std::unique_lock<std::mutex> lock(driver.link_mutex, std::try_to_lock);
  if (lock.owns_lock()) driver.last_state = driver.channels.etat();
  return driver.last_state;
}

int32_t op_acqlim(int32_t n, double* shortest, int32_t* most) {
  return driver.capture.limits(n, shortest, most);
}
int32_t op_acqdebut(int32_t n, const int32_t* channels, int32_t count, double interval,
                    int32_t trig_channel, int32_t edge, double level, int32_t pretrigger,
                    double timeout) {
  return driver.capture.start(n, channels, count, interval, trig_channel, edge, level, pretrigger,
                              timeout);
}
int32_t op_acqetat(int32_t* progress) { return driver.capture.state(progress); }
int32_t op_acqlire(int32_t ch, double* times, double* values, int32_t max) {
  return driver.capture.read(ch, times, values, max);
}
int32_t op_acqarret() { return driver.capture.stop(); }
int32_t op_acqsortie(int32_t output, int32_t level) {
  return driver.capture.output_at_trigger(output, level);
}
const dv_char* op_acqbilan() { return text(driver.capture.report()); }
int32_t op_acqflux(int32_t ch, int32_t first, double* times, double* values, int32_t max) {
  return driver.capture.flow(ch, first, times, values, max);
}
int32_t op_acqbits(int32_t n, int32_t count, double interval) {
  return driver.capture.bits(n, count, interval);
}

const dv_char* op_titre() { return text(title_text(Variant::plain)); }
const dv_char* op_stdtitre() { return text(title_text(Variant::std_or_c)); }
const dv_char* op_detail() { return text(detail_text(Variant::plain)); }
const dv_char* op_stddetail() { return text(detail_text(Variant::std_or_c)); }

}  // namespace

// The integer and d families: plain, std and c names. stdsad alone writes
// its trace line; titre and detail have their own std/c texts.
DV_EXPORT_ALL(ea, op_ea)
DV_EXPORT_ALL(eb, op_eb)
DV_EXPORT_ALL(sa, op_sa)
DV_EXPORT_ALL(sb, op_sb)
DV_EXPORT_ALL(rsa, op_rsa)
DV_EXPORT_ALL(rsb, op_rsb)
DV_EXPORT_ALL(nea, op_nea)
DV_EXPORT_ALL(neb, op_neb)
DV_EXPORT_ALL(nsa, op_nsa)
DV_EXPORT_ALL(nsb, op_nsb)
DV_EXPORT_ALL(ead, op_ead)
DV_EXPORT_PLAIN(sad, op_sad)
DV_EXPORT_STD(sad, op_stdsad)
DV_EXPORT_C(sad, op_sad)
DV_EXPORT_ALL(rsad, op_rsad)
DV_EXPORT_ALL(nead, op_nead)
DV_EXPORT_ALL(nsad, op_nsad)
DV_EXPORT_PLAIN(titre, op_titre)
DV_EXPORT_STD(titre, op_stdtitre)
DV_EXPORT_C(titre, op_stdtitre)
DV_EXPORT_PLAIN(detail, op_detail)
DV_EXPORT_STD(detail, op_stddetail)
DV_EXPORT_C(detail, op_stddetail)

// The state of the link, int32_t f(void): 0 the board answers, 1 the port
// is open but the last exchange got no answer, 2 lost (no port open, or
// closed after a hang-up and being retried). Plain and std stdcall, c
// cdecl.
DV_EXPORT_ALL(etat, op_etat)

// Block capture on the board's timer (see capture.h and the driver
// interface); plain and std stdcall, c cdecl.
DV_EXPORT_ALL(acqlim, op_acqlim)
DV_EXPORT_ALL(acqdebut, op_acqdebut)
DV_EXPORT_ALL(acqetat, op_acqetat)
DV_EXPORT_ALL(acqlire, op_acqlire)
DV_EXPORT_ALL(acqarret, op_acqarret)

// The optional output at the trigger, acqsortie(output, level): binary
// output `output` (0..3, pins 10..13) set to `level` (0 or 1) at the
// trigger sample of the next capture started (-1: none), so that an RC
// step starts exactly at t = 0. DV_ACQ_OK (0), or DV_ACQ_ERR_CANAL (-1)
// for another output or level.
DV_EXPORT_ALL(acqsortie, op_acqsortie)

// The report of the last capture, acqbilan(): after a streamed capture
// that lost points on the way, "12 mesures perdues sur 96 000"; else the
// empty text.
DV_EXPORT_ALL(acqbilan, op_acqbilan)
DV_EXPORT_ALL(acqbits, op_acqbits)

// The samples as they come, acqflux(channel, first, times, values, max):
// those of a streamed capture received so far (a block's once it is in),
// from sample `first` on, as acqlire gives them; so the program draws a
// stream while it arrives.
DV_EXPORT_ALL(acqflux, op_acqflux)

// The double family: plain and std names only (no c names in this driver).
DV_EXPORT_PLAIN(eadouble, op_ead) DV_EXPORT_STD(eadouble, op_ead)
DV_EXPORT_PLAIN(ebdouble, op_eb) DV_EXPORT_STD(ebdouble, op_eb)
DV_EXPORT_PLAIN(neadouble, op_nead) DV_EXPORT_STD(neadouble, op_nead)
DV_EXPORT_PLAIN(nebdouble, op_neb) DV_EXPORT_STD(nebdouble, op_neb)
DV_EXPORT_PLAIN(nsadouble, op_nsad) DV_EXPORT_STD(nsadouble, op_nsad)
DV_EXPORT_PLAIN(nsbdouble, op_nsb) DV_EXPORT_STD(nsbdouble, op_nsb)
DV_EXPORT_PLAIN(rsadouble, op_rsad) DV_EXPORT_STD(rsadouble, op_rsad)
DV_EXPORT_PLAIN(rsbdouble, op_rsb) DV_EXPORT_STD(rsbdouble, op_rsb)
DV_EXPORT_PLAIN(sadouble, op_sad) DV_EXPORT_STD(sadouble, op_sad)
DV_EXPORT_PLAIN(sbdouble, op_sb) DV_EXPORT_STD(sbdouble, op_sb)
