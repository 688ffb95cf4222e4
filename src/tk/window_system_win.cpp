// Tk on Windows: the hooks of window_system.h, the attention hint as a
// flashing taskbar button and the work's progress on that button.
#include "tk/window_system.h"

#include "core/log.h"
#include "tk/tk.h"

#include <tcl.h>
#include <windows.h>
#include <shobjidl.h>

#include <cstdio>
#include <map>

namespace tk {

namespace window_system {

// File names cross through Windows' wide-character calls: there is no
// system encoding to set.
void prepare(Tcl_Interp*) {}

// Tk on Windows takes keyboard input through the system: nothing is held.
void release_input_method() {}

// Opaque pictures are Tk photos here.
std::string opaque_picture(Tcl_Interp*, int, int, pictures::Bytes&&) { return ""; }

// Windows' messages stay with the event loop: a menu opened from the
// keyboard at this moment, its modal loop run from here, never gave the
// program back (seen under Wine). Idle callbacks only.
int drawing_events() { return TCL_IDLE_EVENTS | TCL_DONT_WAIT; }

// The window messages are left to the event loop (drawing_events).
void sync(Tcl_Interp*) {}

}  // namespace window_system

namespace {

// The window that Windows' taskbar knows for a toplevel: Tk's wrapper.
HWND frame_of(const std::string& toplevel) {
  return reinterpret_cast<HWND>(std::stoull(call({"wm", "frame", toplevel}), nullptr, 16));
}

// The taskbar's interface, made once on the Tk thread (which COM needs in a
// single-threaded apartment, as Tk's own dialogs do); nullptr when the
// shell has none.
ITaskbarList3* taskbar() {
  static ITaskbarList3* list = [] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITaskbarList3* made = nullptr;
    HRESULT result = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ITaskbarList3, reinterpret_cast<void**>(&made));
    if (SUCCEEDED(result)) {
      result = made->HrInit();
      if (FAILED(result)) {
        made->Release();
        made = nullptr;
      }
    }
    if (FAILED(result)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
      logging::error(std::string("no taskbar progress: ITaskbarList3 answered ") + code);
    }
    return made;
  }();
  return list;
}

}  // namespace

namespace window_system {

// Tk takes its scaling from the system's DPI (the program is DPI-aware by
// its manifest), which is also the scale here.
Desktop desktop(Tcl_Interp*) {
  Desktop desktop;
  HDC screen = GetDC(nullptr);
  desktop.scale = GetDeviceCaps(screen, LOGPIXELSY) / 96.0;
  ReleaseDC(nullptr, screen);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  desktop.work = {work.left, work.top, work.right - work.left, work.bottom - work.top};
  // A top-level window with its menu bar: Tk's toplevels are framed so.
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, TRUE, 0);
  desktop.frame_width = frame.right - frame.left;
  desktop.frame_height = frame.bottom - frame.top;
  return desktop;
}

bool show_progress(const std::string& toplevel, Progress state, double done) {
  ITaskbarList3* list = taskbar();
  if (!list) return false;
  const HWND frame = frame_of(toplevel);
  // The value first: setting it turns a button without a bar to a normal one.
  constexpr ULONGLONG kSteps = 1000;
  HRESULT value = state == Progress::none
                      ? S_OK
                      : list->SetProgressValue(frame, static_cast<ULONGLONG>(done * kSteps), kSteps);
  const TBPFLAG flag = state == Progress::normal  ? TBPF_NORMAL
                       : state == Progress::error ? TBPF_ERROR
                       : state == Progress::paused ? TBPF_PAUSED
                                                   : TBPF_NOPROGRESS;
  return value == S_OK && list->SetProgressState(frame, flag) == S_OK;
}

}  // namespace window_system

namespace {

// Windows cannot be asked whether a taskbar button flashes: remembered here.
std::map<std::string, bool> g_flashing;

}  // namespace

void set_attention(const std::string& toplevel, bool wanted) {
  FLASHWINFO flash{sizeof flash, frame_of(toplevel), wanted ? UINT(FLASHW_TRAY | FLASHW_TIMERNOFG) : UINT(FLASHW_STOP), 0, 0};
  FlashWindowEx(&flash);
  g_flashing[toplevel] = wanted;
}

bool wants_attention(const std::string& toplevel) { return g_flashing[toplevel]; }

}  // namespace tk
