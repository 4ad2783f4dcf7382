// What the host sees of the "Flux texte" driver: the analog inputs of the
// d family (ead, nead, and their double forms), the title and detail
// lines, the link state and the five block-capture functions, built from
// one function per operation by the export macros; the set-up (port
// dialog, opening, first line) when the library loads and the clean-up
// (port thread stopped, port closed) when it unloads.
//
// Every call returns at once: the port thread keeps the latest value of
// each channel, and a reading only looks it up.
//
// This file is compiled twice: for drv_texte (UTF-16 texts, 16-bit
// channel numbers) and, with DRAVILO_DRIVER_ANSI, for drv_texte_ansi
// (Latin-1 texts, 8-bit channel numbers). exports.map keeps every other
// symbol inside the library.
#include <string>

#include "dravilo_driver_export.h"
#include "drivers/texte/dialog.h"
#include "drivers/texte/stream.h"

namespace {

using namespace dravilo::texte;

struct Driver {
  Stream stream;
  Driver() { stream.load(gtk_texte_dialog, gtk_texte_open_failed); }
};
Driver driver;

dv_char text_buffer[256];
const dv_char* text(const std::string& utf8) {
  return dv_text(text_buffer, sizeof text_buffer / sizeof text_buffer[0], utf8.c_str());
}

double op_ead(dv_channel ch) { return driver.stream.read(ch); }
const dv_char* op_nead(dv_channel ch) { return text(driver.stream.name(ch)); }
const dv_char* op_titre() { return text("Flux texte"); }
const dv_char* op_detail() {
  return text("Flux texte : les nombres qu'un montage écrit ligne à ligne sur un connecteur "
              "sériel (Dravilo, 2026)");
}
int32_t op_etat() { return driver.stream.state(); }

int32_t op_acqlim(int32_t n, double* shortest, int32_t* most) {
  return driver.stream.limits(n, shortest, most);
}
int32_t op_acqdebut(int32_t n, const int32_t* channels, int32_t count, double interval,
                    int32_t trig_channel, int32_t edge, double level, int32_t pretrigger,
                    double timeout) {
  if (n < 1 || !channels) return DV_ACQ_ERR_CANAL;
  return driver.stream.capture_start(capture_request<dv_channel>(
      n, channels, count, interval, trig_channel, edge, level, pretrigger, timeout));
}
int32_t op_acqetat(int32_t* progress) { return driver.stream.capture().state(progress); }
int32_t op_acqlire(int32_t ch, double* times, double* values, int32_t max) {
  return driver.stream.capture().read(static_cast<dv_channel>(ch), times, values, max);
}
int32_t op_acqarret() { return driver.stream.capture().stop(); }

}  // namespace

DV_EXPORT_ALL(ead, op_ead)
DV_EXPORT_ALL(nead, op_nead)
DV_EXPORT_ALL(titre, op_titre)
DV_EXPORT_ALL(detail, op_detail)
DV_EXPORT_ALL(etat, op_etat)
DV_EXPORT_ALL(acqlim, op_acqlim)
DV_EXPORT_ALL(acqdebut, op_acqdebut)
DV_EXPORT_ALL(acqetat, op_acqetat)
DV_EXPORT_ALL(acqlire, op_acqlire)
DV_EXPORT_ALL(acqarret, op_acqarret)
DV_EXPORT_ALL(eadouble, op_ead)
DV_EXPORT_ALL(neadouble, op_nead)
