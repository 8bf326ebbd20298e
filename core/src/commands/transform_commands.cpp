/*
 * Cleans, replaces and saves the settings that shape dictated text, and supplies the default lists
 * and program names offered beside them. The list setters first pass the WholeListTokenStore,
 * which get_settings opens, then change the live state, then save. The vocabulary and the program
 * names are also cleaned on the way in, and the cleaned list is returned so that the page can show
 * what was kept. A picked program goes through the same cleaning but is not stored here.
 */
#include "commands/transform_commands.h"

#include <algorithm>
#include <set>
#include <utility>

#include "commands/quick_settings.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/open_dialog.h"
#include "session_open/foreground.h"
#include "settings/persist_seam.h"
#include "transforms/backtrack.h"
#include "transforms/fillers.h"
#include "transforms/unicode.h"

namespace zidivar_lib::commands {
namespace {

namespace unicode = transforms::unicode;

// The limits applied by the two clamp functions. Lengths count decoded characters and not bytes,
// so a letter that takes two bytes in UTF-8 counts once.
constexpr std::size_t most_vocabulary_words = 100;
constexpr std::size_t longest_vocabulary_word = 64;
constexpr std::size_t most_apps = 50;
constexpr std::size_t longest_app_name = 128;

// How many characters `text` holds, and whether one of them is a control character.
struct Scan {
  std::size_t characters = 0;
  bool control = false;
};

Scan scan(std::string_view text) {
  Scan out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = unicode::decode(text, pos);
    // Control characters are those below 0x20, such as tab and newline, and the range 0x7F to
    // 0x9F. Once one is found the flag stays set for the rest of the text.
    out.control = out.control || c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F);
    ++out.characters;
    // Steps by the decoded size, so decode must give at least one byte for the loop to end.
    pos += c.size;
  }
  return out;
}

// The limit is inclusive: a word of 64 characters fits and one of 65 does not. Empty text fits
// too, so callers that do not want it test for it themselves.
bool fits(std::string_view text, std::size_t longest) {
  const Scan s = scan(text);
  return s.characters <= longest && !s.control;
}

// Refuses a whole-list save before the saved lists were read in this run.
// The guard's lock is released before the caller takes the state's lock.
std::expected<void, std::string> check_lists_loaded(const WholeListTokenStore& guard) {
  if (!guard.loaded()) return std::unexpected(std::string(lists_not_loaded_sentence));
  return {};
}

// Saves after the lock is released; a failure is the save banner's business
// and the value stays in effect.
void save(CommandContext& context) { settings::persist_settings(context.state); }

// The order of every whole-list setter: the guard, then the list in place
// under the state's lock, then the save outside it.
template <class List>
std::expected<void, std::string> replace_whole_list(CommandContext& context, const WholeListTokenStore& guard,
                                                    settings::TransformState& transforms,
                                                    List transforms::TransformConfig::*member, List list) {
  // A refusal leaves both the live list and the settings file as they were.
  if (auto loaded = check_lists_loaded(guard); !loaded) return loaded;
  // The list is moved into place, so a caller that wants to log its length must take the count
  // before the call.
  transforms.with([&](transforms::TransformConfig& config) { config.*member = std::move(list); });
  save(context);
  return {};
}

}  // namespace

// Goes through the words in order and lets the first spelling win: " Anna ", "anna" and "" give
// just "Anna".
std::vector<std::string> clamp_vocabulary(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const auto& word : words) {
    // Counts the words kept and not those read, so blank, overlong or repeated entries use up none
    // of the 100 places.
    if (kept.size() >= most_vocabulary_words) break;
    const auto trimmed = unicode::trim_white_space(word);
    if (trimmed.empty() || !fits(trimmed, longest_vocabulary_word)) continue;
    // The lower-cased form serves only to find repeats; the word is stored with its own capitals.
    // This comes after the length test, so a rejected word is never recorded as seen.
    if (!seen.insert(unicode::to_lower(trimmed)).second) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

// Reduces each entry to the form that is stored: " /usr/bin/Firefox " becomes "firefox", and
// "C:\Apps\Note.EXE" becomes "note.exe". Both kinds of slash are recognised on this platform too.
std::vector<std::string> clamp_app_list(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    if (kept.size() >= most_apps) break;
    auto part = unicode::trim_white_space(name);
    if (const std::size_t slash = part.find_last_of("/\\"); slash != std::string_view::npos)
      part = part.substr(slash + 1);
    // Trimmed a second time because cutting at the slash can expose a space: "/opt/ Tool" leaves "
    // Tool". A path that ends in a slash leaves nothing and is skipped on the next line.
    const std::string lower = unicode::to_lower(unicode::trim_white_space(part));
    if (lower.empty() || !fits(lower, longest_app_name)) continue;
    // A plain search is enough for at most 50 names, and it compares finished forms, so two paths
    // to programs of the same file name count as one.
    if (std::find(kept.begin(), kept.end(), lower) != kept.end()) continue;
    kept.push_back(lower);
  }
  return kept;
}

Json to_json(const TransformDefaults& defaults) {
  Json out = Json::object();
  out["filler_words"] = defaults.filler_words;
  out["backtrack_triggers"] = defaults.backtrack_triggers;
  return out;
}

Json to_json(const AppChoices& choices) {
  Json out = Json::object();
  out["can_detect"] = choices.can_detect;
  out["recent"] = choices.recent;
  return out;
}

void set_transform_flags(CommandContext& context, settings::TransformState& transforms, bool remove_fillers,
                         bool enable_backtrack) {
  // Both flags change within one call, so a reader that also goes through the state's lock never
  // sees one new and one old.
  transforms.with([&](transforms::TransformConfig& config) {
    config.remove_fillers = remove_fillers;
    config.enable_backtrack = enable_backtrack;
  });
  save(context);
  log::info(commands_target, "transforms: remove_fillers={}, enable_backtrack={}", remove_fillers, enable_backtrack);
}

std::expected<void, std::string> set_dictionary(CommandContext& context, WholeListTokenStore& guard,
                                                settings::TransformState& transforms,
                                                std::vector<transforms::DictionaryRule> rules) {
  // Taken now because the rules are moved away in the next statement.
  const std::size_t count = rules.size();
  auto done = replace_whole_list(context, guard, transforms, &transforms::TransformConfig::dictionary, std::move(rules));
  if (done) log::info(commands_target, "transforms: dictionary set to {} rules", count);
  return done;
}

std::expected<void, std::string> set_snippets(CommandContext& context, WholeListTokenStore& guard,
                                              settings::TransformState& transforms,
                                              std::vector<transforms::Snippet> snippets) {
  // Snippets are stored as sent, without cleaning, so this is also the number stored.
  const std::size_t count = snippets.size();
  auto done = replace_whole_list(context, guard, transforms, &transforms::TransformConfig::snippets, std::move(snippets));
  if (done) log::info(commands_target, "transforms: snippets set to {}", count);
  return done;
}

// Present even when empty: an empty list turns the pass off, it does not mean the built-in one.
std::expected<void, std::string> set_filler_words(CommandContext& context, WholeListTokenStore& guard,
                                                  settings::TransformState& transforms,
                                                  std::vector<std::string> words) {
  const std::size_t count = words.size();
  // The template deduces List from the member and from the value alike, so the words must be
  // wrapped to match the field's optional type.
  auto done = replace_whole_list(context, guard, transforms, &transforms::TransformConfig::filler_words,
                                 std::optional(std::move(words)));
  if (done) log::info(commands_target, "transforms: filler_words set to {} word(s)", count);
  return done;
}

std::expected<void, std::string> set_backtrack_triggers(CommandContext& context, WholeListTokenStore& guard,
                                                        settings::TransformState& transforms,
                                                        std::vector<std::string> triggers) {
  const std::size_t count = triggers.size();
  // Wrapped for the same reason as the filler words; an empty list is stored as a present, empty
  // value and not as an unset one.
  auto done = replace_whole_list(context, guard, transforms, &transforms::TransformConfig::backtrack_triggers,
                                 std::optional(std::move(triggers)));
  if (done) log::info(commands_target, "transforms: backtrack_triggers set to {} phrase(s)", count);
  return done;
}

std::expected<std::vector<std::string>, std::string> set_vocabulary(CommandContext& context,
                                                                    WholeListTokenStore& guard,
                                                                    settings::TransformState& transforms,
                                                                    std::vector<std::string> words) {
  // Cleaning ahead of the guard changes nothing that is stored; on a refusal the result is simply
  // dropped.
  auto kept = clamp_vocabulary(words);
  // Passed as a copy, since the same list is needed afterwards for the log line and the reply.
  auto done = replace_whole_list(context, guard, transforms, &transforms::TransformConfig::vocabulary, kept);
  if (!done) return std::unexpected(std::move(done.error()));
  log::info(commands_target, "transforms: vocabulary set to {} word(s)", kept.size());
  return kept;
}

std::expected<std::vector<std::string>, std::string> set_no_punctuation_apps(CommandContext& context,
                                                                             WholeListTokenStore& guard,
                                                                             settings::NoPunctuationApps& apps,
                                                                             std::vector<std::string> names) {
  // This list lives in its own state and not in TransformConfig, so replace_whole_list cannot
  // serve it. The order is repeated by hand: guard, live value, save.
  if (auto loaded = check_lists_loaded(guard); !loaded) return std::unexpected(std::move(loaded.error()));
  auto kept = clamp_app_list(names);
  apps.set(kept);
  save(context);
  log::info(commands_target, "transforms: no_punctuation_apps set to {} app(s)", kept.size());
  return kept;
}

// No list guard here or in set_punctuation: a single switch cannot overwrite lists that the page
// has not read.
void set_spoken_punctuation(CommandContext& context, bool enabled) { apply_spoken_punctuation(context.state, enabled); }

void set_punctuation(CommandContext& context, bool enabled) { apply_punctuation(context.state, enabled); }

// Gives the built-in lists whatever the user has saved, so the reply does not show what is in
// force.
TransformDefaults get_transform_defaults() {
  return {transforms::default_filler_words(), transforms::default_backtrack_triggers()};
}

AppChoices get_app_choices(powermode::RecentApps& recent) {
  return {session_open::can_tell_foreground(), recent.get()};
}

// Separates three outcomes: an error when the dialog is missing or fails or the choice has no
// path, null on a cancel or an unusable name, and otherwise the cleaned name.
std::expected<std::optional<std::string>, std::string> pick_app() {
  const auto dialog = platform::installed_open_dialog();
  if (!dialog) return std::unexpected(std::string(picker_failed_sentence));
  auto chosen = dialog->choose_file("Choose an app");
  if (!chosen) return std::unexpected(std::string(picker_failed_sentence));
  // Must come before the path is looked at, because a cancelled dialog succeeds with an empty
  // choice.
  if (!*chosen) return std::nullopt;  // cancelled
  if (!(*chosen)->path) return std::unexpected(std::string(not_a_file_sentence));
  // A file name need not be valid UTF-8, hence the lossy conversion. Running the single name
  // through clamp_app_list gives the exact form that set_no_punctuation_apps would store:
  // /usr/bin/Gedit is answered as "gedit".
  const auto kept = clamp_app_list({utf8::lossy(*(*chosen)->path)});
  if (kept.empty()) return std::nullopt;
  return kept.front();
}

// The reason passed in is ignored, and the page gets the same sentence as for a dialog that fails
// to open.
std::expected<std::optional<std::string>, std::string> pick_app_failed(std::string_view) {
  return std::unexpected(std::string(picker_failed_sentence));
}

}  // namespace zidivar_lib::commands
