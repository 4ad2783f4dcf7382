/* A driver with 16-bit texts and every bound name: input names V0, V1, T,
 * V3 (the one-character name ends a listing after two channels), an input
 * read that gives back the channel number it received, an output that
 * records what it was set to, and a calibration that echoes its argument. */
#include "testdriver.h"

static int32_t last_channel = -1;
static double last_value = 0.0;
static char16_t calib_text[256];

TD_EXPORT double DV_CDECL cead(int32_t ch) { return (double)ch; }

TD_EXPORT const void* DV_CDECL cnead(int32_t ch) {
  switch (ch) {
    case 0: return td_wide(u"V0");
    case 1: return td_wide(u"V1");
    case 2: return td_wide(u"T");
    case 3: return td_wide(u"V3");
    default: return td_wide(u"");
  }
}

TD_EXPORT const void* DV_CDECL ctitre(void) { return td_wide(u"Pilote d'essai é € 𝄞"); }
TD_EXPORT const void* DV_CDECL cdetail(void) { return td_wide(u"détail"); }

TD_EXPORT double DV_CDECL csad(int32_t ch, double v) {
  last_channel = ch;
  last_value = v;
  return v;
}

TD_EXPORT const void* DV_CDECL cnsad(int32_t ch) {
  switch (ch) {
    case 0: return td_wide(u"sortie é");
    case 1: return td_wide(u"S1");
    default: return td_wide(u"");
  }
}

TD_EXPORT const void* DV_CDECL ccalibration(const uint16_t* text) {
  static const char16_t prefix[] = u"calib:";
  size_t n = 0, k = 0;
  while (prefix[k]) calib_text[n++] = prefix[k++];
  for (k = 0; text && text[k] && n + 1 < sizeof calib_text / sizeof calib_text[0]; ++k)
    calib_text[n++] = text[k];
  calib_text[n] = 0;
  return td_wide(calib_text);
}

/* For the tests only: what the last csad received. */
TD_EXPORT int32_t essai_sortie_canal(void) { return last_channel; }
TD_EXPORT double essai_sortie_valeur(void) { return last_value; }
