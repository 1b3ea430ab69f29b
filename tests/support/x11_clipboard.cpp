// Prints the text of the X clipboard (the CLIPBOARD selection as UTF8_STRING) of $DISPLAY, for
// tests that check what the program copied. Exit 1 when nobody owns the clipboard or it holds no
// text within five seconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <ctime>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom target = XInternAtom(d, "XT_CLIPBOARD_TEXT", False);
  if (XGetSelectionOwner(d, clipboard) == None) return 1;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(d, clipboard, utf8, target, w, CurrentTime);
  XFlush(d);
  const std::time_t until = std::time(nullptr) + 5;
  while (std::time(nullptr) < until) {
    if (!XPending(d)) {
      struct timespec ts{0, 20'000'000};
      nanosleep(&ts, nullptr);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != SelectionNotify) continue;
    if (e.xselection.property == None) return 1;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, target, 0, 1 << 20, False, AnyPropertyType, &type, &format, &n, &after, &data);
    if (data) {
      std::fwrite(data, 1, n, stdout);
      XFree(data);
    }
    XCloseDisplay(d);
    return 0;
  }
  return 1;
}
