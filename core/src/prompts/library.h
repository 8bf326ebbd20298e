#pragma once
// The prompt library's rules: the built-ins, the limits, validation, the
// default and the order. The web UI only lists, edits and asks; every rule
// lives here, once.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/dispatch_decode.h"
#include "prompts/state.h"

namespace zidivar_lib::prompts {

inline constexpr std::size_t max_prompts = 50;
inline constexpr std::size_t max_name_chars = 80;
inline constexpr std::size_t max_body_chars = 8000;
inline constexpr std::size_t max_id_chars = 64;
inline constexpr std::string_view placeholder = "{{note}}";
inline constexpr std::string_view builtin_prefix = "builtin:";
inline constexpr std::string_view fallback_default_id = "builtin:summarize";

// What every listing shows of a prompt: a user prompt's name trimmed, its body as stored.
struct PromptEntry {
  std::string id;
  std::string name;
  std::string body;
  bool builtin = false;
  bool operator==(const PromptEntry&) const = default;
};
Json to_json(const PromptEntry& entry);

// A prompt as a write sends it: {id, name, body}, all three required.
std::expected<Prompt, std::string> decode_json(const Json& value, std::type_identity<Prompt>);

// The four built-ins in their natural order.
const std::vector<PromptEntry>& builtin_entries();
bool is_builtin_id(std::string_view id);

enum class PromptErrorKind {
  too_many,
  bad_id,  // also a repeated id: the user sees one sentence for both
  repeated_id,
  no_name,
  name_multiline,
  name_too_long,
  repeated_name,
  no_body,
  body_too_long,
  default_gone,
  not_found,
};

struct PromptError {
  PromptErrorKind kind;
  std::optional<std::size_t> position;  // in `custom`, for the per-prompt kinds
  bool operator==(const PromptError&) const = default;
};

std::string prompt_error_message(PromptErrorKind kind);

// Every rule, in a fixed order, stopping at the first failure.
std::expected<void, PromptError> validate_prompt_library(const PromptLibrary& candidate);

// The built-ins followed by one entry per user prompt, in list order.
std::vector<PromptEntry> builtin_prompts(const std::vector<Prompt>& custom);
// Every entry, placed by the stored order; what the order misses follows in natural order.
std::vector<PromptEntry> ordered_prompts(const PromptLibrary& library);
// The stored default when it names a built-in or a user prompt, else the fallback.
std::string default_prompt_id(const PromptLibrary& library);
// The entry with `id`, or the effective default for none.
std::expected<PromptEntry, PromptError> find_prompt(const PromptLibrary& library, const std::optional<std::string>& id);

struct PromptLibraryView {
  std::vector<PromptEntry> prompts;
  std::string default_id;
  std::size_t set_aside = 0;
};
PromptLibraryView library_view(const PromptLibrary& library);
Json to_json(const PromptLibraryView& view);

// Whether a list of user prompts passes the count and per-prompt rules: the
// start-up read keeps each stored prompt only while its list still passes.
bool stored_prompts_pass(const std::vector<Prompt>& custom);

// The default a write keeps: a hand-written default naming a set-aside entry
// survives a write that sends the default every view shows.
std::optional<std::string> merge_for_save(const PromptLibrary& stored, const std::optional<std::string>& sent);

// The candidate a set_prompts write makes, or its one sentence.
std::expected<PromptLibrary, std::string> prompts_after_write(const PromptLibrary& stored, std::vector<Prompt> custom,
                                                              const std::optional<std::string>& default_id);
// The rejection of a write: the failing prompt's name in front when it has one.
std::string rejection_sentence(const std::vector<Prompt>& custom, const PromptError& error);

// The order a set_prompt_order write stores: unknown ids and repeats dropped,
// set-aside ids kept next to the neighbours they had.
std::vector<std::string> order_after_write(const PromptLibrary& stored, const std::vector<std::string>& order);

}  // namespace zidivar_lib::prompts
