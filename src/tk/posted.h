// Work handed from other threads to the Tk thread. Tk may only be called
// from the thread that runs it: a worker never calls Tk, it posts a function
// that the Tk thread runs from its event queue.
#pragma once

#include <functional>

struct Tcl_ThreadId_;

namespace tk {

class Poster {
 public:
  // Made on the Tk thread, whose event queue then takes what is posted.
  Poster();
  // From any thread: `fn` runs on the Tk thread as a queued event (not while
  // the Tk thread only handles idle tasks), or never when Tk has gone.
  void post(std::function<void()> fn) const;

 private:
  Tcl_ThreadId_* tk_thread_;  // Tcl_ThreadId
};

}  // namespace tk
