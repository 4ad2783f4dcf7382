// The PC-system demonstration driver: a measurement driver that needs no
// hardware. Its inputs come from the computer's clock and from the values
// last written to its own outputs, so that every part of Dravilo can be
// tried on any computer. The same source builds the 16-bit variant and,
// with DRAVILO_DRIVER_ANSI, the 8-bit one (Linux .so and Windows .dll).
//
// Integer family                         d family
//   ea 0 "secondes(1970)"  Date             ead 0 "date.heure"   Date in years
//   ea 1 "millisecondes(démarrage)"         ead 1 "millisecondes"
//   ea 2 "secondes dans min"                ead 2 "secondes dans min"
//   ea 3 "valeur de SA"   integer memory    ead 3 "valeur de la SA" double memory
//   eb 0 "entrée bin. 0"  always 1          sad 0 "SB0 0..1"     to binary output 0
//   eb 1 "entrée bin. 1"  always 0          sad 1 "sortie analogique (fictive)"
//   sa 0 "sortie analogique fictive"
//   sb 0 "éjection CD"    the CD tray on Windows
//   sb 1 "SB1 circuit RC" charges (1) or discharges (0) the capacitor of ead 8
//
// The d family goes on with five synthetic inputs (signals.h), which a
// block capture can also sample on the driver's own clock:
//   ead 4 "sinus 50 Hz"  ead 5 "carré 1 kHz"  ead 6 "charge et décharge RC"
//   ead 7 "oscillation amortie"  ead 8 "RC commandé par SB1"
// A capture can also switch binary output 1 at its trigger sample
// (acqsortie), so that the step of ead 8 starts at t = 0.
#include "dravilo_driver_export.h"
#include "platform.h"
#include "signals.h"

namespace systempc {
namespace {

// Kept from load to unload; zero at load.
int16_t sa_memory = 0;       // written by sa, read by rsa and ea(3)
double sad_memory = 0.0;     // written by sad(1, v), read by rsad and ead(3)
const int16_t binary_outputs[9] = {0};  // what rsb reads back, but for output 1

constexpr int16_t kNoChannel = -777;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Date: the local wall-clock time in seconds since 1970, no zone removed.
int64_t date_seconds(const LocalTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 +
         t.minute * 60 + t.second;
}

// The low 16 bits of a reading, as a signed value.
int16_t low16(int64_t v) { return (int16_t)(uint16_t)(v & 0xFFFF); }

const dv_char* text(const char* utf8) { return dv_text(text_buffer(), kTextUnits, utf8); }

int16_t pc_ea(dv_channel n) {
  switch (n) {
    case 0: return low16(date_seconds(local_time()));
    case 1: return low16(milliseconds());
    case 2: return (int16_t)local_time().second;
    case 3: return sa_memory;
    default: return kNoChannel;
  }
}

double pc_ead(dv_channel n) {
  switch (n) {
    case 0: return (double)date_seconds(local_time()) / 31557600.0;
    case 1: return (double)milliseconds();
    case 2: return local_time().second;
    case 3: return sad_memory;
    case kFirstSynthetic + 4: return rc_voltage();
    default:
      if (n < kFirstSynthetic + kSyntheticCount) return synthetic(n - kFirstSynthetic, clock_ns());
      return kNoChannel;
  }
}

int16_t pc_eb(dv_channel n) { return n == 0 ? 1 : 0; }

// The value is taken at the build's width (unsigned), then kept as 16 bits.
int16_t pc_sa(dv_channel, int32_t v) {
  sa_memory = (int16_t)(dv_uint)v;
  return sa_memory;
}

int16_t pc_rsa(dv_channel) { return sa_memory; }

// Output 1 takes any value but 0 as 1.
int16_t pc_sb(dv_channel n, dv_uint v) {
  binary_output(n, v);
  if (n == 1) set_rc_output(v != 0);
  return 0;
}

// Output 1 reads back its level; outputs above 8 have no slot; they read
// back 0 like the others.
int16_t pc_rsb(dv_channel n) {
  if (n == 1) return (int16_t)rc_output();
  return n < 9 ? binary_outputs[n] : 0;
}

double pc_sad(dv_channel n, double v) {
  if (n == 0) pc_sb(0, (dv_uint)dv_round(v));
  if (n == 1) sad_memory = v;
  return v;
}

double pc_rsad(dv_channel) { return sad_memory; }

// Picks the name of channel n from a list; past its end, the empty text.
template <size_t N>
const dv_char* name(const char* const (&names)[N], dv_channel n) {
  return text(n < N ? names[n] : "");
}

const char* const kNea[] = {"secondes(1970)", "millisecondes(démarrage)",
                            "secondes dans min", "valeur de SA"};
const char* const kNeb[] = {"entrée bin. 0", "entrée bin. 1"};
const char* const kNsa[] = {"sortie analogique fictive"};
const char* const kNsb[] = {"éjection CD", "SB1 circuit RC"};
const char* const kNead[] = {"date.heure", "millisecondes", "secondes dans min",
                             "valeur de la SA"};
const char* const kNsad[] = {"SB0 0..1", "sortie analogique (fictive)"};

const dv_char* pc_nea(dv_channel n) { return name(kNea, n); }
const dv_char* pc_neb(dv_channel n) { return name(kNeb, n); }
const dv_char* pc_nsa(dv_channel n) { return name(kNsa, n); }
const dv_char* pc_nsb(dv_channel n) { return name(kNsb, n); }
const dv_char* pc_nead(dv_channel n) {
  if (n >= kFirstSynthetic && n < kFirstSynthetic + kSyntheticCount)
    return text(kSyntheticNames[n - kFirstSynthetic]);
  return name(kNead, n);
}
const dv_char* pc_nsad(dv_channel n) { return name(kNsad, n); }

// titre and detail have one text for the plain and std names, another for c.
const dv_char* pc_titre() { return text("Système PC"); }
const dv_char* pc_ctitre() { return text("titre dll"); }
const dv_char* pc_detail() {
  return text("Pilote (DLL/so) du système PC, les contributeurs de Dravilo, le 22 avril 2010");
}
const dv_char* pc_cdetail() { return text("détail de la dll fictive"); }

// The only action of the demonstration: a message box, then "rien".
const dv_char* pc_calibration(const dv_char*) {
  message_box("Message envoyé par calibration", "(cet exemple n'a aucune action réelle)");
  return text("rien");
}

}  // namespace
}  // namespace systempc

using namespace systempc;

DV_EXPORT_ALL(ea, pc_ea)
DV_EXPORT_ALL(eb, pc_eb)
DV_EXPORT_ALL(sa, pc_sa)
DV_EXPORT_STD(sb, pc_sb)  // no plain sb in this driver
DV_EXPORT_C(sb, pc_sb)
DV_EXPORT_ALL(rsa, pc_rsa)
DV_EXPORT_ALL(rsb, pc_rsb)
DV_EXPORT_ALL(nea, pc_nea)
DV_EXPORT_ALL(neb, pc_neb)
DV_EXPORT_ALL(nsa, pc_nsa)
DV_EXPORT_ALL(nsb, pc_nsb)

DV_EXPORT_ALL(ead, pc_ead)
DV_EXPORT_ALL(sad, pc_sad)
DV_EXPORT_ALL(rsad, pc_rsad)
DV_EXPORT_ALL(nead, pc_nead)
DV_EXPORT_ALL(nsad, pc_nsad)

DV_EXPORT_ALL(eadouble, pc_ead)
DV_EXPORT_ALL(ebdouble, pc_eb)
DV_EXPORT_ALL(neadouble, pc_nead)
DV_EXPORT_ALL(nebdouble, pc_neb)
DV_EXPORT_ALL(nsadouble, pc_nsad)
DV_EXPORT_ALL(nsbdouble, pc_nsb)
DV_EXPORT_ALL(rsadouble, pc_rsad)
DV_EXPORT_ALL(rsbdouble, pc_rsb)
DV_EXPORT_ALL(sadouble, pc_sad)
DV_EXPORT_ALL(sbdouble, pc_sb)

DV_EXPORT_PLAIN(titre, pc_titre)
DV_EXPORT_STD(titre, pc_titre)
DV_EXPORT_C(titre, pc_ctitre)
DV_EXPORT_PLAIN(detail, pc_detail)
DV_EXPORT_STD(detail, pc_detail)
DV_EXPORT_C(detail, pc_cdetail)
DV_EXPORT_ALL(calibration, pc_calibration)

// Block capture of the synthetic inputs (capture.cpp).
DV_EXPORT_ALL(acqlim, capture_limits)
DV_EXPORT_ALL(acqdebut, capture_start)
DV_EXPORT_ALL(acqetat, capture_state)
DV_EXPORT_ALL(acqlire, capture_read)
DV_EXPORT_ALL(acqarret, capture_stop)
// Binary output 1 switched at the trigger sample of the next capture.
DV_EXPORT_ALL(acqsortie, capture_output)
