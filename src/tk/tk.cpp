#include "tk/tk.h"

#include "core/log.h"
#include "core/platform.h"
#include "tk/window_system.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <map>
#include <unordered_map>

#include <tcl.h>
#include <tk.h>

namespace tk {
namespace {

// The display's scale, read when Tk starts.
double g_scale = 1;
// What each toplevel's taskbar button was last asked to show.
std::map<std::string, ProgressShown> g_progress;

Tcl_Interp* g_interp = nullptr;
bool g_quit = false;
long g_counter = 0;
std::vector<std::string> g_background_errors;
// The work after_first_view() holds back, and whether it does.
std::deque<std::function<void()>> g_first_view_work;
bool g_first_view_deferred = false;

// What one widget owns: its photo images, its values, the commands and
// variables that must go with it.
struct WidgetData {
  std::map<std::string, Photo> photos;
  std::map<std::string, nlohmann::ordered_json> values;
  std::vector<std::string> commands;
  std::vector<std::string> variables;
};
std::unordered_map<std::string, WidgetData> g_registry;

struct CommandData {
  std::shared_ptr<Callback> fn;
};

// Tcl 8.6 keeps characters beyond U+FFFF (emoji, some CJK) as surrogate
// pairs and hands them out with each half in UTF-8 of its own (CESU-8); the
// program, the file system and Blender use real UTF-8. Every string crosses
// between the two here, through Tcl's own utf-8 encoding, and only strings
// that can hold such characters pay for it.
Tcl_Encoding utf8_encoding() {
  static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
  return encoding;
}

Tcl_Obj* to_tcl(std::string_view s) {
  const bool plain = std::none_of(s.begin(), s.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
  if (plain) return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
  Tcl_DString converted;
  Tcl_ExternalToUtfDString(utf8_encoding(), s.data(), static_cast<int>(s.size()), &converted);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
  Tcl_DStringFree(&converted);
  return obj;
}

std::string from_tcl(const char* s, int length) {
  // A surrogate half in CESU-8 starts with 0xED; Tcl writes NUL as C0 80.
  const bool plain = std::none_of(s, s + length, [](char c) {
    return static_cast<unsigned char>(c) == 0xED || static_cast<unsigned char>(c) == 0xC0;
  });
  if (plain) return std::string(s, static_cast<size_t>(length));
  Tcl_DString converted;
  Tcl_UtfToExternalDString(utf8_encoding(), s, length, &converted);
  std::string out(Tcl_DStringValue(&converted), static_cast<size_t>(Tcl_DStringLength(&converted)));
  Tcl_DStringFree(&converted);
  return out;
}

std::string from_tcl(Tcl_Obj* obj) {
  int length = 0;
  const char* s = Tcl_GetStringFromObj(obj, &length);
  return from_tcl(s, length);
}

std::string result() { return from_tcl(Tcl_GetObjResult(g_interp)); }

std::string next_name(const std::string& prefix) {
  return prefix + std::to_string(++g_counter);
}

void check(int code) {
  if (code != TCL_OK) throw Error(result());
}

void forget_widget(const std::string& path) {
  auto it = g_registry.find(path);
  if (it == g_registry.end()) return;
  WidgetData data = std::move(it->second);
  g_registry.erase(it);
  for (const auto& name : data.commands) Tcl_DeleteCommand(g_interp, name.c_str());
  for (const auto& name : data.variables)
    Tcl_UnsetVar(g_interp, name.c_str(), TCL_GLOBAL_ONLY);
  // The photos go last, when `data` leaves scope: the widget is gone, so
  // nothing can show them any more.
}

void on_structure(ClientData client_data, XEvent* event) {
  if (event->type != DestroyNotify) return;
  auto* path = static_cast<std::string*>(client_data);
  if (g_interp) forget_widget(*path);
  delete path;
}

// Makes sure the registry entry of `path` is dropped when the widget goes.
WidgetData& entry(const std::string& path) {
  auto it = g_registry.find(path);
  if (it != g_registry.end()) return it->second;
  Tk_Window main = Tk_MainWindow(g_interp);
  Tk_Window win = main ? Tk_NameToWindow(g_interp, path.c_str(), main) : nullptr;
  if (!win) throw Error("no widget named \"" + path + "\"");
  Tk_CreateEventHandler(win, StructureNotifyMask, on_structure, new std::string(path));
  return g_registry[path];
}

int run_command(ClientData client_data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
  // A copy keeps the closure alive even if it destroys its own widget (and so
  // deletes this command) while it runs.
  std::shared_ptr<Callback> fn = static_cast<CommandData*>(client_data)->fn;
  std::vector<std::string> args;
  for (int i = 1; i < objc; ++i) args.push_back(from_tcl(objv[i]));
  try {
    (*fn)(args);
  } catch (const std::exception& e) {
    report_background_error(e.what());
  } catch (...) {
    report_background_error("unknown error");
  }
  return TCL_OK;
}

void delete_command(ClientData client_data) { delete static_cast<CommandData*>(client_data); }

int on_background_error(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::string message = objc > 1 ? from_tcl(objv[1]) : "unknown error";
  g_background_errors.push_back(message);
  logging::error("Error in event handler: " + message);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

Args with_options(Args argv, const Options& options) {
  for (const auto& [name, value] : options) {
    argv.emplace_back("-" + name);
    argv.push_back(value);
  }
  return argv;
}

}  // namespace

// --- Obj ---------------------------------------------------------------------

Obj::Obj(const char* s) : Obj(std::string_view(s)) {}
Obj::Obj(const std::string& s) : Obj(std::string_view(s)) {}
Obj::Obj(std::string_view s) : obj_(to_tcl(s)) {
  Tcl_IncrRefCount(obj_);
}
Obj::Obj(int v) : obj_(Tcl_NewIntObj(v)) { Tcl_IncrRefCount(obj_); }
Obj::Obj(long long v) : obj_(Tcl_NewWideIntObj(v)) { Tcl_IncrRefCount(obj_); }
Obj::Obj(double v) : obj_(Tcl_NewDoubleObj(v)) { Tcl_IncrRefCount(obj_); }
Obj::Obj(const std::vector<std::string>& list) : obj_(Tcl_NewListObj(0, nullptr)) {
  Tcl_IncrRefCount(obj_);
  for (const auto& item : list)
    Tcl_ListObjAppendElement(nullptr, obj_, to_tcl(item));
}
Obj::Obj(Tcl_Obj* o) : obj_(o) { Tcl_IncrRefCount(obj_); }
Obj::Obj(const Obj& other) : obj_(other.obj_) { Tcl_IncrRefCount(obj_); }
Obj& Obj::operator=(const Obj& other) {
  Tcl_IncrRefCount(other.obj_);
  Tcl_DecrRefCount(obj_);
  obj_ = other.obj_;
  return *this;
}
Obj::~Obj() { Tcl_DecrRefCount(obj_); }

// --- Interpreter -------------------------------------------------------------

void init(Startup startup) {
  if (g_interp) return;
  static bool found = false;
  if (!found) {
    Tcl_FindExecutable(nullptr);
    found = true;
  }
  g_interp = Tcl_CreateInterp();
  g_quit = false;
  window_system::prepare(g_interp);
  // A packaged program carries Tcl's script library beside it (Tk's is found
  // next to Tcl's).
  std::error_code ec;
  const std::filesystem::path folder = platform::program_folder();
  const std::filesystem::path bundled = folder / "lib" / "tcl8.6";
  if (!folder.empty() && std::filesystem::is_regular_file(bundled / "init.tcl", ec))
    Tcl_SetVar(g_interp, "tcl_library", platform::from_path(bundled).c_str(), TCL_GLOBAL_ONLY);
  if (Tcl_Init(g_interp) != TCL_OK || Tk_Init(g_interp) != TCL_OK) {
    std::string message = result();
    Tcl_DeleteInterp(g_interp);
    g_interp = nullptr;
    throw Error("cannot start Tk: " + message);
  }
  Tcl_CreateObjCommand(g_interp, "::rm_bgerror", on_background_error, nullptr, nullptr);
  call({"interp", "bgerror", "", "::rm_bgerror"});
  g_scale = window_system::desktop(g_interp).scale;
  if (startup == Startup::kFirstViewFirst) defer_until_first_view();
  else window_system::release_input_method();
}

void shutdown() {
  if (!g_interp) return;
  Tcl_Interp* interp = g_interp;
  if (Tk_MainWindow(interp)) Tcl_EvalEx(interp, "destroy .", -1, TCL_EVAL_GLOBAL);
  g_registry.clear();
  g_first_view_work.clear();
  g_first_view_deferred = false;
  g_progress.clear();
  g_interp = nullptr;
  Tcl_DeleteInterp(interp);
}

bool ready() { return g_interp != nullptr; }
Tcl_Interp* interp() {
  if (!g_interp) throw Error("Tk is not running");
  return g_interp;
}

std::string call(const Args& argv) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(argv.size());
  for (const auto& a : argv) objv.push_back(a.get());
  check(Tcl_EvalObjv(interp(), static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL));
  return result();
}

std::vector<std::string> call_list(const Args& argv) {
  call(argv);
  Tcl_Obj* result = Tcl_GetObjResult(g_interp);
  int count = 0;
  Tcl_Obj** items = nullptr;
  check(Tcl_ListObjGetElements(g_interp, result, &count, &items));
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(from_tcl(items[i]));
  return out;
}

std::string eval(const std::string& script) {
  check(Tcl_EvalEx(interp(), script.c_str(), -1, TCL_EVAL_GLOBAL));
  return result();
}

// --- Widgets -------------------------------------------------------------------

std::string child(const std::string& parent, const std::string& name) {
  return parent == "." ? "." + name : parent + "." + name;
}

std::string create(const std::string& type, const std::string& parent,
                   const std::string& name, const Options& options) {
  std::string own_name = name;
  if (own_name.empty()) {
    auto colon = type.rfind(':');
    own_name = next_name("!" + (colon == std::string::npos ? type : type.substr(colon + 1)));
  }
  std::string path = child(parent, own_name);
  call(with_options({type, path}, options));
  return path;
}

void configure(const std::string& widget, const Options& options) {
  call(with_options({widget, "configure"}, options));
}

std::string cget(const std::string& widget, const std::string& option) {
  return call({widget, "cget", "-" + option});
}

void pack(const std::string& widget, const Options& options) {
  call(with_options({"pack", widget}, options));
}
void grid(const std::string& widget, const Options& options) {
  call(with_options({"grid", widget}, options));
}
void place(const std::string& widget, const Options& options) {
  call(with_options({"place", widget}, options));
}

std::vector<std::pair<std::string, std::string>> grid_info(const std::string& widget) {
  auto items = call_list({"grid", "info", widget});
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i + 1 < items.size(); i += 2) out.emplace_back(items[i], items[i + 1]);
  return out;
}

std::string manager(const std::string& widget) { return call({"winfo", "manager", widget}); }
std::string parent(const std::string& widget) { return call({"winfo", "parent", widget}); }
std::string ancestor(std::string widget, int levels) {
  while (levels-- > 0) widget = parent(widget);
  return widget;
}
std::vector<std::string> children(const std::string& widget) {
  return call_list({"winfo", "children", widget});
}
bool exists(const std::string& widget) { return call({"winfo", "exists", widget}) == "1"; }
void destroy(const std::string& widget) { call({"destroy", widget}); }

// --- Callbacks -------------------------------------------------------------------

std::string command(Callback fn, const std::string& owner) {
  std::string name = next_name("::rm_cmd");
  auto* data = new CommandData{std::make_shared<Callback>(std::move(fn))};
  Tcl_CreateObjCommand(interp(), name.c_str(), run_command, data, delete_command);
  if (!owner.empty()) entry(owner).commands.push_back(name);
  return name;
}

void on_command(const std::string& widget, Callback fn) {
  configure(widget, {{"command", command(std::move(fn), widget)}});
}

void on_command(const std::string& widget, std::function<void()> fn) {
  on_command(widget, [fn = std::move(fn)](const std::vector<std::string>&) { fn(); });
}

void bind(const std::string& tag, const std::string& event, Callback fn,
          const std::vector<std::string>& fields, const std::string& owner) {
  // The script holds only our own command name and Tk's % fields.
  std::string script = command(std::move(fn), owner);
  for (const auto& f : fields) script += " " + f;
  call({"bind", tag, event, script});
}

void unbind(const std::string& tag, const std::string& event) {
  call({"bind", tag, event, ""});
}

std::string after(int ms, std::function<void()> fn) {
  auto name = std::make_shared<std::string>();
  *name = command([name, fn = std::move(fn)](const std::vector<std::string>&) {
    Tcl_DeleteCommand(g_interp, name->c_str());
    fn();
  });
  return call({"after", ms, *name});
}

void cancel_after(const std::string& id) {
  const auto pending = call_list({"after", "info"});
  if (std::find(pending.begin(), pending.end(), id) == pending.end()) return;
  // The timer's script is the name of the command after() made; Tk's own
  // `after cancel` would leave that command, and with it `fn`, behind.
  const std::string command = call_list({"after", "info", id}).at(0);
  call({"after", "cancel", id});
  Tcl_DeleteCommand(g_interp, command.c_str());
}

namespace {

// Tk's input methods as they were before the first view (see
// defer_until_first_view()).
std::string g_input_methods;

// Runs the next piece of held work, each in its own turn of the event loop.
// The turn after is booked first, so a piece that throws does not stop the
// rest.
void run_first_view_work() {
  if (g_first_view_work.empty()) {
    g_first_view_deferred = false;
    window_system::release_input_method();
    call({"tk", "useinputmethods", g_input_methods});
    return;
  }
  auto fn = std::move(g_first_view_work.front());
  g_first_view_work.pop_front();
  after(0, run_first_view_work);
  fn();
}

// Handles the window events and idle callbacks (geometry, mapping, drawing)
// that are due, again and again until none comes: what the window has to
// draw is then drawn. Timers and files wait meanwhile. The count bounds it
// should events never stop coming.
void finish_drawing() {
  const int flags = window_system::drawing_events();
  for (int events = 0; events < 10000; ++events) {
    if (Tcl_DoOneEvent(flags) != 0) continue;
    window_system::sync(g_interp);
    if (Tcl_DoOneEvent(flags) == 0) return;
  }
}

}  // namespace

void defer_until_first_view() {
  if (g_first_view_deferred) return;
  g_first_view_deferred = true;
  // Tk gives each window an X input context on the first event it gets, at
  // two round trips to the X server a window: a hundred windows would pay
  // that before the first view. Input methods stay off until the work held
  // back has run (no key reaches the window before it shows); each window
  // then gets its context on its next event, the focus window on its FocusIn.
  g_input_methods = call({"tk", "useinputmethods"});
  call({"tk", "useinputmethods", "0"});
  auto started = std::make_shared<bool>(false);
  auto start = [started] {
    if (*started) return;
    *started = true;
    run_first_view_work();
  };
  // Once the main window is on screen, everything that follows from it
  // (the children's geometry and mapping, their Expose, their drawing) is
  // handled before the held work starts; the window then sends
  // kFirstViewEvent. Left to the event loop, the held work's timers would
  // come before Tk's drawing, which waits for an idle loop.
  const std::string drawn = command([start](const auto&) {
    finish_drawing();
    call({"event", "generate", ".", kFirstViewEvent});
    after(0, start);
  });
  // A window that is never seen runs the work after a second all the same.
  const std::string fallback_id = after(1000, start);
  auto seen = std::make_shared<bool>(false);
  bind(".", "<Visibility>", [drawn, fallback_id, seen](const std::vector<std::string>& args) {
    if (*seen || args.empty() || args[0] != ".") return;
    *seen = true;
    cancel_after(fallback_id);
    call({"after", "idle", drawn});
  }, {"%W"});
}

void after_first_view(std::function<void()> fn) {
  if (!g_first_view_deferred) {
    fn();
    return;
  }
  g_first_view_work.push_back(std::move(fn));
}

bool first_view_deferred() { return g_first_view_deferred; }

void report_background_error(const std::string& message) {
  if (!g_interp) {
    logging::error("Error: " + message);
    return;
  }
  Tcl_SetObjResult(g_interp, to_tcl(message));
  Tcl_BackgroundException(g_interp, TCL_ERROR);
  Tcl_ResetResult(g_interp);
}

const std::vector<std::string>& background_errors() { return g_background_errors; }

// --- Variables -------------------------------------------------------------------

std::string variable(const std::string& owner, const Obj& initial) {
  std::string name = next_name("::rm_var");
  set_var(name, initial);
  entry(owner).variables.push_back(name);
  return name;
}

std::string get_var(const std::string& name) {
  Tcl_Obj* value = Tcl_GetVar2Ex(interp(), name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  return value ? from_tcl(value) : "";
}

void set_var(const std::string& name, const Obj& value) {
  if (!Tcl_SetVar2Ex(interp(), name.c_str(), nullptr, value.get(),
                     TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw Error(result());
}

bool wait_for_var(const std::string& name, const std::string& value, int timeout_ms) {
  // The timer wakes the loop at the deadline, should nothing else happen.
  auto late = std::make_shared<bool>(false);
  after(timeout_ms, [late] { *late = true; });
  while (get_var(name) != value) {
    if (*late || !Tk_MainWindow(interp())) return false;
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
  }
  return true;
}

// --- Photo images --------------------------------------------------------------------

struct Photo::Impl {
  std::string name;
  int width = 0;
  int height = 0;
  ~Impl() {
    if (g_interp) {
      Obj argv[] = {"image", "delete", name};
      Tcl_Obj* objv[] = {argv[0].get(), argv[1].get(), argv[2].get()};
      Tcl_EvalObjv(g_interp, 3, objv, TCL_EVAL_GLOBAL);
      Tcl_ResetResult(g_interp);
    }
  }
};

Photo Photo::from_rgba(int width, int height, const unsigned char* rgba, bool opaque) {
  Photo photo;
  photo.impl_ = std::make_shared<Impl>();
  photo.impl_->name = call({"image", "create", "photo"});
  photo.impl_->width = width;
  photo.impl_->height = height;
  Tk_PhotoHandle handle = Tk_FindPhoto(g_interp, photo.impl_->name.c_str());
  Tk_PhotoImageBlock block;
  block.pixelPtr = const_cast<unsigned char*>(rgba);
  block.width = width;
  block.height = height;
  block.pitch = width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = opaque ? 4 : 3;  // past the pixel: no alpha
  check(Tk_PhotoPutBlock(g_interp, handle, &block, 0, 0, width, height,
                         TK_PHOTO_COMPOSITE_SET));
  return photo;
}

Photo Photo::from_opaque(int width, int height, pictures::Bytes&& rgba) {
  std::string name = window_system::opaque_picture(interp(), width, height, std::move(rgba));
  if (name.empty()) return from_rgba(width, height, rgba.data(), true);
  Photo photo;
  photo.impl_ = std::make_shared<Impl>();
  photo.impl_->name = std::move(name);
  photo.impl_->width = width;
  photo.impl_->height = height;
  return photo;
}

Photo Photo::blank(int width, int height) {
  Photo photo;
  photo.impl_ = std::make_shared<Impl>();
  photo.impl_->name = call({"image", "create", "photo", "-width", width, "-height", height});
  photo.impl_->width = width;
  photo.impl_->height = height;
  return photo;
}

const std::string& Photo::name() const { return impl_->name; }
int Photo::width() const { return impl_ ? impl_->width : 0; }
int Photo::height() const { return impl_ ? impl_->height : 0; }

// --- Registry --------------------------------------------------------------------

void set_photo(const std::string& widget, const std::string& key, Photo photo) {
  entry(widget).photos[key] = std::move(photo);
}

Photo get_photo(const std::string& widget, const std::string& key) {
  auto it = g_registry.find(widget);
  if (it == g_registry.end()) return {};
  auto p = it->second.photos.find(key);
  return p == it->second.photos.end() ? Photo{} : p->second;
}

void set_value(const std::string& widget, const std::string& key,
               nlohmann::ordered_json value) {
  entry(widget).values[key] = std::move(value);
}

const nlohmann::ordered_json* get_value(const std::string& widget, const std::string& key) {
  auto it = g_registry.find(widget);
  if (it == g_registry.end()) return nullptr;
  auto v = it->second.values.find(key);
  return v == it->second.values.end() ? nullptr : &v->second;
}

void show_photo(const std::string& widget, const std::string& key, Photo photo) {
  // Show the new picture before the old one can be deleted.
  configure(widget, {{"image", photo.name()}});
  set_photo(widget, key, std::move(photo));
}

// --- The window manager ---------------------------------------------------------

// set_attention() and wants_attention() are the window system's own
// (window_system_*.cpp).

void show_progress(const std::string& toplevel, Progress state, double done) {
  done = std::clamp(done, 0.0, 1.0);
  g_progress[toplevel] = {state, done, window_system::show_progress(toplevel, state, done)};
}

ProgressShown shown_progress(const std::string& toplevel) {
  auto it = g_progress.find(toplevel);
  return it == g_progress.end() ? ProgressShown{} : it->second;
}

void bring_to_front(const std::string& toplevel) {
  call({"wm", "deiconify", toplevel});
  call({"raise", toplevel});
  call({"focus", "-force", toplevel});
}

// --- The display -------------------------------------------------------------------

Desktop desktop() { return window_system::desktop(interp()); }

int px(int pixels) { return static_cast<int>(std::lround(pixels * g_scale)); }

// --- Event loop --------------------------------------------------------------------

void main_loop() {
  g_quit = false;
  while (!g_quit && g_interp && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void quit() { g_quit = true; }

void update() { call({"update"}); }

}  // namespace tk
