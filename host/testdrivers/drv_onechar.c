/* A UTF-8 driver whose every name is one character of two bytes ("é"):
 * no channel can be offered. */
#include "testdriver.h"

TD_EXPORT double DV_CDECL cead(int32_t ch) { (void)ch; return 0.0; }
TD_EXPORT const void* DV_CDECL cnead(int32_t ch) { (void)ch; return td_bytes("é"); }
TD_EXPORT const void* DV_CDECL cnsad(int32_t ch) { (void)ch; return td_bytes("é"); }
TD_EXPORT const void* DV_CDECL ctitre(void) { return td_bytes("é"); }
TD_EXPORT double DV_CDECL csad(int32_t ch, double v) { (void)ch; return v; }
