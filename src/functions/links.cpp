#include "functions/links.h"

#include <algorithm>

#include "core/log.h"
#include "core/platform.h"

#include <cctype>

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
    logging::error("not opening \"" + url + "\": only http and https addresses are opened");
    return;
  }
  if (opener()) {
    opener()(url);
    return;
  }
  if (Outcome opened = platform::open_in_browser(url); !opened)
    logging::error("cannot open " + url + ": " + opened.reason());
}

void open_widget_link(const std::string&, const std::string& url) { open_link(url); }

void set_link_opener_for_tests(std::function<void(const std::string&)> fn) {
  opener() = std::move(fn);
}

int page_navigator(int current_p, size_t item_count, const std::string& button, int n_pages) {
  // The bar counts item_count / n_pages + 1 pages, one more than hold items
  // when the items fill their pages exactly; that page is never shown.
  const long long last =
      item_count == 0 ? 0 : static_cast<long long>((item_count - 1) / static_cast<size_t>(n_pages));
  long long page = current_p;
  if (button == "prev") --page;
  if (button == "next") ++page;
  return static_cast<int>(std::clamp(page, 0LL, last));
}

}  // namespace functions
