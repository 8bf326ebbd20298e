// The live-caption model's download box in the real program's Settings,
// driven from the keyboard: the test build reads a manifest of the test's own
// whose files a loopback HTTPS server serves (the build trusts the test's
// certificate authority and is sent to the loopback port; verification
// stays on), and the events the windows are told are tapped to a file.
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "caption_model.h"
#include "loopback_models_fixture.h"
#include "support/files.h"
#include "support/https_server.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

class CaptionModelDownload : public LoopbackModelsTest {
 protected:
  CaptionModelDownload() : LoopbackModelsTest("models.zidivar.app") {}

  fs::path model_folder() const { return data_folder() / "models" / std::string(caption_model_id); }
  json settings() const { return json::parse(slurp(data_folder() / "settings.json"), nullptr, false); }

  void SetUp() override {
    LoopbackModelsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const std::string& name : caption_model_files)
      server_.answer(caption_file_path(name), {200, caption_model_bytes(name), {}});
  }

  // The manifest the program reads at its next look: the model as generated,
  // or with an encoder that the server sends 3 MB of and then stalls (the
  // download reports every 2 MB).
  void offer(bool stalling_encoder) {
    json manifest = caption_manifest();
    if (stalling_encoder) {
      const std::string big(8 * 1024 * 1024, 'e');
      auto& encoder = manifest["model"]["files"][0];
      encoder["sha256"] = sha256_hex(big);
      encoder["size_bytes"] = big.size();
      encoder["url"] = "https://models.zidivar.app/models/streaming-preview/" + sha256_hex(big) + "/encoder.int8.onnx";
      HttpsServer::Answer stalled{200, big, {}};
      stalled.stall_after = 3 * 1024 * 1024;
      stalled.stall = stall_;
      server_.answer("/models/streaming-preview/" + sha256_hex(big) + "/encoder.int8.onnx", stalled);
    }
    spit(manifest_, manifest.dump(2));
  }

  void start() { LoopbackModelsTest::start({"ZIDIVAR_TEST_PREVIEW_MANIFEST=" + manifest_.string()}); }

  // The settings palette lands on the switch; Tab reaches the box's first
  // control that shows (Download, Cancel or Remove), `button`, which the
  // space bar presses.
  void press_after_the_switch(const std::string& button) {
    ASSERT_TRUE(palette_.land_on("Show my words")) << "the palette did not take the focus to the switch";
    ASSERT_TRUE(palette_.tab_to_and_press(button)) << "Tab never reached " << button << "; the focus is on "
                                                   << palette_.focused();
  }

  std::vector<json> downloads() const { return events("zidivar://preview-model-download"); }
  bool ended_with(const std::string& status) const {
    const auto d = downloads();
    return !d.empty() && d.back().value("status", "") == status;
  }
  std::set<std::string> in_folder(const fs::path& folder) const {
    std::set<std::string> out;
    std::error_code e;
    for (const auto& f : fs::directory_iterator(folder, e)) out.insert(f.path().filename().string());
    return out;
  }

  // Long enough for the Cancel to come while it lasts; the server answers
  // one connection at a time, so the next download waits for its end.
  static constexpr auto stall_ = 12s;
  fs::path manifest_ = home_.path() / "caption-manifest.json";
};

TEST_F(CaptionModelDownload, a_download_cancelled_half_way_keeps_nothing_a_finished_one_turns_captions_on_and_remove_takes_it_away) {
  offer(/*stalling_encoder=*/true);
  start();
  ASSERT_FALSE(HasFatalFailure());

  // Cancelled while the encoder stalls after its first 3 MB.
  ASSERT_NO_FATAL_FAILURE(press_after_the_switch("Download ("));
  const auto stalling_from = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] {
    for (const json& d : downloads())
      if (d.value("status", "") == "downloading" && d.value("received", 0) >= 2 * 1024 * 1024) return true;
    return false;
  }, 60s)) << "the download never got going:\n" << diagnostic_log();
  // Cancel, heard although the host sends nothing more.
  ASSERT_NO_FATAL_FAILURE(press_after_the_switch("Cancel"));
  ASSERT_TRUE(eventually([&] { return ended_with("cancelled"); })) << diagnostic_log();
  EXPECT_EQ(downloads().back(), (json{{"status", "cancelled"}, {"received", 0}, {"total", downloads().back()["total"]},
                                      {"reason", nullptr}}));
  EXPECT_FALSE(fs::exists(model_folder()));
  EXPECT_EQ(in_folder(data_folder() / "models"), std::set<std::string>{}) << "something staged was left behind";
  EXPECT_EQ(diagnostic_log().find("preview download: cancelled; nothing was kept") == std::string::npos, false);

  // The whole model: checked, installed with its notice, and the switch on.
  offer(/*stalling_encoder=*/false);
  std::this_thread::sleep_until(stalling_from + stall_);
  const std::size_t before = downloads().size();
  ASSERT_NO_FATAL_FAILURE(press_after_the_switch("Download ("));
  ASSERT_TRUE(eventually([&] { return downloads().size() > before && ended_with("done"); }, 60s)) << diagnostic_log();
  // The last file's check is announced with the whole model received.
  const auto seen = downloads();
  const auto total = seen.back().value("total", std::uint64_t{0});
  EXPECT_TRUE(std::any_of(seen.begin() + static_cast<long>(before), seen.end(), [&](const json& d) {
    return d.value("status", "") == "checking" && d.value("received", std::uint64_t{0}) == total;
  }));
  std::set<std::string> expected(caption_model_files.begin(), caption_model_files.end());
  expected.insert("NOTICE.txt");
  EXPECT_EQ(in_folder(model_folder()), expected);
  for (const std::string& name : caption_model_files)
    EXPECT_EQ(slurp(model_folder() / name), caption_model_bytes(name)) << name;
  EXPECT_TRUE(eventually([&] { return settings().value("show_live_preview", false); })) << settings().dump();

  // Remove: the folder goes and the switch goes off.
  ASSERT_NO_FATAL_FAILURE(press_after_the_switch("Remove the preview model"));
  ASSERT_TRUE(eventually([&] { return diagnostic_log().find("preview: the preview model was removed") != std::string::npos; },
                         30s)) << diagnostic_log();
  EXPECT_FALSE(fs::exists(model_folder()));
  EXPECT_TRUE(eventually([&] { return settings().value("show_live_preview", true) == false; })) << settings().dump();

  app_.signal(SIGTERM);
  EXPECT_EQ(app_.wait_for(generous()), 0);
}

}  // namespace
}  // namespace zidivar_test
