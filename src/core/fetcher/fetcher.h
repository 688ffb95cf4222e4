// The transfers of http::download_all, through libcurl's multi interface.
//
// libcurl and the libraries it brings (TLS, Kerberos, LDAP, SSH ...) take
// longer to load than the rest of the program's libraries together, and most
// starts fetch nothing. On Linux this file is therefore a module of its own,
// loaded by http.cpp on the first fetch; where libcurl is linked statically
// (Windows) it is part of core and called directly.
#pragma once

#include "core/http.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace http::fetcher {

// One transfer: the body of the answer to `url` is written to `body`.
struct Transfer {
  std::string url;
  std::filesystem::path body;
};

// Called on the fetching thread as each transfer ends: `error` is "" when the
// answer was 2xx and its whole body, at most max_bytes, is in the file, and
// says why not otherwise.
using Finished = std::function<void(size_t index, const std::string& error)>;

// Runs every transfer at once within the limits of `settings` and returns
// when each has been reported finished, in the order they end.
using FetchAll = void(const std::vector<Transfer>& transfers, const Settings& settings,
                      const Finished& finished);

}  // namespace http::fetcher

// The module's one entry point.
extern "C" void rm_fetch_all(const std::vector<http::fetcher::Transfer>& transfers,
                             const http::Settings& settings,
                             const http::fetcher::Finished& finished);
