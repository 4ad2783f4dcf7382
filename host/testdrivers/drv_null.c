/* A driver with every bound name whose texts are all null pointers. */
#include "testdriver.h"

TD_EXPORT double DV_CDECL cead(int32_t ch) { (void)ch; return 2.0; }
TD_EXPORT const void* DV_CDECL cnead(int32_t ch) { (void)ch; return 0; }
TD_EXPORT const void* DV_CDECL ctitre(void) { return 0; }
TD_EXPORT const void* DV_CDECL cdetail(void) { return 0; }
TD_EXPORT double DV_CDECL csad(int32_t ch, double v) { (void)ch; return v; }
TD_EXPORT const void* DV_CDECL cnsad(int32_t ch) { (void)ch; return 0; }
TD_EXPORT const void* DV_CDECL ccalibration(const uint16_t* text) { (void)text; return 0; }
