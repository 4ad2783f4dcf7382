/* wm_delete WINDOW-ID: asks a window to close as a window manager's close
   button does, by sending it the WM_DELETE_WINDOW client message of the
   WM_PROTOCOLS protocol. Exits 1 when the display or the window cannot be
   reached, 2 when the window does not take part in that protocol. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

static int failed;
static int on_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  failed = 1;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: wm_delete WINDOW-ID\n");
    return 1;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "wm_delete: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(on_error);
  Window w = (Window)strtoul(argv[1], NULL, 0);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);

  Atom* list = NULL;
  int count = 0, takes_part = 0;
  if (XGetWMProtocols(d, w, &list, &count)) {
    for (int i = 0; i < count; ++i)
      if (list[i] == del) takes_part = 1;
    XFree(list);
  }
  if (failed) {
    fprintf(stderr, "wm_delete: no window %s\n", argv[1]);
    return 1;
  }
  if (!takes_part) {
    fprintf(stderr, "wm_delete: window %s does not take WM_DELETE_WINDOW\n", argv[1]);
    return 2;
  }

  XEvent ev = {0};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)del;
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XSync(d, False);
  XCloseDisplay(d);
  return failed ? 1 : 0;
}
