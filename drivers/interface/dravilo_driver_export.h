/*
 * Writing a Dravilo driver: one definition per operation, every exported
 * name generated from it.
 *
 * A driver writes each operation once, as an ordinary static function of
 * the "core" type listed below, and then asks this header for the exported
 * names it wants, one macro line per name or per group of names:
 *
 *   #include "dravilo_driver_export.h"
 *
 *   static int16_t mon_ea(dv_channel ch) { return ch == 0 ? 42 : -777; }
 *   static int16_t mon_eb(dv_channel ch) { return ch == 0 ? 1 : 0; }
 *   static int16_t mon_sb(dv_channel ch, dv_uint v) { (void)ch; (void)v; return 0; }
 *
 *   DV_EXPORT_ALL(ea, mon_ea)        // ea, stdea and cea
 *   DV_EXPORT_STD(sb, mon_sb)        // stdsb only
 *   DV_EXPORT_C(sb, mon_sb)          // csb only
 *   DV_EXPORT_ALL(ebdouble, mon_eb)  // ebdouble, stdebdouble, cebdouble
 *
 * DV_EXPORT_PLAIN(op, fn), DV_EXPORT_STD(op, fn) and DV_EXPORT_C(op, fn)
 * each define one exported name ("op", "stdop", "cop"); DV_EXPORT_ALL
 * defines the three. A name that no macro line asks for is simply not
 * exported, which is how a driver leaves out calibration, the plain sb or
 * the c names of the double family. Write no semicolon after a macro line:
 * each one is a complete function definition. Use the lines at file scope,
 * in C or C++ (the names get C linkage either way).
 *
 * Each exported function converts its arguments and calls fn:
 *  - channel numbers arrive as 32-bit integers and reach fn as dv_channel,
 *    that is their low 16 bits (low 8 bits in the DRAVILO_DRIVER_ANSI
 *    build);
 *  - integer results (int16_t from fn) leave sign-extended to 32 bits;
 *  - calibration's text argument reaches fn as the empty text when the
 *    host passes NULL, so fn never sees a null pointer. (Dravilo passes
 *    that argument as 16-bit units even to an 8-bit build: see
 *    dravilo_driver.h.)
 *
 * Core function types, by operation:
 *
 *   ea eb rsa rsb                 int16_t        fn(dv_channel ch)
 *   sa                            int16_t        fn(dv_channel ch, int32_t v)
 *   sb                            int16_t        fn(dv_channel ch, dv_uint v)
 *   ead rsad                      double         fn(dv_channel ch)
 *   sad                           double         fn(dv_channel ch, double v)
 *   nea neb nsa nsb nead nsad     const dv_char* fn(dv_channel ch)
 *   titre detail                  const dv_char* fn(void)
 *   calibration                   const dv_char* fn(const dv_char* text)
 *   etat                          int32_t        fn(void)
 *   acqlim      int32_t fn(int32_t nchannels, double* shortest, int32_t* most)
 *   acqdebut    int32_t fn(int32_t nchannels, const int32_t* channels,
 *                          int32_t count, double interval,
 *                          int32_t trig_channel, int32_t edge, double level,
 *                          int32_t pretrigger, double timeout)
 *   acqetat     int32_t fn(int32_t* progress)
 *   acqlire     int32_t fn(int32_t channel, double* times, double* values,
 *                          int32_t max)
 *   acqarret    int32_t fn(void)
 *   acqsortie   int32_t fn(int32_t output, int32_t level)
 *   acqbilan    const dv_char* fn(void)
 *   acqflux     int32_t fn(int32_t channel, int32_t first, double* times,
 *                          double* values, int32_t max)
 *   acqbits     int32_t fn(int32_t nchannels, int32_t count, double interval)
 *
 * etat, the capture operations (acqflux included) and acqsortie (see
 * dravilo_driver.h) reach fn
 * with their arguments exactly as the host passed them: the channel
 * numbers of the capture operations are whole 32-bit values (keep their
 * low bits with a cast to dv_channel, as the other operations do), and
 * null pointers are passed on as null; acqsortie's output number, -1
 * included, arrives whole as well. calibration, etat, the capture
 * operations and acqsortie have no double-family form.
 *
 * sa's value is passed on as the host gave it (a driver may keep 32 bits or
 * narrow it); sb's value is, like a channel number, cut to the build width.
 *
 * The double family is written with the core function of the operation it
 * converts to: give eadouble the function of ead, ebdouble that of eb,
 * neadouble nead, nebdouble neb, nsadouble nsad, nsbdouble nsb, rsadouble
 * rsad, rsbdouble rsb, sadouble sad and sbdouble sb. Its channel number
 * (and sbdouble's value) goes through dv_round below; sadouble's value is
 * passed on unchanged; the int16_t results of eb, rsb and sb come back as
 * the same number in a double.
 *
 * Calling conventions. On 32-bit x86 the plain and std names are stdcall
 * and the c names cdecl; elsewhere all three are the platform's one
 * convention and differ by name only. On Windows the stdcall names carry
 * an "@N" decoration in the object files: list the undecorated names in
 * the driver's module-definition (.def) file and build with
 * DRAVILO_DRIVER_DEF_FILE defined, so that only those names are exported.
 *
 * Texts: dv_text converts a UTF-8 literal of the source into the build's
 * encoding, in a buffer the driver owns (see the text rules in
 * dravilo_driver.h).
 */
#ifndef DRAVILO_DRIVER_EXPORT_H
#define DRAVILO_DRIVER_EXPORT_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "dravilo_driver.h"

/* An unsigned integer of the build's width (8 or 16 bits): sb's value. */
typedef dv_channel dv_uint;

/*
 * The double family's conversion of a channel number or of sbdouble's
 * value: the double is narrowed to single precision and rounded half away
 * from zero in single precision (floor(x + 0.5) for x > 0, ceil(x - 0.5)
 * otherwise), then made a 32-bit integer. So 2.5 gives 3, -0.5 gives -1,
 * 1.49 gives 1. A value that no 32-bit integer holds (NaN, beyond +-2^31)
 * gives INT32_MIN, the value 32-bit x86 itself produces for it, instead of
 * an undefined conversion.
 */
static inline int32_t dv_round(double x) {
  /* volatile keeps every step in single precision, also on the x87. */
  volatile float f = (float)x;
  volatile float r;
  if (f > 0.0f) {
    r = f + 0.5f;
    r = floorf(r);
  } else {
    r = f - 0.5f;
    r = ceilf(r);
  }
  if (!(r >= -2147483648.0f && r < 2147483648.0f)) return INT32_MIN;
  return (int32_t)r;
}

/*
 * Writes the UTF-8 text `utf8` into `buf` (room for `cap` units, the final
 * zero included) in the build's encoding and returns buf: UTF-16 units in
 * the 16-bit build, Latin-1 bytes in the 8-bit build, where a character
 * beyond Latin-1 becomes '?'. A malformed byte becomes '?'; a text too
 * long for the buffer is cut. NULL is the empty text.
 */
static inline const dv_char* dv_text(dv_char* buf, size_t cap, const char* utf8) {
  size_t n = 0;
  const unsigned char* p = (const unsigned char*)(utf8 ? utf8 : "");
  if (cap == 0) return buf;
  while (*p) {
    uint32_t c = *p++;
    int more = 0; /* continuation bytes that must follow */
    if (c >= 0xC2 && c < 0xE0) more = 1;
    else if (c >= 0xE0 && c < 0xF0) more = 2;
    else if (c >= 0xF0 && c < 0xF5) more = 3;
    else if (c >= 0x80) c = '?';
    if (more) c &= 0x3Fu >> more;
    for (; more > 0; --more) {
      if ((*p & 0xC0) != 0x80) {
        c = '?';
        break;
      }
      c = (c << 6) | (*p++ & 0x3F);
    }
#ifdef DRAVILO_DRIVER_ANSI
    if (c > 0xFF) c = '?';
#else
    if (c >= 0x10000) {
      if (n + 2 >= cap) break;
      c -= 0x10000;
      buf[n++] = (dv_char)(0xD800 + (c >> 10));
      c = 0xDC00 + (c & 0x3FF);
    }
#endif
    if (n + 1 >= cap) break;
    buf[n++] = (dv_char)c;
  }
  buf[n] = 0;
  return buf;
}

/* ---- Generated definitions. Nothing below is needed to use the macros. */

#ifdef __cplusplus
#  define DV_EXTERN_C_ extern "C"
#else
#  define DV_EXTERN_C_
#endif
#if defined(_WIN32) && defined(DRAVILO_DRIVER_DEF_FILE)
#  define DV_EXPORTED_ DV_EXTERN_C_ /* the .def file exports the names */
#else
#  define DV_EXPORTED_ DV_EXTERN_C_ DV_EXPORT
#endif

#define DV_EXPORT_PLAIN(op, fn) DV_OP_##op##_(, DV_STDCALL, fn)
#define DV_EXPORT_STD(op, fn) DV_OP_##op##_(std, DV_STDCALL, fn)
#define DV_EXPORT_C(op, fn) DV_OP_##op##_(c, DV_CDECL, fn)
#define DV_EXPORT_ALL(op, fn) \
  DV_EXPORT_PLAIN(op, fn) DV_EXPORT_STD(op, fn) DV_EXPORT_C(op, fn)

/* One shape per kind of signature; pre is "", std or c. */
#define DV_INT_READ_(pre, conv, name, fn) \
  DV_EXPORTED_ int32_t conv pre##name(int32_t ch) { return fn((dv_channel)ch); }
#define DV_INT_SET_(pre, conv, name, fn, vtype)           \
  DV_EXPORTED_ int32_t conv pre##name(int32_t ch, int32_t v) { \
    return fn((dv_channel)ch, (vtype)v);                  \
  }
#define DV_DBL_READ_(pre, conv, name, fn) \
  DV_EXPORTED_ double conv pre##name(int32_t ch) { return fn((dv_channel)ch); }
#define DV_NAME_(pre, conv, name, fn) \
  DV_EXPORTED_ const dv_char* conv pre##name(int32_t ch) { return fn((dv_channel)ch); }
#define DV_TEXT_(pre, conv, name, fn) \
  DV_EXPORTED_ const dv_char* conv pre##name(void) { return fn(); }

/* Double family: the channel (and sbdouble's value) through dv_round. */
#define DV_X_CH_(ch) ((dv_channel)dv_round(ch))
#define DV_X_READ_(pre, conv, name, fn) \
  DV_EXPORTED_ double conv pre##name(double ch) { return (double)fn(DV_X_CH_(ch)); }
#define DV_X_NAME_(pre, conv, name, fn) \
  DV_EXPORTED_ const dv_char* conv pre##name(double ch) { return fn(DV_X_CH_(ch)); }

#define DV_OP_ea_(pre, conv, fn) DV_INT_READ_(pre, conv, ea, fn)
#define DV_OP_eb_(pre, conv, fn) DV_INT_READ_(pre, conv, eb, fn)
#define DV_OP_rsa_(pre, conv, fn) DV_INT_READ_(pre, conv, rsa, fn)
#define DV_OP_rsb_(pre, conv, fn) DV_INT_READ_(pre, conv, rsb, fn)
#define DV_OP_sa_(pre, conv, fn) DV_INT_SET_(pre, conv, sa, fn, int32_t)
#define DV_OP_sb_(pre, conv, fn) DV_INT_SET_(pre, conv, sb, fn, dv_uint)
#define DV_OP_nea_(pre, conv, fn) DV_NAME_(pre, conv, nea, fn)
#define DV_OP_neb_(pre, conv, fn) DV_NAME_(pre, conv, neb, fn)
#define DV_OP_nsa_(pre, conv, fn) DV_NAME_(pre, conv, nsa, fn)
#define DV_OP_nsb_(pre, conv, fn) DV_NAME_(pre, conv, nsb, fn)
#define DV_OP_ead_(pre, conv, fn) DV_DBL_READ_(pre, conv, ead, fn)
#define DV_OP_rsad_(pre, conv, fn) DV_DBL_READ_(pre, conv, rsad, fn)
#define DV_OP_sad_(pre, conv, fn)                                 \
  DV_EXPORTED_ double conv pre##sad(int32_t ch, double v) {       \
    return fn((dv_channel)ch, v);                                 \
  }
#define DV_OP_nead_(pre, conv, fn) DV_NAME_(pre, conv, nead, fn)
#define DV_OP_nsad_(pre, conv, fn) DV_NAME_(pre, conv, nsad, fn)
#define DV_OP_titre_(pre, conv, fn) DV_TEXT_(pre, conv, titre, fn)
#define DV_OP_detail_(pre, conv, fn) DV_TEXT_(pre, conv, detail, fn)
#define DV_OP_calibration_(pre, conv, fn)                                     \
  DV_EXPORTED_ const dv_char* conv pre##calibration(const dv_char* text) {    \
    static const dv_char empty_[1] = {0};                                     \
    return fn(text ? text : empty_);                                          \
  }

/* Link state and block capture: the arguments pass through unchanged. */
#define DV_OP_etat_(pre, conv, fn) \
  DV_EXPORTED_ int32_t conv pre##etat(void) { return fn(); }
#define DV_OP_acqlim_(pre, conv, fn)                                              \
  DV_EXPORTED_ int32_t conv pre##acqlim(int32_t n, double* shortest, int32_t* most) { \
    return fn(n, shortest, most);                                                 \
  }
#define DV_OP_acqdebut_(pre, conv, fn)                                                   \
  DV_EXPORTED_ int32_t conv pre##acqdebut(int32_t n, const int32_t* channels, int32_t count, \
                                          double interval, int32_t trig_channel,         \
                                          int32_t edge, double level, int32_t pretrigger, \
                                          double timeout) {                              \
    return fn(n, channels, count, interval, trig_channel, edge, level, pretrigger, timeout); \
  }
#define DV_OP_acqetat_(pre, conv, fn) \
  DV_EXPORTED_ int32_t conv pre##acqetat(int32_t* progress) { return fn(progress); }
#define DV_OP_acqlire_(pre, conv, fn)                                                \
  DV_EXPORTED_ int32_t conv pre##acqlire(int32_t ch, double* times, double* values,  \
                                         int32_t max) {                              \
    return fn(ch, times, values, max);                                               \
  }
#define DV_OP_acqarret_(pre, conv, fn) \
  DV_EXPORTED_ int32_t conv pre##acqarret(void) { return fn(); }
#define DV_OP_acqbilan_(pre, conv, fn) \
  DV_EXPORTED_ const dv_char* conv pre##acqbilan(void) { return fn(); }
#define DV_OP_acqflux_(pre, conv, fn)                                                \
  DV_EXPORTED_ int32_t conv pre##acqflux(int32_t ch, int32_t first, double* times,   \
                                         double* values, int32_t max) {              \
    return fn(ch, first, times, values, max);                                        \
  }
#define DV_OP_acqbits_(pre, conv, fn)                                                    \
  DV_EXPORTED_ int32_t conv pre##acqbits(int32_t nchannels, int32_t count, double interval) { \
    return fn(nchannels, count, interval);                                                \
  }
#define DV_OP_acqsortie_(pre, conv, fn)                                      \
  DV_EXPORTED_ int32_t conv pre##acqsortie(int32_t output, int32_t level) { \
    return fn(output, level);                                               \
  }

#define DV_OP_eadouble_(pre, conv, fn) DV_X_READ_(pre, conv, eadouble, fn)
#define DV_OP_ebdouble_(pre, conv, fn) DV_X_READ_(pre, conv, ebdouble, fn)
#define DV_OP_rsadouble_(pre, conv, fn) DV_X_READ_(pre, conv, rsadouble, fn)
#define DV_OP_rsbdouble_(pre, conv, fn) DV_X_READ_(pre, conv, rsbdouble, fn)
#define DV_OP_neadouble_(pre, conv, fn) DV_X_NAME_(pre, conv, neadouble, fn)
#define DV_OP_nebdouble_(pre, conv, fn) DV_X_NAME_(pre, conv, nebdouble, fn)
#define DV_OP_nsadouble_(pre, conv, fn) DV_X_NAME_(pre, conv, nsadouble, fn)
#define DV_OP_nsbdouble_(pre, conv, fn) DV_X_NAME_(pre, conv, nsbdouble, fn)
#define DV_OP_sadouble_(pre, conv, fn)                                \
  DV_EXPORTED_ double conv pre##sadouble(double ch, double v) {       \
    return fn(DV_X_CH_(ch), v);                                       \
  }
#define DV_OP_sbdouble_(pre, conv, fn)                                \
  DV_EXPORTED_ double conv pre##sbdouble(double ch, double v) {       \
    return (double)fn(DV_X_CH_(ch), (dv_uint)dv_round(v));            \
  }

#endif /* DRAVILO_DRIVER_EXPORT_H */
