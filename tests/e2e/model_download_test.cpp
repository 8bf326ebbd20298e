// Catalog downloads from the Model card of the real program, driven from the
// keyboard: a "models.json" in the data folder names models that a loopback
// HTTPS server serves (the test build trusts the test's own certificate
// authority and is sent to the loopback port; verification stays on), and
// the events the windows are told are tapped to a file.

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_models_fixture.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/sha256.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;


class ModelDownload : public LoopbackModelsTest {
 protected:
  ModelDownload() : LoopbackModelsTest("huggingface.co") {}

  const std::string model = slurp(ZIDIVAR_STANDIN_MODEL);
  const std::string big = std::string(8 * 1024 * 1024, 'k');

  fs::path models() const { return data_folder() / "models"; }

  void SetUp() override {
    LoopbackModelsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_GT(model.size(), 1000000u) << "no stand-in model to serve";
    json entries = json::array();
    auto add = [&](const char* id, const char* label, const std::string& bytes, const std::string& pin) {
      entries.push_back({{"id", id},
                         {"label", label},
                         {"note", "Served by the test."},
                         {"size_bytes", bytes.size()},
                         {"url", std::string("https://huggingface.co/m/") + id},
                         {"sha256", pin},
                         {"exact_size_bytes", bytes.size()}});
    };
    add("ggml-standin.en.bin", "Stand-in English", model, sha256_hex(model));
    add("ggml-damaged.bin", "Damaged copy", model, sha256_hex("something else"));
    add("ggml-killed.bin", "Killed halfway", big, sha256_hex(big));
    spit(data_folder() / "models.json", json{{"models", entries}}.dump(2));
    server_.answer("/m/ggml-standin.en.bin", {200, model, {}});
    server_.answer("/m/ggml-damaged.bin", {200, model, {}});
    HttpsServer::Answer stalled{200, big, {}};
    stalled.stall_after = 1024 * 1024;
    stalled.stall = 60s;
    server_.answer("/m/ggml-killed.bin", stalled);
  }

  // The settings palette takes the focus to the model dropdown; a typed
  // letter views the entry it starts, and Tab reaches that entry's first
  // button, `button`, which the space bar presses.
  void press_first_button_of(const std::string& letter, const std::string& button) {
    ASSERT_TRUE(palette_.land_on("Speech model")) << "the palette did not take the focus to the model dropdown";
    if (!letter.empty()) xdotool({"type", letter});
    ASSERT_TRUE(palette_.tab_to_and_press(button)) << "Tab never reached " << button << "; the focus is on "
                                                   << palette_.focused();
  }

  // The statuses of one model's download, each once however many windows heard it.
  std::vector<std::string> statuses(const std::string& id) const {
    std::vector<std::string> out;
    json last;
    for (const json& p : events("zidivar://model-download-progress")) {
      if (p.value("id", "") != id || p == last) continue;
      last = p;
      out.push_back(p.value("status", ""));
    }
    return out;
  }
  bool saw(const std::string& id, const std::string& status) const {
    const auto s = statuses(id);
    return std::find(s.begin(), s.end(), status) != s.end();
  }
  json settings() const { return json::parse(slurp(data_folder() / "settings.json"), nullptr, false); }
  std::set<std::string> in_models() const {
    std::set<std::string> out;
    std::error_code e;
    for (const auto& f : fs::directory_iterator(models(), e)) out.insert(f.path().filename().string());
    return out;
  }
  std::size_t ready_events() const { return events("zidivar://model-ready").size(); }
  void stop() {
    app_.signal(SIGTERM);
    EXPECT_EQ(app_.wait_for(generous()), 0);
  }

};

TEST_F(ModelDownload, a_model_downloaded_from_the_card_is_used_at_once_and_can_be_deleted) {
  start();
  const std::size_t loads_before = ready_events();
  ASSERT_NO_FATAL_FAILURE(press_first_button_of("S", "Download"));
  ASSERT_TRUE(eventually([&] { return saw("ggml-standin.en.bin", "done") || saw("ggml-standin.en.bin", "error"); }, 90s))
      << "the download did not end:\n" << diagnostic_log();
  const auto seen = statuses("ggml-standin.en.bin");
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "downloading");
  EXPECT_EQ(seen[seen.size() - 2], "verifying");
  EXPECT_EQ(seen.back(), "done");
  EXPECT_EQ(slurp(models() / "ggml-standin.en.bin"), model);
  EXPECT_EQ(in_models(), std::set<std::string>{"ggml-standin.en.bin"});

  // The card switches to it: the settings name it and the transcriber reloads it.
  ASSERT_TRUE(eventually([&] { return settings().value("model", json()) == "ggml-standin.en.bin"; }));
  ASSERT_TRUE(eventually([&] { return ready_events() > loads_before; }, 60s)) << diagnostic_log();
  const json loaded = events("zidivar://model-ready").back();
  EXPECT_EQ(loaded["ok"], true);
  EXPECT_EQ(loaded["fell_back"], false);

  // Delete takes two presses; the model in use is switched away first.
  ASSERT_NO_FATAL_FAILURE(press_first_button_of("", "Delete"));
  ASSERT_TRUE(palette_.press_focused("Delete \u2014 click again")) << "the focus is on " << palette_.focused();
  ASSERT_TRUE(eventually([&] { return !fs::exists(models() / "ggml-standin.en.bin"); })) << diagnostic_log();
  EXPECT_TRUE(eventually([&] { return settings().contains("model") && settings()["model"].is_null(); }))
      << settings().dump();
  // The command logs once the file is gone, so the line may come a moment after.
  EXPECT_TRUE(eventually([&] { return diagnostic_log().find("model deleted (was in use: true)") != std::string::npos; }))
      << diagnostic_log();
  stop();
}

TEST_F(ModelDownload, a_checksum_mismatch_leaves_nothing_behind) {
  start();
  ASSERT_NO_FATAL_FAILURE(press_first_button_of("D", "Download"));
  ASSERT_TRUE(eventually([&] { return saw("ggml-damaged.bin", "error"); }, 90s)) << diagnostic_log();
  json failed;
  for (const json& p : events("zidivar://model-download-progress"))
    if (p.value("status", "") == "error") failed = p;
  EXPECT_EQ(failed["error"].get<std::string>().rfind("checksum mismatch (expected ", 0), 0u) << failed.dump();
  EXPECT_TRUE(in_models().empty()) << "left: " << json(in_models()).dump();
  EXPECT_FALSE(settings().contains("model") && settings()["model"] == "ggml-damaged.bin");
  stop();
}

TEST_F(ModelDownload, a_download_killed_half_way_leaves_nothing_usable_and_the_next_start_sweeps_it) {
  start();
  ASSERT_NO_FATAL_FAILURE(press_first_button_of("K", "Download"));
  auto staging = [&] {
    for (const std::string& name : in_models())
      if (name.starts_with("ggml-killed.bin.") && name.ends_with(".part")) return true;
    return false;
  };
  ASSERT_TRUE(eventually(staging, 60s)) << diagnostic_log();
  ASSERT_TRUE(eventually([&] { return server_.requests().size() == 1; }));
  // Half way: the staging file holds the first MiB, after which the server stalls.
  ASSERT_TRUE(eventually([&] {
    std::error_code e;
    for (const auto& f : fs::directory_iterator(models(), e))
      if (f.path().extension() == ".part" && fs::file_size(f.path(), e) >= 1024 * 1024) return true;
    return false;
  }, 30s)) << "the staging file never held the first MiB";
  app_.signal(SIGKILL);
  app_.wait_for(generous());
  EXPECT_TRUE(staging());
  EXPECT_FALSE(fs::exists(models() / "ggml-killed.bin")) << "nothing usable is left";

  start();
  EXPECT_TRUE(eventually([&] { return !staging(); })) << "the staging file was not swept";
  EXPECT_TRUE(in_models().empty());
  EXPECT_NE(diagnostic_log().find("removed 1 interrupted download(s) from the models folder"), std::string::npos);
  stop();
}

}  // namespace
}  // namespace zidivar_test
