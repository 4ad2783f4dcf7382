/* A driver whose block capture hands its samples over as they come
 * (acqflux), the way a board that streams them does. The test says when
 * samples arrive: essai_arrivent(n) makes n more of them received (up to
 * the capture's count, which ends it). Sample i of channel c is at
 * t = (i - pretrigger) × interval, value 1000 × c + i; acqflux and acqlire
 * give the same ones. A stop keeps the samples received. Channels 0 and 1
 * are captured, together or alone. */
#include <stdatomic.h>

#include "dravilo_driver_export.h"

static dv_char text[32];
static int32_t channels[2], nchannels = 0, count = 0, pre = 0;
/* Written by the test's thread while the program's worker reads it. */
static _Atomic int32_t arrived = 0;
static double step = 0.0;
static int stopped = 0;

static double flux_ead(dv_channel ch) { return ch < 2 ? 0.25 : -1.0; }
static const dv_char* flux_nead(dv_channel ch) {
  return dv_text(text, 32, ch == 0 ? "voie 0" : ch == 1 ? "voie 1" : "");
}
static const dv_char* flux_titre(void) { return dv_text(text, 32, "flux"); }
DV_EXPORT_C(ead, flux_ead)
DV_EXPORT_C(nead, flux_nead)
DV_EXPORT_C(titre, flux_titre)

static int finished(void) { return nchannels > 0 && (atomic_load(&arrived) >= count || stopped); }

static int32_t flux_acqlim(int32_t n, double* shortest, int32_t* most) {
  if (n < 1 || n > 2) return DV_ACQ_ERR_CANAL;
  if (shortest) *shortest = 1e-5;
  if (most) *most = 100000;
  return DV_ACQ_OK;
}
static int32_t flux_acqdebut(int32_t n, const int32_t* ch, int32_t c, double interval,
                             int32_t trig_channel, int32_t edge, double level, int32_t pretrigger,
                             double timeout) {
  int32_t i;
  (void)trig_channel;
  (void)edge;
  (void)level;
  (void)timeout;
  if (n < 1 || n > 2) return DV_ACQ_ERR_CANAL;
  for (i = 0; i < n; ++i)
    if (ch[i] < 0 || ch[i] > 1) return DV_ACQ_ERR_CANAL;
  if (c < 1 || c > 100000) return DV_ACQ_ERR_NOMBRE;
  for (i = 0; i < n; ++i) channels[i] = ch[i];
  nchannels = n;
  count = c;
  pre = pretrigger;
  step = interval;
  atomic_store(&arrived, 0);
  stopped = 0;
  return DV_ACQ_OK;
}
static int32_t flux_acqetat(int32_t* progress) {
  if (progress) *progress = atomic_load(&arrived);
  if (nchannels == 0) return DV_ACQ_REPOS;
  return finished() ? DV_ACQ_FINI : DV_ACQ_CAPTURE;
}
static int captured(int32_t ch) {
  int32_t i;
  for (i = 0; i < nchannels; ++i)
    if (channels[i] == ch) return 1;
  return 0;
}
static int32_t copy(int32_t ch, int32_t first, double* times, double* values, int32_t max) {
  const int32_t held = atomic_load(&arrived);
  int32_t i, k = 0;
  for (i = first < 0 ? 0 : first; i < held && k < max; ++i, ++k) {
    if (times) times[k] = (i - pre) * step;
    if (values) values[k] = 1000.0 * ch + i;
  }
  return held;
}
static int32_t flux_acqflux(int32_t ch, int32_t first, double* times, double* values,
                            int32_t max) {
  if (!captured(ch)) return -1;
  return copy(ch, first, times, values, max);
}
static int32_t flux_acqlire(int32_t ch, double* times, double* values, int32_t max) {
  if (!captured(ch) || !finished()) return -1;
  return copy(ch, 0, times, values, max);
}
static int32_t flux_acqarret(void) {
  stopped = 1;
  return flux_acqetat(0);
}
DV_EXPORT_C(acqlim, flux_acqlim)
DV_EXPORT_C(acqdebut, flux_acqdebut)
DV_EXPORT_C(acqetat, flux_acqetat)
DV_EXPORT_C(acqlire, flux_acqlire)
DV_EXPORT_C(acqarret, flux_acqarret)
DV_EXPORT_C(acqflux, flux_acqflux)

/* n more samples received. */
DV_EXPORT void essai_arrivent(int32_t n) {
  const int32_t now = atomic_load(&arrived) + n;
  atomic_store(&arrived, now > count ? count : now);
}
