#include "main_ui.h"

#include "core/pictures.h"
#include "core/platform.h"
#include "core/single_window.h"
#include "file_menu.h"
#include "functions/navigation.h"
#include "functions/render.h"
#include "functions/row_window.h"
#include "functions/run_monitor.h"
#include "functions/session.h"
#include "functions/session_files.h"
#include "functions/widget_addresses.h"
#include "functions/window_requests.h"
#include "functions/working_files.h"
#include "properties.h"
#include "store_functions.h"
#include "tk/dialogs.h"
#include "tk/tk.h"
#include "widgets/banner.h"
#include "widgets/learn_page.h"
#include "widgets/render_page.h"
#include "widgets/store_page.h"
#include "widgets/tab_bar.h"

#include <algorithm>
#include <cmath>
#include <iostream>

using properties::colors;
namespace addresses = functions::addresses;

namespace main_ui {
namespace {

// The program's own icon, for its windows and the task switcher.
constexpr pictures::Size kWindowIconSize{64, 64};

// The wheel command is made once; <Enter> and <Leave> only bind and unbind it.
std::string g_wheel_command;

void build_scroll_body() {
  std::string scroll_frame = tk::create("frame", ".", "scroll_frame",
                                        {{"border", 0}, {"bg", colors("bg")}});
  tk::pack(scroll_frame, {{"fill", "both"}, {"expand", 1}});
  std::string canvas = tk::create("canvas", scroll_frame, "scroll_canvas", {{"bg", colors("bg")}});
  tk::pack(canvas, {{"side", "left"}, {"fill", "both"}, {"expand", 1}});
  std::string scrollbar = tk::create("ttk::scrollbar", scroll_frame, "",
                                     {{"orient", "vertical"},
                                      {"command", std::vector<std::string>{canvas, "yview"}}});
  tk::pack(scrollbar, {{"expand", 1}, {"fill", "both"}});
  tk::configure(canvas, {{"yscrollcommand", std::vector<std::string>{scrollbar, "set"}}});
  tk::bind(canvas, "<Configure>", [canvas](const std::vector<std::string>&) {
    tk::configure(canvas, {{"scrollregion", tk::call({canvas, "bbox", "all"})}});
  });
  std::string main_frame = tk::create("frame", canvas, "main_frame", {{"bg", "red"}});
  tk::call({canvas, "create", "window", 0, 0, "-window", main_frame, "-anchor", "nw"});

  g_wheel_command = tk::command([canvas](const std::vector<std::string>& args) {
    _on_mousewheel(canvas, args.empty() ? 0 : std::stoi(args[0]), args.size() > 1 ? args[1] : "");
  });
  tk::bind(canvas, "<Enter>", [canvas](const std::vector<std::string>&) {
    _bound_to_mousewheel(canvas);
  });
  tk::bind(canvas, "<Leave>", [canvas](const std::vector<std::string>&) {
    _unbound_to_mousewheel(canvas);
  });
}

void create_theme() {
  tk::call({"ttk::style", "theme", "create", "yummy", "-parent", "alt"});
  tk::call({"ttk::style", "theme", "use", "yummy"});
  tk::call({"ttk::style", "configure", "TNotebook", "-tabmargins",
            std::vector<std::string>{"2", "5", "2", "0"}, "-background", colors("bg_1")});
  tk::call({"ttk::style", "configure", "TNotebook.Tab", "-padding",
            std::vector<std::string>{"10", "10"}, "-background", colors("bg"), "-foreground",
            "#fff"});
  tk::call({"ttk::style", "map", "TNotebook.Tab", "-background",
            std::vector<std::string>{"selected", colors("fg")}, "-expand",
            std::vector<std::string>{"selected", "1 1 1 0"}});
}

void add_pages(const std::string& notebook) {
  int index = 0;
  const json pages = functions::get_sub_menus("items");
  for (const auto& [key, entry] : pages.items()) {
    std::string page = tk::create("frame", notebook, key, {{"bg", colors("bg")}});
    tk::call({notebook, "add", page, "-text", entry["name"].get<std::string>()});
    tk::call({notebook, "hide", index++});
  }
  functions::select_tab(0, notebook);
}

void show_startup_warnings() {
  for (const auto& warning : functions::startup_warnings())
    tk::message_box("warning", "Settings reset", warning);
  functions::startup_warnings().clear();
}

}  // namespace

std::string window_geometry(const tk::Desktop& desktop) {
  constexpr int kWidth = 1200, kHeight = 700;
  const int wanted_width = static_cast<int>(std::lround(kWidth * desktop.scale));
  const int wanted_height = static_cast<int>(std::lround(kHeight * desktop.scale));
  const int room_width = desktop.work.width - desktop.frame_width;
  const int room_height = desktop.work.height - desktop.frame_height;
  const int width = std::min(wanted_width, room_width);
  const int height = std::min(wanted_height, room_height);
  std::string geometry = std::to_string(width) + "x" + std::to_string(height);
  if (width == wanted_width && height == wanted_height) return geometry;
  const int x = desktop.work.x + (room_width - width) / 2;
  return geometry + "+" + std::to_string(x) + "+" + std::to_string(desktop.work.y);
}

void _bound_to_mousewheel(const std::string&) {
  tk::call({"bind", "all", "<MouseWheel>", g_wheel_command + " %D %W"});
  // X11 delivers the wheel as buttons 4 and 5: one notch either way.
  tk::call({"bind", "all", "<Button-4>", g_wheel_command + " 120 %W"});
  tk::call({"bind", "all", "<Button-5>", g_wheel_command + " -120 %W"});
}

void _unbound_to_mousewheel(const std::string&) {
  for (const char* event : {"<MouseWheel>", "<Button-4>", "<Button-5>"})
    tk::unbind("all", event);
}

void _on_mousewheel(const std::string& canvas, int delta, const std::string& widget) {
  int units = static_cast<int>(-1.0 * delta / 120.0);
  // Over the render table the wheel moves the table's rows, three a notch,
  // and the page once the rows can go no further. The table's scrollbar
  // moves them by a binding of its own.
  const std::string table = functions::addresses::render_table();
  if (!widget.empty() && tk::exists(widget) && tk::exists(table)) {
    if (widget.starts_with(table + ".") && units != 0 && functions::scroll_rows(table, 3 * units))
      return;
    if (tk::parent(widget) == tk::parent(table) &&
        tk::call({"winfo", "class", widget}) == "TScrollbar")
      return;
  }
  tk::call({canvas, "yview", "scroll", units, "units"});
}

void build() {
  // A render that runs in the background (started before this window
  // opened) goes on: its flag and its list in the settings file stay as they
  // are, and this window's Stop works on it.
  const bool rendering = functions::render_in_progress();
  // A render whose Blender ended while no window was open is shown as it
  // ended, its queue kept.
  const bool left_over = !rendering && functions::render_left_over();
  if (!rendering && !left_over) {
    functions::save_settings();
    functions::reset_program_data();
    functions::reset_app_state();
  }

  // The window shows with the Home page, the banner and the tab bar; the
  // rest follows from the event loop.
  tk::init(tk::Startup::kFirstViewFirst);
  // Whichever widget has the keyboard's focus shows it in a colour that
  // stands out on the dark pages (Tk's default, black, does not).
  tk::call({"option", "add", "*highlightColor", colors("blue_link")});
  tk::call({"wm", "geometry", ".", window_geometry(tk::desktop())});
  tk::configure(".", {{"bg", colors("bg")}});
  tk::call({"wm", "title", ".", functions::project_name});

  store_functions::download_store_data();
  if (!rendering && !left_over) functions::reset_program_data();
  else functions::restore_rendered_session();

  // The pictures of the first view, then those of the later pages in the
  // order they are built, decode on the second core while this thread builds
  // the widgets.
  const std::vector<std::string> rotation = widgets::banner_list();
  widgets::PhotoList banners = widgets::img_obj_list(rotation);
  pictures::prefetch(widgets::store_pictures());
  pictures::prefetch(widgets::render_page_pictures());
  pictures::prefetch({properties::image_request("window_icon", kWindowIconSize)});
  pictures::prefetch(widgets::learn_pictures());

  file_menu::draw_file_menu(".");
  tk::call({"wm", "protocol", ".", "WM_DELETE_WINDOW",
            tk::command([](const auto&) { file_menu::exit_program(); })});

  build_scroll_body();
  std::string top_frame = tk::create("frame", addresses::main_frame(), "top_frame");
  tk::pack(top_frame);
  std::string bottom_frame = tk::create("frame", addresses::main_frame(), "bottom_frame",
                                        {{"border", 0}, {"bg", "green"}});
  tk::pack(bottom_frame, {{"fill", "x"}, {"expand", 1}});

  create_theme();
  std::string notebook = tk::create("ttk::notebook", bottom_frame, "app_tabs");
  tk::pack(notebook, {{"fill", "x"}, {"expand", 1}});

  std::string layer_0 = tk::create("frame", top_frame, "layer_0", {{"bg", colors("bg")}});
  std::string layer_1 = tk::create("frame", top_frame, "layer_1", {{"bg", colors("bg")}});
  widgets::slider(layer_0);
  widgets::sub_menu(notebook, layer_1);
  tk::grid(layer_0, {{"row", 0}, {"column", 0}});
  tk::grid(layer_1, {{"row", 0}, {"column", 0}, {"sticky", "n"}, {"pady", 15}});

  add_pages(notebook);
  // The Home page is what the window shows first; the pages behind other
  // tabs follow once the window is on screen.
  widgets::draw_store(addresses::page("home"));

  std::string status = tk::create("frame", ".", "app_status",
                                  {{"pady", 5}, {"padx", 5}, {"bg", "#333"}, {"height", 30}});
  tk::pack(status, {{"fill", "both"}, {"side", "bottom"}});
  // The run's times, packed first so that a long status line cannot hide them.
  tk::pack(tk::create("label", status, "run_times",
                      {{"text", ""}, {"bg", "#333"}, {"fg", "#C9DAEA"}}),
           {{"side", "right"}});
  tk::pack(tk::create("label", status, "app_log",
                      {{"text", "App_status"}, {"bg", "#333"}, {"fg", "#888"}}),
           {{"side", "left"}});

  widgets::change_banner(".", addresses::banner(), banners, 0);

  // The pages behind the other tabs, in the order of the tabs.
  tk::after_first_view([rendering, left_over] {
    widgets::render_queue(addresses::render_page());
    const std::string render_area = addresses::render_area();
    if (tk::exists(render_area)) tk::call({"grid", "forget", render_area});
    // A render started by an earlier window is shown and followed as this
    // window's own.
    if (rendering) widgets::follow_running_render(addresses::render_page());
    if (left_over) widgets::show_left_over_render(addresses::render_page());
    // Farm jobs that an earlier window stopped but could not cancel.
    if (!rendering && !left_over) functions::adopt_render();
  });
  tk::after_first_view([] {
    // The program's own icon for its windows and the task switcher, in
    // place of Tk's feather; the window manager takes it when it comes.
    tk::Photo icon = properties::load_image("window_icon", kWindowIconSize);
    tk::call({"wm", "iconphoto", ".", "-default", icon.name()});
    tk::set_photo(".", "window_icon", icon);
    widgets::draw_learn(addresses::page("learn"));
    // The canvas's first <Configure> came with the first view; its scroll
    // region also takes in what was built since, as if that event had come
    // after the whole tree was built.
    tk::call({"update", "idletasks"});
    tk::call({"event", "generate", addresses::scroll_canvas(), "<Configure>"});
    tk::set_var(kStartupComplete, 1);
  });
  if (!functions::startup_warnings().empty()) tk::after(300, show_startup_warnings);
}

bool wait_until_started(int timeout_ms) {
  return tk::wait_for_var(kStartupComplete, "1", timeout_ms);
}

int run(const std::vector<std::string>& given) {
  std::vector<std::string> files;
  for (const auto& file : given) files.push_back(single_window::project_path(file));
  if (Outcome entered = platform::enter_working_folder(); !entered) {
    platform::report_fatal_error("render_manager: " + entered.reason());
    return 1;
  }
  // Before anything is written: the working files are the open window's.
  // A window that closed before it took the files leaves the folder to this
  // start, which tries again.
  std::unique_ptr<platform::FileLock> window;
  for (int tries = 0; tries < 3; ++tries) {
    single_window::Claim claim = single_window::claim();
    if (!claim.other_window) {
      window = std::move(claim.lock);
      break;
    }
    try {
      if (single_window::hand_over(files)) return 0;
    } catch (const std::exception& e) {
      platform::report_fatal_error(std::string("render_manager: ") + e.what());
      return 1;
    }
  }
  try {
    functions::init();
    build();
  } catch (const std::exception& e) {
    platform::report_fatal_error(std::string("render_manager: ") + e.what());
    return 1;
  }
  // After the pages are built (work for the first view runs in order).
  tk::after_first_view([files] {
    functions::add_given_files(files);
    functions::serve_window_requests();
  });
  tk::main_loop();
  tk::shutdown();
  // The folder is free for the next start at once; a cancel of the farm's
  // jobs that is under way is let finish, out of sight.
  window.reset();
  functions::finish_farm_work();
  return 0;
}

}  // namespace main_ui
