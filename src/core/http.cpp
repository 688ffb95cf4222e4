#include "core/http.h"

#include "core/fetcher/fetcher.h"
#include "core/file_names.h"
#include "core/log.h"
#include "core/pictures.h"
#include "core/platform.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace http {
namespace {

// The transfers' code, or why it cannot be had.
const Result<fetcher::FetchAll*>& the_fetcher() {
  static const Result<fetcher::FetchAll*> loaded = []() -> Result<fetcher::FetchAll*> {
#ifdef RM_FETCHER_LINKED
    // The build linked the transfers in (with a static libcurl, Windows).
    return rm_fetch_all;
#else
    // The module lies beside the executable, where the build puts it.
    const fs::path module = platform::program_folder() / "rm_fetcher.so";
    Result<void*> found = platform::load_symbol(module, "rm_fetch_all");
    if (!found) return Outcome::failure(found.reason());
    return reinterpret_cast<fetcher::FetchAll*>(found.value());
#endif
  }();
  return loaded;
}

}  // namespace

Settings& settings() {
  static Settings s;
  return s;
}

std::vector<Outcome> download_all(const std::vector<Download>& downloads, const Accept& accept,
                                  const std::string& refused) {
  // Nothing to fetch loads nothing.
  if (downloads.empty()) return {};
  const Result<fetcher::FetchAll*>& fetch_all = the_fetcher();
  if (!fetch_all) return std::vector<Outcome>(downloads.size(), Outcome::failure(fetch_all.reason()));
  // A transfer that never reports back has stored nothing.
  std::vector<Outcome> outcomes(downloads.size(), Outcome::failure("not fetched"));

  std::vector<fetcher::Transfer> transfers;
  for (const auto& download : downloads)
    transfers.push_back({download.url, file_names::temporary_beside(platform::to_path(download.file))});
  // Each body waits in its temporary file until it is judged.
  fetch_all.value()(transfers, settings(), [&](size_t i, const std::string& error) {
    std::string why = error;
    if (why.empty() && !accept(platform::from_path(transfers[i].body)))
      why = refused;
    std::error_code ec;
    if (why.empty()) {
      fs::rename(transfers[i].body, platform::to_path(downloads[i].file), ec);
      if (ec) why = "cannot store " + downloads[i].file + ": " + ec.message();
    }
    if (!why.empty()) fs::remove(transfers[i].body, ec);
    outcomes[i] = why.empty() ? Outcome{} : Outcome::failure(why);
  });
  return outcomes;
}

std::vector<Outcome> download_pictures(const std::vector<Download>& downloads) {
  const auto is_picture = [](const std::string& temp_file) {
    // A small target keeps the check cheap for large pictures.
    return pictures::decode(temp_file, pictures::Size{16, 16}).has_value();
  };
  auto outcomes = download_all(downloads, is_picture, "the answer is not a picture");
  for (size_t i = 0; i < downloads.size(); ++i)
    if (!outcomes[i])
      logging::error("could not fetch " + downloads[i].url + ": " + outcomes[i].reason());
  return outcomes;
}

}  // namespace http
