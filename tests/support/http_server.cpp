/*
 * Serves prepared replies over HTTP on a loopback port, one request per connection. An acceptor
 * thread hands each connection to a worker thread of its own, which reads the path, records it,
 * looks up the reply and sends it after any delay. The mutex guards what these threads share with
 * the test: replies, recorded requests, open sockets and the stop flag. Destruction wakes every
 * blocked thread and joins it.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

int loopback_socket(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below tells which one it was.
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("bind failed");
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
    // hung up into an error instead of a SIGPIPE that would end the test program.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The path of the request line "GET <path> HTTP/1.1", read up to the blank
// line that ends the headers.
std::string read_request_path(int fd) {
  std::string head;
  char buffer[4096];
  // Searches all that has arrived so far, because the blank line may be split between two reads.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return "";
    head.append(buffer, static_cast<std::size_t>(n));
  }
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the two characters "/a".
  size_t start = head.find(' ');
  size_t end = head.find(' ', start + 1);
  if (start == std::string::npos || end == std::string::npos) return "";
  return head.substr(start + 1, end - start - 1);
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

int closed_port() {
  int port = 0;
  int fd = loopback_socket(&port);
  close(fd);  // bound but never listening: the port is now free and refused
  return port;
}

HttpServer::HttpServer() {
  listen_fd_ = loopback_socket(&port_);
  if (listen(listen_fd_, 128) != 0) throw std::runtime_error("listen failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  {
    // Setting the flag and shutting the sockets down under one lock leaves no gap: a connection is
    // either already listed here, or the acceptor sees the flag and closes it.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  stopping_cv_.notify_all();
  // Wakes the acceptor from accept4. The descriptor is closed only after the join, so its number
  // cannot be reused while that thread still uses it, and by then no new workers can be added.
  shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  close(listen_fd_);
  for (auto& w : workers_) w.join();
}

std::string HttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::set(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<std::string> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int HttpServer::hits(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count(requests_.begin(), requests_.end(), path));
}

void HttpServer::accept_loop() {
  for (;;) {
    // Waits without the lock, so workers and the test can go on meanwhile.
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  std::string path = read_request_path(fd);
  Reply reply;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty path means that the client left early or sent no proper request line; it is neither
    // recorded nor answered.
    if (!path.empty()) requests_.push_back(path);
    auto it = replies_.find(path);
    known = it != replies_.end();
    if (known) reply = it->second;
  }
  if (!known) reply = Reply{404, "<html><body>Not Found</body></html>"};
  if (!path.empty()) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto wait = reply.hang ? std::chrono::hours(1) : std::chrono::milliseconds(reply.delay_ms);
    // Waits on the condition rather than sleeping, so destruction cuts even a hanging reply short.
    // The mutex is free during the wait and again while sending.
    stopping_cv_.wait_for(lock, wait, [this] { return stopping_; });
    bool stop = stopping_;
    lock.unlock();
    if (!stop) send_reply(fd, reply);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlisted and closed under one lock, so the destructor never shuts down a number that has since
  // been given to another socket.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  close(fd);
}

void HttpServer::send_reply(int fd, const Reply& reply) {
  if (reply.reset) {
    linger hard{1, 0};  // close() then sends RST instead of FIN
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    // Nothing is sent; the close at the end of serve() performs the reset.
    return;
  }
  std::size_t length = reply.body.size() + reply.filler_bytes;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                     "\r\nConnection: close\r\n";
  // Without the length, the client can tell the end of the body only by the connection closing.
  if (!reply.no_length) head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
  head += "\r\n";
  if (!send_all(fd, head.data(), head.size())) return;
  if (!send_all(fd, reply.body.data(), reply.body.size())) return;
  std::string chunk(64 * 1024, 'x');
  // The last piece is cut to fit: 100000 filler bytes go out as 65536 and then 34464.
  for (std::size_t sent = 0; sent < reply.filler_bytes; sent += chunk.size())
    if (!send_all(fd, chunk.data(), std::min(chunk.size(), reply.filler_bytes - sent))) return;
}

}  // namespace testing_support
