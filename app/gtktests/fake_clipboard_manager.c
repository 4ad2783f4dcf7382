/*
 * Plays a desktop's clipboard manager in a thread of its own: it owns the manager selection, and a
 * save request makes it convert the clipboard to text before the requestor gets its answer.
 * Starting opens the connection, claims the selection and creates the thread; stopping raises a
 * flag, joins the thread and then closes the connection. The request being served stays in the
 * thread between the two X events, while the kept text and the answer count are shared with the
 * stop call.
 */
#include "app/gtktests/fake_clipboard_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

static pthread_t thread;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static volatile int stopping;
static int answered;
static char kept_text[4096];
static Display* display;
static Window window;

static void* serve(void* unused) {
  (void)unused;
  Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom prop = XInternAtom(display, "DRAVILO_KEPT", False);
  XSelectionRequestEvent request;
  /* Set from a save request until its SelectionNotify arrives, so that a notify which belongs to
     no request is ignored. */
  int storing = 0;
  memset(&request, 0, sizeof request);
  while (!stopping) {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == SelectionRequest && e.xselectionrequest.selection == manager) {
        /* The program asks us to keep its clipboard: fetch it first. */
        request = e.xselectionrequest;
        storing = 1;
        XConvertSelection(display, clipboard, utf8, prop, window, CurrentTime);
        XFlush(display);
      } else if (e.type == SelectionNotify && storing && e.xselection.selection == clipboard) {
        Atom type;
        int format;
        unsigned long n = 0, left = 0;
        unsigned char* data = NULL;
        /* The property is None when the owner cannot give UTF8_STRING; kept_text then keeps its
           earlier text, but the request is still answered. XGetWindowProperty counts in 32-bit
           units: 4096 / 4 = 1024 units are 4096 bytes. */
        if (e.xselection.property != None &&
            XGetWindowProperty(display, window, prop, 0, sizeof kept_text / 4, True,
                               AnyPropertyType, &type, &format, &n, &left, &data) == Success &&
            data) {
          pthread_mutex_lock(&lock);
          size_t len = n < sizeof kept_text - 1 ? n : sizeof kept_text - 1;
          memcpy(kept_text, data, len);
          kept_text[len] = 0;
          pthread_mutex_unlock(&lock);
        }
        if (data) XFree(data);
        /* Then tell the program it is kept. */
        XEvent reply;
        memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = request.property;
        reply.xselection.time = request.time;
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
        storing = 0;
        pthread_mutex_lock(&lock);
        ++answered;
        pthread_mutex_unlock(&lock);
      }
    }
    usleep(1000);
  }
  return NULL;
}

int fake_clipboard_manager_start(void) {
  display = XOpenDisplay(NULL);
  if (!display) return -1;
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  XSetSelectionOwner(display, manager, window, CurrentTime);
  XSync(display, False);
  /* XSetSelectionOwner returns no result of its own, so the owner is read back. */
  if (XGetSelectionOwner(display, manager) != window) return -1;
  stopping = 0;
  answered = 0;
  kept_text[0] = 0;
  return pthread_create(&thread, NULL, serve, NULL) == 0 ? 0 : -1;
}

int fake_clipboard_manager_stop(char* kept, size_t size) {
  stopping = 1;
  /* The thread counts an answer after sending it, so the count is final only once the thread has
     ended. */
  pthread_join(thread, NULL);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  display = NULL;
  if (size) {
    strncpy(kept, kept_text, size - 1);
    kept[size - 1] = 0;
  }
  return answered;
}
