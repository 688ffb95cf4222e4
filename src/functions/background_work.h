// Work that would hold up the window runs here, off the window's thread: the
// farm's commands (a scheduler that does not answer takes tens of seconds a
// command) and the decoding of a new preview picture. Each piece of work runs
// on a thread of its own (a farm's with a farm of its own); what it gives
// back comes to the Tk thread as a queued event.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace functions::background_work {

namespace detail {
// Runs `work` on a thread of its own; the function it gives back runs on the
// Tk thread.
void start(std::function<std::function<void()>()> work);
}  // namespace detail

// Runs `work` off the Tk thread, then `then` with what it gave on the Tk
// thread (never when Tk has gone meanwhile).
template <class T>
void run(std::function<T()> work, std::function<void(const T&)> then) {
  detail::start([work = std::move(work), then = std::move(then)]() -> std::function<void()> {
    auto result = std::make_shared<T>(work());
    return [then, result] { then(*result); };
  });
}

// How many pieces of work are still running. Once none is, whatever they
// gave back waits in the Tk thread's event queue.
size_t in_flight();

// Waits, at most `limit`, until no work runs; false when some still does. At
// the program's end, after the window has gone: a cancel of the farm's jobs
// that is under way is let finish.
bool wait_for_all(std::chrono::milliseconds limit);

}  // namespace functions::background_work
