// Tk on X11: the hooks of window_system.h and the attention hint through Xlib.
#include "tk/window_system.h"

#include "tk/tk.h"

#include <tcl.h>
#include <tk.h>
#include <X11/Xutil.h>

namespace tk {

namespace window_system {

void prepare(Tcl_Interp* interp) {
  // File names here are UTF-8 bytes, as everywhere else in the program, also
  // where no locale says so (Tcl would then read them as Latin-1).
  Tcl_SetSystemEncoding(interp, "utf-8");
}

int drawing_events() { return TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS | TCL_DONT_WAIT; }

void sync(Tcl_Interp* interp) {
  // What the X server has still to send is in once it has answered.
  if (Tk_Window main = Tk_MainWindow(interp)) XSync(Tk_Display(main), False);
}

}  // namespace window_system

namespace {

// The window that the window manager manages for a toplevel: Tk's wrapper,
// the parent of the toplevel's own window. None while there is no wrapper.
Window managed_window(const std::string& toplevel, Display** display) {
  call({"wm", "frame", toplevel});  // makes Tk create the wrapper
  Tk_Window win = Tk_NameToWindow(interp(), toplevel.c_str(), Tk_MainWindow(interp()));
  if (!win) throw Error("no widget named \"" + toplevel + "\"");
  *display = Tk_Display(win);
  Window root = None, parent = None, *kids = nullptr;
  unsigned count = 0;
  if (!XQueryTree(*display, Tk_WindowId(win), &root, &parent, &kids, &count)) return None;
  if (kids) XFree(kids);
  return parent == root ? None : parent;
}

}  // namespace

void set_attention(const std::string& toplevel, bool wanted) {
  Display* display = nullptr;
  Window window = managed_window(toplevel, &display);
  if (window == None) return;
  // Keep every other hint Tk has set; change only the urgency bit.
  XWMHints* hints = XGetWMHints(display, window);
  XWMHints blank{};
  XWMHints* changed = hints ? hints : &blank;
  if (wanted)
    changed->flags |= XUrgencyHint;
  else
    changed->flags &= ~XUrgencyHint;
  XSetWMHints(display, window, changed);
  if (hints) XFree(hints);
  XFlush(display);
}

bool wants_attention(const std::string& toplevel) {
  Display* display = nullptr;
  Window window = managed_window(toplevel, &display);
  if (window == None) return false;
  XWMHints* hints = XGetWMHints(display, window);
  const bool urgent = hints && (hints->flags & XUrgencyHint);
  if (hints) XFree(hints);
  return urgent;
}

}  // namespace tk
