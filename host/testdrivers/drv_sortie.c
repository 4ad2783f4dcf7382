/* A driver with block capture and, built WITH_SORTIE, the output at the
 * trigger (acqsortie); built WITHOUT_CAPTURE as well, acqsortie without
 * the capture functions. It keeps a journal of the capture calls that the
 * tests read with essai_journal(), so that they see which calls came, in
 * which order, with which arguments. A capture finishes at once; its
 * values are 0 before the trigger sample and, from the trigger sample on,
 * 100 + 10 × output + level when an output was set for it (0 otherwise),
 * so that the saved table shows the step. Analog input 1 ("refusée") is
 * refused by acqdebut; binary output 2 cannot be set at the trigger.
 * acqbits tells 10 bits up to 64 samples, 8 beyond. */
#include <stdio.h>
#include <string.h>

#include "dravilo_driver_export.h"

static dv_char text[32];
static char journal[2048];

static void note(const char* line) {
  if (strlen(journal) + strlen(line) + 2 < sizeof journal) {
    strcat(journal, line);
    strcat(journal, ";");
  }
}

static int32_t pending_output = -1, pending_level = 0; /* for the next capture */

static double sortie_ead(dv_channel ch) { return ch == 0 ? 0.5 : -1.0; }
static const dv_char* sortie_nead(dv_channel ch) {
  return dv_text(text, 32, ch == 0 ? "entrée" : ch == 1 ? "refusée" : "");
}
static const dv_char* sortie_nsb(dv_channel ch) {
  return dv_text(text, 32, ch == 0 ? "B0" : ch == 1 ? "B1" : ch == 2 ? "B2" : "");
}
static const dv_char* sortie_titre(void) { return dv_text(text, 32, "sortie"); }
DV_EXPORT_C(ead, sortie_ead)
DV_EXPORT_C(nead, sortie_nead)
DV_EXPORT_C(nsb, sortie_nsb)
DV_EXPORT_C(titre, sortie_titre)

#ifndef WITHOUT_CAPTURE
static int32_t used_output = -1, used_level = 0; /* the capture held */
static int32_t held = 0, pre = 0;
static double step = 0.0;

static int32_t sortie_acqlim(int32_t n, double* shortest, int32_t* most) {
  if (n != 1) return DV_ACQ_ERR_CANAL;
  if (shortest) *shortest = 1e-5;
  if (most) *most = 10000;
  return DV_ACQ_OK;
}
static int32_t sortie_acqdebut(int32_t n, const int32_t* channels, int32_t count,
                               double interval, int32_t trig_channel, int32_t edge,
                               double level, int32_t pretrigger, double timeout) {
  char line[96];
  (void)trig_channel;
  (void)level;
  (void)timeout;
  if (n != 1 || channels[0] != 0) {
    note("debut refusé");
    return DV_ACQ_ERR_CANAL;
  }
  if (count < 1 || count > 10000) return DV_ACQ_ERR_NOMBRE;
  snprintf(line, sizeof line, "debut %d %d %d", (int)count, (int)edge, (int)pretrigger);
  note(line);
  used_output = pending_output;
  used_level = pending_level;
  pending_output = -1; /* for this capture only */
  held = count;
  pre = pretrigger;
  step = interval;
  return DV_ACQ_OK;
}
static int32_t sortie_acqetat(int32_t* progress) {
  if (progress) *progress = held;
  return held > 0 ? DV_ACQ_FINI : DV_ACQ_REPOS;
}
static int32_t sortie_acqlire(int32_t ch, double* times, double* values, int32_t max) {
  int32_t i;
  if (ch != 0 || held == 0) return -1;
  for (i = 0; i < held && i < max; ++i) {
    if (times) times[i] = (i - pre) * step;
    if (values)
      values[i] = used_output >= 0 && i >= pre ? 100.0 + 10.0 * used_output + used_level : 0.0;
  }
  return held;
}
static int32_t sortie_acqarret(void) { return held > 0 ? DV_ACQ_FINI : DV_ACQ_REPOS; }

DV_EXPORT_C(acqlim, sortie_acqlim)
DV_EXPORT_C(acqdebut, sortie_acqdebut)
DV_EXPORT_C(acqetat, sortie_acqetat)
DV_EXPORT_C(acqlire, sortie_acqlire)
DV_EXPORT_C(acqarret, sortie_acqarret)

/* The capture's report: for a capture of 13 samples, what a board's
 * driver says of points lost on the way; nothing for any other. */
static const dv_char* sortie_acqbilan(void) {
  return dv_text(text, 32, held == 13 ? "2 mesures perdues sur 13" : "");
}
DV_EXPORT_C(acqbilan, sortie_acqbilan)
/* Like a board whose buffer holds 64 samples at 10 bits, more at 8. */
static int32_t sortie_acqbits(int32_t n, int32_t count, double interval) {
  (void)interval;
  return n < 1 || count < 1 ? 0 : n * count > 64 ? 8 : 10;
}
DV_EXPORT_C(acqbits, sortie_acqbits)
#endif

#ifdef WITH_SORTIE
static int32_t sortie_acqsortie(int32_t output, int32_t level) {
  char line[64];
  snprintf(line, sizeof line, "sortie %d,%d", (int)output, (int)level);
  note(line);
  if (output == -1) {
    pending_output = -1;
    return DV_ACQ_OK;
  }
  if (output < 0 || output > 1 || (level != 0 && level != 1)) return DV_ACQ_ERR_CANAL;
  pending_output = output;
  pending_level = level;
  return DV_ACQ_OK;
}
DV_EXPORT_C(acqsortie, sortie_acqsortie)
#endif

/* The journal so far, and it starts again. */
DV_EXPORT const char* essai_journal(void) {
  static char copy[sizeof journal];
  strcpy(copy, journal);
  journal[0] = 0;
  return copy;
}
