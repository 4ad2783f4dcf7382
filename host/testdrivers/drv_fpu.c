/* A driver that changes the floating-point state of the thread that uses
 * it, as careless drivers do. Built with -ffast-math, so that the loader
 * runs the compiler's start-up code for it, which turns on flush-to-zero
 * and denormals-are-zero in MXCSR on the thread that opens the library.
 * Each of its bound names also sets the rounding mode upward and the x87
 * precision to single before it returns. It notes the state it finds on
 * entry (MXCSR without its flags, the x87 control word, the rounding
 * mode), so that a test sees whether the previous call's changes were
 * undone before the next call, on whichever thread called it. */
#include <fenv.h>
#include <stdatomic.h>

#include "testdriver.h"

static atomic_uint entry_mxcsr = 0;
static atomic_uint entry_x87 = 0;
static atomic_int entry_rounding = -1;
static atomic_int calls = 0;

static unsigned read_mxcsr(void) {
  unsigned m = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m & ~0x3Fu; /* the exception flags say what happened, not how to compute */
}
static unsigned read_x87(void) {
  unsigned short cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

static void enter(void) {
  entry_mxcsr = read_mxcsr();
  entry_x87 = read_x87();
  entry_rounding = fegetround();
  ++calls;
}

/* Leaves the caller with another rounding mode and x87 precision. */
static void spoil(void) {
  fesetround(FE_UPWARD);
  unsigned short cw = (unsigned short)(read_x87() & ~0x300u); /* precision: single */
  __asm__ volatile("fldcw %0" : : "m"(cw));
}

TD_EXPORT double DV_CDECL cead(int32_t ch) {
  enter();
  spoil();
  return ch + 0.25;
}
TD_EXPORT double DV_CDECL csad(int32_t ch, double v) {
  enter();
  spoil();
  (void)ch;
  return v;
}
TD_EXPORT const void* DV_CDECL cnead(int32_t ch) {
  enter();
  spoil();
  return ch < 2 ? td_wide(u"V0") : td_wide(u"");
}
TD_EXPORT const void* DV_CDECL cnsad(int32_t ch) {
  enter();
  spoil();
  return ch < 1 ? td_wide(u"S0") : td_wide(u"");
}
TD_EXPORT const void* DV_CDECL ctitre(void) {
  enter();
  spoil();
  return td_wide(u"virgule");
}

/* For the tests: what the last bound call found on entry, and how many. */
TD_EXPORT unsigned essai_mxcsr(void) { return entry_mxcsr; }
TD_EXPORT unsigned essai_x87(void) { return entry_x87; }
TD_EXPORT int essai_arrondi(void) { return entry_rounding; }
TD_EXPORT int essai_appels(void) { return calls; }
