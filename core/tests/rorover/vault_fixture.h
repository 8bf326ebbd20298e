#pragma once
// A notes vault in a temporary folder: the data folder points into it, and
// the notes states are registered as at start-up.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/app_state.h"
#include "lib/events.h"
#include "lib/state_registry.h"
#include "rorover/note.h"
#include "rorover/state.h"
#include "settings/persist_seam.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_test {

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* was = std::getenv("XDG_DATA_HOME")) data_home_was = was;
    ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    state.manage<zidivar_lib::rorover::Rorover>();
    state.manage<zidivar_lib::rorover::NotesDir>();
    state.manage<zidivar_lib::rorover::NotesIndex>();
    state.manage<zidivar_lib::rorover::FailedNoteDeletions>();
    state.manage<zidivar_lib::rorover::PinnedNotes>();
    state.manage<zidivar_lib::DiskLeftovers>();
    std::filesystem::create_directories(vault());
    zidivar_lib::events::set_emitter([this](std::string_view event, const nlohmann::ordered_json& payload) {
      events.emplace_back(std::string(event), payload);
      return std::expected<void, std::string>();
    });
    // Counts the settings saves instead of writing a settings file.
    zidivar_lib::settings::set_settings_saver([this](zidivar_lib::StateRegistry&) {
      ++settings_saves;
      return zidivar_lib::settings::SaveOutcome::saved;
    });
  }
  void TearDown() override {
    if (data_home_was) {
      ::setenv("XDG_DATA_HOME", data_home_was->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    zidivar_lib::events::set_emitter({});
    zidivar_lib::settings::set_settings_saver({});
  }

  std::filesystem::path data() const { return temp.path() / "in.tovu.zidivar"; }
  std::filesystem::path vault() const { return data() / "notes"; }
  void put(const std::string& name, std::string_view body) { spit(vault() / name, body); }

  // The cache as the start-up read leaves it, so that get_notes reads the folder.
  void mark_loaded() {
    state.state<zidivar_lib::rorover::Rorover>().with(
        [](zidivar_lib::rorover::ListingCache& c) { c.status = zidivar_lib::rorover::VaultStatus::ready; });
  }

  static zidivar_lib::rorover::Note note(std::string id, std::string title, std::string body) {
    return {.id = std::move(id), .title = std::move(title), .body = std::move(body), .created_ms = 1, .updated_ms = 2};
  }

  // Replaces a file through a rename, as another editor saving over it does:
  // the same name, a new creation time (file times tick coarsely, so wait
  // until the clock they read has moved on).
  static void replace_behind(const std::filesystem::path& path, std::string_view body) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::filesystem::path side = path.string() + ".other";
    spit(side, body);
    std::filesystem::rename(side, path);
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& [name, payload] : events) names.push_back(name);
    return names;
  }

  std::optional<std::string> data_home_was;
  TempDir temp;
  zidivar_lib::StateRegistry state;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::atomic<int> settings_saves{0};
};

}  // namespace zidivar_test
