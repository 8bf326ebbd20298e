/*
 * Checks, orders and presents a library made of built-in prompts and the user's own. Writes build
 * a candidate from the stored library and what was sent, and hand it back for the caller to store;
 * nothing here locks or saves. Reads join the built-ins with the user's prompts, apply the saved
 * order and settle the default. Prompts are tied together by id, and an id that no longer leads
 * anywhere is skipped or replaced on reading. Prompts set aside stay in the library and can be the
 * stored default, but are shown only as a count.
 */
#include "prompts/library.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "lib/utf8.h"
#include "transforms/unicode.h"

namespace zidivar_lib::prompts {
namespace {

// The {{note}} marker is part of the body and goes out unfilled from here.
const std::string summarize_body =
    "Below is a raw voice transcript. It was dictated, so it may ramble, repeat\n"
    "itself, or contain false starts and corrections.\n"
    "\n"
    "Please give me:\n"
    "1. A short summary (3-5 sentences).\n"
    "2. The key points, as a bullet list.\n"
    "3. Any decisions, action items, or open questions \xE2\x80\x94 with who owns each one if\n"
    "   the transcript says.\n"
    "\n"
    "Use only what the transcript actually says; do not invent details. Keep my\n"
    "wording where the exact phrasing matters. If something is genuinely unclear,\n"
    "list it under \"Unclear\" rather than guessing.\n"
    "\n"
    "--- TRANSCRIPT ---\n"
    "{{note}}\n"
    "--- END TRANSCRIPT ---";

const std::string action_items_body =
    "Below is a raw voice transcript. It was dictated, so it may ramble or\n"
    "repeat itself.\n"
    "\n"
    "List every task, decision and follow-up in it as a checklist. For each task,\n"
    "say who owns it and any deadline, but only if the transcript says so. Put open\n"
    "questions in a separate list at the end.\n"
    "\n"
    "Use only what the transcript actually says; do not invent tasks, owners or\n"
    "dates.\n"
    "\n"
    "--- TRANSCRIPT ---\n"
    "{{note}}\n"
    "--- END TRANSCRIPT ---";

const std::string clean_up_body =
    "Below is a raw voice transcript. It was dictated, so it may contain filler\n"
    "words, false starts, repetitions and corrections.\n"
    "\n"
    "Rewrite it as clear, well-organised prose in my own voice. Remove the filler\n"
    "and the false starts, keep every point I made, and break it into paragraphs.\n"
    "Do not add ideas, facts or opinions that are not in the transcript.\n"
    "\n"
    "--- TRANSCRIPT ---\n"
    "{{note}}\n"
    "--- END TRANSCRIPT ---";

const std::string email_body =
    "Below is a raw voice transcript of what I want to say in an email. It was\n"
    "dictated, so it may ramble or repeat itself.\n"
    "\n"
    "Write it as a short, friendly, professional email. Suggest a subject line.\n"
    "Keep every request and fact I mention, and do not add commitments or details\n"
    "that are not in the transcript.\n"
    "\n"
    "--- TRANSCRIPT ---\n"
    "{{note}}\n"
    "--- END TRANSCRIPT ---";

std::string trimmed(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

// The length is counted in bytes, which equals characters here because just ASCII letters, digits,
// '-' and '_' pass. Ids with the built-in prefix are refused, so a user's prompt cannot take a
// built-in's place.
bool id_is_well_formed(std::string_view id) {
  if (id.empty() || id.size() > max_id_chars || id.starts_with(builtin_prefix)) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool names_user_prompt(const PromptLibrary& library, std::string_view id) {
  return std::ranges::any_of(library.custom, [&](const Prompt& p) { return p.id == id; });
}

bool names_set_aside(const PromptLibrary& library, std::string_view id) {
  return std::ranges::any_of(library.set_aside, [&](const Prompt& p) { return p.id == id; });
}

// The first `limit` scalar values of valid UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < text.size(); ++n) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length of the character: 0x41 is one byte long, 0xC3 starts two,
    // 0xE2 three and 0xF0 four. Cutting at these steps does not split a character.
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  // Keeps the cut inside the text if the last sequence claims more bytes than are left.
  return text.substr(0, std::min(at, text.size()));
}

}  // namespace

Json to_json(const PromptEntry& entry) {
  return Json{{"id", entry.id}, {"name", entry.name}, {"body", entry.body}, {"builtin", entry.builtin}};
}

std::expected<Prompt, std::string> decode_json(const Json& value, std::type_identity<Prompt>) {
  FieldReader fields(value, "struct Prompt");
  Prompt out;
  fields.field("id", out.id);
  fields.field("name", out.name);
  fields.field("body", out.body);
  return fields.finish(std::move(out));
}

const std::vector<PromptEntry>& builtin_entries() {
  // Built on the first call by copying the bodies above, so that call must not come from another
  // file's static initialiser, which may run before those strings exist.
  static const std::vector<PromptEntry> entries = {
      {"builtin:summarize", "Summarize", summarize_body, true},
      {"builtin:action-items", "Action items", action_items_body, true},
      {"builtin:clean-up", "Clean up my writing", clean_up_body, true},
      {"builtin:email", "Draft an email", email_body, true},
  };
  return entries;
}

bool is_builtin_id(std::string_view id) {
  return std::ranges::any_of(builtin_entries(), [&](const PromptEntry& e) { return e.id == id; });
}

std::string prompt_error_message(PromptErrorKind kind) {
  switch (kind) {
    case PromptErrorKind::too_many: return fmt::format("You can keep up to {} prompts of your own.", max_prompts);
    // Both id errors share a general sentence, as the name and body are what the user can correct.
    case PromptErrorKind::bad_id:
    case PromptErrorKind::repeated_id: return "That prompt couldn't be saved. Please try again.";
    case PromptErrorKind::no_name: return "Give the prompt a name.";
    case PromptErrorKind::name_multiline: return "Keep the name on one line.";
    case PromptErrorKind::name_too_long: return fmt::format("Keep the name to {} characters or fewer.", max_name_chars);
    case PromptErrorKind::repeated_name: return "Another prompt already has that name.";
    case PromptErrorKind::no_body: return "Write the prompt before saving it.";
    case PromptErrorKind::body_too_long: return fmt::format("Keep the prompt to {} characters or fewer.", max_body_chars);
    case PromptErrorKind::default_gone: return "That prompt can't be the default \xE2\x80\x94 it no longer exists.";
    case PromptErrorKind::not_found: return "That prompt no longer exists.";
  }
  return "That prompt couldn't be saved. Please try again.";
}

// Returns the first error found. Errors about one prompt carry its index, while those about the
// count or the default carry none.
std::expected<void, PromptError> validate_prompt_library(const PromptLibrary& candidate) {
  if (candidate.custom.size() > max_prompts) return std::unexpected(PromptError{PromptErrorKind::too_many, {}});
  std::set<std::string> names;
  // The built-in names are entered first, so a user's prompt called "summarize" clashes with the
  // built-in "Summarize".
  for (const PromptEntry& builtin : builtin_entries()) names.insert(transforms::unicode::to_lower(builtin.name));
  // The views point into the candidate's own ids, which do not change during the check.
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < candidate.custom.size(); ++i) {
    const Prompt& p = candidate.custom[i];
    const auto fail = [i](PromptErrorKind kind) { return std::unexpected(PromptError{kind, i}); };
    if (!id_is_well_formed(p.id)) return fail(PromptErrorKind::bad_id);
    if (!ids.insert(p.id).second) return fail(PromptErrorKind::repeated_id);
    // The name rules look at the trimmed name, and the candidate is left as it was. "Notes\n"
    // therefore passes the one-line rule, while "No\ntes" does not.
    const std::string_view name = utf8::trim_white_space(p.name);
    if (name.empty()) return fail(PromptErrorKind::no_name);
    if (name.find_first_of("\r\n") != std::string_view::npos) return fail(PromptErrorKind::name_multiline);
    // Counted in Unicode scalar values, not bytes: "é" in its single-scalar form counts as one,
    // though it takes two bytes.
    if (utf8::count_scalars(name) > max_name_chars) return fail(PromptErrorKind::name_too_long);
    if (!names.insert(transforms::unicode::to_lower(name)).second) return fail(PromptErrorKind::repeated_name);
    if (utf8::trim_white_space(p.body).empty()) return fail(PromptErrorKind::no_body);
    // Unlike the blank test above, this counts the whole body, with the white space around it.
    if (utf8::count_scalars(p.body) > max_body_chars) return fail(PromptErrorKind::body_too_long);
  }
  if (candidate.default_id) {
    const std::string& id = *candidate.default_id;
    // A set-aside prompt is accepted as the default, so a stored choice that names one does not
    // block later saves.
    if (!is_builtin_id(id) && !names_user_prompt(candidate, id) && !names_set_aside(candidate, id))
      return std::unexpected(PromptError{PromptErrorKind::default_gone, {}});
  }
  return {};
}

// Built-ins come first, then the user's prompts in stored order. Names are trimmed in this copy,
// not in the library.
std::vector<PromptEntry> builtin_prompts(const std::vector<Prompt>& custom) {
  std::vector<PromptEntry> out = builtin_entries();
  for (const Prompt& p : custom) out.push_back({p.id, trimmed(p.name), p.body, false});
  return out;
}

// With natural order A, B, C, D and saved order C, X, A the result is C, A, B, D: the unknown X is
// skipped, and prompts without a saved place follow in natural order.
std::vector<PromptEntry> ordered_prompts(const PromptLibrary& library) {
  std::vector<PromptEntry> natural = builtin_prompts(library.custom);
  std::vector<bool> taken(natural.size(), false);
  std::vector<PromptEntry> out;
  out.reserve(natural.size());
  for (const std::string& id : library.order) {
    for (std::size_t i = 0; i < natural.size(); ++i) {
      // The taken mark lets each prompt be placed once, even if the saved order repeats its id.
      if (taken[i] || natural[i].id != id) continue;
      taken[i] = true;
      out.push_back(natural[i]);
      break;
    }
  }
  // Moving is fine here, as these entries are not read again.
  for (std::size_t i = 0; i < natural.size(); ++i)
    if (!taken[i]) out.push_back(std::move(natural[i]));
  return out;
}

std::string default_prompt_id(const PromptLibrary& library) {
  // A default that names a set-aside or deleted prompt is not returned, because the list shown
  // would not contain it; the fallback takes its place.
  if (library.default_id && (is_builtin_id(*library.default_id) || names_user_prompt(library, *library.default_id)))
    return *library.default_id;
  return std::string(fallback_default_id);
}

// Without an id the default prompt is looked up. An id that is given but unknown is an error and
// does not fall back to the default.
std::expected<PromptEntry, PromptError> find_prompt(const PromptLibrary& library,
                                                    const std::optional<std::string>& id) {
  const std::string wanted = id ? *id : default_prompt_id(library);
  // The list is a temporary of this call, so the matching entry can be moved out of it.
  for (PromptEntry& entry : builtin_prompts(library.custom))
    if (entry.id == wanted) return std::move(entry);
  return std::unexpected(PromptError{PromptErrorKind::not_found, {}});
}

PromptLibraryView library_view(const PromptLibrary& library) {
  return {ordered_prompts(library), default_prompt_id(library), library.set_aside.size()};
}

Json to_json(const PromptLibraryView& view) {
  Json prompts = Json::array();
  for (const PromptEntry& entry : view.prompts) prompts.push_back(to_json(entry));
  return Json{{"prompts", std::move(prompts)},
              {"default_id", view.default_id},
              {"placeholder", placeholder},
              {"limits",
               {{"max_prompts", max_prompts}, {"max_name_chars", max_name_chars}, {"max_body_chars", max_body_chars}}},
              {"set_aside", view.set_aside}};
}

bool stored_prompts_pass(const std::vector<Prompt>& custom) {
  // The default is left unset, so the prompts are judged on their own and a stale default cannot
  // fail them.
  PromptLibrary candidate;
  candidate.custom = custom;
  return validate_prompt_library(candidate).has_value();
}

// Keeps a set-aside default from being lost by a plain save. If the stored default is a set-aside
// "p7", the view shows the fallback id instead; a client that sends that id back has changed
// nothing, so "p7" is kept. A different id, or none, is taken as the new choice.
std::optional<std::string> merge_for_save(const PromptLibrary& stored, const std::optional<std::string>& sent) {
  const bool stored_names_set_aside = stored.default_id && names_set_aside(stored, *stored.default_id);
  if (sent && stored_names_set_aside && *sent == default_prompt_id(stored)) return stored.default_id;
  return sent;
}

std::string rejection_sentence(const std::vector<Prompt>& custom, const PromptError& error) {
  const std::string sentence = prompt_error_message(error.kind);
  // Errors about the whole library name no prompt, and an index outside the list is ignored.
  if (!error.position || *error.position >= custom.size()) return sentence;
  const std::string_view name = utf8::trim_white_space(custom[*error.position].name);
  if (name.empty()) return sentence;
  // A name of 40 characters is quoted whole; one of 41 is cut to its first 40 and gets an
  // ellipsis.
  const bool cut = utf8::count_scalars(name) > 40;
  return fmt::format("\xE2\x80\x9C{}{}\xE2\x80\x9D: {}", first_scalars(name, 40), cut ? "\xE2\x80\xA6" : "", sentence);
}

std::expected<PromptLibrary, std::string> prompts_after_write(const PromptLibrary& stored, std::vector<Prompt> custom,
                                                              const std::optional<std::string>& default_id) {
  PromptLibrary candidate;
  // Merged before the validation, so the default that is checked is the one that will be stored.
  candidate.default_id = merge_for_save(stored, default_id);
  candidate.custom = std::move(custom);
  // Set-aside prompts are carried over from the stored library, since the caller does not send
  // them.
  candidate.set_aside = stored.set_aside;
  // The order may still name prompts that this write drops; ordered_prompts skips such ids.
  candidate.order = stored.order;
  if (auto valid = validate_prompt_library(candidate); !valid)
    return std::unexpected(rejection_sentence(candidate.custom, valid.error()));
  return candidate;
}

// Cleans the order that was sent, then puts set-aside ids back near their old neighbours, since
// the sender sees those prompts only as a count. With stored order A, S, B, where S is set aside,
// sending B, A gives B, A, S: S again follows A.
std::vector<std::string> order_after_write(const PromptLibrary& stored, const std::vector<std::string>& order) {
  std::vector<std::string> out;
  const auto placed = [&](std::string_view id) { return std::ranges::find(out, id) != out.end(); };
  for (const std::string& id : order) {
    // Drops unknown and set-aside ids, and keeps the first of each repeated one.
    if ((is_builtin_id(id) || names_user_prompt(stored, id)) && !placed(id)) out.push_back(id);
  }
  if (stored.set_aside.empty() || stored.order.empty()) return out;
  // The nearest id before the current one in the stored order that also has a place in the new
  // order.
  std::optional<std::string> anchor;
  for (const std::string& id : stored.order) {
    if (names_set_aside(stored, id) && !placed(id)) {
      auto at = anchor ? std::ranges::find(out, *anchor) : out.end();
      // With no anchor yet the id goes to the front: stored S, A and sent A give S, A.
      out.insert(at == out.end() ? out.begin() : at + 1, id);
    }
    // An id just put back becomes the anchor as well, so two set-aside ids in a row, S1 then S2,
    // keep their order.
    if (placed(id)) anchor = id;
  }
  return out;
}

}  // namespace zidivar_lib::prompts
