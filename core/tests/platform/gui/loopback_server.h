/*
 * A background thread takes one connection at a time on a loopback port the system picks, counts
 * it and sends the same two-byte reply whatever was asked.
 */
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace zidivar_test {

// An HTTP server on another loopback port that answers anyone and counts who
// reached it: the pages' policy, not the server, must keep them out.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The address was bound with port 0, so the real port is known only once it is read back.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 8);
    // Started last, when the socket it polls is already listening.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // An idle loop wakes from its poll every 50 ms and sees the flag. The join comes before the
    // close so that the thread never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int peer = ::accept(fd_, nullptr, nullptr);
      if (peer < 0) continue;
      // Counted on accept, before anything is read, so a bare connection counts too.
      ++requests_;
      char buffer[2048];
      (void)::recv(peer, buffer, sizeof buffer, 0);
      const std::string answer =
          "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
          "Connection: close\r\n\r\nhi";
      (void)::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(peer);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace zidivar_test
