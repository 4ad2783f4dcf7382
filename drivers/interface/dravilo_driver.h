/*
 * Dravilo measurement driver interface.
 *
 * A measurement driver is a shared library that Dravilo opens at run time
 * (dlopen) and calls through a fixed family of exported functions, looked
 * up by name. There is no open or close function: the driver sets itself up
 * when the library is loaded (a constructor) and cleans up when it is
 * unloaded (a destructor). Dravilo never unloads a driver before it exits;
 * two slots naming one file share one library and its state.
 *
 * Threads. Calls into one library never overlap: the program makes one
 * call at a time per library, so a driver needs no locks for its calls.
 * They do not all come from the same thread, though. Loading, the channel
 * lists (names), the title and calibration come from the program's GUI
 * thread; the reads and outputs (ead, sad) and the capture functions below
 * come from the program's acquisition worker thread, which is paused while
 * the GUI thread calls the library. A driver that keeps thread-local state,
 * or a GUI toolkit that cares which thread calls it, must allow for that.
 * A call that blocks (a serial read) blocks only the worker, but the next
 * call of the GUI thread waits for it.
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
 *  - etat: the state of the link to the device (optional, see below).
 *  - acqlim acqdebut acqetat acqlire acqarret: block capture on the
 *    driver's own clock (optional, see "Block capture" below).
 *  - acqsortie: a binary output set at the trigger sample of a capture
 *    (optional, see "Output at the trigger" below).
 *  - acqbilan, acqflux: the capture's report and its samples as they come
 *    (optional, see below).
 *
 * Texts. A text result points into a buffer that the driver owns; it stays
 * valid until the next call of any function of the same driver. The caller
 * copies it at once and never frees it. A 16-bit build returns UTF-16
 * little-endian units ending in a 16-bit zero; an 8-bit build returns
 * Latin-1 bytes ending in a zero byte. A name function returns the empty
 * text for a channel the driver does not have; a host counts channels by
 * asking for names 0, 1, 2 ... until one shorter than two characters.
 *
 * Calibration's text is the exception: whatever the slot's encoding (the
 * file name's "ansi" or UTF-8 marker included), Dravilo passes its
 * argument as UTF-16 little-endian units ending in a 16-bit zero, and reads
 * the result the same way. An 8-bit driver that reads the argument as
 * bytes sees "o\0k\0" for "ok"; it must return a 16-bit text as well. The
 * program passes the empty text today.
 *
 * Calling variants. Each operation is exported as a plain name ("ead"), a
 * "std" name ("stdead") and a "c" name ("cead"). On 32-bit x86 the plain
 * and std names use the stdcall convention and the c names cdecl; on 64-bit
 * systems the three differ by name only. Dravilo on Linux binds the c
 * names; every name is optional to the host, which never calls a name a
 * library lacks.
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

/* Version of this contract. 1: the family of ea ... calibration. 2: adds
 * the optional etat and the optional block-capture functions; nothing of
 * version 1 changed. 3: adds the optional acqsortie; nothing of version 2
 * changed. */
#define DRAVILO_DRIVER_INTERFACE_VERSION 3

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

/* cead(channel): reads analog input `channel` of the d family. Called by
 * the acquisition worker for slots P, A and S (A and S only when in use)
 * at every tick of the program's timer, between runs too (the live values
 * of the title line), and at every sample of a program-timed fast capture.
 * The result is used as the measurement: it goes through the slot's
 * formula. For a channel the driver does not have, the driver chooses the
 * value (the demonstration driver gives -777.0); Dravilo cannot tell it
 * from a measurement. A library without cead reads as -789.0. The call may
 * take time (a board's reply); the worker waits for it. */
typedef double(DV_CDECL* dv_cead_fn)(int32_t channel);

/* cnead(channel): name of analog input `channel` of the d family. Called
 * by the GUI thread when the channel list of slot P, A or S is shown
 * (channels 0, 1, 2 ... until a name shorter than two characters, at most
 * 256) and for the title line and the saved files' column headings. The
 * empty text means "no such channel" and ends the list. */
typedef const void*(DV_CDECL* dv_cnead_fn)(int32_t channel);

/* ctitre(): the driver's title, one short line. Called by the GUI thread
 * for the channel list's heading and the window's title line during a run.
 * Used as shown; the empty text (or a missing ctitre) shows nothing. */
typedef const void*(DV_CDECL* dv_ctitre_fn)(void);

/* cdetail(): one line on what the driver drives, who wrote it and when.
 * Dravilo binds the name when it loads a driver but never calls it: no
 * part of the program shows the text. Export it for other hosts and for
 * people who inspect the library; nothing in Dravilo depends on it. */
typedef const void*(DV_CDECL* dv_cdetail_fn)(void);

/* csad(channel, value): sets analog output `channel` of the d family (slot
 * SA) to `value`. Called by the acquisition worker once per point of a run
 * when slot SA has a driver, with the value of SA's formula. The result is
 * not used (the demonstration driver returns `value`). An absent channel
 * does what the driver decides; Dravilo does not find out. */
typedef double(DV_CDECL* dv_csad_fn)(int32_t channel, double value);

/* cnsad(channel): name of analog output `channel` of the d family, as
 * cnead is for inputs: called by the GUI thread for slot SA's channel list
 * and title line; the empty text ends the list. */
typedef const void*(DV_CDECL* dv_cnsad_fn)(int32_t channel);

/* cnsb(channel): name of binary output `channel` (of sb). Called by the
 * GUI thread, while the acquisition worker is paused, when the
 * "Acquisition rapide" dialog lists the outputs that cacqsortie can set
 * (channels 0, 1, 2 ... until a name shorter than two characters, as for
 * cnead); only for a driver that has cacqsortie. */
typedef const void*(DV_CDECL* dv_cnsb_fn)(int32_t channel);

/* csb(channel, level): sets binary output `channel` (of nsb) to `level`,
 * 0 or 1; the result is not used. Called by the GUI thread, while the
 * acquisition worker is paused, when the user sets the output by hand
 * ("Mesures → Sorties…"); the program offers the outputs of a driver that
 * exports csb and cnsb. */
typedef int32_t(DV_CDECL* dv_csb_fn)(int32_t channel, int32_t level);

/* ccalibration(text): the driver's calibration action (a dialog, a board
 * command). Called by the GUI thread when the user chooses the calibration
 * command with a slot P driver that exports it; without it the command
 * says that the driver has none. The argument is a UTF-16 text ending in a
 * 16-bit zero, today always empty, whatever the slot's encoding; the
 * result is read as UTF-16 too. The result is not shown: the call is made
 * for its effect. It may block (a modal box) until the user closes it. */
typedef const void*(DV_CDECL* dv_ccalibration_fn)(const uint16_t* text);

/*
 * Link state (optional): cetat() tells how the driver's link to its
 * device stands, without any exchange with the device (it returns at
 * once). Called by the acquisition worker between readings, to show the
 * user whether the device answers. Values:
 *   DV_ETAT_OK      0  the link answers: the last exchange got its reply;
 *   DV_ETAT_MUET    1  no answer: the device is open but the last
 *                      exchange went unanswered (readings are the
 *                      driver's fallback values);
 *   DV_ETAT_PERDU   2  lost: no port is open, or it was closed after a
 *                      hang-up, and the driver is trying to open it again.
 * Any other value is taken as DV_ETAT_MUET. A driver without etat (the
 * demonstration driver) is judged by how long its reads take.
 */
#define DV_ETAT_OK 0
#define DV_ETAT_MUET 1
#define DV_ETAT_PERDU 2
typedef int32_t(DV_CDECL* dv_cetat_fn)(void);

/*
 * Block capture (optional). A driver that can sample on its own clock (a
 * board's timer, or a computed signal) offers these five functions; the
 * program looks each up with dlsym and uses block capture only for a
 * driver that has all five, otherwise it samples by reading cead on its
 * own deadlines. All are called by the acquisition worker, one at a time,
 * and every one returns at once: the driver does its waiting (for the
 * trigger, for the board, for the transfer) in its own thread, or, as the
 * demonstration driver does, by working out from its clock what has been
 * sampled so far. The program asks cacqetat every few milliseconds.
 *
 * Channels are d-family analog input numbers, as for cead (low 16 or 8
 * bits kept); values are in the units cead gives for that channel; times
 * and intervals are in seconds (doubles). No function takes or returns a
 * text. Arrays belong to the caller and are only used during the call.
 *
 * Sequence: cacqlim to learn the limits (the program shows them and
 * refuses values beyond them); cacqdebut to start; cacqetat until it
 * gives DV_ACQ_FINI, DV_ACQ_FINI_DELAI or DV_ACQ_ERREUR; then cacqlire
 * once per channel. cacqarret at any moment stops. One capture at a time;
 * its samples stay readable until the next cacqdebut.
 */

/* cacqlim(nchannels, shortest, most): the limits of a capture of
 * `nchannels` channels at once. On success returns DV_ACQ_OK (0) and
 * writes the shortest interval between two samples of one channel, in
 * seconds, to *shortest, and the most samples per channel to *most.
 * Returns DV_ACQ_ERR_CANAL (and writes nothing) when the driver cannot
 * capture that many channels together (nchannels < 1 included). A null
 * pointer is allowed and not written. */
typedef int32_t(DV_CDECL* dv_cacqlim_fn)(int32_t nchannels, double* shortest, int32_t* most);

/* Edges of the trigger (cacqdebut's `edge`). */
#define DV_FRONT_AUCUN 0    /* no trigger: the capture starts at once */
#define DV_FRONT_MONTANT 1  /* sample k-1 < level <= sample k */
#define DV_FRONT_DESCENDANT 2 /* sample k-1 > level >= sample k */

/* cacqdebut(nchannels, channels, count, interval, trig_channel, edge,
 *           level, pretrigger, timeout): starts a capture and returns at
 * once.
 *  - channels[0 .. nchannels-1]: the channels sampled, all distinct; every
 *    sample time samples each of them;
 *  - count: samples per channel, 1 to the limit of cacqlim;
 *  - interval: seconds between samples, at least cacqlim's shortest; the
 *    driver may round it to its clock's resolution (the times that
 *    cacqlire gives are the ones it used);
 *  - trig_channel: the channel the trigger watches, one of `channels`
 *    (ignored with DV_FRONT_AUCUN);
 *  - edge: DV_FRONT_AUCUN, DV_FRONT_MONTANT or DV_FRONT_DESCENDANT;
 *  - level: the trigger level, in the units of cead's values for
 *    trig_channel (before any formula of the program);
 *  - pretrigger: how many of the `count` samples come before the trigger
 *    sample, 0 to count-1 (the program turns its percentage into this
 *    number). The driver keeps sampling while it waits, and the trigger
 *    sample is looked for only once `pretrigger` samples (at least one)
 *    precede it, so that they all exist;
 *  - timeout: seconds after the call after which, with no trigger seen, the
 *    capture goes on as if the sample then reached were the trigger sample
 *    (it ends as DV_ACQ_FINI_DELAI); 0 or less waits until cacqarret.
 * Returns DV_ACQ_OK when the capture has started, otherwise one of the
 * negative DV_ACQ_ERR_ values below, and then nothing started (a capture
 * already running goes on). A driver may refuse a channel that it can only
 * read on demand (the demonstration driver's clock channels) with
 * DV_ACQ_ERR_CANAL: the program then samples by reading cead itself. A
 * driver that offers no trigger refuses every edge but DV_FRONT_AUCUN with
 * DV_ACQ_ERR_DECLENCHEMENT. */
typedef int32_t(DV_CDECL* dv_cacqdebut_fn)(int32_t nchannels, const int32_t* channels,
                                           int32_t count, double interval,
                                           int32_t trig_channel, int32_t edge, double level,
                                           int32_t pretrigger, double timeout);

/* Results of cacqlim and cacqdebut. */
#define DV_ACQ_OK 0
#define DV_ACQ_ERR_CANAL (-1)     /* a channel absent, not capturable, repeated; bad nchannels */
#define DV_ACQ_ERR_NOMBRE (-2)    /* count below 1 or beyond the limit */
#define DV_ACQ_ERR_INTERVALLE (-3) /* interval below the shortest (or not a number) */
#define DV_ACQ_ERR_DECLENCHEMENT (-4) /* edge unknown or not offered, trig_channel not captured, bad pretrigger */
#define DV_ACQ_ERR_OCCUPE (-5)    /* a capture is running: cacqarret first */
#define DV_ACQ_ERR_APPAREIL (-6)  /* the device does not answer */

/* cacqetat(progress): the state of the capture, one of the values below.
 * With a non-null `progress` it also writes how far the current phase
 * has gone, in samples per channel: 0 while waiting for the trigger; the
 * samples taken so far while capturing; the samples transferred so far
 * while transferring; the samples readable with cacqlire once finished
 * (count, or fewer after cacqarret); 0 when idle or in error. */
#define DV_ACQ_REPOS 0        /* idle: no capture started, or stopped before any sample was kept */
#define DV_ACQ_ATTENTE 1      /* started, waiting for the trigger */
#define DV_ACQ_CAPTURE 2      /* sampling (the trigger came, or there is none) */
#define DV_ACQ_TRANSFERT 3    /* sampled; the driver is fetching the block from the device */
#define DV_ACQ_FINI 4         /* finished: the samples are readable */
#define DV_ACQ_FINI_DELAI 5   /* finished, but the time-out started it, not the trigger */
#define DV_ACQ_ERREUR 6       /* failed (device lost, transfer broken); nothing readable */
typedef int32_t(DV_CDECL* dv_cacqetat_fn)(int32_t* progress);

/* cacqlire(channel, times, values, max): copies the finished capture's
 * samples of `channel` (one of cacqdebut's channels) into the caller's
 * arrays: times[i] in seconds from the trigger sample (0 at the trigger
 * sample, negative before it; from the first sample with DV_FRONT_AUCUN;
 * the sample the time-out chose after a time-out), values[i] in cead's
 * units. Either array may be null (not written); at most `max` samples are
 * written, from the first. Returns the number of samples the capture holds
 * for the channel (which may exceed max), or -1 when the channel was not
 * captured or no finished capture is held (any state but DV_ACQ_FINI and
 * DV_ACQ_FINI_DELAI). */
typedef int32_t(DV_CDECL* dv_cacqlire_fn)(int32_t channel, double* times, double* values,
                                          int32_t max);

/* cacqarret(): stops the capture, returning at once. If sampling had
 * begun, the samples taken so far are kept: the state moves on (through
 * DV_ACQ_TRANSFERT for a board) to DV_ACQ_FINI (DV_ACQ_FINI_DELAI after a
 * time-out) with fewer samples, and cacqlire reads them. Stopped while
 * waiting for the trigger, nothing is kept and the state is DV_ACQ_REPOS.
 * A finished capture stays as it is. Returns the state after the stop,
 * as cacqetat would. */
typedef int32_t(DV_CDECL* dv_cacqarret_fn)(void);

/*
 * Output at the trigger (optional, with block capture). A driver whose
 * device can switch a binary output at the very sample a capture takes
 * as its trigger offers cacqsortie, so that a step the output drives (a
 * capacitor charged through a resistor, a relay, a lamp) starts exactly
 * at t = 0 of the capture, not a link's delay away from it.
 *
 * cacqsortie(output, level): binary output `output` (a channel of sb and
 * nsb, numbered from 0) is to be set to `level` (0 or 1) at the trigger
 * sample of the next capture that cacqdebut starts: the trigger sample
 * with an edge, the first sample with DV_FRONT_AUCUN, the sample the
 * time-out chose after a time-out. For that one capture only: the capture
 * after it sets no output unless cacqsortie is called again. output = -1
 * sets none (and cancels a setting not yet used). The output keeps the
 * level after the capture, like a level set with sb.
 *
 * Returns DV_ACQ_OK, or DV_ACQ_ERR_CANAL for an output the driver cannot
 * set at the trigger, an output below -1 or a level other than 0 and 1;
 * then nothing changes. The output number is passed whole, not cut to the
 * build's width. The call returns at once and talks to no device: the
 * driver keeps the setting and hands it to the device with the capture.
 *
 * Who calls it, when: the acquisition worker, right before cacqdebut, when
 * the user chose an output ("Sortie au déclenchement") in the
 * "Acquisition rapide" dialog; never when the choice is "aucune". When
 * cacqdebut then refuses the capture, the worker calls cacqsortie(-1, 0),
 * so that the setting does not reach a later capture. A refusal of
 * cacqsortie itself starts no capture, and the program tells the user.
 *
 * A missing cacqsortie (or a driver without the five capture functions):
 * the program does not offer the choice and never sets an output at a
 * trigger; the capture is the same as before.
 */
typedef int32_t(DV_CDECL* dv_cacqsortie_fn)(int32_t output, int32_t level);

/*
 * The capture's report (optional, with block capture). cacqbilan(): a
 * one-line text about the last finished capture that the user should
 * read, in the driver's texts (for instance "12 mesures perdues sur
 * 96 000": points the device took but that were lost on the way, read by
 * cacqlire as missing values at their times), or the empty text when
 * there is nothing to say. Called by the program after cacqlire; returns
 * at once. A text result like the others (see Texts).
 */
typedef const void*(DV_CDECL* dv_cacqbilan_fn)(void);

/*
 * The samples as they come (optional, with block capture). A driver that
 * receives a capture's samples while the device takes them (a board that
 * streams them) offers cacqflux, so that the program draws the capture as
 * it arrives instead of at its end.
 *
 * cacqflux(channel, first, times, values, max): copies the samples of
 * `channel` (one of cacqdebut's channels) that the driver holds already,
 * from sample `first` on, into the caller's arrays, as cacqlire does:
 * at most `max` of them, either array may be null. Returns how many
 * samples of the channel it holds so far, counted from sample 0 (so
 * first .. result - 1 are readable), or -1 when the channel is not
 * captured or no capture was started. Callable in every state from
 * cacqdebut on: while waiting for the trigger it holds none, while
 * sampling those received so far, once finished all of them. A sample it
 * gives is final: cacqlire gives it again, with the same time and value
 * (a point lost on the way is missing in both). Returns at once.
 *
 * Who calls it, when: the acquisition worker, every few milliseconds
 * while the capture runs, then cacqlire once it has finished. Without
 * cacqflux the capture appears at its end, as before.
 */
typedef int32_t(DV_CDECL* dv_cacqflux_fn)(int32_t channel, int32_t first, double* times,
                                          double* values, int32_t max);

/*
 * The samples' resolution (optional, with block capture). cacqbits(
 * nchannels, count, interval): how many bits each sample of a capture of
 * `count` samples of `nchannels` channels `interval` seconds apart would
 * have (a board that keeps fewer bits for long or fast captures says so
 * here), or 0 when the driver cannot tell or would refuse such a capture.
 * Called by the GUI thread, while the acquisition worker is paused, when
 * the "Acquisition rapide" dialog is confirmed: fewer bits than the
 * driver's best (a capture of one sample, slowly: 10 and 100 times the
 * shortest interval, 10 ms) are told to the user before the capture
 * starts. Returns at once.
 */
typedef int32_t(DV_CDECL* dv_cacqbits_fn)(int32_t nchannels, int32_t count, double interval);

#ifdef __cplusplus
}
#endif

#endif /* DRAVILO_DRIVER_H */
