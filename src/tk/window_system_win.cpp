// Tk on Windows: the hooks of window_system.h and the attention hint as a
// flashing taskbar button.
#include "tk/window_system.h"

#include "tk/tk.h"

#include <tcl.h>
#include <windows.h>

#include <map>

namespace tk {

namespace window_system {

// File names cross through Windows' wide-character calls: there is no
// system encoding to set.
void prepare(Tcl_Interp*) {}

// Windows' messages stay with the event loop: a menu opened from the
// keyboard at this moment, its modal loop run from here, never gave the
// program back (seen under Wine). Idle callbacks only.
int drawing_events() { return TCL_IDLE_EVENTS | TCL_DONT_WAIT; }

// The window messages are left to the event loop (drawing_events).
void sync(Tcl_Interp*) {}

}  // namespace window_system

namespace {

// Windows cannot be asked whether a taskbar button flashes: remembered here.
std::map<std::string, bool> g_flashing;

}  // namespace

void set_attention(const std::string& toplevel, bool wanted) {
  HWND frame = reinterpret_cast<HWND>(std::stoull(call({"wm", "frame", toplevel}), nullptr, 16));
  FLASHWINFO flash{sizeof flash, frame, wanted ? UINT(FLASHW_TRAY | FLASHW_TIMERNOFG) : UINT(FLASHW_STOP), 0, 0};
  FlashWindowEx(&flash);
  g_flashing[toplevel] = wanted;
}

bool wants_attention(const std::string& toplevel) { return g_flashing[toplevel]; }

}  // namespace tk
