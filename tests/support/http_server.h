// A small HTTP/1.1 server on loopback for download tests. Each path has a
// reply with knobs for delay, status, size, redirects, dropped connections
// and bodies that are not pictures. One thread per connection, so slow
// replies overlap as they would on a real server.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct Reply {
  int status = 200;
  std::string body;
  // That many filler bytes streamed after `body`, for answers too large to
  // hold (a picture followed by filler still decodes as that picture).
  std::size_t filler_bytes = 0;
  // Leaves out Content-Length: the body ends when the connection closes.
  bool no_length = false;
  int delay_ms = 0;        // waits this long before answering
  std::string location;    // a Location header (for 3xx statuses)
  bool reset = false;      // closes the connection with a reset, no answer
  bool hang = false;       // never answers (until the server stops)
};

class HttpServer {
 public:
  HttpServer();  // listens on 127.0.0.1 at a free port
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base() const;
  std::string url(const std::string& path) const { return base() + path; }

  // The reply for requests of `path`; others get 404.
  void set(const std::string& path, Reply reply);
  // Every path asked for so far, in order of arrival.
  std::vector<std::string> requests() const;
  int hits(const std::string& path) const;

 private:
  void accept_loop();
  void serve(int fd);
  void send_reply(int fd, const Reply& reply);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on loopback where nothing listens: connections are refused at once.
int closed_port();

}  // namespace testing_support
