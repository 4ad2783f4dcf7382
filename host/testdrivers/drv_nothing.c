/* A library that lacks every bound name. It exports the plain and std
 * forms instead, which the host must not bind; each counts its calls. */
#include "testdriver.h"

static int calls = 0;

TD_EXPORT double ead(int32_t ch) { (void)ch; ++calls; return 1.0; }
TD_EXPORT double stdead(int32_t ch) { (void)ch; ++calls; return 1.0; }
TD_EXPORT const void* nead(int32_t ch) { (void)ch; ++calls; return td_wide(u"N0"); }
TD_EXPORT const void* stdnead(int32_t ch) { (void)ch; ++calls; return td_wide(u"N0"); }
TD_EXPORT const void* titre(void) { ++calls; return td_wide(u"titre"); }
TD_EXPORT double sad(int32_t ch, double v) { (void)ch; ++calls; return v; }
TD_EXPORT const void* nsad(int32_t ch) { (void)ch; ++calls; return td_wide(u"S0"); }
TD_EXPORT const void* calibration(const uint16_t* t) { (void)t; ++calls; return td_wide(u"c"); }
TD_EXPORT const void* stdcalibration(const uint16_t* t) { (void)t; ++calls; return td_wide(u"c"); }

TD_EXPORT int essai_appels(void) { return calls; }
