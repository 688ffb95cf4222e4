// The one Tk call layer of the program, in the style of tkinter.
//
// Every Tcl call is an argument vector run with Tcl_EvalObjv, each argument
// its own Tcl_Obj: data such as a project path or a title is never spliced
// into script text, so "[exec rm -rf ~].blend" is shown, never run.
// Strings cross in real UTF-8 both ways: characters beyond U+FFFF, which Tcl
// keeps as surrogate pairs, come back as the UTF-8 that went in.
// A widget is its path name (a std::string); callbacks are Tcl commands that
// own their C++ closure; data hung on a widget lives in one registry that is
// cleared when the widget is destroyed.
//
// Only the Tk layer's own sources include Tcl's and Tk's headers (and with
// them Xlib's macros such as None, Bool and True); the rest of the program
// sees the two Tcl types below by name only.
#pragma once

#include "core/pictures.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Tcl_Obj;
struct Tcl_Interp;

namespace tk {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One argument of a Tcl call; holds a reference to its Tcl_Obj.
class Obj {
 public:
  Obj(const char* s);
  Obj(const std::string& s);
  Obj(std::string_view s);
  Obj(int v);
  Obj(long long v);
  Obj(double v);
  Obj(const std::vector<std::string>& list);  // a Tcl list
  explicit Obj(Tcl_Obj* o);
  Obj(const Obj& other);
  Obj& operator=(const Obj& other);
  ~Obj();
  Tcl_Obj* get() const { return obj_; }

 private:
  Tcl_Obj* obj_;
};

using Args = std::vector<Obj>;
// Widget options as name/value pairs; names without the leading dash.
using Options = std::vector<std::pair<std::string, Obj>>;

// Creates the interpreter and loads Tk. With kFirstViewFirst it starts as
// defer_until_first_view() describes, and the display's input method (dead
// keys, compose sequences, input method servers), whose opening costs more
// than the rest of Tk's start, is opened once the held work has run.
enum class Startup { kAtOnce, kFirstViewFirst };
void init(Startup startup = Startup::kAtOnce);
// Deletes the interpreter and everything hung on widgets.
void shutdown();
bool ready();
Tcl_Interp* interp();

// Runs one command given as an argument vector; throws tk::Error on failure.
std::string call(const Args& argv);
std::vector<std::string> call_list(const Args& argv);
// Runs trusted script text written in our own source (never built from data).
std::string eval(const std::string& script);

// Path of the child `name` of `parent` (the main window is ".").
std::string child(const std::string& parent, const std::string& name);
// Creates a widget of Tk command `type` ("label", "ttk::progressbar" ...)
// under `parent`; an empty name gets an automatic one. Returns its path.
std::string create(const std::string& type, const std::string& parent,
                   const std::string& name = "", const Options& options = {});
void configure(const std::string& widget, const Options& options);
std::string cget(const std::string& widget, const std::string& option);
void pack(const std::string& widget, const Options& options = {});
void grid(const std::string& widget, const Options& options = {});
void place(const std::string& widget, const Options& options = {});
// The option/value list of "grid info" ("-row" -> "3" ...).
std::vector<std::pair<std::string, std::string>> grid_info(const std::string& widget);
std::string manager(const std::string& widget);  // "grid", "pack", "place" or ""
std::string parent(const std::string& widget);   // winfo parent
// The master `levels` steps up the chain from `widget`.
std::string ancestor(std::string widget, int levels);
std::vector<std::string> children(const std::string& widget);
bool exists(const std::string& widget);
void destroy(const std::string& widget);

// --- Callbacks -------------------------------------------------------------

// A callback receives the words after its command name.
using Callback = std::function<void(const std::vector<std::string>& args)>;

// Registers `fn` as a new Tcl command and returns its name. With an owner
// widget the command is deleted when that widget is destroyed; without one it
// lives until the interpreter goes. An exception thrown by `fn` stops here and
// is reported through Tk's background error handler.
std::string command(Callback fn, const std::string& owner = "");
// Makes `fn` the -command of `widget`; the command goes with the widget. A
// Callback gets the words Tk adds (a scrollbar's "moveto 0.5"), the other
// form none.
void on_command(const std::string& widget, Callback fn);
void on_command(const std::string& widget, std::function<void()> fn);
// Binds `event` of `tag` (a widget path or a binding tag such as "all") to
// `fn`; `fields` are Tk's % substitutions passed to fn, e.g. {"%D"}.
void bind(const std::string& tag, const std::string& event, Callback fn,
          const std::vector<std::string>& fields = {},
          const std::string& owner = "");
void unbind(const std::string& tag, const std::string& event);
// Runs `fn` once after `ms` milliseconds from the event loop. Returns Tk's
// id of the timer, for cancel_after().
std::string after(int ms, std::function<void()> fn);
// Cancels the timer `id` of after() and frees its command and `fn`; a timer
// that has run or been cancelled already is left as it is.
void cancel_after(const std::string& id);

// Start-up shows the window before everything is built. After
// defer_until_first_view(), work given to after_first_view() waits until the
// main window has been drawn for the first time and then runs from the event
// loop, one piece per turn, in the order given (a window that is never seen,
// withdrawn or on no screen, runs it after a second all the same). Once all
// of it has run, and at any time without defer_until_first_view(),
// after_first_view() runs its work at once. When the first view has been
// drawn, before the work runs, the main window gets this virtual event.
inline const char* const kFirstViewEvent = "<<FirstView>>";
void defer_until_first_view();
void after_first_view(std::function<void()> fn);
// True while after_first_view() holds work back.
bool first_view_deferred();

// Reports an error the way Tk reports errors of event handlers.
void report_background_error(const std::string& message);
// Messages reported so far (kept for tests; also printed on standard error).
const std::vector<std::string>& background_errors();

// --- Variables ---------------------------------------------------------------

// A new global Tcl variable, unset when `owner` is destroyed. Returns its name.
std::string variable(const std::string& owner, const Obj& initial);
std::string get_var(const std::string& name);
void set_var(const std::string& name, const Obj& value);
// Runs the event loop until the global variable `name` holds `value`; false
// when it does not within `timeout_ms` or the main window is gone.
bool wait_for_var(const std::string& name, const std::string& value, int timeout_ms);

// --- Photo images --------------------------------------------------------------

// An owned Tk photo image: "image delete" runs when the last copy goes.
class Photo {
 public:
  Photo() = default;
  // Makes a photo image from 8-bit RGBA pixels, rows top to bottom. An
  // opaque photo ignores the alpha bytes and keeps no alpha mask.
  static Photo from_rgba(int width, int height, const unsigned char* rgba, bool opaque = false);
  // The image of an opaque picture, its 8-bit RGBA pixels taken over. Where
  // the display allows, it is an image of the program's own kind, drawn
  // straight from a copy on the display (no second copy of the pixels, no
  // conversion on each showing); its `get` and `data` answer as a photo's.
  // Elsewhere it is an opaque photo.
  static Photo from_opaque(int width, int height, pictures::Bytes&& rgba);
  // A photo image of that size whose pixels are all transparent: it holds a
  // picture's place in a widget, which shows it at no cost.
  static Photo blank(int width, int height);
  const std::string& name() const;
  int width() const;
  int height() const;
  explicit operator bool() const { return static_cast<bool>(impl_); }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// --- Data hung on widgets ------------------------------------------------------

// Keeps `photo` alive as `key` ("image" or "photo") of `widget` until the
// widget is destroyed or the key is set again.
void set_photo(const std::string& widget, const std::string& key, Photo photo);
Photo get_photo(const std::string& widget, const std::string& key);
// A JSON value such as a progress bar's "tag" or a toggle's "state".
void set_value(const std::string& widget, const std::string& key,
               nlohmann::ordered_json value);
// nullptr when the widget has no such value.
const nlohmann::ordered_json* get_value(const std::string& widget,
                                        const std::string& key);

// Shows `photo` in `widget` (its -image option) and keeps it as `key`.
void show_photo(const std::string& widget, const std::string& key, Photo photo);

// --- The window manager ---------------------------------------------------------

// Raises or clears the attention hint of a toplevel (the urgency hint on X11,
// a flashing taskbar button on Windows), which the desktop shows until the
// user comes back to the window.
void set_attention(const std::string& toplevel, bool wanted);
// Does the toplevel ask for attention now?
bool wants_attention(const std::string& toplevel);
// How a toplevel's taskbar button shows a long piece of work: the share done
// (0 to 1) as a bar that is green while the work goes (normal), red once
// part of it failed (error), yellow while it waits on others (paused), or no
// bar (none). Windows' taskbar progress; X11 has no such thing, and there
// only the request is kept.
enum class Progress { none, normal, paused, error };
void show_progress(const std::string& toplevel, Progress state, double done = 0);
// What was last asked for the toplevel, and whether the desktop took it.
struct ProgressShown {
  Progress state = Progress::none;
  double done = 0;
  bool taken = false;
};
ProgressShown shown_progress(const std::string& toplevel);

// Shows a toplevel that was minimised or hidden, above the other windows and
// with the keyboard focus.
void bring_to_front(const std::string& toplevel);

// --- The display -------------------------------------------------------------------

// A rectangle of the screen, in screen pixels.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};
// What the program's window has to fit: the display's scale for sizes given
// in pixels (1 at 96 DPI, 1.5 at 144, 2 at 192; fonts given in points scale
// by themselves), the part of the screen that windows may cover (without the
// taskbar or panels), and what the window manager adds around a toplevel's
// inside (frame, title bar, menu bar).
struct Desktop {
  double scale = 1;
  Area work;
  int frame_width = 0;
  int frame_height = 0;
};
Desktop desktop();
// A size of `pixels` meant for 96 DPI, on this display (its scale as read
// when Tk started).
int px(int pixels);

// Runs Tk's event loop until quit() or until the main window is gone.
void main_loop();
void quit();
// Processes pending events and idle callbacks (for tests and start-up).
void update();

}  // namespace tk
