/* A driver that never gives a short name: every input and output is "AB".
 * It counts how many names it was asked for. */
#include "testdriver.h"

static int names = 0;

TD_EXPORT double DV_CDECL cead(int32_t ch) { (void)ch; return 0.0; }
TD_EXPORT const void* DV_CDECL cnead(int32_t ch) { (void)ch; ++names; return td_wide(u"AB"); }
TD_EXPORT const void* DV_CDECL cnsad(int32_t ch) { (void)ch; ++names; return td_wide(u"AB"); }
TD_EXPORT const void* DV_CDECL ctitre(void) { return td_wide(u"AB"); }

TD_EXPORT int essai_noms(void) { return names; }
