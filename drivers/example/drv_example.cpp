// drv_example: a small Dravilo driver written against
// dravilo_driver_export.h. It needs no hardware: analog input 0 counts its
// reads, analog input 1 gives back the last value set on analog output 0,
// binary input 0 is always 1. It has no binary output and no calibration.
//
// Build (16-bit texts):
//   g++ -shared -fPIC -O2 -fvisibility=hidden -I drivers/interface
//       drivers/example/drv_example.cpp -o drv_example.so
// Build (8-bit texts): add -DDRAVILO_DRIVER_ANSI, name it drv_example_ansi.so.
#include "dravilo_driver_export.h"

namespace {

int16_t compteur = 0;    // reads of analog input 0
int16_t valeur_sa = 0;   // last value set with sa
double valeur_sad = 0.0; // last value set with sad
dv_char texte[64];       // every returned text lives here until the next call

const dv_char* t(const char* utf8) { return dv_text(texte, 64, utf8); }

// One short function per operation, named as you like (not as the
// exported names); the macros below export them.
int16_t ex_ea(dv_channel ch) { return ch == 0 ? ++compteur : ch == 1 ? valeur_sa : -1; }
int16_t ex_eb(dv_channel ch) { return ch == 0 ? 1 : 0; }
int16_t ex_sa(dv_channel, int32_t v) { return valeur_sa = (int16_t)v; }
int16_t ex_sb(dv_channel, dv_uint) { return 0; }  // no binary output: nothing to do
int16_t ex_rsa(dv_channel) { return valeur_sa; }
int16_t ex_rsb(dv_channel) { return 0; }
double ex_ead(dv_channel ch) { return ch == 0 ? ++compteur : ch == 1 ? valeur_sad : -1.0; }
double ex_sad(dv_channel ch, double v) { if (ch == 0) valeur_sad = v; return v; }
double ex_rsad(dv_channel) { return valeur_sad; }

// Past the last channel a name function returns the empty text.
const dv_char* ex_nea(dv_channel ch) { return t(ch == 0 ? "compteur" : ch == 1 ? "valeur de sa" : ""); }
const dv_char* ex_nead(dv_channel ch) { return t(ch == 0 ? "compteur" : ch == 1 ? "valeur de sad" : ""); }
const dv_char* ex_neb(dv_channel ch) { return t(ch == 0 ? "entrée toujours 1" : ""); }
const dv_char* ex_nsa(dv_channel ch) { return t(ch == 0 ? "sortie mémorisée" : ""); }
const dv_char* ex_nsb(dv_channel) { return t(""); }
const dv_char* ex_titre() { return t("Exemple"); }
const dv_char* ex_detail() { return t("Pilote d'exemple, sans matériel"); }

}  // namespace

// Every operation under its plain, std and c names; the double family is
// given the function of the operation it converts to.
DV_EXPORT_ALL(ea, ex_ea)
DV_EXPORT_ALL(eb, ex_eb)
DV_EXPORT_ALL(sa, ex_sa)
DV_EXPORT_ALL(sb, ex_sb)
DV_EXPORT_ALL(rsa, ex_rsa)
DV_EXPORT_ALL(rsb, ex_rsb)
DV_EXPORT_ALL(nea, ex_nea)
DV_EXPORT_ALL(neb, ex_neb)
DV_EXPORT_ALL(nsa, ex_nsa)
DV_EXPORT_ALL(nsb, ex_nsb)
DV_EXPORT_ALL(ead, ex_ead)
DV_EXPORT_ALL(sad, ex_sad)
DV_EXPORT_ALL(rsad, ex_rsad)
DV_EXPORT_ALL(nead, ex_nead)
DV_EXPORT_ALL(nsad, ex_nsa)
DV_EXPORT_ALL(eadouble, ex_ead)
DV_EXPORT_ALL(ebdouble, ex_eb)
DV_EXPORT_ALL(rsadouble, ex_rsad)
DV_EXPORT_ALL(rsbdouble, ex_rsb)
DV_EXPORT_ALL(sadouble, ex_sad)
DV_EXPORT_ALL(sbdouble, ex_sb)
DV_EXPORT_ALL(neadouble, ex_nead)
DV_EXPORT_ALL(nebdouble, ex_neb)
DV_EXPORT_ALL(nsadouble, ex_nsa)
DV_EXPORT_ALL(nsbdouble, ex_nsb)
DV_EXPORT_ALL(titre, ex_titre)
DV_EXPORT_ALL(detail, ex_detail)
