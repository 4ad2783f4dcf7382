// What the host sees of the Firmata driver: analog inputs (ead, nead),
// digital inputs (eb, neb), digital outputs (sb, nsb), PWM outputs (sad,
// nsad), the double forms, title, detail, link state and the five
// block-capture functions, built from one function per operation by the
// export macros; the set-up (port dialog, connection, the boxes that say
// why a board cannot be used) when the library loads and the clean-up
// when it unloads.
//
// This file is compiled for drv_firmata (UTF-16 texts, 16-bit channel
// numbers) and, with DRAVILO_DRIVER_ANSI, for drv_firmata_ansi (Latin-1,
// 8-bit). exports.map keeps every other symbol inside the library.
#include <cerrno>
#include <string>

#include "dravilo_driver_export.h"
#include "drivers/firmata/board.h"
#include "drivers/firmata/dialog.h"
#include "drivers/serial/port_dialog.h"
#include "drivers/texte/stream.h"

namespace {

using namespace dravilo::firmata;

struct Driver {
  Board board;
  Driver() {
    dravilo::serial::PortSettings probe{kBaud, false};
    std::string found = dravilo::serial::probe_ports(dravilo::serial::default_candidates(), probe);
    FirmataChoice c = gtk_firmata_dialog(
        dravilo::serial::ports_message(dravilo::serial::default_candidates(), found, probe),
                                         dravilo::serial::first_port(found, "/dev/ttyACM0"));
    if (c.path.empty()) return;
    board.set_reference(c.reference);
    board.open(c.path);
    if (board.connection() == Connection::no_port) {
      dravilo::serial::gtk_open_failed(dravilo::serial::Messages(), c.path, errno);
      return;
    }
    std::string problem = board.problem();
    if (!problem.empty()) gtk_firmata_box(problem);
  }
};
Driver driver;

dv_char text_buffer[512];
const dv_char* text(const std::string& utf8) {
  return dv_text(text_buffer, sizeof text_buffer / sizeof text_buffer[0], utf8.c_str());
}

double op_ead(dv_channel ch) { return driver.board.ead(ch); }
int16_t op_eb(dv_channel ch) { return static_cast<int16_t>(driver.board.eb(ch)); }
int16_t op_sb(dv_channel ch, dv_uint v) { return static_cast<int16_t>(driver.board.sb(ch, v)); }
double op_sad(dv_channel ch, double v) { return driver.board.sad(ch, v); }
const dv_char* op_nead(dv_channel ch) { return text(driver.board.nead(ch)); }
const dv_char* op_neb(dv_channel ch) { return text(driver.board.neb(ch)); }
const dv_char* op_nsb(dv_channel ch) { return text(driver.board.nsb(ch)); }
const dv_char* op_nsad(dv_channel ch) { return text(driver.board.nsad(ch)); }
const dv_char* op_titre() {
  std::string fw = driver.board.firmware();
  return text(fw.empty() ? "Firmata" : "Firmata (" + fw + ")");
}
const dv_char* op_detail() {
  return text("Firmata : une carte qui fait tourner StandardFirmata, à 57600 bauds (Dravilo, 2026)");
}
int32_t op_etat() { return driver.board.state(); }

int32_t op_acqlim(int32_t n, double* shortest, int32_t* most) {
  return driver.board.limits(n, shortest, most);
}
int32_t op_acqdebut(int32_t n, const int32_t* channels, int32_t count, double interval,
                    int32_t trig_channel, int32_t edge, double level, int32_t pretrigger,
                    double timeout) {
  if (n < 1 || !channels) return DV_ACQ_ERR_CANAL;
  return driver.board.capture_start(dravilo::texte::capture_request<dv_channel>(
      n, channels, count, interval, trig_channel, edge, level, pretrigger, timeout));
}
int32_t op_acqetat(int32_t* progress) { return driver.board.capture_state(progress); }
int32_t op_acqlire(int32_t ch, double* times, double* values, int32_t max) {
  return driver.board.capture_read(static_cast<dv_channel>(ch), times, values, max);
}
int32_t op_acqarret() { return driver.board.capture_stop(); }

}  // namespace

DV_EXPORT_ALL(ead, op_ead)
DV_EXPORT_ALL(eb, op_eb)
DV_EXPORT_ALL(sb, op_sb)
DV_EXPORT_ALL(sad, op_sad)
DV_EXPORT_ALL(nead, op_nead)
DV_EXPORT_ALL(neb, op_neb)
DV_EXPORT_ALL(nsb, op_nsb)
DV_EXPORT_ALL(nsad, op_nsad)
DV_EXPORT_ALL(titre, op_titre)
DV_EXPORT_ALL(detail, op_detail)
DV_EXPORT_ALL(etat, op_etat)
DV_EXPORT_ALL(acqlim, op_acqlim)
DV_EXPORT_ALL(acqdebut, op_acqdebut)
DV_EXPORT_ALL(acqetat, op_acqetat)
DV_EXPORT_ALL(acqlire, op_acqlire)
DV_EXPORT_ALL(acqarret, op_acqarret)
DV_EXPORT_ALL(eadouble, op_ead)
DV_EXPORT_ALL(ebdouble, op_eb)
DV_EXPORT_ALL(sbdouble, op_sb)
DV_EXPORT_ALL(sadouble, op_sad)
DV_EXPORT_ALL(neadouble, op_nead)
DV_EXPORT_ALL(nebdouble, op_neb)
DV_EXPORT_ALL(nsbdouble, op_nsb)
DV_EXPORT_ALL(nsadouble, op_nsad)
