#include "functions/status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json_values.h"
#include "core/platform.h"
#include "core/render_settings.h"
#include "functions/elided_label.h"
#include "functions/background_work.h"
#include "functions/queue_rows.h"
#include "functions/render_run.h"
#include "functions/row_window.h"
#include "functions/session.h"
#include "functions/widget_addresses.h"
#include "functions/working_files.h"
#include "tk/dialogs.h"
#include "tk/photos.h"
#include "tk/tk.h"

namespace functions {
namespace {

namespace fs = std::filesystem;

// Each member of the object `record` (path -> value) by its path, for a
// lookup per row that does not grow with the record.
std::unordered_map<std::string, const json*> by_path(const json* record) {
  std::unordered_map<std::string, const json*> out;
  if (record && record->is_object())
    for (const auto& [path, value] : record->items()) out.emplace(path, &value);
  return out;
}

// The preview picture, grown with the display as the panel is.
pictures::Size preview_size() { return {tk::px(300), tk::px(230)}; }

using json_values::member;

// The whole-number part of `number` in decimal, the fraction cut off.
std::string whole_number(const json* number) {
  if (!number) return "0";
  if (number->is_number_integer()) return json_text::dump(*number);
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", std::trunc(number->get<double>()) + 0.0);
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool is_picture_file(const std::string& path) {
  const std::string name = lower(path);
  bool known = false;
  for (const char* ending : {".png", ".jpg", ".jpeg", ".gif"})
    known = known || name.ends_with(ending);
  std::error_code ec;
  return known && fs::is_regular_file(platform::to_path(path), ec);
}

void show_panel(const std::string& area) {
  tk::grid(area, {{"row", 0}, {"column", 0}, {"sticky", "se"}, {"pady", 5}, {"padx", 50}});
}

// A preview picture file as it was when it was last asked for: a check
// decodes it again only when it is another file or has changed since, and
// decodes it off the window's thread (an 8K frame takes most of a second).
struct PreviewFile {
  std::string area, path;
  fs::file_time_type written{};
  std::uintmax_t size = 0;
  bool operator==(const PreviewFile&) const = default;
};
std::optional<PreviewFile> g_preview;

void show_preview(const std::string& area, const std::string& path) {
  std::error_code ec;
  const fs::path file = platform::to_path(path);
  PreviewFile now{area, path, fs::last_write_time(file, ec), 0};
  if (!ec) now.size = fs::file_size(file, ec);
  if (ec || now == g_preview) return;
  g_preview = now;
  background_work::run<std::optional<pictures::Picture>>(
      [path, size = preview_size()] { return pictures::decode(path, size); },
      [now](const std::optional<pictures::Picture>& picture) {
        // A picture that cannot be decoded keeps the one shown before; one
        // that a later check replaced is not shown.
        if (!picture || g_preview != now || !tk::exists(now.area)) return;
        const json* label = tk::get_value(now.area, "preview_image");
        if (!label || !label->is_string()) return;
        tk::show_photo(label->get<std::string>(), "image", tk::photo_of(*picture));
        show_panel(now.area);
      });
}

}  // namespace

namespace {
void show_status(const std::string& widget, const std::string& render_table);

std::string status_line_of(const std::string& page) {
  return addresses::seen_from(page, addresses::render_page(), addresses::status_line());
}

// What a check learned, shown once it is written into the working files.
void show_checked(const Result<RunCheck>& checked, const std::string& widget,
                  const std::string& render_table) {
  show_status(widget, render_table);
  if (!checked) return;
  // Every project of a farm run shows the share of its tasks done.
  const std::unordered_map<std::string, double> shares(checked.value().shares.begin(),
                                                        checked.value().shares.end());
  if (!shares.empty())
    update_rows(render_table, [&](const std::string& path, RowState& row) {
      if (auto share = shares.find(path); share != shares.end()) row.bar = share->second;
    });
  // A run that cannot start (a partition that is down, say) says why.
  if (const std::string& waiting = checked.value().waiting; !waiting.empty()) {
    const std::string status_line = status_line_of(widget);
    tk::configure(status_line, {{"text", tk::cget(status_line, "text") +
                                             " | waiting on the cluster: " + waiting}});
  }
}

void check_run(RenderRun& run, const std::string& widget, const std::string& render_table,
               std::function<void(const Result<RunCheck>&)> after) {
  // What the renderer says is first written into the working files as the
  // render script would write it; the display below is the same.
  run.check([widget, render_table, after](const Result<RunCheck>& checked) {
    // The page may have gone while a farm was asked.
    if (!tk::exists(render_table)) return;
    show_checked(checked, widget, render_table);
    if (after) after(checked);
  });
}
}  // namespace

void check_jobs(const std::string& widget, const std::string& render_table) {
  std::unique_ptr<RenderRun> run = current_run();
  const std::string title = run->failure_title();
  check_run(*run, widget, render_table, [title](const Result<RunCheck>& checked) {
    if (!checked) tk::message_box("error", title, checked.reason());
  });
}

void check_status(const std::string& widget, const std::string& render_table,
                  std::function<void(const Result<RunCheck>&)> after) {
  check_run(*current_run(), widget, render_table, std::move(after));
}

namespace {
void show_status(const std::string& widget, const std::string& render_table) {
  std::cout << json_text::dump_indented(render_list(project)) << std::endl;

  const json settings = read_object(kSettingsFile);
  const json state = read_object(kAppStateFile);

  const std::string area =
      addresses::seen_from(widget, addresses::render_page(), addresses::render_area());
  show_panel(area);

  const json* rendering_value = member(state, "rendering", &json::is_string);
  const std::string rendering = rendering_value ? rendering_value->get<std::string>() : "";
  const auto attempt = rendering_value ? later_attempt(state, rendering) : std::nullopt;
  const std::string attempt_text =
      attempt ? "attempt " + std::to_string(attempt->first) + " of " + std::to_string(attempt->second) : "";
  const json* percentage = member(state, "percentage", &json::is_number);
  const std::unordered_set<std::string> finished = finished_projects(settings);
  const bool done = finished.contains(rendering);
  const auto failed = by_path(failures(settings));
  const auto devices = by_path(render_devices(settings));

  // Projects that failed in this run show in their rows whatever renders
  // now; the line counts those the table holds.
  // One pass over the rows, on screen or not: each row's state follows the
  // working files, and only rows whose state changed are painted. Bars and
  // the highlight follow a render that runs; the rest shows after it too.
  size_t failed_rows = 0;
  update_rows(render_table, [&](const std::string& path, RowState& row) {
    auto why = failed.find(path);
    row.failure = why == failed.end() ? json() : *why->second;
    failed_rows += why != failed.end();
    // The device that rendered the project, on hover over its name; a
    // project that wanted the GPU and got the CPU says so over its bar.
    auto device = devices.find(path);
    row.device = device == devices.end() ? json() : *device->second;
    const bool finished_now = finished.contains(path);
    if (!rendering.empty() && rendering == path && !finished_now) {
      row.note = attempt_text;
      row.note_hover.clear();
    } else {
      const bool on_cpu = device != devices.end() && *device->second == render_settings::kNoUsableGpuDevice;
      row.note = on_cpu ? "CPU: no GPU" : "";
      row.note_hover = on_cpu ? render_settings::kNoUsableGpuText : "";
    }
    if (rendering.empty()) return;
    // Every project rendered so far shows a full bar, not only the last one.
    if (finished_now) row.bar = 100.0;
    if (path == rendering) row.bar = done ? 100.0 : percentage ? percentage->get<double>() : 0.0;
    row.highlighted = path == rendering;
  });

  const json* que_list = find_render_list(settings);
  const std::string remaining = std::to_string(que_list ? que_list->size() : 0);
  // Where nothing failed the line keeps its usual words.
  const std::string failures =
      failed_rows > 0 ? " | " + std::to_string(failed_rows) + " failed" : "";
  const std::string status_line = status_line_of(widget);

  const std::string idle_line =
      std::string("App_status: ") + " | Projects remaining: " + remaining + failures;

  if (rendering.empty()) {
    if (!failures.empty()) tk::configure(status_line, {{"text", idle_line}});
    return;
  }

  if (const json* frame = member(state, "preview_frame", &json::is_string);
      frame && is_picture_file(frame->get<std::string>()))
    show_preview(area, frame->get<std::string>());

  // Once the run is over (stopped or done) the line no longer names a
  // project as rendering.
  if (!render_flag_up(state)) {
    tk::configure(status_line, {{"text", idle_line}});
    return;
  }
  tk::configure(status_line,
                {{"text", std::string("App_status: ") + " | Rendering: " + rendering +
                              " | frame: " + whole_number(member(state, "frame", &json::is_number)) +
                              " | Projects remaining: " + remaining + " | " +
                              whole_number(percentage) + "% completed" +
                              (attempt_text.empty() || done ? "" : " | " + attempt_text) + failures}});
}

}  // namespace

}  // namespace functions
