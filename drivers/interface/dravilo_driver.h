/*
 * Dravilo measurement driver interface.
 *
 * A measurement driver is a shared library that Dravilo opens at run time
 * (dlopen) and calls through a fixed family of exported functions, looked
 * up by name. There is no open or close function: the driver sets itself up
 * when the library is loaded (a constructor) and cleans up when it is
 * unloaded (a destructor). Every call comes from the program's one thread,
 * one at a time; a driver needs no locks.
 *
 * Channels. A driver offers four kinds of channel, each numbered from 0
 * without gaps: analog inputs (ea, ead), binary inputs (eb), analog outputs
 * (sa, sad) and binary outputs (sb). A channel number arrives in a 32-bit
 * argument; the driver uses only its low 16 bits (16-bit build) or its low
 * 8 bits (8-bit build), so 65536 (or 256) is channel 0 again.
 *
 * Families.
 *  - integer family: ea eb sa sb rsa rsb, names nea neb nsa nsb. Integer
 *    results are signed 16-bit values returned sign-extended in 32 bits.
 *  - d family: ead sad rsad, names nead nsad. Analog channels only, values
 *    as doubles. Its channel list is its own: ead(0) need not be ea(0).
 *  - double family (names ending in "double"): every argument, the channel
 *    number included, is a double; each converts its arguments and calls the
 *    integer or d operation. Channel numbers (and sbdouble's value) are
 *    narrowed to float and rounded half away from zero.
 *  - titre, detail: one-line texts; calibration(text): a driver action.
 *
 * Texts. A text result points into a buffer that the driver owns; it stays
 * valid until the next call of any function of the same driver. The caller
 * copies it at once and never frees it. A 16-bit build returns UTF-16
 * little-endian units ending in a 16-bit zero; an 8-bit build returns
 * Latin-1 bytes ending in a zero byte. A name function returns the empty
 * text for a channel the driver does not have; a host counts channels by
 * asking for names 0, 1, 2 ... until one shorter than two characters. The
 * argument of calibration uses the same encoding and may be NULL (empty).
 *
 * Calling variants. Each operation is exported as a plain name ("ead"), a
 * "std" name ("stdead") and a "c" name ("cead"). On 32-bit x86 the plain
 * and std names use the stdcall convention and the c names cdecl; on 64-bit
 * systems the three differ by name only. Dravilo on Linux calls the c names
 * (cead, cnead, ctitre, cdetail, csad, cnsad, ccalibration); every name is
 * optional to the host, which never calls a name a library lacks.
 *
 * The host decides how to decode a driver's texts from the file name: a
 * path containing "ansi" is read as Latin-1, otherwise as UTF-16 (or UTF-8
 * for the markers the host documents). Name your 8-bit builds *_ansi.so.
 *
 * Writing a driver: dravilo_driver_export.h generates every exported name
 * of this family from one function per operation.
 */
#ifndef DRAVILO_DRIVER_H
#define DRAVILO_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling conventions: real only on 32-bit x86. */
#if defined(__i386__) || defined(_M_IX86)
#  if defined(_MSC_VER)
#    define DV_STDCALL __stdcall
#    define DV_CDECL __cdecl
#  else
#    define DV_STDCALL __attribute__((stdcall))
#    define DV_CDECL __attribute__((cdecl))
#  endif
#else
#  define DV_STDCALL
#  define DV_CDECL
#endif

/* Marks a function as exported from the driver library. */
#if defined(_WIN32)
#  define DV_EXPORT __declspec(dllexport)
#else
#  define DV_EXPORT __attribute__((visibility("default")))
#endif

/* Character of the build's texts, and width of its channel numbers.
 * Define DRAVILO_DRIVER_ANSI when building the 8-bit variant. */
#ifdef DRAVILO_DRIVER_ANSI
typedef char dv_char;      /* Latin-1 byte */
typedef uint8_t dv_channel; /* channel numbers keep their low 8 bits */
#else
typedef uint16_t dv_char;   /* UTF-16 little-endian code unit */
typedef uint16_t dv_channel; /* channel numbers keep their low 16 bits */
#endif

/*
 * Host-side types of the names Dravilo binds (the c names on Linux). Text
 * results are typed const void* because the host decodes them by the
 * slot's encoding, not by the build it was compiled with.
 */
typedef double(DV_CDECL* dv_cead_fn)(int32_t channel);
typedef const void*(DV_CDECL* dv_cnead_fn)(int32_t channel);
typedef const void*(DV_CDECL* dv_ctitre_fn)(void);
typedef const void*(DV_CDECL* dv_cdetail_fn)(void);
typedef double(DV_CDECL* dv_csad_fn)(int32_t channel, double value);
typedef const void*(DV_CDECL* dv_cnsad_fn)(int32_t channel);
typedef const void*(DV_CDECL* dv_ccalibration_fn)(const uint16_t* text);

#ifdef __cplusplus
}
#endif

#endif /* DRAVILO_DRIVER_H */
