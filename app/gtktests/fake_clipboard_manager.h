/* A stand-in desktop clipboard manager for tests, on its own X connection
   and thread (plain C: Xlib's macros stay out of the C++ tests). */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Takes the CLIPBOARD_MANAGER selection of $DISPLAY and starts answering
   SAVE_TARGETS requests: it fetches CLIPBOARD as UTF8_STRING and only then
   tells the requestor that the clipboard is kept. 0 on success. */
int fake_clipboard_manager_start(void);

/* Stops the manager and copies the last text it kept into `kept` (always
   NUL-terminated). Returns how many store requests it answered. */
int fake_clipboard_manager_stop(char* kept, size_t size);

#ifdef __cplusplus
}
#endif
