/*
 * Runs each piece of work on a detached thread and keeps a mutex-guarded count of them, which is
 * the only way left to wait for threads nobody can join.
 */
#include "functions/background_work.h"

#include "core/log.h"
#include "tk/posted.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace functions::background_work {
namespace {

std::mutex g_mutex;
std::condition_variable g_idle;
size_t g_running = 0;

}  // namespace

namespace detail {

void start(std::function<std::function<void()>()> work) {
  {
    std::lock_guard lock(g_mutex);
    // Counted before the thread exists, so a wait begun right after this call cannot miss it.
    ++g_running;
  }
  std::thread([work = std::move(work), poster = tk::Poster()] {
    std::function<void()> then;
    try {
      then = work();
    } catch (const std::exception& e) {
      // `then` stays empty here, so nothing is posted, yet the count still falls.
      logging::error("background work: " + std::string(e.what()));
    }
    // Posted before the count falls: once none runs, every answer is queued.
    if (then) poster.post(std::move(then));
    std::lock_guard lock(g_mutex);
    --g_running;
    g_idle.notify_all();
  }).detach();
}

}  // namespace detail

size_t in_flight() {
  std::lock_guard lock(g_mutex);
  return g_running;
}

bool wait_for_all(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_mutex);
  // The count is tested before sleeping, so an idle program returns true at once.
  return g_idle.wait_for(lock, limit, [] { return g_running == 0; });
}

}  // namespace functions::background_work
