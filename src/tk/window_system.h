// What the Tk layer does differently on each window system. Each system has
// its own file defining these hooks (window_system_posix.cpp for Tk on X11,
// window_system_win.cpp for Tk on Windows), as Tk itself keeps one folder
// per system with the same hook names; CMake compiles the one of the build's
// system. The attention hint of tk.h (set_attention, wants_attention) is
// defined there too. Only the Tk layer includes this header.
#pragma once

#include "tk/tk.h"

#include <string>
#include <vector>

struct Tcl_Interp;

namespace tk::window_system {

// Sets up a new interpreter before Tcl and Tk are loaded into it. From here
// on the display's input method is held back until release_input_method().
void prepare(Tcl_Interp* interp);

// Lets Tk open the display's input method (for dead keys, compose sequences
// and input method servers), held back since prepare(): opening one costs
// more than the rest of Tk's start. Does nothing once done.
void release_input_method();

// The Tcl_DoOneEvent flags with which the first view's drawing is handled
// before the held work starts (see finish_drawing in tk.cpp).
int drawing_events();

// Waits until the display has sent what it had still to send about the
// windows just mapped (their Expose), so that the event queue holds it.
void sync(Tcl_Interp* interp);

// An image showing an opaque picture, its 8-bit RGBA pixels taken over, that
// the display draws straight from a copy it keeps (see
// tk::Photo::from_opaque); "" where the display needs a Tk photo instead.
std::string opaque_picture(Tcl_Interp* interp, int width, int height,
                           pictures::Bytes&& rgba);

// The display's scale, work area and window frame (see tk::Desktop).
Desktop desktop(Tcl_Interp* interp);

// Shows the work's state and share done (0 to 1) on the toplevel's taskbar
// button; whether the desktop took it (false where there is no such thing).
bool show_progress(const std::string& toplevel, Progress state, double done);

}  // namespace tk::window_system
