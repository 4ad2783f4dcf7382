#define _POSIX_C_SOURCE 200809L /* nanosleep */
/* A driver whose reads are slow, or block until the test releases them,
 * like a board that stopped answering. Built twice: drv_slow without a
 * link state, drv_etat with `cetat`, whose answer the test sets.
 *
 * At load, DRV_SLOW_BLOCK=1 in the environment makes every read block
 * (for the end-to-end test, which never releases it) and DRV_SLOW_MS
 * gives every read a delay in milliseconds. */
#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>

#include "testdriver.h"

static atomic_int blocking = 0;
static atomic_int delay_ms = 0;
static atomic_int reads = 0;
static atomic_int inside = 0;
static atomic_int state = 0;

__attribute__((constructor)) static void set_up(void) {
  const char* b = getenv("DRV_SLOW_BLOCK");
  const char* d = getenv("DRV_SLOW_MS");
  if (b && b[0] == '1') blocking = 1;
  if (d) delay_ms = atoi(d);
}

static void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

TD_EXPORT double DV_CDECL cead(int32_t ch) {
  ++inside;
  ++reads;
  if (delay_ms > 0) sleep_ms(delay_ms);
  while (blocking) sleep_ms(1);
  --inside;
  return 1.5 + ch;
}
TD_EXPORT double DV_CDECL csad(int32_t ch, double v) { (void)ch; return v; }
TD_EXPORT const void* DV_CDECL cnead(int32_t ch) { return ch < 3 ? td_wide(u"V0") : td_wide(u""); }
TD_EXPORT const void* DV_CDECL cnsad(int32_t ch) { return ch < 1 ? td_wide(u"S0") : td_wide(u""); }
TD_EXPORT const void* DV_CDECL ctitre(void) { return td_wide(u"lent"); }
#ifdef WITH_ETAT
TD_EXPORT int32_t DV_CDECL cetat(void) { return state; }
#endif

/* For the tests. */
TD_EXPORT void essai_bloquer(int on) { blocking = on; }
TD_EXPORT void essai_delai(int ms) { delay_ms = ms; }
TD_EXPORT void essai_etat(int s) { state = s; }
TD_EXPORT int essai_lectures(void) { return reads; }
TD_EXPORT int essai_dedans(void) { return inside; }
