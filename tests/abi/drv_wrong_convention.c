/* A driver built with the conventions swapped, to show that abi_host
 * catches what value checks cannot: ead is cdecl (it must be stdcall) and
 * cead stdcall (it must be cdecl). Both return the right values; only the
 * stack pointer after the call tells. cacqlim, a capture operation, is
 * stdcall too (it must be cdecl). Never staged. */
#include <stdint.h>

#define EXPORTED __attribute__((visibility("default")))

EXPORTED double __attribute__((cdecl)) ead(int32_t channel) { return channel * 2.0; }
EXPORTED double __attribute__((stdcall)) cead(int32_t channel) { return channel * 2.0; }
EXPORTED double __attribute__((stdcall)) stdead(int32_t channel) { return channel * 2.0; }
EXPORTED int32_t __attribute__((stdcall)) cacqlim(int32_t n, double* shortest, int32_t* most) {
  (void)shortest;
  (void)most;
  return -n;
}
