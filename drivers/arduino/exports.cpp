// What the host sees of the Arduino driver: the 74 exported names, built
// from one function per operation by the export macros, and the set-up
// and clean-up that run when the library is loaded and unloaded.
//
// This file is compiled twice: for drv_arduino (UTF-16 texts, 16-bit
// channel numbers) and, with DRAVILO_DRIVER_ANSI, for drv_arduino_ansi
// (Latin-1 texts, 8-bit channel numbers). The export list (exports.map)
// keeps every other symbol inside the library.
#include <cstdio>
#include <string>

#include "dravilo_driver_export.h"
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

// The driver's state: port 0 and the channels with their memories. Built
// (port dialog, opening, settle wait) when the library loads, destroyed
// (port closed) when it unloads.
struct Driver {
  Link link;
  Channels channels{link, kWidth};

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

// The one text buffer of the driver: a returned text stays valid until the
// next call. The longest text is a detail line of 80 characters or so.
dv_char text_buffer[256];
const dv_char* text(const std::string& utf8) {
  return dv_text(text_buffer, sizeof text_buffer / sizeof text_buffer[0], utf8.c_str());
}

int16_t op_ea(dv_channel ch) { return static_cast<int16_t>(driver.channels.ea(ch)); }
double op_ead(dv_channel ch) { return driver.channels.ead(ch); }
int16_t op_eb(dv_channel ch) { return static_cast<int16_t>(driver.channels.eb(ch)); }
int16_t op_sa(dv_channel ch, int32_t v) { return static_cast<int16_t>(driver.channels.sa(ch, v)); }
double op_sad(dv_channel ch, double v) { return driver.channels.sad(ch, v); }
double op_stdsad(dv_channel ch, double v) {
  std::fputs("dans stdsad\n", stdout);
  std::fflush(stdout);
  return driver.channels.sad(ch, v);
}
int16_t op_sb(dv_channel ch, dv_uint v) { return static_cast<int16_t>(driver.channels.sb(ch, v)); }
int16_t op_rsa(dv_channel ch) { return static_cast<int16_t>(driver.channels.rsa(ch)); }
double op_rsad(dv_channel ch) { return driver.channels.rsad(ch); }
int16_t op_rsb(dv_channel ch) { return static_cast<int16_t>(driver.channels.rsb(ch)); }

const dv_char* op_nea(dv_channel ch) { return text(nea_text(ch)); }
const dv_char* op_nead(dv_channel ch) { return text(nead_text(ch)); }
const dv_char* op_neb(dv_channel ch) { return text(neb_text(ch)); }
const dv_char* op_nsa(dv_channel ch) { return text(nsa_text(ch)); }
const dv_char* op_nsad(dv_channel ch) { return text(nsad_text(ch)); }
const dv_char* op_nsb(dv_channel ch) { return text(nsb_text(ch)); }

int32_t op_etat() { return driver.channels.etat(); }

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
// cdecl. The shape is defined here only while the interface's export
// header has none for this operation; once it has, its own is used.
#ifndef DV_OP_etat_
#define DV_OP_etat_(pre, conv, fn) \
  extern "C" DV_EXPORT int32_t conv pre##etat(void) { return fn(); }
#endif
DV_EXPORT_ALL(etat, op_etat)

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
