/*
 * Builds the render manager page and connects it to a render that began before this window.
 * render_queue makes the wrapper, the left frame with its title bar, table and button row, then
 * the queue rows and the preview panel; its buttons hand the widget paths they need to the queue
 * and render functions. The two start-up functions work on a page that render_queue has already
 * built, finding its parts again by address.
 */
#include "widgets/render_page.h"

#include "functions/add_project.h"
#include "functions/queue_rows.h"
#include "functions/render.h"
#include "functions/run_monitor.h"
#include "functions/session.h"
#include "functions/status.h"
#include "functions/widget_addresses.h"
#include "properties.h"
#include "style.h"
#include "tk/tk.h"
#include "widgets/preview_panel.h"

#include <algorithm>
#include <functional>
#include <sstream>

namespace widgets {
namespace {
// These two sizes serve both the request list and the loading in render_queue, so that what is
// decoded ahead matches what is shown.
pictures::Size check_size() { return {tk::px(120), tk::px(35)}; }
pictures::Size button_size() { return {tk::px(150), tk::px(50)}; }

// The position in this list is the table's grid column, and each title also gives its label's
// window name through column_name, so titles must stay distinct after that conversion.
const char* const kColumnTitles[] = {"Queue",         "#",          "project Name",
                                     "Project",       "No. of frames", "Image/Animation",
                                     "Image List",    "Render Engine", "Output Folder",
                                     "Render Status", "Remove"};

// Turns a title into a Tk window name: such a name may not begin with a capital, and a full stop
// would split the path. "No. of frames" becomes "no of frames"; spaces, "#" and "/" stay.
std::string column_name(std::string title) {
  std::transform(title.begin(), title.end(), title.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  title.erase(std::remove(title.begin(), title.end(), '.'), title.end());
  return title;
}

// The width of the title's widest word, so that wrapping breaks only
// between words.
int widest_word(const std::string& label, const std::string& title) {
  // The font is read back from the label, so the measure holds for the font it really uses.
  const std::string font = tk::cget(label, "font");
  int widest = 0;
  std::istringstream words(title);
  // Words are split at white space only: "No. of frames" is measured as "No.", "of" and "frames",
  // while "Image/Animation" counts as one word. An empty title would give 0, which Tk takes as no
  // wrapping.
  for (std::string word; words >> word;)
    widest = std::max(widest, std::stoi(tk::call({"font", "measure", font, word})));
  return widest;
}

}  // namespace

// Only the key of each queue entry, its path, is handed on. `n` is a copy, so the caller's number
// does not change.
void draw_session(const json& record, const std::string& table, int n) {
  // at(): a record without a queue is an error, not undefined behaviour.
  for (const auto& [path, entry] : record.at("que").items())
    functions::draw_que(table, n++, path);
}

std::vector<pictures::Request> render_page_pictures() {
  std::vector<pictures::Request> all = {properties::image_request("check_status", check_size()),
                                        properties::image_request("stop_que_btn", button_size()),
                                        properties::image_request("render_btn", button_size())};
  // The returned vector lives until the loop ends, so its requests can be moved out instead of
  // copied.
  for (pictures::Request& request : preview_pictures()) all.push_back(std::move(request));
  return all;
}

void render_queue(const std::string& page) {
  std::string wrapper = tk::create("frame", page, "wrapper", {{"bg", "#102027"}, {"border", 0}});
  tk::pack(wrapper, {{"side", "top"}, {"fill", "both"}, {"expand", 0}});
  std::string left_frame =
      tk::create("frame", wrapper, "left_frame", {{"bg", "#102027"}, {"padx", tk::px(5)}, {"pady", tk::px(5)}});
  tk::pack(left_frame, {{"side", "top"}, {"fill", "both"}, {"expand", 1}});

  tk::Photo check_icon = properties::load_image("check_status", check_size());
  std::string header = tk::create("label", left_frame, "",
                                  {{"text", "Render Manager"}, {"bg", "#1c313a"},
                                   {"fg", "#718792"}, {"font", style::get_font("h2")},
                                   {"padx", tk::px(5)}, {"pady", tk::px(4)}});
  tk::grid(header, {{"row", 0}, {"column", 0}, {"sticky", "nwes"}});
  std::string table = tk::create("frame", left_frame, "render_table",
                                 {{"bg", "#1c313a"}, {"pady", tk::px(2)}});
  tk::grid(table, {{"row", 1}, {"column", 0}, {"sticky", "we"}});

  // Shares grid cell 0,0 with the header and sticks to its right end. It is created after the
  // header, so Tk stacks it on top; made earlier, it would be covered.
  std::string check = tk::create("button", left_frame, "",
                                 {{"image", check_icon.name()}, {"bg", "#1c313a"}, {"bd", 0}});
  // The paths are captured by value, here and in the handlers below, because they run after this
  // function has returned.
  tk::on_command(check, [page, table] { functions::check_jobs(page, table); });
  tk::grid(check, {{"row", 0}, {"column", 0}, {"sticky", "ne"}});
  tk::set_photo(check, "image", check_icon);

  int column = 0;
  for (const char* title : kColumnTitles) {
    // Narrow padding, no border, and a title of several words on several
    // lines: the eleven columns must fit the window.
    std::string label = tk::create("label", table, column_name(title),
                                   {{"text", title}, {"anchor", "w"}, {"justify", "left"},
                                    {"fg", "#C9DAEA"}, {"bg", "#263238"}, {"padx", tk::px(4)},
                                    {"pady", tk::px(5)}, {"bd", 0}, {"font", style::get_font("b")}});
    // Set in a second step because the width is measured with the label's own font, which needs
    // the label to exist.
    tk::configure(label, {{"wraplength", widest_word(label, title)}});
    tk::grid(label, {{"row", 0}, {"column", column++}, {"sticky", "we"}});
  }

  std::string buttons = tk::create("frame", left_frame, "", {{"bg", "#102027"}, {"pady", tk::px(3)}});
  tk::grid(buttons, {{"row", 2}, {"column", 0}, {"sticky", "we"}});

  // Numbering starts at 1 because the titles occupy grid row 0 of the table.
  draw_session(functions::project, table, 1);

  std::string clear = tk::create("button", buttons, "",
                                 {{"text", "Clear All"}, {"bg", "#1c313a"}, {"fg", "#718792"},
                                  {"width", 10}, {"padx", tk::px(5)}, {"pady", tk::px(5)}});
  tk::on_command(clear, [table] { functions::confirm_clear_all(table); });
  // Widgets packed to the right line up from the edge inwards: Clear All is outermost, then the
  // spacer, then + Add Project.
  tk::pack(clear, {{"side", "right"}});
  std::string spacer = tk::create("label", buttons, "", {{"text", " "}, {"bg", "#102027"}});
  tk::pack(spacer, {{"side", "right"}});
  std::string add = tk::create("button", buttons, "",
                               {{"text", "+ Add Project"}, {"bg", "#1c313a"}, {"fg", "#718792"},
                                {"padx", tk::px(5)}, {"pady", tk::px(5)}});
  tk::on_command(add, [table] { functions::add_project(table); });
  tk::pack(add, {{"side", "right"}});
  // This label and the cancel button below are created but not packed here, so they stay out of
  // sight until something places them. They have fixed names so that other code can find them.
  std::string reading = tk::create("label", buttons, functions::kReadingLabel,
                                   {{"bg", "#102027"}, {"fg", "#C9DAEA"}});
  std::string cancel = tk::create("button", buttons, functions::kCancelReadingButton,
                                  {{"text", "Cancel"}, {"bg", "#1c313a"}, {"fg", "#718792"}});
  tk::on_command(cancel, [] { functions::cancel_reading(); });

  tk::Photo stop_icon = properties::load_image("stop_que_btn", button_size());
  tk::Photo render_icon = properties::load_image("render_btn", button_size());
  const tk::Options look = {{"bg", "#102027"}, {"bd", 0}, {"padx", tk::px(5)}, {"pady", tk::px(5)},
                            {"cursor", "hand1"}};
  std::string stop = tk::create("button", buttons, "stop_btn", look);
  tk::configure(stop, {{"image", stop_icon.name()}});
  tk::on_command(stop, [stop, wrapper] { functions::stop_queued(stop, wrapper); });
  tk::set_photo(stop, "photo", stop_icon);
  std::string render = tk::create("button", buttons, "", look);
  tk::configure(render, {{"image", render_icon.name()}});
  tk::on_command(render, [table, stop, wrapper] { functions::render_queued(table, stop, wrapper); });
  tk::set_photo(render, "photo", render_icon);
  // Render is disabled while this window's run renders, Stop the other way round.
  tk::set_value(stop, "render_button", render);
  // Packed before Stop, so Render takes the left end of the row.
  tk::pack(render, {{"side", "left"}});
  tk::pack(stop, {{"side", "left"}});
  // Stop starts out disabled, as a newly built page follows no run yet; follow_running_render
  // deals with a render that is already going.
  tk::configure(stop, {{"state", "disabled"}});
  // Tab goes through the row as it reads, left to right: Tk follows the
  // stacking order, which is the order of creation until raised.
  for (const std::string& w : {render, stop, reading, cancel, add, spacer, clear})
    tk::call({"raise", w});

  // Comes last and is given the wrapper, from whose path the panel finds the top frame.
  draw_render_preview(wrapper);
}

// Needs the page built by render_queue, whose table and stop button it looks up. The status is
// shown first, then the run is followed, and the render is adopted last.
void follow_running_render(const std::string& page) {
  namespace at = functions::addresses;
  const std::string wrapper = at::seen_from(page, at::render_page(), at::render_wrapper());
  const std::string left_frame = at::seen_from(page, at::render_page(), at::left_frame());
  const std::string table = at::seen_from(page, at::render_page(), at::render_table());
  // Shown at once: rows, bars, highlight, preview and status line. No
  // message box yet: a farm that cannot be asked is told beside the status
  // line by the checks that follow.
  functions::check_status(page, table);
  // The button row was created without a name of its own, so its path is not known here: each
  // child of the left frame is tried, and only the one holding "stop_btn" is used.
  for (const auto& part : tk::children(left_frame))
    if (tk::exists(tk::child(part, "stop_btn")))
      functions::follow_run(table, tk::child(part, "stop_btn"), wrapper);
  functions::adopt_render();
}

void show_left_over_render(const std::string& page) {
  namespace at = functions::addresses;
  // Adopting comes before the status check here, the reverse of follow_running_render, so that the
  // check shows the render as already settled.
  functions::adopt_render();
  functions::check_status(page, at::seen_from(page, at::render_page(), at::render_table()));
}

}  // namespace widgets
