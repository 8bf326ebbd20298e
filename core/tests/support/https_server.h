#pragma once
// A small HTTPS server on 127.0.0.1 for the update tests: its certificate
// authority and its certificate are made fresh by the test (openssl), so the
// client checks the certificate as it would any server's. Answers are set per
// path; every request's path is logged.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace zidivar_test {

class HttpsServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before the answer is sent
    std::optional<std::uint64_t> content_length;  // announced instead of the body's own length
    std::size_t cut_after = std::string::npos;     // the connection drops after this many body bytes
    std::size_t chunk = 0;                          // the body in pieces of this size …
    std::chrono::milliseconds chunk_delay{0};       // … with this pause before each
    bool send_length = true;                        // false: the body ends when the connection closes
    std::size_t stall_after = std::string::npos;    // bytes of the body sent before `stall`
    std::chrono::milliseconds stall{0};
  };

  // `dns_names`: host names the certificate also carries, for a client that
  // is sent to this server while it asks for another host.
  explicit HttpsServer(const std::vector<std::string>& dns_names = {}) {
    // A client that leaves mid-answer must not take the test process with it.
    ::signal(SIGPIPE, SIG_IGN);
    std::string alt_names = "IP:127.0.0.1";
    for (const auto& name : dns_names) alt_names += ",DNS:" + name;
    const auto dir = dir_.path().string();
    const std::string script =
        "cd '" + dir + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=zidivar-test-ca "
        ">/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 "
        ">/dev/null 2>&1 && "
        "printf 'subjectAltName=" + alt_names + "\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    ok_ = std::system(script.c_str()) == 0;
    if (!ok_) return;
    ctx_ = SSL_CTX_new(TLS_server_method());
    ok_ = ctx_ != nullptr &&
          SSL_CTX_use_certificate_file(ctx_, (dir_.path() / "server.pem").c_str(), SSL_FILETYPE_PEM) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, (dir_.path() / "server.key").c_str(), SSL_FILETYPE_PEM) == 1;
    if (!ok_) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(listener_, 16) == 0 &&
          ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (!ok_) return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpsServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  void answer(const std::string& path, Answer answer) {
    std::lock_guard guard(mutex_);
    answers_[path] = std::make_shared<const Answer>(std::move(answer));
  }
  void redirect(const std::string& path, const std::string& location, int status = 302) {
    answer(path, Answer{status, "", {{"Location", location}}});
  }
  // Forgets every answer and the request log.
  void reset() {
    std::lock_guard guard(mutex_);
    answers_.clear();
    requests_.clear();
  }
  std::vector<std::string> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      handle(client);
      ::close(client);
    }
  }

  void handle(int client) {
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const auto first_space = request.find(' ');
      const auto second_space = request.find(' ', first_space + 1);
      if (first_space != std::string::npos && second_space != std::string::npos) {
        const std::string path = request.substr(first_space + 1, second_space - first_space - 1);
        // Shared, not copied: a large body would otherwise be copied per request.
        std::shared_ptr<const Answer> answer;
        {
          std::lock_guard guard(mutex_);
          requests_.push_back(path);
          if (auto found = answers_.find(path); found != answers_.end()) answer = found->second;
        }
        static const Answer not_here{404, "not here", {}};
        const Answer& a = answer ? *answer : not_here;
        std::this_thread::sleep_for(a.delay);
        std::string response = "HTTP/1.1 " + std::to_string(a.status) + " Test\r\nConnection: close\r\n";
        for (const auto& [name, value] : a.headers) response += name + ": " + value + "\r\n";
        if (a.status != 204 && a.send_length)
          response += "Content-Length: " + std::to_string(a.content_length.value_or(a.body.size())) + "\r\n";
        response += "\r\n";
        std::string_view body = a.status == 204 ? std::string_view() : std::string_view(a.body);
        body = body.substr(0, std::min(a.cut_after, body.size()));
        // Large bodies go out in slices, so no single write is bigger than an
        // int; with `chunk`, in pieces of that size, each after its pause.
        const std::size_t piece = a.chunk == 0 ? std::size_t{1} << 20 : a.chunk;
        const auto send = [&](std::string_view part) {
          while (!part.empty() && !stop_) {
            if (a.chunk != 0) std::this_thread::sleep_for(a.chunk_delay);
            const std::size_t n = std::min(piece, part.size());
            if (!write_all(ssl, part.substr(0, n))) return false;
            part.remove_prefix(n);
          }
          return true;
        };
        const std::size_t first = std::min(a.stall_after, body.size());
        if (write_all(ssl, response) && send(body.substr(0, first)) && first < body.size()) {
          // In slices, so a server that is being stopped does not sit out the whole stall.
          const auto until = std::chrono::steady_clock::now() + a.stall;
          while (!stop_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          send(body.substr(first));
        }
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  static bool write_all(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
      const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  TempDir dir_;
  bool ok_ = false;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Answer>> answers_;
  std::vector<std::string> requests_;
};

}  // namespace zidivar_test
