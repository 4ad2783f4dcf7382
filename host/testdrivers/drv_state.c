#define _POSIX_C_SOURCE 200809L /* setenv */
/* A driver with state: its set-up counts how often it ran in the process
 * (in an environment variable, so that a second copy of the library would
 * show), csad stores a value that cead(1) gives back, and every call of a
 * bound name is counted. */
#include <stdio.h>
#include <stdlib.h>

#include "testdriver.h"

static double memory = 0.0;
static int setups = 0;
static int calls = 0;

__attribute__((constructor)) static void set_up(void) {
  const char* before = getenv("DRV_STATE_SETUPS");
  char text[16];
  snprintf(text, sizeof text, "%d", (before ? atoi(before) : 0) + 1);
  setenv("DRV_STATE_SETUPS", text, 1);
  ++setups;
}

TD_EXPORT double DV_CDECL cead(int32_t ch) {
  ++calls;
  return ch == 0 ? (double)setups : ch == 1 ? memory : -1.0;
}
TD_EXPORT double DV_CDECL csad(int32_t ch, double v) {
  ++calls;
  (void)ch;
  memory = v;
  return v;
}
TD_EXPORT const void* DV_CDECL cnead(int32_t ch) { ++calls; return ch < 2 ? td_wide(u"état") : td_wide(u""); }
TD_EXPORT const void* DV_CDECL cnsad(int32_t ch) { ++calls; return ch < 1 ? td_wide(u"mémoire") : td_wide(u""); }
TD_EXPORT const void* DV_CDECL ctitre(void) { ++calls; return td_wide(u"pilote à état"); }
TD_EXPORT const void* DV_CDECL cdetail(void) { ++calls; return td_wide(u"d"); }
TD_EXPORT const void* DV_CDECL ccalibration(const uint16_t* t) { (void)t; ++calls; return td_wide(u"c"); }

TD_EXPORT int essai_appels(void) { return calls; }
