#include "tk/dialogs.h"

#include <tcl.h>

namespace tk {

std::string message_box(const std::string& icon, const std::string& title,
                        const std::string& message, const std::string& type) {
  return call({"tk_messageBox", "-icon", icon, "-type", type, "-title", title, "-message",
               message});
}

void bind_dialog_keys(const std::string& dialog, const std::string& ok) {
  for (const char* key : {"<Return>", "<KP_Enter>"})
    bind(dialog, key, [ok](const auto&) {
      if (exists(ok)) call({ok, "invoke"});
    }, {}, dialog);
  bind(dialog, "<Escape>", [dialog](const auto&) {
    if (exists(dialog)) destroy(dialog);
  }, {}, dialog);
}

void place_dialog(const std::string& dialog, const std::string& owner, bool kept_above) {
  const std::string top = call({"winfo", "toplevel", owner});
  if (kept_above) call({"wm", "transient", dialog, top});
  // Tk's own placement of its dialogs: centred over a mapped window, kept
  // within the screen, or in the screen's middle while the window is not
  // shown.
  call({"::tk::PlaceWindow", dialog, "widget", top});
}

Obj file_types(const std::string& description, const std::string& pattern) {
  Obj type(std::vector<std::string>{description, pattern});
  Tcl_Obj* element = type.get();
  return Obj(Tcl_NewListObj(1, &element));
}

}  // namespace tk
