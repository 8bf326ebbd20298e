#pragma once
// The one door from the web UI's pages to the core. The shell hands every
// invocation of a program command to `Dispatcher::dispatch_command`, which
// picks the command by its exact name, decodes its arguments, runs its
// operation at once or as a task on the runtime, and answers exactly once.
//
// What a command takes, how it is answered and where it runs all come from
// the command table (core/data/commands.json). An owner registers its
// operation with one line, and the build checks the operation against the
// table:
//   commands.add<"set_silence_ms">(&settings::set_silence_ms);
// The operation's parameters are, in any order, a `CommandContext&`, shared
// state objects by reference (looked up in the registry), and the command's
// arguments in the table's order with their C++ types: boolean bool, string
// std::string, u32 std::uint32_t, u64 std::uint64_t, i32 std::int32_t,
// number double, "T?" std::optional<T>, "T[]" std::vector<T>, and an owner's
// structure with its decode_json (lib/dispatch_decode.h). It returns the
// reply: nothing for null, the value (serialised with the owner's to_json),
// std::optional<std::string> for optional text, Bytes for raw bytes, each
// wrapped in std::expected<..., E> when the command refuses (E std::string
// for a sentence or a code, the owner's refusal object otherwise).
// Spawned commands also name what they answer when their work is cancelled
// or fails without a result:
//   commands.add<"read_recording">(&commands::read_recording,
//       [](std::string_view why) -> std::expected<Bytes, std::string> { ... });
#include <array>
#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "command_table.h"
#include "lib/command_row.h"
#include "lib/dispatch_decode.h"
#include "lib/invocation.h"
#include "lib/log.h"
#include "lib/runtime.h"
#include "lib/state_registry.h"

namespace zidivar_lib {

inline constexpr std::string_view commands_target = "zidivar_lib::commands";

// What an operation may take besides its arguments.
struct CommandContext {
  StateRegistry& state;
  Runtime& runtime;
  std::string_view window;  // the calling window's label
};

// The shell's refusal of a name the dispatcher does not take.
std::string command_not_found_text(std::string_view name);
// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

// What an abnormal-end handler is told about the work.
inline constexpr std::string_view task_cancelled = "the task was cancelled";
inline constexpr std::string_view task_failed = "the task failed without a result";
// The answer when an operation that names no abnormal reply fails without a result.
inline constexpr std::string_view command_failed_sentence = "ZidiVar could not finish that. Try again.";

// The table index of the command with exactly this name; allocates nothing.
std::optional<std::size_t> find_command(std::string_view name);

// Send a JSON success or refusal; a value that cannot be serialised is
// answered instead as a refusal carrying the serialiser's message.
void send_value(Responder& responder, Json value, std::string_view command);
void send_refusal(Responder& responder, Json refusal, std::string_view command);

// A text replies a JSON string, no text null, a failure a refusal carrying
// the failure's value unchanged.
void reply_optional_text(Responder& responder, std::expected<std::optional<std::string>, Json> result,
                         std::string_view command = {});

// An owner's record or enumeration: a to_json overload found beside it.
template <class T>
concept OwnerSerialisable = requires(const T& value) {
  { to_json(value) } -> std::convertible_to<Json>;
};

template <class T>
Json to_reply_json(const T& value) {
  if constexpr (std::same_as<T, Json>) {
    return value;
  } else if constexpr (is_optional<T>::value) {
    return value ? to_reply_json(*value) : Json(nullptr);
  } else if constexpr (OwnerSerialisable<T>) {
    return to_json(value);
  } else if constexpr (is_vector<T>::value) {
    Json list = Json::array();
    for (const auto& item : value) list.push_back(to_reply_json(item));
    return list;
  } else {
    return Json(value);
  }
}

// A command name as a template argument: commands.add<"get_notes">(...).
template <std::size_t N>
struct CommandName {
  char text[N]{};
  consteval CommandName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace dispatch_detail {

inline constexpr std::size_t no_command = static_cast<std::size_t>(-1);

consteval std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < command_table::commands.size(); ++i)
    if (command_table::commands[i].name == name) return i;
  return no_command;
}

struct NoAbnormalReply {};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Params = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (*)(A...)> {};

template <class T>
struct ResultShape {
  static constexpr bool is_expected = false;
  using Value = T;
  using Error = void;
};
template <class T, class E>
struct ResultShape<std::expected<T, E>> {
  static constexpr bool is_expected = true;
  using Value = T;
  using Error = E;
};

template <class P>
inline constexpr bool is_context_param = std::same_as<std::remove_cvref_t<P>, CommandContext>;
template <class P>
inline constexpr bool is_state_param =
    !is_context_param<P> && std::is_lvalue_reference_v<P> && NamedState<std::remove_cvref_t<P>>;
template <class P>
inline constexpr bool is_argument_param = !is_context_param<P> && !is_state_param<P>;

template <class P>
using Slot = std::conditional_t<is_argument_param<P>, std::optional<std::remove_cvref_t<P>>, std::monostate>;
template <class Params>
struct SlotsOf;
template <class... P>
struct SlotsOf<std::tuple<P...>> {
  using type = std::tuple<Slot<P>...>;
};

// How many of the first `count` parameters are arguments.
template <class Params, std::size_t count>
consteval std::size_t arguments_before() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::size_t{0} + ... + (is_argument_param<std::tuple_element_t<I, Params>> ? 1 : 0));
  }(std::make_index_sequence<count>{});
}

template <class D>
consteval bool matches_type(ArgType type) {
  switch (type) {
    case ArgType::boolean: return std::same_as<D, bool>;
    case ArgType::string: return std::same_as<D, std::string>;
    case ArgType::u32: return std::same_as<D, std::uint32_t>;
    case ArgType::u64: return std::same_as<D, std::uint64_t>;
    case ArgType::i32: return std::same_as<D, std::int32_t>;
    case ArgType::number: return std::same_as<D, double>;
    case ArgType::structure: return OwnerDecodable<D>;
  }
  return false;
}

template <class P>
consteval bool matches_arg(const ArgRow& arg) {
  using D = std::remove_cvref_t<P>;
  if constexpr (is_optional<D>::value) {
    return arg.shape == ArgShape::optional && matches_type<typename D::value_type>(arg.type);
  } else if constexpr (is_vector<D>::value) {
    return arg.shape == ArgShape::list && matches_type<typename D::value_type>(arg.type);
  } else {
    return arg.shape == ArgShape::one && matches_type<D>(arg.type);
  }
}

// Where an argument's value is: present, absent (fine only when optional),
// or unreadable, with the refusal text.
struct ArgLookup {
  const Json* value = nullptr;
  std::optional<std::string> refusal;
};
ArgLookup look_up_argument(const Invocation& invocation, const ArgRow& arg, std::string_view command);

void log_abnormal(std::string_view command, std::string_view reason);

// One registered command: its operation bound to its row of the table.
template <std::size_t Index, class Op, class Abnormal>
class Binding : public std::enable_shared_from_this<Binding<Index, Op, Abnormal>> {
 public:
  static constexpr const CommandRow& row = command_table::commands[Index];
  using Result = typename Signature<Op>::Result;
  using Params = typename Signature<Op>::Params;
  using Outcome = ResultShape<Result>;
  using Value = typename Outcome::Value;
  using Slots = typename SlotsOf<Params>::type;
  static constexpr std::size_t param_count = std::tuple_size_v<Params>;

  static consteval bool arguments_match() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (true && ... && check_param<I>());
    }(std::make_index_sequence<param_count>{});
  }
  template <std::size_t I>
  static consteval bool check_param() {
    using P = std::tuple_element_t<I, Params>;
    if constexpr (is_argument_param<P>) {
      constexpr std::size_t position = arguments_before<Params, I>();
      if constexpr (position >= max_command_args) {
        return false;
      } else {
        return matches_arg<P>(row.args[position]);
      }
    } else {
      return true;
    }
  }

  static_assert(arguments_before<Params, param_count>() == row.arg_count,
                "the operation takes a different number of arguments than the command table lists");
  static_assert(arguments_match(), "an argument's C++ type does not match its type in the command table");
  static_assert(row.reply != ReplyForm::null || std::is_void_v<Value>,
                "the table answers this command with null: the operation returns nothing");
  static_assert(row.reply != ReplyForm::value || !std::is_void_v<Value>,
                "the table answers this command with a value: the operation returns it");
  static_assert(row.reply != ReplyForm::optional_text || std::same_as<Value, std::optional<std::string>>,
                "the table answers this command with optional text: return std::optional<std::string>");
  static_assert(row.reply != ReplyForm::bytes || std::same_as<Value, Bytes>,
                "the table answers this command with raw bytes: return Bytes");
  static_assert(!Outcome::is_expected || row.refusal != RefusalForm::none || row.reply == ReplyForm::optional_text,
                "the table says this command never refuses: return the value itself");
  static_assert(!Outcome::is_expected || row.refusal == RefusalForm::object ||
                    std::same_as<typename Outcome::Error, std::string> || row.reply == ReplyForm::optional_text,
                "this command refuses with a sentence or a code: use std::expected<..., std::string>");
  static_assert(row.run == RunMode::quick || !std::same_as<Abnormal, NoAbnormalReply>,
                "a spawned command names what it answers when its work is cancelled or fails");

  Binding(Op op, Abnormal abnormal) : op_(std::move(op)), abnormal_(std::move(abnormal)) {}

  void dispatch(StateRegistry& state, Runtime& runtime, Invocation&& invocation) const {
    if constexpr (row.run == RunMode::quick) {
      Slots slots;
      if (auto refusal = decode(invocation, slots)) {
        send_refusal(invocation.responder, Json(std::move(*refusal)), row.name);
        return;
      }
      CommandContext context{state, runtime, invocation.window_label};
      finish(context, slots, invocation.responder);
    } else {
      Flight flight(this->shared_from_this(), state, runtime, std::move(invocation));
      runtime.spawn([flight = std::move(flight)]() mutable { in_task(std::move(flight)); });
    }
  }

 private:
  // An invocation on its way through the runtime. Dropped before it was
  // answered (the runtime shut down, or no thread could take it), it answers
  // with the command's abnormal reply, so no page waits for ever.
  struct Flight {
    Flight(std::shared_ptr<const Binding> b, StateRegistry& s, Runtime& r, Invocation&& i)
        : binding(std::move(b)), state(&s), runtime(&r), invocation(std::move(i)) {}
    Flight(Flight&&) noexcept = default;
    Flight& operator=(Flight&&) = delete;
    ~Flight() {
      if (!binding || invocation.responder.answered()) return;
      try {
        binding->fail(invocation.responder, task_cancelled);
      } catch (...) {
      }
    }
    std::shared_ptr<const Binding> binding;
    StateRegistry* state;
    Runtime* runtime;
    Invocation invocation;
    Slots slots;
  };

  static void in_task(Flight flight) {
    const Binding& self = *flight.binding;
    try {
      if (auto refusal = self.decode(flight.invocation, flight.slots)) {
        send_refusal(flight.invocation.responder, Json(std::move(*refusal)), row.name);
        return;
      }
    } catch (...) {
      self.fail(flight.invocation.responder, task_failed);
      return;
    }
    if constexpr (row.run == RunMode::pool) {
      Runtime& runtime = *flight.runtime;
      runtime.spawn_blocking([flight = std::move(flight)]() mutable { run_flight(flight); });
    } else {
      run_flight(flight);
    }
  }

  static void run_flight(Flight& flight) {
    CommandContext context{*flight.state, *flight.runtime, flight.invocation.window_label};
    flight.binding->finish(context, flight.slots, flight.invocation.responder);
  }

  // The refusal text of the first argument that does not decode, if any.
  std::optional<std::string> decode(const Invocation& invocation, Slots& slots) const {
    std::optional<std::string> refusal;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((refusal ? void() : decode_param<I>(invocation, slots, refusal)), ...);
    }(std::make_index_sequence<param_count>{});
    return refusal;
  }

  template <std::size_t I>
  static void decode_param(const Invocation& invocation, Slots& slots, std::optional<std::string>& refusal) {
    using P = std::tuple_element_t<I, Params>;
    if constexpr (is_argument_param<P>) {
      using D = std::remove_cvref_t<P>;
      constexpr const ArgRow& arg = row.args[arguments_before<Params, I>()];
      ArgLookup found = look_up_argument(invocation, arg, row.name);
      if (found.refusal) {
        refusal = std::move(found.refusal);
      } else if (!found.value) {
        if constexpr (is_optional<D>::value) std::get<I>(slots).emplace();
      } else if (auto decoded = decode_value<D>(*found.value)) {
        std::get<I>(slots).emplace(std::move(*decoded));
      } else {
        refusal = invalid_args_text(arg.key, row.name, decoded.error());
      }
    }
  }

  template <std::size_t I>
  static decltype(auto) param(CommandContext& context, Slots& slots) {
    using P = std::tuple_element_t<I, Params>;
    if constexpr (is_context_param<P>) {
      return (context);
    } else if constexpr (is_state_param<P>) {
      return context.state.template state<std::remove_cvref_t<P>>();
    } else if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>) {
      return (*std::get<I>(slots));
    } else {
      return std::move(*std::get<I>(slots));
    }
  }

  // Calls the operation and answers; an operation that throws is answered
  // with the command's abnormal reply.
  void finish(CommandContext& context, Slots& slots, Responder& responder) const {
    try {
      auto call = [&]<std::size_t... I>(std::index_sequence<I...>) -> Result {
        return op_(param<I>(context, slots)...);
      };
      if constexpr (std::is_void_v<Result>) {
        call(std::make_index_sequence<param_count>{});
        send_value(responder, nullptr, row.name);
      } else {
        reply(responder, call(std::make_index_sequence<param_count>{}));
      }
    } catch (...) {
      fail(responder, task_failed);
    }
  }

  template <class R>  // a template, so that a void Result declares nothing
  void reply(Responder& responder, R result) const {
    if constexpr (row.reply == ReplyForm::optional_text) {
      if constexpr (Outcome::is_expected) {
        if (!result) {
          reply_optional_text(responder, std::unexpected(to_reply_json(result.error())), row.name);
        } else {
          reply_optional_text(responder, std::move(*result), row.name);
        }
      } else {
        reply_optional_text(responder, std::move(result), row.name);
      }
    } else if constexpr (Outcome::is_expected) {
      if (!result) {
        send_refusal(responder, to_reply_json(result.error()), row.name);
      } else if constexpr (std::is_void_v<Value>) {
        send_value(responder, nullptr, row.name);
      } else {
        succeed(responder, std::move(*result));
      }
    } else {
      succeed(responder, std::move(result));
    }
  }

  template <class V>
  void succeed(Responder& responder, V value) const {
    if constexpr (row.reply == ReplyForm::bytes) {
      responder.resolve_bytes(std::move(value));
    } else {
      send_value(responder, to_reply_json(value), row.name);
    }
  }

  void fail(Responder& responder, std::string_view reason) const {
    if constexpr (!std::same_as<Abnormal, NoAbnormalReply>) {
      try {
        if constexpr (std::is_void_v<Result>) {
          abnormal_(reason);
          send_value(responder, nullptr, row.name);
        } else {
          reply(responder, static_cast<Result>(abnormal_(reason)));
        }
        return;
      } catch (...) {
      }
    }
    log_abnormal(row.name, reason);
    send_refusal(responder, Json(command_failed_sentence), row.name);
  }

  Op op_;
  Abnormal abnormal_;
};

}  // namespace dispatch_detail

class Dispatcher {
 public:
  Dispatcher(StateRegistry& state, Runtime& runtime) : state_(state), runtime_(runtime) {}
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True when the command was taken: it has been answered, or a task it
  // started will answer. False when no registered command has this exact
  // name; the invocation is then dropped unanswered, for the shell to refuse
  // with command_not_found_text.
  bool dispatch_command(Invocation invocation);

  template <CommandName Name, class Op>
  void add(Op op) {
    add<Name>(std::move(op), dispatch_detail::NoAbnormalReply{});
  }

  template <CommandName Name, class Op, class Abnormal>
  void add(Op op, Abnormal on_abnormal) {
    constexpr std::size_t index = dispatch_detail::index_of(Name.view());
    static_assert(index != dispatch_detail::no_command, "no command of that name in core/data/commands.json");
    using Bound = dispatch_detail::Binding<index, Op, Abnormal>;
    std::shared_ptr<const Bound> bound = std::make_shared<Bound>(std::move(op), std::move(on_abnormal));
    install(index, [bound, state = &state_, runtime = &runtime_](Invocation&& invocation) {
      bound->dispatch(*state, *runtime, std::move(invocation));
    });
  }

  bool registered(std::string_view name) const;

 private:
  using Wrapper = std::move_only_function<void(Invocation&&) const>;
  void install(std::size_t index, Wrapper wrapper);

  StateRegistry& state_;
  Runtime& runtime_;
  std::array<Wrapper, command_table::commands.size()> wrappers_;
};

}  // namespace zidivar_lib
