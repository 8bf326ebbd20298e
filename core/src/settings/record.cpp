/*
 * Turns the text of the settings file into a PersistedSettings record and the record back into
 * ordered JSON. A read starts from defaults, walks the root's members in file order and lets
 * read_member place each one; the first error ends it and no partial record comes out. Unknown
 * keys are skipped, so writing the record does not bring them back. The vocabulary, the spoken
 * punctuation flag and the prompt order live inside nested parts of the record but have top-level
 * keys in the file, so both directions split or rejoin them.
 */
#include "settings/record.h"

#include <array>
#include <limits>
#include <utility>

#include "models/json_reader.h"

namespace zidivar_lib::settings {
namespace {

using models::json_reader::Node;
using Kind = Node::Kind;
using ordered = nlohmann::ordered_json;

// Every failure of a read: what was wrong and where it ends.
class Reader {
 public:
  // Keeps only a view, so the text must outlive the reader. It serves just to locate errors; the
  // values come from the nodes.
  explicit Reader(std::string_view text) : text_(text) {}

  // For a node of the wrong kind. The result is a bare std::unexpected, which converts to the
  // std::expected of whatever value type the calling method returns. The place reported is where
  // the node ends, not where it starts.
  std::unexpected<std::string> fail(const Node& n, std::string_view key, std::string_view expected) const {
    const std::string what = "invalid type: " + std::string(models::json_reader::kind_name(n.kind)) + ", expected " +
                             std::string(expected) + " for `" + std::string(key) + "`";
    return std::unexpected(models::json_reader::located(text_, n.end, what));
  }
  // For a node of the right kind whose content cannot be used: a number out of range, an unknown
  // spelling, or a rule that lacks a field.
  std::unexpected<std::string> fail_value(const Node& n, std::string_view key, std::string_view why) const {
    return std::unexpected(
        models::json_reader::located(text_, n.end, "invalid value for `" + std::string(key) + "`: " + std::string(why)));
  }

  std::expected<bool, std::string> boolean(const Node& n, std::string_view key) const {
    if (n.kind != Kind::boolean) return fail(n, key, "a boolean");
    return n.boolean;
  }
  std::expected<std::uint32_t, std::string> u32(const Node& n, std::string_view key) const {
    // A negative number has a kind of its own, so -1 fails here as a wrong type and not below as
    // out of range.
    if (n.kind != Kind::unsigned_integer) return fail(n, key, "an unsigned 32-bit integer");
    // Tested before the cast, which would silently turn 4294967296 into 0.
    if (n.number > std::numeric_limits<std::uint32_t>::max()) return fail_value(n, key, "larger than 4294967295");
    return static_cast<std::uint32_t>(n.number);
  }
  // Null means unset. The parser hands over negative and non-negative numbers as different kinds
  // in different fields, so each branch has just one bound to check: 2147483648 fails the upper
  // one, while -2147483648 still passes the lower one.
  std::expected<std::optional<std::int32_t>, std::string> optional_i32(const Node& n, std::string_view key) const {
    if (n.kind == Kind::null) return std::optional<std::int32_t>();
    if (n.kind == Kind::unsigned_integer) {
      if (n.number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return fail_value(n, key, "does not fit a signed 32-bit integer");
      return std::optional<std::int32_t>(static_cast<std::int32_t>(n.number));
    }
    if (n.kind == Kind::negative) {
      if (n.negative < std::numeric_limits<std::int32_t>::min())
        return fail_value(n, key, "does not fit a signed 32-bit integer");
      return std::optional<std::int32_t>(static_cast<std::int32_t>(n.negative));
    }
    return fail(n, key, "null or a signed 32-bit integer");
  }
  std::expected<std::string, std::string> text(const Node& n, std::string_view key) const {
    if (n.kind != Kind::string) return fail(n, key, "a string");
    return n.text;
  }
  std::expected<std::optional<std::string>, std::string> optional_text(const Node& n, std::string_view key) const {
    if (n.kind == Kind::null) return std::optional<std::string>();
    if (n.kind != Kind::string) return fail(n, key, "null or a string");
    return std::optional<std::string>(n.text);
  }
  // The strict counterpart of lenient_strings: one item that is not a string fails the whole list,
  // and the error points at that item instead of the list. An empty array is a valid empty list.
  std::expected<std::vector<std::string>, std::string> strings(const Node& n, std::string_view key) const {
    if (n.kind != Kind::array) return fail(n, key, "a sequence of strings");
    std::vector<std::string> out;
    for (const Node& item : n.items) {
      if (item.kind != Kind::string) return fail(item, key, "a string");
      out.push_back(item.text);
    }
    return out;
  }
  std::expected<std::optional<std::vector<std::string>>, std::string> optional_strings(const Node& n,
                                                                                       std::string_view key) const {
    // Null and an empty array stay distinct: null gives no list, [] gives a list that is present
    // and empty. optional_list_json writes the two back the same way.
    if (n.kind == Kind::null) return std::optional<std::vector<std::string>>();
    auto list = strings(n, key);
    if (!list) return std::unexpected(list.error());
    return std::optional<std::vector<std::string>>(std::move(*list));
  }
  // Lists that older or newer builds may hold in another shape: whatever is
  // not a string is dropped, whatever is not a list reads as empty.
  static std::vector<std::string> lenient_strings(const Node& n) {
    std::vector<std::string> out;
    if (n.kind != Kind::array) return out;
    for (const Node& item : n.items) {
      if (item.kind == Kind::string) out.push_back(item.text);
    }
    return out;
  }
  // The match is exact and case-sensitive, so "Paste" is refused where "paste" is read. `expected`
  // is only wording for the error; it has to be kept in step with the table by hand.
  template <class E, std::size_t N>
  std::expected<E, std::string> one_of(const Node& n, std::string_view key,
                                       const std::array<std::pair<std::string_view, E>, N>& spellings,
                                       std::string_view expected) const {
    if (n.kind != Kind::string) return fail(n, key, expected);
    for (const auto& [spelling, value] : spellings) {
      if (n.text == spelling) return value;
    }
    return fail_value(n, key, "unknown variant, expected " + std::string(expected));
  }
  // Answers a pointer into the caller's tree to avoid copying the node, so the result is valid
  // only as long as that tree.
  std::expected<const Node*, std::string> object(const Node& n, std::string_view key) const {
    if (n.kind != Kind::object) return fail(n, key, "a map");
    return &n;
  }

 private:
  std::string_view text_;
};

// These tables hold the spellings of the file format. The writers at the end of the file spell the
// same words on their own, so a new enumerator needs its word in both places; otherwise a file
// that was just saved fails to load.
constexpr std::array<std::pair<std::string_view, InjectMode>, 2> inject_spellings{
    {{"type", InjectMode::type}, {"paste", InjectMode::paste}}};
constexpr std::array<std::pair<std::string_view, DictationMode>, 2> dictation_spellings{
    {{"instant", DictationMode::instant}, {"flow", DictationMode::flow}}};
constexpr std::array<std::pair<std::string_view, MainWindowMode>, 3> window_spellings{
    {{"auto", MainWindowMode::auto_}, {"normal", MainWindowMode::normal}, {"maximized", MainWindowMode::maximized}}};
constexpr std::array<std::pair<std::string_view, SlotAction>, 1> slot_spellings{
    {{"open-zemopad", SlotAction::open_zemopad}}};

// Assigns a read value or passes its error on.
#define READ_INTO(target, expr)                        \
  do {                                                 \
    auto read_value = (expr);                          \
    if (!read_value) return std::unexpected(read_value.error()); \
    target = std::move(*read_value);                   \
  } while (false)

// Starts from a default config, so a key the object lacks keeps its default and an unknown key is
// ignored. The vocabulary and the spoken punctuation flag are not read here, which leaves them at
// their defaults in the result; read_member puts the real ones back.
std::expected<transforms::TransformConfig, std::string> read_transforms(const Reader& r, const Node& n) {
  transforms::TransformConfig out;
  for (const auto& [key, value] : n.members) {
    if (key == "remove_fillers") {
      READ_INTO(out.remove_fillers, r.boolean(value, key));
    } else if (key == "enable_backtrack") {
      READ_INTO(out.enable_backtrack, r.boolean(value, key));
    } else if (key == "filler_words") {
      READ_INTO(out.filler_words, r.optional_strings(value, key));
    } else if (key == "backtrack_triggers") {
      READ_INTO(out.backtrack_triggers, r.optional_strings(value, key));
    } else if (key == "dictionary") {
      if (value.kind != Kind::array) return r.fail(value, key, "a sequence of rules");
      for (const Node& item : value.items) {
        if (item.kind != Kind::object) return r.fail(item, key, "a rule with `from` and `to`");
        // Optionals tell a missing field from an empty one: a rule with "to": "" is accepted, a
        // rule without `to` is not.
        std::optional<std::string> from, to;
        for (const auto& [k, v] : item.members) {
          if (k == "from") READ_INTO(from, r.text(v, k));
          if (k == "to") READ_INTO(to, r.text(v, k));
        }
        // One bad rule fails the whole load. When both fields are missing, `from` is the one
        // named.
        if (!from || !to) return r.fail_value(item, key, from ? "missing field `to`" : "missing field `from`");
        out.dictionary.push_back({std::move(*from), std::move(*to)});
      }
    } else if (key == "snippets") {
      if (value.kind != Kind::array) return r.fail(value, key, "a sequence of snippets");
      for (const Node& item : value.items) {
        if (item.kind != Kind::object) return r.fail(item, key, "a snippet with `trigger` and `expansion`");
        std::optional<std::string> trigger, expansion;
        for (const auto& [k, v] : item.members) {
          if (k == "trigger") READ_INTO(trigger, r.text(v, k));
          if (k == "expansion") READ_INTO(expansion, r.text(v, k));
        }
        // Same rule as for the dictionary: both fields must be present, though they may be empty,
        // and `trigger` is named first when both are missing.
        if (!trigger || !expansion)
          return r.fail_value(item, key, trigger ? "missing field `expansion`" : "missing field `trigger`");
        out.snippets.push_back({std::move(*trigger), std::move(*expansion)});
      }
    }
  }
  return out;
}

// Looser than the dictionary rules: an item must be an object and the fields it has must be
// strings, but none of them is required. An item {} becomes a prompt with default fields. The key
// is passed in because `custom` and `set_aside` share this reader and the error names the list.
std::expected<std::vector<prompts::Prompt>, std::string> read_prompt_list(const Reader& r, const Node& n,
                                                                          std::string_view key) {
  if (n.kind != Kind::array) return r.fail(n, key, "a sequence of prompts");
  std::vector<prompts::Prompt> out;
  for (const Node& item : n.items) {
    if (item.kind != Kind::object) return r.fail(item, key, "a prompt");
    prompts::Prompt prompt;
    for (const auto& [k, v] : item.members) {
      if (k == "id") READ_INTO(prompt.id, r.text(v, k));
      if (k == "name") READ_INTO(prompt.name, r.text(v, k));
      if (k == "body") READ_INTO(prompt.body, r.text(v, k));
    }
    out.push_back(std::move(prompt));
  }
  return out;
}

// The order is left at its default here, since it comes from the top-level `prompt_order`;
// read_member restores it afterwards.
std::expected<prompts::PromptLibrary, std::string> read_prompts(const Reader& r, const Node& n) {
  prompts::PromptLibrary out;
  for (const auto& [key, value] : n.members) {
    if (key == "custom") READ_INTO(out.custom, read_prompt_list(r, value, key));
    if (key == "set_aside") READ_INTO(out.set_aside, read_prompt_list(r, value, key));
    if (key == "default_id") READ_INTO(out.default_id, r.optional_text(value, key));
  }
  return out;
}

// Most keys are strict, and a wrong kind ends the load. Five cannot fail: `vocabulary`,
// `no_punctuation_apps` and `prompt_order` go through lenient_strings, and the two punctuation
// switches fall back to a fixed value. Given the number 1, `spoken_punctuation` reads as false and
// `punctuation` as true.
std::expected<void, std::string> read_member(const Reader& r, std::string_view key, const Node& v,
                                             PersistedSettings& s) {
  // READ_INTO returns from this function on an error. Its do-while form makes it a single
  // statement, so the `else` after each semicolon still belongs to the chain.
  if (key == "mic") READ_INTO(s.mic, r.optional_text(v, key));
  else if (key == "inject_mode") READ_INTO(s.inject_mode, r.one_of(v, key, inject_spellings, "`type` or `paste`"));
  else if (key == "trailing_space") READ_INTO(s.trailing_space, r.boolean(v, key));
  else if (key == "silence_ms") READ_INTO(s.silence_ms, r.u32(v, key));
  else if (key == "history_size") READ_INTO(s.history_size, r.u32(v, key));
  else if (key == "history_unlimited") READ_INTO(s.history_unlimited, r.boolean(v, key));
  else if (key == "persist_history") READ_INTO(s.persist_history, r.boolean(v, key));
  else if (key == "pill_x") READ_INTO(s.pill_x, r.optional_i32(v, key));
  else if (key == "pill_y") READ_INTO(s.pill_y, r.optional_i32(v, key));
  else if (key == "shortcut") READ_INTO(s.shortcut, r.text(v, key));
  else if (key == "transforms") {
    auto object = r.object(v, key);
    if (!object) return std::unexpected(object.error());
    // The vocabulary and the spoken flag come from their own top-level keys.
    auto vocabulary = std::move(s.transforms.vocabulary);
    // Saved because the next line replaces the whole config. In a file that holds `vocabulary` or
    // `spoken_punctuation` before `transforms`, the values already read would otherwise be
    // overwritten with defaults.
    const bool spoken = s.transforms.spoken_punctuation;
    READ_INTO(s.transforms, read_transforms(r, **object));
    s.transforms.vocabulary = std::move(vocabulary);
    s.transforms.spoken_punctuation = spoken;
  } else if (key == "stats_enabled") READ_INTO(s.stats_enabled, r.boolean(v, key));
  else if (key == "typing_baseline_wpm") READ_INTO(s.typing_baseline_wpm, r.u32(v, key));
  else if (key == "language") READ_INTO(s.language, r.text(v, key));
  else if (key == "multilingual_enabled") READ_INTO(s.multilingual_enabled, r.boolean(v, key));
  else if (key == "model") READ_INTO(s.model, r.optional_text(v, key));
  else if (key == "dictation_mode")
    READ_INTO(s.dictation_mode, r.one_of(v, key, dictation_spellings, "`instant` or `flow`"));
  else if (key == "onboarding_seen") READ_INTO(s.onboarding_seen, r.boolean(v, key));
  else if (key == "update_auto_check") READ_INTO(s.update_auto_check, r.boolean(v, key));
  else if (key == "sounds_enabled") READ_INTO(s.sounds_enabled, r.boolean(v, key));
  else if (key == "notes_dir") READ_INTO(s.notes_dir, r.optional_text(v, key));
  else if (key == "failed_note_deletions") READ_INTO(s.failed_note_deletions, r.strings(v, key));
  else if (key == "pinned_notes") READ_INTO(s.pinned_notes, r.strings(v, key));
  else if (key == "vocabulary") s.transforms.vocabulary = Reader::lenient_strings(v);
  // Anything but a boolean keeps the safe reading of each switch.
  else if (key == "spoken_punctuation") s.transforms.spoken_punctuation = v.kind == Kind::boolean && v.boolean;
  else if (key == "no_punctuation_apps") s.no_punctuation_apps = Reader::lenient_strings(v);
  else if (key == "punctuation") s.punctuation = v.kind != Kind::boolean || v.boolean;
  else if (key == "launch_at_login") READ_INTO(s.launch_at_login, r.boolean(v, key));
  else if (key == "pill_always_on") READ_INTO(s.pill_always_on, r.boolean(v, key));
  else if (key == "pill_slot") {
    // An explicit null empties the slot, whereas a missing key never gets here and keeps the
    // record's default.
    if (v.kind == Kind::null) {
      s.pill_slot.reset();
    } else {
      READ_INTO(s.pill_slot, r.one_of(v, key, slot_spellings, "null or `open-zemopad`"));
    }
  } else if (key == "show_shortcut_on_pill") READ_INTO(s.show_shortcut_on_pill, r.boolean(v, key));
  else if (key == "shortcut_on_pill_auto_hidden") READ_INTO(s.shortcut_on_pill_auto_hidden, r.boolean(v, key));
  else if (key == "main_window_mode")
    READ_INTO(s.main_window_mode, r.one_of(v, key, window_spellings, "`auto`, `normal` or `maximized`"));
  else if (key == "open_window_shortcut") READ_INTO(s.open_window_shortcut, r.optional_text(v, key));
  else if (key == "long_dictation_hold") READ_INTO(s.long_dictation_hold, r.boolean(v, key));
  else if (key == "show_live_preview") READ_INTO(s.show_live_preview, r.boolean(v, key));
  else if (key == "save_recordings") READ_INTO(s.save_recordings, r.boolean(v, key));
  else if (key == "prompts") {
    auto object = r.object(v, key);
    if (!object) return std::unexpected(object.error());
    // The same care as for the vocabulary: reading the library replaces it whole, so an order read
    // earlier from `prompt_order` is carried across. With the keys the other way round, the later
    // branch simply sets it.
    auto order = std::move(s.prompts.order);
    READ_INTO(s.prompts, read_prompts(r, **object));
    s.prompts.order = std::move(order);
  } else if (key == "prompt_order") s.prompts.order = Reader::lenient_strings(v);
  else if (key == "settings_schema") READ_INTO(s.settings_schema, r.u32(v, key));
  // Also reached by a key that no branch knows, which is why an unfamiliar key does not stop a
  // load.
  return {};
}

#undef READ_INTO

// An unset value is written as null, so its key stays in the file. Both arms name the JSON type
// because the conditional needs one common type.
ordered optional_text_json(const std::optional<std::string>& text) { return text ? ordered(*text) : ordered(nullptr); }

ordered optional_list_json(const std::optional<std::vector<std::string>>& list) {
  return list ? ordered(*list) : ordered(nullptr);
}

// Starting from array() makes an empty list come out as []. A default-constructed value would be
// null, which read_prompt_list refuses.
ordered prompt_list_json(const std::vector<prompts::Prompt>& list) {
  ordered out = ordered::array();
  for (const prompts::Prompt& p : list) out.push_back(ordered{{"id", p.id}, {"name", p.name}, {"body", p.body}});
  return out;
}

// Leaves out the vocabulary and the spoken punctuation flag; settings_to_value writes those as
// top-level keys.
ordered transforms_json(const transforms::TransformConfig& t) {
  ordered out = ordered::object();
  out["remove_fillers"] = t.remove_fillers;
  out["enable_backtrack"] = t.enable_backtrack;
  out["filler_words"] = optional_list_json(t.filler_words);
  out["backtrack_triggers"] = optional_list_json(t.backtrack_triggers);
  // Set before the loop so that a config without rules still writes []; read_transforms refuses
  // null for this key. The snippets below need the same.
  out["dictionary"] = ordered::array();
  for (const auto& rule : t.dictionary) out["dictionary"].push_back(ordered{{"from", rule.from}, {"to", rule.to}});
  out["snippets"] = ordered::array();
  for (const auto& snippet : t.snippets)
    out["snippets"].push_back(ordered{{"trigger", snippet.trigger}, {"expansion", snippet.expansion}});
  return out;
}

// One body for the ordered and the sorted JSON type. dump throws on a string that is not valid
// UTF-8, and that becomes an error result here, so callers need no try block.
template <class J>
std::expected<std::string, std::string> file_text(const J& value) {
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

// The record of a fresh profile. It is not what reading "{}" gives, because settings_from_node
// changes two defaults before it looks at the keys.
PersistedSettings settings_default() { return PersistedSettings{}; }

std::expected<PersistedSettings, std::string> settings_from_json(std::string_view text) {
  auto root = models::json_reader::read(text);
  if (!root) return std::unexpected(root.error());
  // The text goes along with the tree because errors about single values are located in it.
  return settings_from_node(text, *root);
}

// For a caller that has already parsed the file. `text` must be the very text the tree was read
// from, or the places named in errors will be wrong.
std::expected<PersistedSettings, std::string> settings_from_node(std::string_view text, const Node& root_node) {
  const Node* root = &root_node;
  const Reader reader(text);
  if (root->kind != Kind::object) return reader.fail(*root, "settings", "a map");
  // A key the file does not hold reads as "missing": two of them differ
  // from a fresh profile's default.
  PersistedSettings settings;
  // Both are set before the loop, so a value held by the file still wins. A file without
  // `settings_schema` thus yields 0 instead of the number a fresh profile carries.
  settings.launch_at_login = false;
  settings.settings_schema = 0;
  for (const auto& [key, value] : root->members) {
    // The first failure drops everything read so far; a caller gets either a full record or an
    // error.
    if (auto read = read_member(reader, key, value, settings); !read) return std::unexpected(read.error());
  }
  return settings;
}

// The counterpart of read_member: each key written here has a branch there. Rename a key on one
// side only and the setting quietly returns to its default at the next load, because unknown keys
// raise no error. The members keep the order of these lines.
ordered settings_to_value(const PersistedSettings& s) {
  ordered out = ordered::object();
  out["mic"] = optional_text_json(s.mic);
  out["inject_mode"] = inject_mode_text(s.inject_mode);
  out["trailing_space"] = s.trailing_space;
  out["silence_ms"] = s.silence_ms;
  out["history_size"] = s.history_size;
  out["history_unlimited"] = s.history_unlimited;
  out["persist_history"] = s.persist_history;
  // Each coordinate is written on its own, so one may be null while the other holds a number.
  out["pill_x"] = s.pill_x ? ordered(*s.pill_x) : ordered(nullptr);
  out["pill_y"] = s.pill_y ? ordered(*s.pill_y) : ordered(nullptr);
  out["shortcut"] = s.shortcut;
  out["transforms"] = transforms_json(s.transforms);
  out["stats_enabled"] = s.stats_enabled;
  out["typing_baseline_wpm"] = s.typing_baseline_wpm;
  out["language"] = s.language;
  out["multilingual_enabled"] = s.multilingual_enabled;
  out["model"] = optional_text_json(s.model);
  out["dictation_mode"] = dictation_mode_text(s.dictation_mode);
  out["onboarding_seen"] = s.onboarding_seen;
  out["update_auto_check"] = s.update_auto_check;
  out["sounds_enabled"] = s.sounds_enabled;
  out["notes_dir"] = optional_text_json(s.notes_dir);
  out["failed_note_deletions"] = s.failed_note_deletions;
  out["pinned_notes"] = s.pinned_notes;
  // Taken out of the transforms config and written beside it, which is where read_member looks for
  // it.
  out["vocabulary"] = s.transforms.vocabulary;
  out["spoken_punctuation"] = s.transforms.spoken_punctuation;
  out["no_punctuation_apps"] = s.no_punctuation_apps;
  out["punctuation"] = s.punctuation;
  out["launch_at_login"] = s.launch_at_login;
  out["pill_always_on"] = s.pill_always_on;
  out["pill_slot"] = slot_action_json(s.pill_slot);
  out["show_shortcut_on_pill"] = s.show_shortcut_on_pill;
  out["shortcut_on_pill_auto_hidden"] = s.shortcut_on_pill_auto_hidden;
  out["main_window_mode"] = main_window_mode_text(s.main_window_mode);
  out["open_window_shortcut"] = optional_text_json(s.open_window_shortcut);
  out["long_dictation_hold"] = s.long_dictation_hold;
  out["show_live_preview"] = s.show_live_preview;
  out["save_recordings"] = s.save_recordings;
  ordered prompts = ordered::object();
  prompts["custom"] = prompt_list_json(s.prompts.custom);
  prompts["default_id"] = optional_text_json(s.prompts.default_id);
  // Written only when there is something in it. A missing key reads back as the library's default,
  // so an empty list needs no entry.
  if (!s.prompts.set_aside.empty()) prompts["set_aside"] = prompt_list_json(s.prompts.set_aside);
  out["prompts"] = std::move(prompts);
  out["prompt_order"] = s.prompts.order;
  // Written as the record holds it: a record read from a file without the key still says 0 unless
  // the caller has changed it.
  out["settings_schema"] = s.settings_schema;
  return out;
}

// The two overloads differ in key order: ordered_json keeps the order of insertion, while plain
// json sorts its keys by name.
std::expected<std::string, std::string> settings_file_text(const nlohmann::ordered_json& value) {
  return file_text(value);
}
std::expected<std::string, std::string> settings_file_text(const nlohmann::json& value) { return file_text(value); }

// Whatever is not `type` is written as "paste", so a third mode would be saved under the wrong
// word until it gets a case here. dictation_mode_text has the same two-way form.
std::string_view inject_mode_text(InjectMode mode) { return mode == InjectMode::type ? "type" : "paste"; }
std::string_view dictation_mode_text(DictationMode mode) { return mode == DictationMode::instant ? "instant" : "flow"; }
std::string_view main_window_mode_text(MainWindowMode mode) {
  switch (mode) {
    case MainWindowMode::normal: return "normal";
    case MainWindowMode::maximized: return "maximized";
    // Leaves the switch for the shared return below, which also answers "auto" for a value outside
    // the enum. As there is no default label, a compiler with switch warnings on can point out a
    // new enumerator.
    case MainWindowMode::auto_: break;
  }
  return "auto";
}
// Looks only at whether a slot is set, not at which action it holds. That is enough while
// SlotAction has one value; a second one would also be written as "open-zemopad".
ordered slot_action_json(const std::optional<SlotAction>& slot) {
  return slot ? ordered("open-zemopad") : ordered(nullptr);
}

}  // namespace zidivar_lib::settings
