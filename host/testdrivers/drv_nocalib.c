/* A 16-bit driver with every bound name but ccalibration (its plain and
 * std forms exist, and are not what the host binds). */
#include "testdriver.h"

static int calib_calls = 0;

TD_EXPORT double DV_CDECL cead(int32_t ch) { (void)ch; return 3.0; }
TD_EXPORT const void* DV_CDECL cnead(int32_t ch) { return ch == 0 ? td_wide(u"N0") : td_wide(u""); }
TD_EXPORT const void* DV_CDECL ctitre(void) { return td_wide(u"sans calibration"); }
TD_EXPORT const void* DV_CDECL cdetail(void) { return td_wide(u"d"); }
TD_EXPORT double DV_CDECL csad(int32_t ch, double v) { (void)ch; return v; }
TD_EXPORT const void* DV_CDECL cnsad(int32_t ch) { return ch == 0 ? td_wide(u"S0") : td_wide(u""); }
TD_EXPORT const void* calibration(const uint16_t* t) { (void)t; ++calib_calls; return td_wide(u"c"); }
TD_EXPORT const void* stdcalibration(const uint16_t* t) { (void)t; ++calib_calls; return td_wide(u"c"); }

TD_EXPORT int essai_appels(void) { return calib_calls; }
