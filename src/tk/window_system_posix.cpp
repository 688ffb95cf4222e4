// Tk on X11: the hooks of window_system.h and the attention hint through Xlib.
#include "tk/window_system.h"

#include "tk/tk.h"

#include <dlfcn.h>
#include <tcl.h>
#include <tk.h>
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <utility>
#include <vector>

// Colours on a TrueColor screen. Such a screen's colormap is fixed: a
// colour's pixel is its red, green and blue cut to the visual's bits and
// shifted into place, and the X server answers XAllocColor with nothing but
// that arithmetic. Tk asks it for every colour, one round trip each, and 256
// times for the first photo shown (its colour table): some 10 ms of waiting
// before the first view. Defined here, these answer for the default
// colormap of a screen whose visual has 8 bits a channel, as the server
// would, without asking it; every other colormap and visual goes to Xlib.
// Frees on that colormap are dropped: the server never allocated the colours
// answered here and would refuse to free them; the few that Tk allocates by
// name (XAllocNamedColor) stay counted for the program until it disconnects,
// which on a fixed colormap holds nothing back.
namespace {

bool computed_colormap(Display* display, Colormap colormap) {
  const int screen = DefaultScreen(display);
  if (colormap != DefaultColormap(display, screen)) return false;
  const Visual* visual = DefaultVisual(display, screen);
  return visual->c_class == TrueColor && visual->bits_per_rgb == 8 &&
         visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
         visual->blue_mask == 0xFF;
}

template <typename F>
F* xlib_function(const char* name) {
  return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

// The input method. Opening Xlib's own (the usual one, without an input
// method server) parses the locale's whole compose table, thousands of
// lines: Tk opens one as it connects to the display, and asks Xlib to be
// told when one becomes available, which Xlib answers by opening and closing
// one to see and then telling Tk, which opens it again. Three parses, some
// 20 ms before anything can be shown. While held, Tk is answered that there
// is no input method yet and its request to be told is kept; the release
// tells Tk through that request, and Tk opens the input method once, as it
// does for an input method server that starts late.
bool g_input_method_held = false;
bool g_input_method_failed = false;  // the last XOpenIM found none

struct InputMethodRequest {
  Display* display;
  XrmDatabase database;
  char* name;
  char* class_name;
  XIDProc callback;
  XPointer data;
};
std::vector<InputMethodRequest> g_input_method_requests;

using RegisterFunction = Bool(Display*, XrmDatabase, char*, char*, XIDProc, XPointer);

}  // namespace

extern "C" XIM XOpenIM(Display* display, XrmDatabase database, char* name, char* class_name) {
  if (g_input_method_held) return nullptr;
  static auto* xlib = xlib_function<XIM(Display*, XrmDatabase, char*, char*)>("XOpenIM");
  XIM opened = xlib(display, database, name, class_name);
  g_input_method_failed = opened == nullptr;
  return opened;
}

extern "C" Bool XRegisterIMInstantiateCallback(Display* display, XrmDatabase database,
                                               char* name, char* class_name, XIDProc callback,
                                               XPointer data) {
  if (g_input_method_held) {
    g_input_method_requests.push_back({display, database, name, class_name, callback, data});
    return True;
  }
  static auto* xlib = xlib_function<RegisterFunction>("XRegisterIMInstantiateCallback");
  return xlib(display, database, name, class_name, callback, data);
}

extern "C" Status XAllocColor(Display* display, Colormap colormap, XColor* colour) {
  if (computed_colormap(display, colormap)) {
    const unsigned long red = colour->red >> 8, green = colour->green >> 8,
                        blue = colour->blue >> 8;
    colour->pixel = red << 16 | green << 8 | blue;
    colour->red = static_cast<unsigned short>(red * 257);
    colour->green = static_cast<unsigned short>(green * 257);
    colour->blue = static_cast<unsigned short>(blue * 257);
    return 1;
  }
  static auto* xlib = xlib_function<Status(Display*, Colormap, XColor*)>("XAllocColor");
  return xlib(display, colormap, colour);
}

extern "C" int XFreeColors(Display* display, Colormap colormap, unsigned long* pixels, int count,
                           unsigned long planes) {
  if (computed_colormap(display, colormap)) return 1;
  static auto* xlib =
      xlib_function<int(Display*, Colormap, unsigned long*, int, unsigned long)>("XFreeColors");
  return xlib(display, colormap, pixels, count, planes);
}

namespace tk {

namespace window_system {

void prepare(Tcl_Interp* interp) {
  // File names here are UTF-8 bytes, as everywhere else in the program, also
  // where no locale says so (Tcl would then read them as Latin-1).
  Tcl_SetSystemEncoding(interp, "utf-8");
  // Requests of an earlier interpreter went with its display.
  g_input_method_requests.clear();
  g_input_method_held = true;
}

void release_input_method() {
  if (!g_input_method_held) return;
  g_input_method_held = false;
  static auto* xlib = xlib_function<RegisterFunction>("XRegisterIMInstantiateCallback");
  for (const InputMethodRequest& r : std::exchange(g_input_method_requests, {})) {
    // Xlib calls the callback so when an input method is there; Tk's opens
    // it. Where none opens (its server not running yet), the request goes
    // to Xlib as Tk made it, so that Tk still hears of one that starts later.
    g_input_method_failed = true;
    r.callback(r.display, r.data, nullptr);
    if (g_input_method_failed) xlib(r.display, r.database, r.name, r.class_name, r.callback, r.data);
  }
}

int drawing_events() { return TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS | TCL_DONT_WAIT; }

void sync(Tcl_Interp* interp) {
  // What the X server has still to send is in once it has answered.
  if (Tk_Window main = Tk_MainWindow(interp)) XSync(Tk_Display(main), False);
}

// X servers seldom know the screen's true size in millimetres, so the DPI
// they imply is no guide: sizes stay as given (scale 1). The work area is
// the window manager's _NET_WORKAREA where there is one, else the screen;
// the frame, unknown before the window manager frames the window, is taken
// as the room a title bar, borders and Tk's menu bar commonly need.
Desktop desktop(Tcl_Interp* interp) {
  Desktop desktop;
  desktop.frame_width = 8;
  desktop.frame_height = 64;
  Tk_Window main = Tk_MainWindow(interp);
  if (!main) return desktop;
  ::Display* display = Tk_Display(main);
  const int screen = Tk_ScreenNumber(main);
  desktop.work = {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  // The atom exists only where a window manager made it.
  const Atom workarea = XInternAtom(display, "_NET_WORKAREA", True);
  if (workarea != None &&
      XGetWindowProperty(display, RootWindow(display, screen), workarea, 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count >= 4) {
    // Format 32 comes as longs, whatever their size.
    const long* area = reinterpret_cast<const long*>(data);
    desktop.work = {static_cast<int>(area[0]), static_cast<int>(area[1]),
                    static_cast<int>(area[2]), static_cast<int>(area[3])};
  }
  if (data) XFree(data);
  return desktop;
}

// A taskbar progress is Windows' own; X11 desktops have no common one.
bool show_progress(const std::string&, Progress, double) { return false; }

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
