/* Shared by the test drivers: a text buffer that stays valid until the
 * next call, as a real driver's does, and that is always followed by zero
 * bytes, so that a host reading it with the wrong width stops at a zero
 * instead of running past the buffer. */
#ifndef DRAVILO_TESTDRIVER_H
#define DRAVILO_TESTDRIVER_H

#include <stdint.h>
#include <string.h>
#include <uchar.h>

#include "dravilo_driver.h"

#define TD_EXPORT DV_EXPORT
#define TD_BUFFER_BYTES 512

static unsigned char td_buffer[TD_BUFFER_BYTES];

/* Copies a UTF-16 literal (u"...") and gives the host a pointer to it. */
static inline const void* td_wide(const char16_t* text) {
  size_t n = 0;
  memset(td_buffer, 0, sizeof td_buffer);
  while (text[n] && 2 * (n + 2) < sizeof td_buffer) {
    td_buffer[2 * n] = (unsigned char)(text[n] & 0xFF);
    td_buffer[2 * n + 1] = (unsigned char)(text[n] >> 8);
    ++n;
  }
  return td_buffer;
}

/* Copies an 8-bit text (UTF-8 or Latin-1 bytes). */
static inline const void* td_bytes(const char* text) {
  memset(td_buffer, 0, sizeof td_buffer);
  strncpy((char*)td_buffer, text, sizeof td_buffer - 2);
  return td_buffer;
}

#endif
