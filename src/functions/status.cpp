#include "functions/status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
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

const char* const kActiveBg = "#33afff";
const char* const kRowBg = "#1c313a";
const pictures::Size kPreviewSize{300, 230};
const char* const kFailedBarStyle = "failed.Horizontal.TProgressbar";
const char* const kFailedBarTag = "FailedBar";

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

// A short note over a row's bar ("attempt 2 of 3" while a later attempt
// renders its project), with `hover` shown on hover; nothing for "".
void show_note(const std::string& bar, const std::string& text, const std::string& hover = "") {
  const std::string label = bar + ".attempt";
  if (text.empty()) {
    if (tk::exists(label)) tk::destroy(label);
    return;
  }
  if (!tk::exists(label))
    tk::place(tk::create("label", bar, "attempt",
                         {{"bg", kRowBg}, {"fg", "#ffb300"}, {"bd", 0}, {"padx", 1}, {"pady", 0},
                          {"font", "TkSmallCaptionFont"}}),
              {{"relx", 0.5}, {"rely", 0.5}, {"anchor", "center"}});
  tk::configure(label, {{"text", text}});
  set_hover_text(label, hover);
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
      [path] { return pictures::decode(path, kPreviewSize); },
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
Outcome show_checked(const Result<RunCheck>& checked, const std::string& widget,
                     const std::string& render_table) {
  show_status(widget, render_table);
  if (!checked) return Outcome::failure(checked.reason());
  // Every project of a farm run shows the share of its tasks done.
  for (const auto& child : tk::children(render_table)) {
    const json* tag = tk::get_value(child, "tag");
    for (const auto& [path, share] : checked.value().shares)
      if (tag && *tag == path) tk::configure(child, {{"value", share}});
  }
  // A run that cannot start (a partition that is down, say) says why.
  if (const std::string& waiting = checked.value().waiting; !waiting.empty()) {
    const std::string status_line = status_line_of(widget);
    tk::configure(status_line, {{"text", tk::cget(status_line, "text") +
                                             " | waiting on the cluster: " + waiting}});
  }
  return {};
}

void check_run(RenderRun& run, const std::string& widget, const std::string& render_table,
               std::function<void(const Outcome&)> after) {
  // What the renderer says is first written into the working files as the
  // render script would write it; the display below is the same.
  run.check([widget, render_table, after](const Result<RunCheck>& checked) {
    // The page may have gone while a farm was asked.
    if (!tk::exists(render_table)) return;
    const Outcome shown = show_checked(checked, widget, render_table);
    if (after) after(shown);
  });
}
}  // namespace

void check_jobs(const std::string& widget, const std::string& render_table) {
  std::unique_ptr<RenderRun> run = current_run();
  const std::string title = run->failure_title();
  check_run(*run, widget, render_table, [title](const Outcome& checked) {
    if (!checked) tk::message_box("error", title, checked.reason());
  });
}

void check_status(const std::string& widget, const std::string& render_table,
                  std::function<void(const Outcome&)> after) {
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

  // Projects that failed in this run, shown in their rows whatever renders
  // now; the line counts those the table shows.
  const json* failed = failures(settings);
  const json* devices = render_devices(settings);
  const json* rendering_now = member(state, "rendering", &json::is_string);
  const auto attempt = rendering_now ? later_attempt(state, rendering_now->get<std::string>())
                                     : std::nullopt;
  const std::string attempt_text =
      attempt ? "attempt " + std::to_string(attempt->first) + " of " + std::to_string(attempt->second) : "";
  size_t failed_rows = 0;
  for (const auto& row : rows_of(render_table)) {
    const std::string& child = row.at(kBarColumn);
    if (const json* tag = tk::exists(child) ? tk::get_value(child, "tag") : nullptr;
        tag && tag->is_string()) {
      const std::string path = tag->get<std::string>();
      auto it = failed ? failed->find(path) : json::const_iterator();
      const bool row_failed = failed && it != failed->end();
      show_failure(child, row_failed ? &*it : nullptr);
      failed_rows += row_failed;
      // The device that rendered the project, on hover over its name; a
      // project that wanted the GPU and got the CPU says so over its bar.
      auto device = devices ? devices->find(path) : json::const_iterator();
      const bool has_device = devices && device != devices->end();
      show_render_device(row.at(kNameColumn), path, has_device ? *device : json());
      if (rendering_now && *rendering_now == path && !is_finished(settings, *tag))
        show_note(child, attempt_text);
      else
        show_note(child, has_device && *device == render_settings::kNoUsableGpuDevice ? "CPU: no GPU" : "",
                  render_settings::kNoUsableGpuText);
    }
  }
  const json* que_list = find_render_list(settings);
  const std::string remaining = std::to_string(que_list ? que_list->size() : 0);
  // Where nothing failed the line keeps its usual words.
  const std::string failures =
      failed_rows > 0 ? " | " + std::to_string(failed_rows) + " failed" : "";
  const std::string status_line = status_line_of(widget);

  const std::string idle_line =
      std::string("App_status: ") + " | Projects remaining: " + remaining + failures;

  const json* rendering_value = member(state, "rendering", &json::is_string);
  if (!rendering_value || rendering_value->get<std::string>().empty()) {
    if (!failures.empty()) tk::configure(status_line, {{"text", idle_line}});
    return;
  }
  const std::string rendering = rendering_value->get<std::string>();
  const json* percentage = member(state, "percentage", &json::is_number);
  const bool done = is_finished(settings, json(rendering));

  // One pass over the rows, not over every widget of the table.
  const std::vector<std::vector<std::string>> rows = rows_of(render_table);
  std::string active_bar;
  for (const auto& row : rows) {
    const std::string& bar = row.at(kBarColumn);
    const json* tag = tk::exists(bar) ? tk::get_value(bar, "tag") : nullptr;
    if (!tag) continue;
    // Every project rendered so far shows a full bar, not only the last one.
    if (is_finished(settings, *tag))
      tk::configure(bar, {{"value", 100.0}});
    if (*tag != rendering) continue;
    active_bar = bar;
    double value = percentage ? percentage->get<double>() : 0.0;
    tk::configure(bar, {{"value", done ? 100.0 : value}});
  }

  // Rows scrolled out of the table's window too, so that each shows its
  // highlight as it scrolls in. The tick, the number and the bar keep their
  // own colours. Only rows whose highlight changes are painted: a check
  // costs what changed, not what is queued.
  for (const auto& widgets : rows) {
    const std::string& bar = widgets.at(kBarColumn);
    const bool active = bar == active_bar;
    const json* painted = tk::exists(bar) ? tk::get_value(bar, "highlighted") : nullptr;
    if ((painted && *painted == true) == active) continue;
    for (size_t column = 0; column < widgets.size(); ++column)
      if (column != 0 && column != 1 && column != kBarColumn && tk::exists(widgets[column]))
        tk::configure(widgets[column], {{"bg", active ? kActiveBg : kRowBg}});
    if (tk::exists(bar)) tk::set_value(bar, "highlighted", active);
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

void show_failure(const std::string& bar, const json* reason) {
  const bool failed = reason && reason->is_string();
  const json* before = tk::get_value(bar, "failure");
  const bool was_failed = before && before->is_string();
  if (failed) tk::set_value(bar, "failure", *reason);
  if (failed == was_failed) return;
  if (!failed) tk::set_value(bar, "failure", nullptr);
  tk::configure(bar, {{"style", failed ? kFailedBarStyle : kBarStyle}});
  // A click on a failed bar tells why: one binding for all of them, through a
  // binding tag that failed bars carry.
  std::vector<std::string> tags = tk::call_list({"bindtags", bar});
  std::erase(tags, kFailedBarTag);
  if (failed) tags.insert(tags.begin(), kFailedBarTag);
  tk::call({"bindtags", bar, tags});
  if (failed && tk::call({"bind", kFailedBarTag, "<Button-1>"}).empty()) {
    tk::call({"ttk::style", "configure", kFailedBarStyle, "-background", "#e53935",
              "-troughcolor", "#4e1d1d"});
    tk::bind(kFailedBarTag, "<Button-1>", [](const std::vector<std::string>& args) {
      const json* why = tk::get_value(args.at(0), "failure");
      const json* path = tk::get_value(args.at(0), "tag");
      if (!why || !why->is_string()) return;
      tk::message_box("error", "Render Failed",
                      (path && path->is_string() ? path->get<std::string>() + "\n\n" : "") +
                          why->get<std::string>());
    }, {"%W"});
  }
}

}  // namespace functions
