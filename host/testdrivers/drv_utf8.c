/* A driver whose names and title are UTF-8, with accents and a character
 * above U+FFFF; channel 5 has malformed bytes. Its calibration answers in
 * 16-bit text, as every calibration does. */
#include "testdriver.h"

TD_EXPORT double DV_CDECL cead(int32_t ch) { return 1.5 + ch; }

TD_EXPORT const void* DV_CDECL cnead(int32_t ch) {
  switch (ch) {
    case 0: return td_bytes("entrée é");
    case 1: return td_bytes("Ω𝄞");
    case 5: return td_bytes("a\xC3(b\xFF");
    default: return td_bytes("");
  }
}

TD_EXPORT const void* DV_CDECL ctitre(void) { return td_bytes("Pilote UTF-8 à 𝄞"); }
TD_EXPORT const void* DV_CDECL cdetail(void) { return td_bytes("détail"); }
TD_EXPORT double DV_CDECL csad(int32_t ch, double v) { (void)ch; return v; }

TD_EXPORT const void* DV_CDECL cnsad(int32_t ch) {
  return ch == 0 ? td_bytes("sortie façade") : td_bytes("");
}

TD_EXPORT const void* DV_CDECL ccalibration(const uint16_t* text) {
  (void)text;
  return td_wide(u"étalonné 𝄞");
}
