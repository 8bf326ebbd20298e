#pragma once
// "settings.json": how it is read and classified, and the save that may
// replace it only when it is the file this process last read or wrote, or
// when it holds nothing that could be lost. A hand edit, another copy of the
// program or a sync client that changed the file is never silently
// overwritten; a save that did not reach the disk raises the save banner.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/io_error.h"
#include "lib/state_registry.h"
#include "settings/record.h"

namespace zidivar_lib::settings {

// Far above any settings the program writes (long dictionaries and prompt
// libraries included); a larger file is treated as unreadable.
inline constexpr std::size_t settings_file_cap = 64u * 1024 * 1024;

inline constexpr std::string_view settings_file_name = "settings.json";

// One attempt to read the whole file, and one look at the path that does not
// follow links.
struct SettingsRead {
  enum class Kind { absent, unreadable, not_text, text };
  Kind kind = Kind::absent;
  std::string bytes;  // not_text and text
  IoError error;      // unreadable
};
SettingsRead classify_settings_read(const std::filesystem::path& path,
                                    const std::expected<std::string, IoError>& read);

// How much of a parsed file this version understands.
enum class Coverage { wholly, except_top_level, except_nested, not_at_all };

struct LoadState {
  enum class Kind { absent, unreadable, empty, defaults, populated, unparseable };
  Kind kind = Kind::absent;
  Coverage coverage = Coverage::wholly;  // of populated
  bool operator==(const LoadState&) const = default;
};
// The words of log lines: "Absent", "Populated(ExceptTopLevel)", ...
std::string load_state_name(const LoadState& state);

using Digest = std::array<std::uint8_t, 32>;

// What a load saw, comparable with a later load of the same path. Nothing
// equals nothing, not even another nothing.
struct SeenRecord {
  enum class Kind { nothing, absent, content };
  Kind kind = Kind::nothing;
  Coverage coverage = Coverage::wholly;
  Digest digest{};
  bool operator==(const SeenRecord& other) const;
};

struct LoadedSettings {
  std::optional<PersistedSettings> settings;
  std::map<std::string, nlohmann::json> unknown;  // top-level entries this version has no field for
  SeenRecord seen;
  LoadState state;
};

// Pure: no log lines, no file access.
LoadedSettings settings_load(const SettingsRead& read);

// SHA-256 over a typed, length-prefixed stream of the value, so that a file
// differing only in formatting, key order or number spelling fingerprints
// the same.
Digest settings_fingerprint(const nlohmann::json& value);

struct UnknownKeys {
  std::map<std::string, nlohmann::json> top_level;
  bool nested = false;
};
// Moves the values of the top-level keys `current` lacks out of `stored`.
void diff_unknown_keys(nlohmann::json& stored, const nlohmann::json& current, int depth, UnknownKeys& found);

enum class SaveErrorKind { no_data_dir, refused, unreadable, changed_underneath, preserve_failed, io, serialize };
struct SaveError {
  SaveErrorKind kind;
  std::string detail;  // preserve_failed, io and serialize
};
// The sentence the banner shows.
std::string_view save_error_sentence(SaveErrorKind kind);
// "Refused", "Io(\"write …/settings.json failed: …\")"
std::string save_error_debug(const SaveError& error);

// The process-wide values of the save protocol.
struct SaveProtocol {
  std::mutex save_lock;  // one save at a time, from the read to the announcement
  Locked<std::optional<std::string>> banner;
  Locked<SeenRecord> seen;  // what the file held when last read or written
  std::atomic<bool> backed_up{false};
  // Runs once the new file is staged, before the re-check that it may replace
  // the old one; the window in which something else can still swap the file.
  std::function<void()> staged;
};
SaveProtocol& save_protocol();

// The data folder's "settings.json"; none without a data folder.
std::optional<std::filesystem::path> settings_path();

// The save proper, under the caller's save lock.
std::expected<void, SaveError> save(const std::filesystem::path& path, StateRegistry& state,
                                    SaveProtocol& protocol = save_protocol());

// Saves the current settings now, announces the outcome and keeps the banner.
// Any thread. A failure leaves the state as the setter left it.
std::expected<void, SaveError> persist_settings_to(const std::optional<std::filesystem::path>& path,
                                                   StateRegistry& state, SaveProtocol& protocol = save_protocol());

// Tells the windows: the failure's sentence, or that saving works again.
// Answers whether the event went out.
bool announce_settings_save(const SaveError* error);

// The banner's sentence, or none; asking does not clear it.
std::optional<std::string> get_save_banner(SaveProtocol& protocol = save_protocol());

// Installs the saver that persist_settings (settings/persist_seam.h) calls,
// and has the registry's main-thread saves run off the main thread.
void install_settings_saver(StateRegistry& state);

}  // namespace zidivar_lib::settings
