#pragma once
// The shape of one row of the command table: the name a page calls, the keys
// it sends, how it is answered and where it runs. The rows themselves are
// generated from core/data/commands.json into command_table.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zidivar_lib {

enum class ArgType : std::uint8_t { boolean, string, u32, u64, i32, number, structure };
// "string?" is optional (null or left out means none), "string[]" a list.
enum class ArgShape : std::uint8_t { one, optional, list };

struct ArgRow {
  std::string_view key;  // the top-level JSON key, exactly as pages send it
  ArgType type = ArgType::boolean;
  ArgShape shape = ArgShape::one;
  std::string_view structure;  // the owner's type name, for ArgType::structure
};

enum class RunMode : std::uint8_t {
  quick,    // at once, on the thread that delivered the invocation
  spawned,  // a task on the runtime's workers
  pool,     // a task whose work runs on the runtime's blocking pool
};

enum class ReplyForm : std::uint8_t { value, null, optional_text, bytes };
enum class RefusalForm : std::uint8_t { none, sentence, code, object };

enum class Owner : std::uint8_t { core, settings, audio, models, session, delivery, transforms, history, notes, updates };

inline constexpr std::size_t max_command_args = 3;

// A page message is refused above this size unless its command's row allows more.
inline constexpr std::size_t default_max_message_bytes = 1024 * 1024;

struct CommandRow {
  std::string_view name;
  Owner owner = Owner::core;
  std::array<ArgRow, max_command_args> args{};
  std::size_t arg_count = 0;
  ReplyForm reply = ReplyForm::value;
  RefusalForm refusal = RefusalForm::none;
  std::string_view refusal_object;  // the owner's refusal type, for RefusalForm::object
  RunMode run = RunMode::quick;
  // The largest page message that may carry this command, in bytes.
  std::size_t max_message_bytes = default_max_message_bytes;
};

}  // namespace zidivar_lib
