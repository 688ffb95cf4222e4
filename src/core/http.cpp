#include "core/http.h"

#include "core/fetcher/fetcher.h"
#include "core/log.h"
#include "core/pictures.h"
#include "core/platform.h"

#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace http {
namespace {

// The transfers' code, or why it cannot be had.
struct Fetcher {
  fetcher::FetchAll* fetch_all = nullptr;
  std::string error;
};

const Fetcher& the_fetcher() {
  static const Fetcher loaded = [] {
    Fetcher f;
#ifdef RM_FETCHER_LINKED
    // The build linked the transfers in (with a static libcurl, Windows).
    f.fetch_all = rm_fetch_all;
#else
    // The module lies beside the executable, where the build puts it.
    const fs::path module = platform::program_folder() / "rm_fetcher.so";
    f.fetch_all = reinterpret_cast<fetcher::FetchAll*>(
        platform::load_symbol(module, "rm_fetch_all", f.error));
#endif
    return f;
  }();
  return loaded;
}

// A name no other fetch or process uses, in the target's folder so that the
// final rename cannot cross file systems.
fs::path temp_beside(const fs::path& target) {
  static std::mt19937_64 random{std::random_device{}()};
  static unsigned long counter = 0;
  fs::path temp = target;
  temp += ".part" + std::to_string(++counter) + "-" + std::to_string(random() % 1000000000);
  return temp;
}

}  // namespace

Settings& settings() {
  static Settings s;
  return s;
}

std::vector<Outcome> download_all(const std::vector<Download>& downloads, const Accept& accept,
                                  const std::string& refused) {
  std::vector<Outcome> outcomes(downloads.size());
  if (downloads.empty()) return outcomes;
  const Fetcher& f = the_fetcher();
  if (!f.fetch_all) {
    for (auto& outcome : outcomes) outcome.error = f.error;
    return outcomes;
  }

  std::vector<fetcher::Transfer> transfers;
  for (const auto& download : downloads)
    transfers.push_back({download.url, temp_beside(platform::to_path(download.file))});
  // Each body waits in its temporary file until it is judged.
  f.fetch_all(transfers, settings(), [&](size_t i, const std::string& error) {
    std::string why = error;
    if (why.empty() && !accept(platform::from_path(transfers[i].body)))
      why = refused;
    std::error_code ec;
    if (why.empty()) {
      fs::rename(transfers[i].body, platform::to_path(downloads[i].file), ec);
      if (ec) why = "cannot store " + downloads[i].file + ": " + ec.message();
    }
    if (!why.empty()) fs::remove(transfers[i].body, ec);
    outcomes[i].stored = why.empty();
    outcomes[i].error = why;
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
    if (!outcomes[i].stored)
      logging::error("could not fetch " + downloads[i].url + ": " + outcomes[i].error);
  return outcomes;
}

}  // namespace http
