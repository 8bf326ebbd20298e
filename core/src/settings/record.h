#pragma once
// The settings record: every user setting that outlives a run, as stored in
// "settings.json" and answered by get_settings. The live settings are the
// state objects; a record is built from them for each save and dropped.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_state.h"
#include "models/json_reader.h"
#include "prompts/state.h"
#include "settings/pill_link.h"
#include "settings/state.h"
#include "transforms/config.h"

namespace zidivar_lib::settings {

inline constexpr std::uint32_t current_settings_schema = 1;

// Members in file order. The transform record carries `vocabulary` and
// `spoken_punctuation`, the prompt library `prompt_order`; all three are
// top-level keys of the file.
struct PersistedSettings {
  std::optional<std::string> mic;
  InjectMode inject_mode = InjectMode::paste;
  bool trailing_space = true;
  std::uint32_t silence_ms = 0;
  std::uint32_t history_size = 200;
  bool history_unlimited = false;
  bool persist_history = true;
  std::optional<std::int32_t> pill_x;
  std::optional<std::int32_t> pill_y;
  std::string shortcut = std::string(default_shortcut);
  transforms::TransformConfig transforms;
  bool stats_enabled = true;
  std::uint32_t typing_baseline_wpm = 40;
  std::string language = "en";
  bool multilingual_enabled = false;
  std::optional<std::string> model;
  DictationMode dictation_mode = DictationMode::flow;
  bool onboarding_seen = false;
  bool update_auto_check = true;
  bool sounds_enabled = false;
  std::optional<std::string> notes_dir;
  std::vector<std::string> failed_note_deletions;
  std::vector<std::string> pinned_notes;
  std::vector<std::string> no_punctuation_apps;
  bool punctuation = true;
  bool launch_at_login = true;
  bool pill_always_on = false;
  std::optional<SlotAction> pill_slot = SlotAction::open_zemopad;
  bool show_shortcut_on_pill = true;
  bool shortcut_on_pill_auto_hidden = false;
  MainWindowMode main_window_mode = MainWindowMode::auto_;
  std::optional<std::string> open_window_shortcut;
  bool long_dictation_hold = true;
  bool show_live_preview = true;
  bool save_recordings = true;
  prompts::PromptLibrary prompts;
  std::uint32_t settings_schema = current_settings_schema;

  bool operator==(const PersistedSettings&) const = default;
};

// A fresh profile's record.
PersistedSettings settings_default();

// Reads the bytes of a settings file strictly: a duplicate key, a value of
// the wrong kind or an inexact number fails the whole read. The error names
// the problem with its line and column.
std::expected<PersistedSettings, std::string> settings_from_json(std::string_view text);

// As settings_from_json, from the document already read out of `text`.
std::expected<PersistedSettings, std::string> settings_from_node(std::string_view text,
                                                                 const models::json_reader::Node& root);

// The record as a JSON object, keys in file order; the file writes this value.
nlohmann::ordered_json settings_to_value(const PersistedSettings& settings);

// The file's bytes: two-space indent, UTF-8, nothing after the closing brace.
// The error is the JSON writer's message (a text that is not UTF-8).
std::expected<std::string, std::string> settings_file_text(const nlohmann::ordered_json& value);
std::expected<std::string, std::string> settings_file_text(const nlohmann::json& value);

std::string_view inject_mode_text(InjectMode mode);        // "type", "paste"
std::string_view dictation_mode_text(DictationMode mode);  // "instant", "flow"
std::string_view main_window_mode_text(MainWindowMode mode);
nlohmann::ordered_json slot_action_json(const std::optional<SlotAction>& slot);

}  // namespace zidivar_lib::settings
