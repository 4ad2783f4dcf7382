/* A driver whose texts never end: its title is 100 000 bytes "a" and its
 * input name 100 000 bytes "b", with no terminating zero inside the
 * buffer (a zero follows it, so a host without a limit would still stop,
 * only later). */
#include "testdriver.h"

#define LONG_BYTES 100000
static unsigned char long_title[LONG_BYTES + 2];
static unsigned char long_name[LONG_BYTES + 2];

TD_EXPORT const void* DV_CDECL ctitre(void) {
  memset(long_title, 'a', LONG_BYTES);
  return long_title;
}
TD_EXPORT const void* DV_CDECL cnead(int32_t ch) {
  (void)ch;
  memset(long_name, 'b', LONG_BYTES);
  return long_name;
}
