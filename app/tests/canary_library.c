/* A harmless library for the tests of what documents may load: loading it
   runs its constructor, which appends a line to the file named by
   DRAVILO_CANARY_FILE. It is not a driver, so the load fails right after. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void canary_loaded(void) {
  const char* path = getenv("DRAVILO_CANARY_FILE");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fputs("loaded\n", f);
  fclose(f);
}
