#include "functions/when_done.h"

#include "core/platform.h"
#include "core/unattended.h"
#include "functions/working_files.h"
#include "properties.h"
#include "tk/dialogs.h"
#include "tk/posted.h"
#include "tk/tk.h"

#include <thread>

namespace functions {
namespace {

// Which countdown a scheduled tick or a system's answer belongs to: Cancel
// and a new countdown move it on, so that nothing of an old one acts.
int g_generation = 0;
std::string g_tick;  // the pending tick's timer

std::string message() { return tk::child(kCountdownDialog, "message"); }
std::string button() { return tk::child(kCountdownDialog, "cancel"); }

bool current(int generation) { return generation == g_generation && tk::exists(kCountdownDialog); }

void ask_system(const std::string& when_done, int generation) {
  const bool sleep = when_done == "sleep";
  tk::configure(message(), {{"text", sleep ? "Asking the computer to go to sleep..."
                                           : "Asking the computer to shut down..."}});
  const auto action = sleep ? platform::PowerAction::sleep : platform::PowerAction::shut_down;
  // The system may answer only after waking up: the window goes on meanwhile.
  std::thread([action, sleep, generation, poster = tk::Poster()] {
    const Outcome asked = platform::ask_system(action);
    poster.post([asked, sleep, generation] {
      if (!current(generation)) return;
      if (asked) {
        tk::destroy(kCountdownDialog);
        return;
      }
      tk::configure(message(), {{"text", std::string(sleep ? "The computer could not go to sleep: "
                                                            : "The computer could not shut down: ") +
                                             asked.reason()}});
      tk::configure(button(), {{"text", "Close"}, {"state", "normal"}});
    });
  }).detach();
  tk::configure(button(), {{"state", "disabled"}});
}

void tick(const std::string& when_done, int seconds_left, int generation) {
  if (!current(generation)) return;
  if (seconds_left <= 0) {
    ask_system(when_done, generation);
    return;
  }
  const std::string what = when_done == "sleep" ? "go to sleep" : "shut down";
  tk::configure(message(), {{"text", "The render is done. The computer will " + what + " in " +
                                         std::to_string(seconds_left) + " s."}});
  g_tick = tk::after(1000, [when_done, seconds_left, generation] {
    tick(when_done, seconds_left - 1, generation);
  });
}

void end_countdown() {
  ++g_generation;
  if (!g_tick.empty()) tk::cancel_after(g_tick);
  g_tick.clear();
  if (tk::exists(kCountdownDialog)) tk::destroy(kCountdownDialog);
}

}  // namespace

void start_countdown(const std::string& when_done, int seconds) {
  end_countdown();
  const int generation = g_generation;
  const std::string& bg = properties::colors("bg");
  std::string dialog = tk::create("toplevel", ".", kCountdownDialog.substr(1),
                                  {{"bg", bg}, {"padx", 20}, {"pady", 15}});
  tk::call({"wm", "title", dialog, "Render Manager"});
  tk::call({"wm", "protocol", dialog, "WM_DELETE_WINDOW",
            tk::command([](const auto&) { end_countdown(); }, dialog)});
  tk::pack(tk::create("label", dialog, "message",
                      {{"bg", bg}, {"fg", "#fff"}, {"justify", "left"}, {"wraplength", 420}}),
           {{"pady", 10}});
  std::string cancel = tk::create("button", dialog, "cancel", {{"text", "Cancel"}});
  tk::on_command(cancel, [] { end_countdown(); });
  tk::pack(cancel);
  tick(when_done, seconds, generation);
  // Not tied to the main window: a minimised window must not hide it.
  tk::place_dialog(dialog, ".", false);
  // Whoever is at the computer sees it above the other windows. Raised, not
  // given the focus: Tk 8.6 can crash on "focus -force" to a new toplevel
  // that reuses the path of one that had the focus.
  tk::call({"raise", dialog});
}

void when_queue_done() {
  const std::string when_done = unattended::settings_from(read_settings()).when_done;
  if (when_done == "sleep" || when_done == "shutdown") start_countdown(when_done, kCountdownSeconds);
}

}  // namespace functions
