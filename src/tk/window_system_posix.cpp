// Tk on X11: the hooks of window_system.h and the attention hint through Xlib.
#include "tk/window_system.h"

#include "tk/tk.h"

#include <dlfcn.h>
#include <tcl.h>
#include <tk.h>
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdio>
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

namespace {

// Opaque pictures as images of their own kind. A Tk photo keeps a copy of
// the pixels, a second buffer for dithering and a pixmap on the X server,
// and converts every pixel on its way there: for the banner 2.5 MB of new
// memory and some 6 ms before the first view. On a TrueColor screen of 8
// bits a channel and 32-bit pixels the X server takes the pixels nearly as
// they come (blue, green, red in that order: red and blue swap in place), so
// an image of this kind keeps the picture's own buffer, puts it into a
// pixmap the first time a widget shows it, and draws from there. `get`,
// `data` and `transparency get` answer as a photo's do.
struct OpaquePicture {
  Tcl_Interp* interp = nullptr;
  Tcl_Command command = nullptr;
  Tk_ImageMaster model = nullptr;
  int width = 0;
  int height = 0;
  pictures::Bytes pixels;  // blue, green, red, unused
  // The copy on the X server, made for the first widget that shows it.
  Display* display = nullptr;
  Pixmap pixmap = None;
  GC gc = nullptr;
  int users = 0;
};

// Handed from opaque_picture() to the type's create procedure.
OpaquePicture* g_next_picture = nullptr;

void release_pixmap(OpaquePicture* picture) {
  if (picture->pixmap != None) XFreePixmap(picture->display, picture->pixmap);
  if (picture->gc) XFreeGC(picture->display, picture->gc);
  picture->pixmap = None;
  picture->gc = nullptr;
  picture->users = 0;
}

int picture_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const auto* picture = static_cast<OpaquePicture*>(data);
  auto colour = [&](int x, int y) {
    const unsigned char* p = &picture->pixels[(static_cast<size_t>(y) * picture->width + x) * 4];
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  // A pixel's coordinates, the last two words.
  int x = 0, y = 0;
  auto at = [&] {
    if (Tcl_GetIntFromObj(interp, objv[objc - 2], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[objc - 1], &y) != TCL_OK)
      return false;
    if (x >= 0 && y >= 0 && x < picture->width && y < picture->height) return true;
    Tcl_SetObjResult(interp, Tcl_NewStringObj("coordinates out of range", -1));
    return false;
  };
  const std::string what = objc > 1 ? Tcl_GetString(objv[1]) : "";
  if (what == "transparency" && objc == 5 && std::string(Tcl_GetString(objv[2])) == "get") {
    if (!at()) return TCL_ERROR;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(0));  // opaque throughout
    return TCL_OK;
  }
  if (what == "get" && objc == 4) {
    if (!at()) return TCL_ERROR;
    Tcl_Obj* rgb = Tcl_NewListObj(0, nullptr);
    for (int c : colour(x, y)) Tcl_ListObjAppendElement(nullptr, rgb, Tcl_NewIntObj(c));
    Tcl_SetObjResult(interp, rgb);
    return TCL_OK;
  }
  if (what == "data" && objc == 2) {
    // Rows of #rrggbb words, written out as a photo writes them.
    std::string rows;
    rows.reserve(static_cast<size_t>(picture->width) * picture->height * 8 + picture->height * 3);
    for (int row = 0; row < picture->height; ++row) {
      rows += row ? " {" : "{";
      for (int column = 0; column < picture->width; ++column) {
        const auto [r, g, b] = colour(column, row);
        char hex[9];
        std::snprintf(hex, sizeof hex, column ? " #%02x%02x%02x" : "#%02x%02x%02x", r, g, b);
        rows += hex;
      }
      rows += "}";
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(rows.data(), static_cast<int>(rows.size())));
    return TCL_OK;
  }
  Tcl_SetObjResult(interp,
                   Tcl_NewStringObj("usage: image get x y | image data | image transparency get x y", -1));
  return TCL_ERROR;
}

// The command goes with the image and the image with the command.
void picture_command_deleted(ClientData data) {
  auto* picture = static_cast<OpaquePicture*>(data);
  picture->command = nullptr;
  if (picture->model) Tk_DeleteImage(picture->interp, Tk_NameOfImage(picture->model));
}

int create_picture(Tcl_Interp* interp, const char* name, int, Tcl_Obj* const[],
                   const Tk_ImageType*, Tk_ImageMaster model, ClientData* data) {
  if (!g_next_picture) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("pictures of this kind are made by the program", -1));
    return TCL_ERROR;
  }
  OpaquePicture* picture = std::exchange(g_next_picture, nullptr);
  picture->interp = interp;
  picture->model = model;
  picture->command =
      Tcl_CreateObjCommand(interp, name, picture_command, picture, picture_command_deleted);
  *data = picture;
  Tk_ImageChanged(model, 0, 0, picture->width, picture->height, picture->width, picture->height);
  return TCL_OK;
}

ClientData get_picture(Tk_Window window, ClientData data) {
  auto* picture = static_cast<OpaquePicture*>(data);
  if (picture->pixmap == None) {
    picture->display = Tk_Display(window);
    const Window root = RootWindowOfScreen(Tk_Screen(window));
    picture->pixmap = XCreatePixmap(picture->display, root, picture->width, picture->height,
                                    Tk_Depth(window));
    picture->gc = XCreateGC(picture->display, picture->pixmap, 0, nullptr);
    XImage* image = XCreateImage(picture->display, Tk_Visual(window), Tk_Depth(window), ZPixmap,
                                 0, reinterpret_cast<char*>(picture->pixels.data()),
                                 picture->width, picture->height, 32, picture->width * 4);
    if (image) {
      image->byte_order = LSBFirst;
      XPutImage(picture->display, picture->pixmap, picture->gc, image, 0, 0, 0, 0,
                picture->width, picture->height);
      image->data = nullptr;  // the pixels stay the picture's
      XDestroyImage(image);
    }
  }
  ++picture->users;
  return picture;
}

void display_picture(ClientData data, Display* display, Drawable drawable, int x, int y,
                     int width, int height, int to_x, int to_y) {
  const auto* picture = static_cast<OpaquePicture*>(data);
  if (picture->pixmap != None)
    XCopyArea(display, picture->pixmap, drawable, picture->gc, x, y, width, height, to_x, to_y);
}

void free_picture(ClientData data, Display*) {
  auto* picture = static_cast<OpaquePicture*>(data);
  if (--picture->users <= 0) release_pixmap(picture);
}

// Tk has freed every widget's use of it first.
void delete_picture(ClientData data) {
  auto* picture = static_cast<OpaquePicture*>(data);
  release_pixmap(picture);
  picture->model = nullptr;
  if (picture->command) Tcl_DeleteCommandFromToken(picture->interp, picture->command);
  delete picture;
}

Tk_ImageType g_picture_type = {const_cast<char*>("opaque_picture"),
                               create_picture,
                               get_picture,
                               display_picture,
                               free_picture,
                               delete_picture,
                               nullptr,
                               nullptr,
                               nullptr};

}  // namespace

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

std::string opaque_picture(Tcl_Interp* interp, int width, int height,
                           pictures::Bytes&& rgba) {
  Tk_Window main = Tk_MainWindow(interp);
  if (!main || width <= 0 || height <= 0 ||
      rgba.size() != static_cast<size_t>(width) * height * 4)
    return "";
  Display* display = Tk_Display(main);
  if (!computed_colormap(display, Tk_Colormap(main)) ||
      Tk_Visual(main) != DefaultVisual(display, Tk_ScreenNumber(main)) || Tk_Depth(main) != 24)
    return "";
  // The pixels travel as they are only where the server keeps depth 24 in
  // 32 bits.
  int formats = 0;
  XPixmapFormatValues* list = XListPixmapFormats(display, &formats);
  bool thirty_two = false;
  for (int i = 0; i < formats; ++i)
    if (list[i].depth == 24) thirty_two = list[i].bits_per_pixel == 32;
  if (list) XFree(list);
  if (!thirty_two) return "";
  static const bool registered = (Tk_CreateImageType(&g_picture_type), true);
  (void)registered;
  auto* picture = new OpaquePicture;
  picture->width = width;
  picture->height = height;
  picture->pixels = std::move(rgba);
  auto swap_red_blue = [](pictures::Bytes& pixels) {
    for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  };
  swap_red_blue(picture->pixels);
  g_next_picture = picture;
  const int created = Tcl_EvalEx(interp, "image create opaque_picture", -1, TCL_EVAL_GLOBAL);
  if (g_next_picture) {  // the type never took it: the pixels go back for a photo
    rgba = std::move(picture->pixels);
    swap_red_blue(rgba);
    delete std::exchange(g_next_picture, nullptr);
    Tcl_ResetResult(interp);
    return "";
  }
  if (created != TCL_OK) return "";
  std::string name = Tcl_GetStringResult(interp);
  Tcl_ResetResult(interp);
  return name;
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
