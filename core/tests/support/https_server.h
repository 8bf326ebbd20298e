#pragma once
// A small HTTPS server on 127.0.0.1 for the update tests: its certificate
// authority and its certificate are made fresh by the test (openssl), so the
// client checks the certificate as it would any server's. Answers are set per
// path; every request's path is logged.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <string>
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
  };

  HttpsServer() {
    // A client that hangs up mid-body (a refused download) must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto dir = dir_.path().string();
    const std::string script =
        "cd '" + dir + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=zidivar-test-ca "
        ">/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 "
        ">/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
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
    answers_[path] = std::move(answer);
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
        Answer a{404, "not here", {}};
        {
          std::lock_guard guard(mutex_);
          requests_.push_back(path);
          if (auto found = answers_.find(path); found != answers_.end()) a = found->second;
        }
        std::this_thread::sleep_for(a.delay);
        std::string response = "HTTP/1.1 " + std::to_string(a.status) + " Test\r\nConnection: close\r\n";
        for (const auto& [name, value] : a.headers) response += name + ": " + value + "\r\n";
        if (a.status != 204)
          response += "Content-Length: " + std::to_string(a.content_length.value_or(a.body.size())) + "\r\n";
        response += "\r\n";
        SSL_write(ssl, response.data(), static_cast<int>(response.size()));
        std::string body = a.status == 204 ? std::string() : a.body.substr(0, std::min(a.cut_after, a.body.size()));
        const std::size_t piece = a.chunk == 0 ? std::max<std::size_t>(body.size(), 1) : a.chunk;
        for (std::size_t at = 0; at < body.size() && !stop_; at += piece) {
          std::this_thread::sleep_for(a.chunk_delay);
          const std::size_t n = std::min(piece, body.size() - at);
          if (SSL_write(ssl, body.data() + at, static_cast<int>(n)) <= 0) break;
        }
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  TempDir dir_;
  bool ok_ = false;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
};

}  // namespace zidivar_test
