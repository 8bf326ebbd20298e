#pragma once
// One call of a program command by a page, as the shell hands it to the
// dispatcher, and the one-shot channel its reply goes back through.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zidivar_lib {

using Bytes = std::vector<std::uint8_t>;

// What goes back to the page: a JSON success, a binary success, or a refusal
// (a JSON string or a refusal object).
struct Reply {
  enum class Kind { value, bytes, refusal };
  Kind kind = Kind::value;
  nlohmann::ordered_json json;  // value or refusal
  Bytes bytes;                  // only for Kind::bytes
};

// Accepts only the first reply; later ones are dropped. Safe to call from any
// thread: the shell's send function carries the reply to the page's thread.
class Responder {
 public:
  using Send = std::function<void(Reply)>;

  Responder() = default;
  explicit Responder(Send send) : state_(std::make_shared<State>(std::move(send))) {}

  bool resolve(nlohmann::ordered_json value) { return send({Reply::Kind::value, std::move(value), {}}); }
  bool resolve_bytes(Bytes bytes) { return send({Reply::Kind::bytes, nullptr, std::move(bytes)}); }
  bool reject(nlohmann::ordered_json refusal) { return send({Reply::Kind::refusal, std::move(refusal), {}}); }
  bool answered() const { return !state_ || state_->used.load(); }

 private:
  struct State {
    explicit State(Send s) : send(std::move(s)) {}
    Send send;
    std::atomic<bool> used{false};
  };

  bool send(Reply reply) {
    if (!state_ || state_->used.exchange(true)) return false;
    if (state_->send) state_->send(std::move(reply));
    return true;
  }

  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;                                      // compared byte for byte
  std::variant<nlohmann::ordered_json, Bytes> body;         // normally a JSON object
  std::string window_label;                                 // "main", "help", "notes", "overlay", "failure"
  Responder responder;
};

}  // namespace zidivar_lib
