#include "tk/dialogs.h"

#include <tcl.h>

namespace tk {

std::string message_box(const std::string& icon, const std::string& title,
                        const std::string& message, const std::string& type) {
  return call({"tk_messageBox", "-icon", icon, "-type", type, "-title", title, "-message",
               message});
}

Obj file_types(const std::string& description, const std::string& pattern) {
  Obj type(std::vector<std::string>{description, pattern});
  Tcl_Obj* element = type.get();
  return Obj(Tcl_NewListObj(1, &element));
}

}  // namespace tk
