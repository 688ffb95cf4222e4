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

Obj file_types(const std::string& description, const std::string& pattern) {
  Obj type(std::vector<std::string>{description, pattern});
  Tcl_Obj* element = type.get();
  return Obj(Tcl_NewListObj(1, &element));
}

}  // namespace tk
