#include "functions/links.h"

#include "core/platform.h"

#include <cctype>
#include <iostream>

namespace functions {
namespace {

std::function<void(const std::string&)>& opener() {
  static std::function<void(const std::string&)> fn;
  return fn;
}

bool starts_with_ignoring_case(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

void open_link(const std::string& url) {
  // Content files come from outside: a "file:" or other address could start
  // any program through the desktop's opener.
  if (!starts_with_ignoring_case(url, "http://") && !starts_with_ignoring_case(url, "https://")) {
    std::cerr << "not opening \"" << url << "\": only http and https addresses are opened"
              << std::endl;
    return;
  }
  if (opener()) {
    opener()(url);
    return;
  }
  auto result = platform::open_in_browser(url);
  if (!result.started) std::cerr << "cannot open " << url << ": " << result.error << std::endl;
}

void open_widget_link(const std::string&, const std::string& url) { open_link(url); }

void set_link_opener_for_tests(std::function<void(const std::string&)> fn) {
  opener() = std::move(fn);
}

void page_navigator(const std::string&, int, const json& list_data, const std::string&) {
  [[maybe_unused]] size_t items = list_data.size();
}

}  // namespace functions
