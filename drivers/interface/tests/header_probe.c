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

/* Link state and block capture: what reached the operations comes back. */
static int32_t probe_etat(void) { return 2; }
static int32_t probe_acqlim(int32_t n, double* shortest, int32_t* most) {
  if (shortest) *shortest = n * 0.5;
  if (most) *most = n * 3;
  return -n;
}
static double got_d[3];
static int32_t got_i[6];
static int32_t probe_acqdebut(int32_t n, const int32_t* channels, int32_t count, double interval,
                              int32_t trig_channel, int32_t edge, double level,
                              int32_t pretrigger, double timeout) {
  got_i[0] = n;
  got_i[1] = channels ? channels[n - 1] : -1;
  got_i[2] = count;
  got_i[3] = trig_channel;
  got_i[4] = edge;
  got_i[5] = pretrigger;
  got_d[0] = interval;
  got_d[1] = level;
  got_d[2] = timeout;
  return 0;
}
static int32_t probe_acqetat(int32_t* progress) {
  if (progress) *progress = 41;
  return progress ? 4 : 6;
}
/* The arguments of the last acqdebut: its integers in times, its doubles
 * in values; the channel asked for comes back as the count. */
static int32_t probe_acqlire(int32_t ch, double* times, double* values, int32_t max) {
  int i;
  for (i = 0; i < 6 && i < max; ++i)
    if (times) times[i] = got_i[i];
  for (i = 0; i < 3 && i < max; ++i)
    if (values) values[i] = got_d[i];
  return ch;
}
static int32_t probe_acqarret(void) { return 7; }

DV_EXPORT_ALL(etat, probe_etat)
DV_EXPORT_C(acqlim, probe_acqlim)
DV_EXPORT_ALL(acqdebut, probe_acqdebut)
DV_EXPORT_C(acqetat, probe_acqetat)
DV_EXPORT_C(acqlire, probe_acqlire)
DV_EXPORT_STD(acqarret, probe_acqarret)
