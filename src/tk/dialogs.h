// Tk's standard dialogs, called by their command names so that tests can
// replace them in the interpreter.
#pragma once

#include "tk/tk.h"

#include <string>

namespace tk {

// tk_messageBox with an icon ("error", "warning", "info"), a title and a
// message; `type` "yesno" asks a question. Returns the button pressed.
std::string message_box(const std::string& icon, const std::string& title,
                        const std::string& message, const std::string& type = "ok");

// The keys of a dialog of the program's own: Enter (either key) presses
// `ok`; Escape closes the dialog and changes nothing.
void bind_dialog_keys(const std::string& dialog, const std::string& ok);

// Shows `dialog`, a window of the program's own, centred over the window
// of `owner` (any widget of it) and, with `kept_above`, kept above that
// window (and hidden with it when it is minimised).
void place_dialog(const std::string& dialog, const std::string& owner, bool kept_above = true);

// A -filetypes value with one type: {{description pattern}}.
Obj file_types(const std::string& description, const std::string& pattern);

}  // namespace tk
