#include "tk/posted.h"

#include "tk/tk.h"

#include <tcl.h>

#include <exception>
#include <memory>

namespace tk {
namespace {

struct PostedEvent {
  Tcl_Event header;  // first, as Tcl expects
  std::function<void()>* fn;
};

int run_posted(Tcl_Event* event, int flags) {
  if (!(flags & TCL_WINDOW_EVENTS)) return 0;  // later, with the window's events
  std::unique_ptr<std::function<void()>> fn(reinterpret_cast<PostedEvent*>(event)->fn);
  if (!ready()) return 1;
  try {
    (*fn)();
  } catch (const std::exception& e) {
    report_background_error(e.what());
  }
  return 1;  // Tcl frees the event
}

// Tcl gives every thread that allocates through it a cache of its own, kept
// until Tcl is told that the thread is done. A worker posts from a thread of
// its own, often one a piece of work: without this each would leave its cache
// behind, some kilobytes a preview picture.
struct TclThreadEnd {
  ~TclThreadEnd() { Tcl_FinalizeThread(); }
};

}  // namespace

Poster::Poster() : tk_thread_(Tcl_GetCurrentThread()) {}

void Poster::post(std::function<void()> fn) const {
  if (Tcl_GetCurrentThread() != tk_thread_) {
    thread_local TclThreadEnd ends_with_the_thread;
  }
  auto* event = reinterpret_cast<PostedEvent*>(Tcl_Alloc(sizeof(PostedEvent)));
  event->header.proc = run_posted;
  event->header.nextPtr = nullptr;
  event->fn = new std::function<void()>(std::move(fn));
  Tcl_ThreadQueueEvent(tk_thread_, &event->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(tk_thread_);
}

}  // namespace tk
