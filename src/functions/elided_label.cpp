/*
 * Cuts label texts to a pixel width measured by Tk, and shows whole texts in one shared hover
 * window. set_elided_text cuts through elide, then hands the tip to set_hover_text, which stores
 * it on the widget as full_text. The pointer handlers read it back at hover time, so a changed
 * text needs no new binding.
 */
#include "functions/elided_label.h"

#include "tk/tk.h"

#include <vector>

namespace functions {
namespace {

const std::string kEllipsis = "\xe2\x80\xa6";  // "…"
const std::string kTip = ".hover_tip";

int measure(const std::string& font, const std::string& text) {
  return std::stoi(tk::call({"font", "measure", font, text}));
}

// Byte offsets where each UTF-8 character of `text` starts, and its end.
std::vector<size_t> character_starts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  // With the end included, starts[n] is the byte length of the first n characters: "é1" gives 0,
  // 2, 3.
  starts.push_back(text.size());
  return starts;
}

void hide_tip() {
  if (tk::exists(kTip)) tk::destroy(kTip);
}

void show_tip(const std::string& label, int x, int y) {
  hide_tip();
  const nlohmann::ordered_json* full = tk::get_value(label, "full_text");
  if (!full || !full->is_string() || full->get<std::string>().empty()) return;
  std::string tip = tk::create("toplevel", ".", kTip.substr(1), {{"bg", "#333"}});
  tk::call({"wm", "overrideredirect", tip, 1});
  tk::pack(tk::create("label", tip, "text",
                      {{"text", full->get<std::string>()}, {"bg", "#333"}, {"fg", "#fff"},
                       {"padx", 4}, {"pady", 2}, {"justify", "left"}, {"wraplength", 600}}));
  // A tip right under the pointer would take it from the label, and the label's Leave would
  // destroy the tip.
  tk::call({"wm", "geometry", tip,
            "+" + std::to_string(x + 12) + "+" + std::to_string(y + 12)});
}

}  // namespace

std::string elide(const std::string& label, const std::string& text, int max_pixels) {
  const std::string font = tk::cget(label, "font");
  if (measure(font, text) <= max_pixels) return text;
  std::vector<size_t> starts = character_starts(text);
  // Binary search for the most characters that fit before the ellipsis.
  size_t low = 0, high = starts.size() - 1;
  while (low < high) {
    // Rounds up so that low = mid always advances: low 2 and high 3 try 3, where rounding down
    // would repeat 2 forever.
    size_t mid = (low + high + 1) / 2;
    if (measure(font, text.substr(0, starts[mid]) + kEllipsis) <= max_pixels)
      low = mid;
    else
      high = mid - 1;
  }
  // When no character fits, low is 0 and the ellipsis stands alone, even if wider than max_pixels.
  return text.substr(0, starts[low]) + kEllipsis;
}

void set_elided_text(const std::string& label, const std::string& text, int max_pixels,
                     const std::string& more) {
  std::string shown = elide(label, text, max_pixels);
  tk::configure(label, {{"text", shown}});
  std::string tip = shown == text ? "" : text;
  if (!more.empty()) tip = text + "\n" + more;
  // Called even with an empty tip, which replaces one left by an earlier, longer text.
  set_hover_text(label, tip);
}

void set_hover_text(const std::string& widget, const std::string& text) {
  // Must be read before the value is stored, or the handlers would never be bound.
  const bool bound = tk::get_value(widget, "full_text") != nullptr;
  tk::set_value(widget, "full_text", text);
  if (bound) return;
  tk::bind(widget, "<Enter>", [widget](const std::vector<std::string>& at) {
    show_tip(widget, std::stoi(at[0]), std::stoi(at[1]));
  }, {"%X", "%Y"}, widget);
  tk::bind(widget, "<Leave>", [](const std::vector<std::string>&) { hide_tip(); }, {}, widget);
}

int chars_width(const std::string& label, int chars) {
  return chars * measure(tk::cget(label, "font"), "0");
}

}  // namespace functions
