/*
 * Finds a command's table index from its exact name and runs the wrapper stored at that index. The
 * lookup index is computed at compile time from the command table, so find_command and wrappers_
 * share one numbering. Registration fills wrappers_ through install, and a command in the table
 * that has no wrapper yet is treated like an unknown name. JSON replies and refusals both pass
 * through send_checked before they reach the responder.
 */
#include "lib/dispatch.h"
#include "lib/json_limits.h"

#include <fmt/format.h>

#include "lib/panic.h"

namespace zidivar_lib {
namespace {

using command_table::commands;

// Names grouped by length, so a lookup compares the name only with the few
// of its own length and a name of any other length is refused at once.
constexpr std::size_t longest_possible = 64;
constexpr std::size_t most_of_one_length = 12;
static_assert(commands.size() < 256, "table indexes are kept in bytes");

// Row n holds the table indexes of the names n bytes long, and counts[n] says how many of its
// entries are in use; the rest are zero, which is also a valid index, so readers must stop at the
// count.
struct LengthIndex {
  std::size_t shortest = longest_possible;
  std::size_t longest = 0;
  std::array<std::array<std::uint8_t, most_of_one_length>, longest_possible> names{};
  std::array<std::uint8_t, longest_possible> counts{};
};

// Rows run from 0 to 63, so a name of 64 bytes is already too long. Adding a thirteenth name of
// one length needs most_of_one_length raised.
constexpr LengthIndex build_length_index() {
  LengthIndex index;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::size_t length = commands[i].name.size();
    // A throw here stops the build: the table broke the lookup's limits.
    if (length >= longest_possible) throw "a command name is too long";
    if (index.counts[length] == most_of_one_length) throw "more than twelve command names of one length";
    index.names[length][index.counts[length]++] = static_cast<std::uint8_t>(i);
    if (length < index.shortest) index.shortest = length;
    if (length > index.longest) index.longest = length;
  }
  return index;
}

constexpr LengthIndex by_length = build_length_index();

// The trial dump throws on text that is not valid UTF-8. Doing it before the responder is used
// leaves the single answer free for a refusal, even where a success was meant.
void send_checked(Responder& responder, Json json, bool refusal, std::string_view command) {
  try {
    (void)json.dump();
  } catch (const Json::exception& e) {
    log::error(commands_target, "commands: the reply of {} could not be serialised", command.empty() ? "a command" : command);
    responder.reject(Json(e.what()));
    return;
  }
  if (refusal) {
    responder.reject(std::move(json));
  } else {
    responder.resolve(std::move(json));
  }
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", at_most(name)); }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::optional<std::size_t> find_command(std::string_view name) {
  // This range check also keeps the array subscript below in bounds, since longest is at most 63.
  if (name.size() < by_length.shortest || name.size() > by_length.longest) return std::nullopt;
  const auto& candidates = by_length.names[name.size()];
  for (std::size_t i = 0; i < by_length.counts[name.size()]; ++i)
    if (commands[candidates[i]].name == name) return candidates[i];
  return std::nullopt;
}

void send_value(Responder& responder, Json value, std::string_view command) {
  send_checked(responder, std::move(value), false, command);
}

void send_refusal(Responder& responder, Json refusal, std::string_view command) {
  send_checked(responder, std::move(refusal), true, command);
}

void reply_optional_text(Responder& responder, std::expected<std::optional<std::string>, Json> result,
                         std::string_view command) {
  if (!result) {
    send_refusal(responder, std::move(result.error()), command);
  } else if (*result) {
    // The first star opens the expected, the second the optional. An empty string is still a text
    // and is sent as "", not null.
    send_value(responder, Json(std::move(**result)), command);
  } else {
    send_value(responder, nullptr, command);
  }
}

namespace dispatch_detail {

// The returned pointer refers into the invocation's body, so the invocation must outlive it. A key
// sent with an explicit null counts as found and is left to the decoder.
ArgLookup look_up_argument(const Invocation& invocation, const ArgRow& arg, std::string_view command) {
  if (std::holds_alternative<Bytes>(invocation.body)) {
    return {nullptr, invalid_args_text(arg.key, command,
                                       fmt::format("command {} expected a value for key {} but the IPC call used "
                                                   "a bytes payload",
                                                   command, arg.key))};
  }
  // Only the top level of an object holds arguments; any other body has no keys.
  const Json& body = std::get<Json>(invocation.body);
  if (body.is_object()) {
    for (auto it = body.begin(); it != body.end(); ++it)
      if (it.key() == arg.key) return {&it.value(), std::nullopt};
  }
  // Neither a value nor a refusal is set here, which tells the caller that the argument was left
  // out.
  if (arg.shape == ArgShape::optional) return {};
  return {nullptr, invalid_args_text(arg.key, command,
                                     fmt::format("command {} missing required key {}", command, arg.key))};
}

void log_abnormal(std::string_view command, std::string_view reason) {
  log::error(commands_target, "commands: {} ended without a result ({})", command, reason);
}

}  // namespace dispatch_detail

bool Dispatcher::dispatch_command(Invocation invocation) {
  const auto index = find_command(invocation.command);
  // Both checks come before the move, while the invocation still owns its name.
  if (!index || !wrappers_[*index]) return false;
  wrappers_[*index](std::move(invocation));
  return true;
}

bool Dispatcher::registered(std::string_view name) const {
  const auto index = find_command(name);
  return index && wrappers_[*index];
}

void Dispatcher::install(std::size_t index, Wrapper wrapper) {
  // A second registration would silently replace the first operation, so it stops the program
  // instead.
  if (wrappers_[index]) panic(fmt::format("command {} is registered twice", commands[index].name));
  wrappers_[index] = std::move(wrapper);
}

}  // namespace zidivar_lib
