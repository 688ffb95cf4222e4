/*
 * Lays a small closable panel with a heading and a placeholder picture into the top frame, and
 * lists its two pictures for decoding ahead. The list and the drawing take their sizes from the
 * same two helpers, so a picture decoded early has the size the panel asks for.
 */
#include "widgets/preview_panel.h"

#include "functions/widget_addresses.h"
#include "style.h"
#include "tk/tk.h"

namespace widgets {
namespace {
pictures::Size close_size() { return {tk::px(30), tk::px(30)}; }
pictures::Size placeholder_size() { return {tk::px(300), tk::px(150)}; }
}  // namespace

std::vector<pictures::Request> preview_pictures() {
  return {style::icon_request("close_icon", close_size()),
          style::icon_request("placeholder", placeholder_size())};
}

void draw_render_preview(const std::string& widget) {
  // The top frame's path is worked out from the wrapper's, and that frame must already exist,
  // since Tk cannot create a child in a missing window.
  std::string top_frame =
      functions::addresses::seen_from(widget, functions::addresses::render_wrapper(),
                                      functions::addresses::top_frame());
  std::string area = tk::create("frame", top_frame, "render_area",
                                {{"bg", "#333"}, {"bd", 0}, {"width", tk::px(200)}, {"height", tk::px(200)}});
  tk::grid(area, {{"row", 0}, {"column", 0}, {"sticky", "se"}, {"pady", tk::px(5)}, {"padx", tk::px(50)}});
  std::string txt = tk::create("frame", area, "txt", {{"bg", "#333"}});
  tk::grid(txt, {{"row", 0}, {"column", 0}, {"sticky", "we"}});

  tk::Photo close_icon = style::get_icons("close_icon", close_size());
  std::string close = tk::create("button", txt, "",
                                 {{"image", close_icon.name()}, {"fg", "#888"}, {"bg", "#333"},
                                  {"bd", 0}, {"anchor", "e"}});
  // "grid remove" hides the panel but keeps its grid options, so a plain "grid" call later brings
  // it back to the same cell.
  tk::on_command(close, [area] { tk::call({"grid", "remove", area}); });
  tk::set_photo(close, "image", close_icon);
  // Packed before the heading, so the button claims the right edge and the heading fills what is
  // left.
  tk::pack(close, {{"side", "right"}});
  tk::pack(tk::create("label", txt, "header",
                      {{"text", "Render Preview:"}, {"fg", "#888"}, {"bg", "#333"}}),
           {{"side", "right"}, {"fill", "x"}, {"expand", 1}});

  tk::Photo placeholder = style::get_icons("placeholder", placeholder_size());
  // With an image shown, Tk takes width and height in pixels: at 96 DPI the 300 by 150 placeholder
  // sits in a 300 by 200 label.
  std::string picture = tk::create("label", area, "",
                                   {{"image", placeholder.name()}, {"width", tk::px(300)},
                                    {"height", tk::px(200)}});
  tk::set_photo(picture, "image", placeholder);
  tk::grid(picture, {{"row", 1}, {"column", 0}, {"sticky", "nwes"}});
  // Records the picture label's path under the panel, as the label has a generated name.
  tk::set_value(area, "preview_image", picture);
}

}  // namespace widgets
