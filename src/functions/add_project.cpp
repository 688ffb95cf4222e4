#include "functions/add_project.h"

#include "core/file_checks.h"
#include "core/file_names.h"
#include "core/frame_lists.h"
#include "core/json_values.h"
#include "core/log.h"
#include "core/log_tail.h"
#include "core/platform.h"
#include "core/run_times.h"
#include "functions/blender_commands.h"
#include "functions/queue_rows.h"
#include "functions/row_window.h"
#include "functions/session.h"
#include "functions/widget_addresses.h"
#include "functions/working_files.h"
#include "tk/dialogs.h"
#include "tk/posted.h"
#include "tk/tk.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace functions {
namespace {

bool ask_yes_no(const std::string& title, const std::string& message) {
  return tk::message_box("warning", title, message, "yesno") == "yes";
}

// The watch cursor on the main window while Blender reads projects, restored
// however the reading ends.
class BusyCursor {
 public:
  BusyCursor() : previous_(tk::cget(".", "cursor")) { tk::configure(".", {{"cursor", "watch"}}); }
  ~BusyCursor() {
    try {
      if (tk::ready()) tk::configure(".", {{"cursor", previous_}});
    } catch (const tk::Error&) {
      // The main window is gone; there is no cursor to restore.
    }
  }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  std::string previous_;
};

// A temporary file that takes what a reading Blender prints, followed as it
// grows: the lines printed since Blender marked the project before are what
// it said of the project it reads now. Removed with the object.
class BlenderOutput {
 public:
  std::string path() const { return platform::from_path(file_.path()); }

  // Reads what Blender printed since the last call (to its very end when
  // Blender has ended) and calls `marked(n, status, said)` for each project
  // that the extractor marked as read, with what Blender said of it.
  void follow(bool ended, const std::function<void(size_t, int, const std::string&)>& marked) {
    std::ifstream in(file_.path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += more.size();
    partial_ += more;
    size_t start = 0;
    for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
      take(partial_.substr(start, end - start), marked);
    partial_.erase(0, start);
    if (ended && !partial_.empty()) take(std::exchange(partial_, ""), marked);
  }

  // What Blender said since the last mark, as a paragraph for a message box:
  // its last lines, or "" when it said nothing.
  std::string said() const {
    const size_t kWidth = 200;
    if (tail_.empty()) return "";
    std::string text = "\n\nBlender's last lines:";
    for (const auto& line : tail_.lines())
      text += "\n" + (line.size() > kWidth ? line.substr(0, kWidth) + "..." : line);
    return text;
  }

 private:
  void take(std::string line, const std::function<void(size_t, int, const std::string&)>& marked) {
    if (const auto mark = extractor_mark(line)) {
      marked(mark->first, mark->second, said());
      tail_.clear();
      return;
    }
    tail_.add(std::move(line));
  }

  file_names::ScratchFile file_{"blender"};
  std::uintmax_t offset_ = 0;
  std::string partial_;
  log_tail::Tail tail_{8};
};

}  // namespace

void check_for_blender_app() {
  const StoredBlender blender = stored_blender(read_settings());
  if (!blender.value) {
    if (ask_yes_no("Setup",
                   "Lets setup everything first,Help Us Locate the  blender App "
                   "(\"blender.exe\") file first"))
      locate_blender();
  } else if (*blender.value == "") {
    if (ask_yes_no("App Setup is incomplete",
                   "Help Us Locate the blender App (\"blender.exe\") file first"))
      locate_blender();
  } else if (!blender.usable()) {
    // Blender was moved, uninstalled or upgraded into another folder: ask
    // again rather than fail at every add and render.
    std::string stored = json_values::text_of(*blender.value);
    if (ask_yes_no("Blender not found", "The stored Blender executable \"" + stored +
                                            "\" no longer runs. Locate the Blender "
                                            "executable again?"))
      locate_blender();
  }
}

std::string ask_for_blender(const std::string& parent) {
  const platform::ProgramFilter filter = platform::blender_filter();
  const tk::Obj types = tk::file_types(filter.name, filter.pattern);
  // Open on the Blender in use, or else on one installed the usual way.
  const StoredBlender stored = stored_blender(read_settings());
  std::string start_file;
  if (stored.usable())
    start_file = stored.path();
  else
    start_file = platform::find_blender();
  tk::Args argv = {"tk_getOpenFile", "-title", "Select Blender Installation", "-filetypes",
                   types, "-parent", parent};
  if (start_file.empty()) {
    argv.insert(argv.end(), {"-initialdir", filter.start_folder});
  } else {
    std::filesystem::path file = platform::to_path(start_file);
    argv.insert(argv.end(), {"-initialdir", platform::from_path(file.parent_path()),
                             "-initialfile", platform::from_path(file.filename())});
  }
  return tk::call(argv);
}

void locate_blender() {
  std::string answer = ask_for_blender();
  update_settings([&answer](json& settings) { store_blender(settings, answer); });
}

namespace {

// The Blender executable for reading projects, after the setup check; throws
// with a message naming `path` when there is none.
std::string blender_for(const std::string& path) {
  const std::string blender = stored_blender(read_settings()).path();
  if (blender.empty())
    throw std::runtime_error("Blender is not set up, so " + platform::shown_path(path) +
                             " could not be read. Locate the Blender executable when asked, "
                             "then add the project again.");
  return blender;
}

// The extractor's answer for `path` once Blender (`blender`) has run as
// `run`, having said `said` (BlenderOutput::said); throws with a message for
// the user.
json extractor_answer(const std::string& path, const std::string& blender,
                      const Result<int>& run, const std::string& said) {
  if (!run)
    throw std::runtime_error("Blender (" + platform::shown_path(blender) + ") could not be started to read " +
                             platform::shown_path(path) +
                             ": " + run.reason());
  if (const int status = run.value(); status != 0)
    throw std::runtime_error(
        "Blender failed while reading " + platform::shown_path(path) +
        (status < 0 ? " (it was stopped by a signal)."
                    : " (exit status " + std::to_string(status) + ").") +
        said);
  json settings = read_settings();
  json record = settings.contains("que") && settings["que"].is_object() &&
                        settings["que"].contains(path)
                    ? settings["que"][path]
                    : json();
  if (Outcome checked = file_checks::check_record(record); !checked)
    throw std::runtime_error("Blender ended without leaving the project's data for " + platform::shown_path(path) +
                             " (" + checked.reason() + ")." + said);
  return record;
}

std::string already_queued(const std::string& path) {
  return platform::shown_path(path) + "Project Already Queued";
}

// The new queue entry for `path` from the extractor's answer, its row drawn.
void add_entry(const std::string& table, const std::string& path, const json& data) {
  json entry = json::object();
  entry["project_name"] = data["project_name"];
  entry["frames"] =
      frame_lists::range_text(data["frames"][0].get<long long>(), data["frames"][1].get<long long>());
  entry["animation"] = true;
  entry["frame_list"] = "Animation";
  entry["render_engine"] = data["render_engine"];
  entry["output_folder"] = data["output_folder"];
  entry["status"] = false;
  entry["render_status"] = "waiting";
  entry["blender_app"] = data["blender_app"];
  // The rest of what Blender told (the file's scenes, cameras, view layers,
  // format, resolution, samples, device) stays with the entry: the project's
  // render settings start from it.
  for (const auto& [key, value] : data.items())
    if (!entry.contains(key)) entry[key] = value;
  project["que"][path] = entry;
  write_json(kScratchFile, project);
  draw_que(table, row_id, path);
  show_last_row(table);
  ++row_id;
  mark_unsaved();
}

// How one Blender's reading ended on the worker thread: how Blender ended,
// or why it was ended before it did.
struct ReadEnd {
  Result<int> run = Outcome::failure("not read");
  std::string ended_early;  // "" when Blender ended by itself
  std::string said;         // what Blender said of the project (BlenderOutput::said)
};

// Projects that several Blenders read at once, on worker threads that only
// wait for their runs; everything else happens on the Tk thread. A project
// read early waits for those chosen before it, and the projects of a later
// add wait for those of an earlier one, so that rows come in the order the
// projects were chosen.
struct Reading {
  std::string table;
  std::string blender;
  std::vector<std::string> paths;
  // How many Blenders read at once, fixed when the reading starts.
  size_t at_once = 1;
  // How each project's Blender ended, kept until the projects before it are
  // added.
  std::vector<std::optional<ReadEnd>> ends;
  size_t done = 0;
  std::vector<std::string> failures;
  // Set on the Tk thread to end the workers' Blenders.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

std::map<int, std::shared_ptr<Reading>> g_readings;
int g_last_reading = 0;
// The watch cursor while anything is read.
std::optional<BusyCursor> g_busy;

std::chrono::milliseconds g_time_limit = std::chrono::minutes(10);

// The label beside "+ Add Project" that tells what is being read, and its
// Cancel.
void show_reading(const std::string& table) {
  std::string text;
  if (!g_readings.empty()) {
    const Reading& reading = *g_readings.begin()->second;
    std::string name = platform::from_path(platform::to_path(reading.paths[reading.done]).filename());
    if (name.size() > 40) name = name.substr(0, 37) + "...";
    text = "Reading " + name + " with Blender...";
    if (size_t waiting = projects_being_read() - 1; waiting > 0)
      text += " (" + std::to_string(waiting) + " more)";
  }
  // Shown only while something is read, to the left of "+ Add Project".
  const std::string left_frame =
      addresses::seen_from(table, addresses::render_table(), addresses::left_frame());
  for (const auto& part : tk::children(left_frame)) {
    const std::string label = tk::child(part, kReadingLabel);
    const std::string cancel = tk::child(part, kCancelReadingButton);
    if (!tk::exists(label) || !tk::exists(cancel)) continue;
    tk::configure(label, {{"text", text}});
    if (text.empty()) {
      tk::call({"pack", "forget", label, cancel});
    } else {
      tk::pack(cancel, {{"side", "right"}, {"before", tk::child(part, "stop_btn")}});
      tk::pack(label, {{"side", "right"}, {"before", cancel}});
    }
  }
}

void start_workers(int id);

// Reads the projects `share` of `paths` on a worker thread, calling
// `finished` with each one's end as soon as it has one. One Blender reads them
// in turn, which saves its start for each project after the first; one that
// ends early (a crash, a project that takes longer than `limit`) leaves those
// it did not come to to a Blender of their own. A cancelled reading ends its
// Blender at once, and none starts after.
void read_share(const std::string& blender, const std::vector<std::string>& paths,
                const std::vector<size_t>& share, const std::atomic<bool>& cancelled,
                std::chrono::milliseconds limit,
                const std::function<void(size_t, const ReadEnd&)>& finished) {
  size_t next = 0;  // the first of `share` without an end
  while (next < share.size() && !cancelled) {
    const size_t first = next;
    std::vector<std::string> further;
    for (size_t k = first + 1; k < share.size(); ++k) further.push_back(paths[share[k]]);
    BlenderOutput output;
    Result<platform::Child> started =
        platform::start_watched(extract_command(blender, paths[share[first]], further), output.path());
    if (!started) {
      for (; next < share.size(); ++next)
        finished(share[next], ReadEnd{Outcome::failure(started.reason()), "", ""});
      return;
    }
    platform::Child& child = started.value();
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string ended_early;
    while (true) {
      // How it ended is asked before its output is read: once it has ended,
      // the output is whole.
      const std::optional<platform::Exit> exit = platform::child_exit(child);
      output.follow(exit.has_value(), [&](size_t n, int status, const std::string& said) {
        // A mark out of turn is none of the extractor's.
        if (first + n != next || next >= share.size()) return;
        finished(share[next++], ReadEnd{status, "", said});
        deadline = std::chrono::steady_clock::now() + limit;
      });
      if (exit) {
        // The project it was reading when it ended, if any, ends with it.
        if (next < share.size())
          finished(share[next++], ReadEnd{exit->signal ? -1 : exit->status, ended_early, output.said()});
        break;
      }
      if (ended_early.empty() && (cancelled || std::chrono::steady_clock::now() > deadline)) {
        const double seconds = std::chrono::duration<double>(limit).count();
        ended_early = cancelled ? "the reading was cancelled"
                                : "it took longer than " + run_times::duration_text(seconds);
        if (Outcome ended = platform::end_process(child.pid); !ended)
          logging::error("add: a reading Blender could not be ended: " + ended.reason());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// Adds the next project of `reading` in the order chosen, whose Blender has
// ended, or keeps why it could not be added (the Tk thread).
void add_next(Reading& reading) {
  const size_t index = reading.done;
  const std::string& path = reading.paths[index];
  const ReadEnd& end = *reading.ends[index];
  record_taken(path);
  try {
    if (!end.ended_early.empty())
      throw std::runtime_error("Blender was ended while reading " + platform::shown_path(path) + ": " + end.ended_early +
                               "." + end.said);
    json data = extractor_answer(path, reading.blender, end.run, end.said);
    // Open or New may have brought the same project in meanwhile.
    if (project["que"].contains(path)) throw std::runtime_error(already_queued(path));
    add_entry(reading.table, path, data);
  } catch (const std::exception& e) {
    reading.failures.push_back(e.what());
  }
  reading.ends[index].reset();
  ++reading.done;
}

// Blender has read the `index`th project of the reading `id` (the Tk thread).
void project_read(int id, size_t index, const ReadEnd& end) {
  auto found = g_readings.find(id);
  if (found == g_readings.end()) return;
  Reading& reading = *found->second;
  reading.ends[index] = end;
  while (reading.done < reading.paths.size() && reading.ends[reading.done]) add_next(reading);
  const std::string table = reading.table;
  if (reading.done < reading.paths.size()) {
    show_reading(table);
    return;
  }
  // Ends the reading (and the busy cursor) before the message, which waits.
  std::vector<std::string> failures = std::move(reading.failures);
  g_readings.erase(found);
  if (g_readings.empty())
    g_busy.reset();
  else
    start_workers(g_readings.begin()->first);
  show_reading(table);
  std::string message;
  for (const auto& failure : failures) message += (message.empty() ? "" : "\n\n") + failure;
  if (!message.empty()) tk::message_box("error", "Error Adding Project", message);
}

bool being_read(const std::string& path) {
  for (const auto& [id, reading] : g_readings)
    for (size_t i = reading->done; i < reading->paths.size(); ++i)
      if (reading->paths[i] == path) return true;
  return false;
}

// Starts Blender's reading of `paths` without waiting for it.
void read_projects(const std::string& table, const std::vector<std::string>& paths) {
  check_for_blender_app();
  std::string blender;
  try {
    blender = blender_for(paths.front());
  } catch (const std::exception&) {
    std::string message;
    for (const auto& path : paths)
      try {
        blender_for(path);
      } catch (const std::exception& e) {
        message += (message.empty() ? "" : "\n\n") + std::string(e.what());
      }
    tk::message_box("error", "Error Adding Project", message);
    return;
  }
  auto reading = std::make_shared<Reading>();
  reading->table = table;
  reading->blender = blender;
  reading->paths = paths;
  reading->at_once = std::min(blenders_at_once(read_settings()), paths.size());
  reading->ends.resize(paths.size());
  for (const auto& path : paths) expect_record(path);
  const int id = ++g_last_reading;
  const bool first = g_readings.empty();
  g_readings[id] = reading;
  if (!g_busy) g_busy.emplace();
  if (first) start_workers(id);
  show_reading(table);
}

// Starts the worker threads of the reading `id`, one for each Blender that
// may run at once; the projects are dealt out in turn, so that the rows,
// which come in the order chosen, come while the Blenders read.
void start_workers(int id) {
  const Reading& reading = *g_readings.at(id);
  auto paths = std::make_shared<const std::vector<std::string>>(reading.paths);
  // The workers own only texts, their shares and the cancel flag; they never
  // touch Tk or the reading itself.
  for (size_t w = 0; w < reading.at_once; ++w) {
    std::vector<size_t> share;
    for (size_t i = w; i < paths->size(); i += reading.at_once) share.push_back(i);
    if (share.empty()) continue;
    std::thread([id, paths, share, blender = reading.blender, cancelled = reading.cancelled,
                 limit = g_time_limit, poster = tk::Poster()] {
      read_share(blender, *paths, share, *cancelled, limit, [&](size_t i, const ReadEnd& end) {
        poster.post([id, i, end] { project_read(id, i, end); });
      });
    }).detach();
  }
}

}  // namespace

size_t projects_being_read() {
  size_t count = 0;
  for (const auto& [id, reading] : g_readings) count += reading->paths.size() - reading->done;
  return count;
}

void cancel_reading() {
  if (g_readings.empty()) return;
  const std::string table = g_readings.begin()->second->table;
  for (const auto& [id, reading] : g_readings) {
    *reading->cancelled = true;
    for (size_t i = reading->done; i < reading->paths.size(); ++i) record_taken(reading->paths[i]);
  }
  // What the worker posts from now on finds no reading and is dropped.
  g_readings.clear();
  g_busy.reset();
  if (tk::exists(table)) show_reading(table);
}

void set_reading_time_limit(std::chrono::milliseconds limit) { g_time_limit = limit; }

namespace {

// Where "+ Add Project" opens: the session's folder while it names one,
// else the folder of the last project added (kept in the settings, so
// that it outlives the program) while it exists, else the user's Documents.
std::string project_start_folder() {
  std::error_code ec;
  for (const std::string& folder :
       {recent_folder, json_values::text_field(read_settings(), kProjectFolderKey.c_str())})
    if (!folder.empty() && folder != "//" &&
        std::filesystem::is_directory(platform::to_path(folder), ec))
      return folder;
  return platform::from_path(platform::documents_folder());
}

}  // namespace

void add_project(const std::string& table) {
  if (!project.contains("open_project") || project["open_project"] == "")
    project["open_project"] = "temp.json";
  const std::vector<std::string> paths = tk::call_list(
      {"tk_getOpenFile", "-title", "Select A Blend Project", "-initialdir", project_start_folder(),
       "-filetypes", tk::file_types("Blend file", "*.blend"), "-multiple", 1});
  recent_folder =
      paths.empty() ? "" : platform::from_path(platform::to_path(paths.front()).parent_path());
  if (!recent_folder.empty())
    update_settings([](json& settings) { settings[kProjectFolderKey] = recent_folder; });
  add_projects(table, paths);
}

void add_projects(const std::string& table, const std::vector<std::string>& paths) {
  std::vector<std::string> wanted;
  std::string refused;
  for (const auto& path : paths) {
    if (project["que"].contains(path) || being_read(path) ||
        std::find(wanted.begin(), wanted.end(), path) != wanted.end()) {
      refused += (refused.empty() ? "" : "\n") + already_queued(path);
      continue;
    }
    wanted.push_back(path);
  }
  if (!refused.empty()) tk::message_box("error", "Error Adding Project", refused);
  if (!wanted.empty()) read_projects(table, wanted);
}

}  // namespace functions
