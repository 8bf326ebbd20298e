/*
 * Lets one copy per user run and carries later launches to it over a Unix socket.
 * claim_single_instance tries a non-blocking lock: the winner replaces the socket file and starts
 * a ListeningGuard thread, which checks the peer's user, reads one line of JSON, calls the launch
 * handler and answers "ok". The loser sends its launch through tell_running_copy and hand_over,
 * retrying because the lock is taken before the socket listens. send_to_running_copy shares
 * hand_over but leaves the lock alone. Both sides must be given the same folder, since the lock
 * and socket paths are built from it.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/io_error.h"
#include "lib/json_bounded.h"
#include "lib/log.h"
#include "lib/threads.h"
#include "platform/paths.h"
#include "redact/redact.h"

namespace zidivar_lib::platform {
namespace {

constexpr std::string_view target = "zidivar_lib::platform";
// Checked before each recv, so it is a soft limit: 65536 bytes without a line end still allow one
// more read of up to 4096.
constexpr std::size_t max_message = 64 * 1024;
// Covers only the connect retries; once connected, answer_timeout_s applies instead.
constexpr auto connect_patience = std::chrono::seconds(3);
// Longer than the 2 s the listener grants a silent peer, so a launch queued behind one such peer
// can still get its answer.
constexpr int answer_timeout_s = 5;

std::string errno_text(int error) { return io_error_text(std::error_code(error, std::generic_category())); }

// Sole owner of a descriptor, -1 meaning none. A move leaves -1 behind, so the same descriptor is
// not closed twice; 0 counts as a valid one.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating null must fit too: with Linux's 108-byte sun_path, 107 characters pass and 108
  // are refused.
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected(fmt::format("the socket path {} is too long", redact::elided_path(path)));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_timeout(int fd, int seconds) {
  timeval tv{.tv_sec = seconds, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Compares the user the kernel recorded for the other end, not anything the peer sends. A failed
// lookup counts as another user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::geteuid();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that hung up into an error return; otherwise SIGPIPE could end the
    // whole process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the first line end; nothing on a timeout, an oversized line or a hang-up.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buffer[4096];
  while (line.size() <= max_message) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(n));
    // Bytes after the line end are dropped: a connection carries one message and one answer.
    if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

// One argument that is not a string refuses the whole message, while a missing or non-string cwd
// just stays empty: {"args":["a","b"]} gives two arguments and cwd "".
std::optional<LaunchMessage> parse_launch(const std::string& text) {
  // Any local process can connect: the same depth limit as every other reader.
  const auto parsed = parse_json_bounded(text);
  if (!parsed) return std::nullopt;
  const auto& doc = *parsed;
  if (!doc.is_object() || !doc.contains("args") || !doc["args"].is_array()) return std::nullopt;
  LaunchMessage message;
  for (const auto& arg : doc["args"]) {
    if (!arg.is_string()) return std::nullopt;
    message.args.push_back(arg.get<std::string>());
  }
  if (doc.contains("cwd") && doc["cwd"].is_string()) message.cwd = doc["cwd"].get<std::string>();
  return message;
}

// Owns the lock, the socket and the thread that serves it. The thread keeps a pointer to this
// object, so the object must stay at one address from start() until the join.
class ListeningGuard final : public InstanceGuard {
 public:
  ListeningGuard(Fd lock, Fd listener, std::function<void(LaunchMessage)> on_launch)
      : lock_(std::move(lock)), listener_(std::move(listener)), on_launch_(std::move(on_launch)) {}

  std::expected<void, std::string> start() {
    // Not detached, because the destructor has to join the thread before the members it uses go
    // away.
    auto handle = spawn_thread("zidivar-single-instance", [this] { serve(); }, ThreadOptions{.detached = false});
    if (!handle) return std::unexpected(fmt::format("no listener thread ({})", io_error_text(handle.error())));
    thread_ = std::move(*handle);
    return {};
  }

  ~ListeningGuard() override {
    // Wakes the blocked accept; the thread then ends and is joined.
    ::shutdown(listener_.get(), SHUT_RDWR);
    // Also waits for an on_launch call in progress, so on_launch must not destroy the guard: the
    // thread would be joining itself.
    thread_.join();
  }

 private:
  void serve() {
    for (;;) {
      // Scoped to one turn of the loop, so each continue below also closes the connection. Peers
      // are served one at a time.
      Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      if (!same_user(peer.get())) {
        log::warn(target, "single-instance: refused a launch message from another user");
        continue;
      }
      set_timeout(peer.get(), 2);
      const auto line = read_line(peer.get());
      const auto message = line ? parse_launch(*line) : std::nullopt;
      if (!message) {
        log::warn(target, "single-instance: ignored a launch message that could not be read");
        continue;
      }
      log::info(target, "single-instance: another launch asked for this copy");
      // Runs before the answer, so the other launch waits for it; a handler that takes over 5 s
      // makes that launch report no answer although it was acted on.
      if (on_launch_) on_launch_(*message);
      write_all(peer.get(), "ok\n");
    }
  }

  // Declared before the listener and so closed after it: by the time another copy can take the
  // lock, this socket is already closed.
  Fd lock_;
  Fd listener_;
  std::function<void(LaunchMessage)> on_launch_;
  JoinHandle thread_;
};

std::string launch_line(const LaunchMessage& launch) {
  nlohmann::json doc = {{"args", launch.args}, {"cwd", launch.cwd}};
  // No indentation, and JSON escapes line ends inside strings, so the added one is the only one
  // read_line can find. Arguments need not be valid UTF-8; replacing bad bytes keeps dump from
  // throwing.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The message and its answer over a connected socket.
std::expected<void, std::string> hand_over(int fd, const std::string& text) {
  // The folder is the user's own, but a socket there could still be someone else's.
  if (!same_user(fd)) return std::unexpected("the running copy belongs to another user");
  set_timeout(fd, answer_timeout_s);
  if (!write_all(fd, text)) return std::unexpected("the running copy hung up");
  const auto answer = read_line(fd);
  if (!answer || *answer != "ok") return std::unexpected("the running copy did not answer");
  return {};
}

std::expected<void, std::string> tell_running_copy(const sockaddr_un& address, const LaunchMessage& launch) {
  const std::string text = launch_line(launch);
  const auto deadline = std::chrono::steady_clock::now() + connect_patience;
  for (;;) {
    // A fresh socket for each try, as one whose connect failed cannot portably be used again. At
    // 50 ms apart, 3 s allow about 60 tries.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno_text(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return hand_over(fd.get(), text);
    }
    const int error = errno;
    // The copy holding the lock may still be opening its socket.
    if ((error != ECONNREFUSED && error != ENOENT) || std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(fmt::format("the running copy could not be reached: {}", errno_text(error)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> instance_folder() {
  return instance_folder(std::getenv("XDG_RUNTIME_DIR"), "/tmp");
}

std::expected<std::filesystem::path, std::string> instance_folder(const char* runtime_dir,
                                                                  const std::filesystem::path& temp_root) {
  // An unset, empty or relative value falls through to the folder under temp_root; for user 1000
  // and /tmp that is /tmp/zidivar-1000.
  if (runtime_dir != nullptr && runtime_dir[0] == '/') return std::filesystem::path(runtime_dir);
  const std::filesystem::path folder = temp_root / fmt::format("zidivar-{}", ::geteuid());
  // An existing entry is no error here, since an earlier launch may have made it; the checks below
  // decide whether it will do.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("could not create {}: {}", redact::elided_path(folder), errno_text(errno)));
  }
  struct stat info{};
  // lstat does not follow a symbolic link, so a link planted under this name fails the directory
  // test even if it leads to a fitting folder.
  if (::lstat(folder.c_str(), &info) != 0) {
    return std::unexpected(fmt::format("could not look at {}: {}", redact::elided_path(folder), errno_text(errno)));
  }
  // Any permission for group or others refuses the folder: 0750 & 077 leaves 050, while 0700 & 077
  // leaves 0.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(fmt::format("{} is not a private folder of this user", redact::elided_path(folder)));
  }
  return folder;
}

// Tries to connect once, without the retries of a launch, so a copy that has not opened its socket
// yet counts as not running.
TriggerSent send_to_running_copy(const std::filesystem::path& folder, const LaunchMessage& message) {
  auto address = socket_address(folder / (std::string(bundle_identifier) + ".sock"));
  if (!address) return {TriggerSent::Outcome::unanswered, address.error()};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {TriggerSent::Outcome::unanswered, errno_text(errno)};
  // Without testing the lock: holding it even for a moment could turn a copy
  // starting right now away. No socket, or one nobody listens on, is no copy.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ECONNREFUSED) return {TriggerSent::Outcome::not_running, {}};
    return {TriggerSent::Outcome::unanswered, fmt::format("the running copy could not be reached: {}", errno_text(error))};
  }
  if (auto told = hand_over(fd.get(), launch_line(message)); !told) return {TriggerSent::Outcome::unanswered, told.error()};
  return {TriggerSent::Outcome::delivered, {}};
}

std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& folder,
                                                                const LaunchMessage& this_launch,
                                                                std::function<void(LaunchMessage)> on_launch) {
  const std::string base(bundle_identifier);
  const std::filesystem::path lock_path = folder / (base + ".lock");
  auto address = socket_address(folder / (base + ".sock"));
  if (!address) return std::unexpected(address.error());

  // The file's presence means nothing, only the flock on it does, so it is left in place at exit.
  // O_CLOEXEC keeps a program started from here from inheriting the descriptor and holding the
  // lock on.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(fmt::format("could not open the lock file: {}", errno_text(errno)));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(fmt::format("could not take the lock: {}", errno_text(errno)));
    auto told = tell_running_copy(*address, this_launch);
    if (!told) return InstanceClaim{.outcome = InstanceClaim::Outcome::unanswered, .guard = nullptr, .detail = told.error()};
    return InstanceClaim{.outcome = InstanceClaim::Outcome::handed_over, .guard = nullptr, .detail = {}};
  }

  // Holding the lock, any socket file left here is a dead copy's.
  ::unlink(address->sun_path);
  // From here on an early return closes the lock descriptor as well, leaving the claim free for
  // the next launch.
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(fmt::format("could not open the socket: {}", errno_text(errno)));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(fmt::format("could not bind the socket: {}", errno_text(errno)));
  }
  ::chmod(address->sun_path, 0600);
  if (::listen(listener.get(), 8) != 0) {
    return std::unexpected(fmt::format("could not listen on the socket: {}", errno_text(errno)));
  }
  // The lock moves into the guard, so the caller must keep the guard for as long as this copy is
  // to count as the running one.
  auto guard = std::make_unique<ListeningGuard>(std::move(lock), std::move(listener), std::move(on_launch));
  if (auto started = guard->start(); !started) return std::unexpected(started.error());
  return InstanceClaim{.outcome = InstanceClaim::Outcome::first, .guard = std::move(guard), .detail = {}};
}

}  // namespace zidivar_lib::platform
