// Texts that must not widen their column: a label shows as much of the text
// as fits in a given width, ending in "…", and the whole text on hover.
#pragma once

#include <string>

namespace functions {

// The longest start of `text` (whole characters) that, followed by "…", is at
// most `max_pixels` wide in the label's font; `text` itself when it fits.
std::string elide(const std::string& label, const std::string& text, int max_pixels);

// Sets the label's text to `text` elided to `max_pixels`. When it had to be
// cut, hovering over the label shows the whole text in a small tip window;
// with `more`, the tip always shows, the whole text then `more` below it.
void set_elided_text(const std::string& label, const std::string& text, int max_pixels,
                     const std::string& more = "");

// Hovering over `widget` shows `text` in a small tip window; nothing when
// `text` is empty.
void set_hover_text(const std::string& widget, const std::string& text);

// The width in pixels of `chars` average characters ("0") of the label's font,
// the way Tk measures a label's -width.
int chars_width(const std::string& label, int chars);

}  // namespace functions
