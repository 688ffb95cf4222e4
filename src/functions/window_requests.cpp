#include "functions/window_requests.h"

#include "core/platform.h"
#include "core/single_window.h"
#include "functions/add_project.h"
#include "functions/navigation.h"
#include "functions/widget_addresses.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <exception>

namespace functions {

void add_given_files(const std::vector<std::string>& files) {
  if (files.empty()) return;
  select_tab(1, addresses::notebook());
  std::vector<std::string> blends;
  std::string refused;
  for (const std::string& given : files) {
    const std::string file = single_window::project_path(given);
    if (single_window::is_blend_file(file))
      blends.push_back(file);
    else
      refused += (refused.empty() ? "" : "\n") + platform::shown_path(file) + " is not an existing .blend file.";
  }
  // Reading starts before the message, which waits for the user.
  if (!blends.empty()) add_projects(addresses::render_table(), blends);
  if (!refused.empty()) tk::message_box("error", "Error Adding Project", refused);
}

namespace {

void check_requests() {
  try {
    for (const auto& files : single_window::take_requests()) {
      tk::bring_to_front(addresses::main_window());
      add_given_files(files);
    }
  } catch (const std::exception& e) {
    tk::report_background_error(e.what());
  }
  // Scheduled after the work: a message box above waits in its own event
  // loop, where a second check must not start.
  tk::after(kWindowRequestCheckMs, check_requests);
}

}  // namespace

void serve_window_requests() { tk::after(kWindowRequestCheckMs, check_requests); }

}  // namespace functions
