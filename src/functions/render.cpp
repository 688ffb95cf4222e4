#include "functions/render.h"

#include "core/platform.h"
#include "functions/add_project.h"
#include "functions/blender_commands.h"
#include "functions/session.h"
#include "functions/working_files.h"
#include "tk/dialogs.h"
#include "tk/tk.h"
#include "widgets/preview_panel.h"

#include <filesystem>

namespace functions {
namespace {


// Why `blender` cannot be used to render, or "" when it can.
std::string blender_fault(const json& settings) {
  const json* app = settings.contains("blend_app") ? &settings["blend_app"] : nullptr;
  if (!app || !app->is_string() || app->get<std::string>().empty())
    return "Blender is not set up yet: no Blender executable is stored. "
           "Locate the Blender executable first, then render again.";
  const std::string& path = app->get_ref<const std::string&>();
  if (!platform::is_executable_file(path))
    return "The stored Blender executable \"" + path +
           "\" does not exist or cannot be run. Locate the Blender executable again.";
  return "";
}

}  // namespace

void render_queued(const std::string& table, const std::string& stop_btn,
                   const std::string& widget) {
  check_for_blender_app();
  json settings = read_settings();
  // Refuse before anything is written: a flag raised for a Blender that can
  // never start would block every later Render until Stop.
  if (std::string fault = blender_fault(settings); !fault.empty()) {
    tk::message_box("error", "Render Error", fault);
    return;
  }
  const std::string blender = settings["blend_app"].get<std::string>();
  save_project_data();

  // Blender exits before running the render script when the project on its
  // command line is missing, which would leave the flag raised for nothing.
  const bool queued = !project["Que_list"].empty();
  if (queued) {
    std::error_code ec;
    const std::string first = project["Que_list"].begin().key();
    if (!std::filesystem::is_regular_file(platform::to_path(first), ec)) {
      tk::message_box("error", "Render Error", "The project \"" + first +
                                     "\" cannot be found. Remove it from the queue, or "
                                     "untick it, and render again.");
      return;
    }
  }

  // Test and raise the flag in one locked cycle, so that the render script
  // cannot slip a change in between.
  bool busy = false;
  update_app_state([&](json& state) {
    busy = state.contains("render_state") && state["render_state"] == true;
    if (busy || !queued) return;
    state["render_state"] = true;
    state["preview_frame"] = join_path({"img", "icons", "render_starting.gif"});
  });
  if (busy) {
    tk::message_box("error", "Queue Error", "Rendering already in progress");
    return;
  }
  for (const auto& child : tk::children(table))
    if (tk::get_value(child, "tag")) tk::configure(child, {{"value", 0}});
  if (!queued) {
    tk::message_box("error", "Queue Error", "No projects queued");
    return;
  }

  tk::configure(stop_btn, {{"state", "normal"}});
  tk::place(widgets::find_render_area(widget, 4),
            {{"x", 900}, {"y", 100}, {"relwidth", 0.2}, {"relheight", 0.26}});

  auto first = project["Que_list"].begin();
  platform::StartResult started =
      platform::start_detached(render_command(blender, first.key(), first.value()));
  if (!started.started) {
    update_app_state([](json& state) { state["render_state"] = false; });
    tk::message_box("error", "Render Error", "Blender could not be started: " + started.error);
  }
}

void stop_queued(const std::string&, const std::string&) {
  update_app_state([](json& state) { state["render_state"] = false; });
}

}  // namespace functions
