/* A test driver written in C against dravilo_driver_export.h. Its
 * operations hand back what reached them (channel numbers, values, texts),
 * so that a test can see each conversion the generated names make. */
#include "dravilo_driver_export.h"

static dv_char buf[64];

/* The channel number as it arrived: the low 16 (or 8) bits. */
static int16_t probe_ea(dv_channel ch) { return (int16_t)ch; }
static double probe_ead(dv_channel ch) { return (double)ch; }
/* sa's value arrives whole: its high half comes back. */
static int16_t probe_sa(dv_channel ch, int32_t v) { (void)ch; return (int16_t)(v / 65536); }
/* sb's value arrives at the build width. */
static int16_t probe_sb(dv_channel ch, dv_uint v) { (void)ch; return (int16_t)v; }
static int16_t probe_rsb(dv_channel ch) { (void)ch; return -5; }
static double probe_sad(dv_channel ch, double v) { return ch * 1000.0 + v; }

/* Texts through dv_text: Latin-1, beyond Latin-1, beyond the BMP, malformed, too long. */
static const dv_char* probe_nea(dv_channel ch) {
  switch (ch) {
    case 0: return dv_text(buf, 64, "entrée");
    case 1: return dv_text(buf, 64, "5 \xe2\x82\xac"); /* 5 euro sign */
    case 2: return dv_text(buf, 64, "\xf0\x9d\x84\x9e!"); /* U+1D11E then '!' */
    case 3: return dv_text(buf, 64, "a\xff" "b\xc3"); /* stray byte, cut sequence */
    case 4: return dv_text(buf, 4, "abcdef");
    default: return dv_text(buf, 64, NULL);
  }
}

static const dv_char* probe_calibration(const dv_char* text) {
  size_t n = 0;
  while (text[n] && n + 1 < 64) {
    buf[n] = text[n];
    ++n;
  }
  buf[n] = 0;
  return buf;
}

DV_EXPORT_ALL(ea, probe_ea)
DV_EXPORT_C(sa, probe_sa)
DV_EXPORT_C(sb, probe_sb)
DV_EXPORT_C(nea, probe_nea)
DV_EXPORT_STD(calibration, probe_calibration)
DV_EXPORT_C(calibration, probe_calibration)
DV_EXPORT_ALL(eadouble, probe_ead)
DV_EXPORT_PLAIN(rsbdouble, probe_rsb)
DV_EXPORT_PLAIN(sadouble, probe_sad)
DV_EXPORT_PLAIN(sbdouble, probe_sb)
