#include "widgets/banner.h"

namespace widgets {

std::vector<std::string> banner_list() { return {}; }
std::string show_random_banner(bool, bool) { return ""; }
void slider(const std::string& master_widget) {
  tk::pack(tk::create("label", master_widget, "banner_slider", {{"text", "image"}}),
           {{"fill", "both"}, {"expand", 1}});
}
PhotoList img_obj_list(const std::vector<std::string>&) {
  return std::make_shared<std::vector<tk::Photo>>();
}
void change_banner(const std::string&, const std::string&, PhotoList, size_t) {}

}  // namespace widgets
