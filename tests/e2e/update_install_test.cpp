// An update as a user takes it, in the real program installed as an unpacked
// release: the About page's Updates card checks a loopback HTTPS feed, downloads
// a test release signed by a key the test made, and installs it; the program
// swaps its folder and restarts into the new release, whose program reports
// its version. A tampered release is refused and nothing of it is kept or run.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility.h"
#include "launch_fixture.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/minisign_signer.h"

namespace zidivar_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* feed_path = "/stable/latest.json";
constexpr const char* archive_path = "/zidivar-1.0.4-linux-x86_64.tar.gz";

class UpdateInstall : public LaunchTest {
 protected:
  fs::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }
  fs::path install() const { return home_.path() / "opt" / "zidivar"; }

  void SetUp() override {
    LaunchTest::SetUp();
#ifndef ZIDIVAR_SCRIPTED_EXECUTABLE
    GTEST_SKIP() << "configured without -DZIDIVAR_SCRIPTED_RECOGNISER=ON: no test build to point at a loopback feed";
#else
    ASSERT_TRUE(server_.ok()) << "the loopback HTTPS server did not start";
    // The running version, unpacked as a release would be.
    fs::create_directories(install());
    fs::copy_file(ZIDIVAR_SCRIPTED_EXECUTABLE, install() / "zidivar");
    fs::create_directories(install() / "lib");
    fs::copy_file(ZIDIVAR_SCRIPTED_LIBRARY, install() / "lib" / fs::path(ZIDIVAR_SCRIPTED_LIBRARY).filename());
    spit(install() / "zidivar.release", "1.0.3\n");
    // The new release: its program, a bundled file big enough to take a few
    // seconds on the slowed server, and its marker.
    const fs::path next = home_.path() / "release" / "zidivar";
    fs::create_directories(next / "lib");
    fs::copy_file(ZIDIVAR_UPDATE_PROBE, next / "zidivar");
    std::string filler(3 * 1024 * 1024, '\0');
    std::mt19937 random(7);
    for (char& c : filler) c = static_cast<char>(random());
    spit(next / "lib" / "libbundled.so", filler);
    spit(next / "lib" / "libzidivar-program.so", "the probe needs no program library");
    spit(next / "zidivar.release", "1.0.4\n");
    const fs::path archive = home_.path() / "release.tar.gz";
    const std::string tar = "tar -czf '" + archive.string() + "' -C '" + next.string() + "' .";
    ASSERT_EQ(std::system(tar.c_str()), 0);
    archive_ = slurp(archive);
#endif
  }

  void serve(const std::string& archive, const std::string& signature) {
    server_.answer(feed_path, {200, json{{"version", "1.0.4"},
                                         {"notes", "Faster start.\nSteadier pill."},
                                         {"platforms", {{"linux-x86_64", {{"url", server_.url(archive_path)},
                                                                          {"signature", signature}}}}}}
                                        .dump()});
    // In pieces, so the card shows its progress for a while.
    server_.answer(archive_path, {200, archive, {}, 0ms, std::nullopt, std::string::npos, 96 * 1024, 80ms});
  }

  Process start() {
    introduced_profile();
    spit(data_folder() / "settings.json",
         R"({"settings_schema": 1, "onboarding_seen": true, "update_auto_check": false})");
    std::vector<std::string> vars = accessible_env();
    vars.push_back("ZIDIVAR_TEST_UPDATE_FEED=" + server_.url(feed_path));
    vars.push_back("ZIDIVAR_TEST_UPDATE_HOSTS=127.0.0.1");
    vars.push_back("ZIDIVAR_TEST_UPDATE_CA=" + server_.ca_file());
    vars.push_back("ZIDIVAR_TEST_UPDATE_PUBKEY=" + key_.public_key_setting());
    vars.push_back("ZIDIVAR_TEST_PROBE_OUT=" + probe_out_.string());
    return Process({(install() / "zidivar").string()}, vars);
  }

  // A picture of the screen for the record, when the run asks for them.
  void shot(const std::string& name) {
    if (const char* dir = std::getenv("ZIDIVAR_E2E_SHOTS")) {
      (void)x_.run({"import", "-window", "root", (fs::path(dir) / (name + ".png")).string()}, 20s);
    }
  }

  // The About page, once the page's scripts have wired the sidebar.
  void open_about(Accessibility& page) {
    ASSERT_TRUE(eventually(
        [&] {
          return page.press("zidivar", "link", "About", 2s) && page.text_holding("zidivar", "Check for a newer version of ZidiVar.", 2s);
        },
        90s))
        << "the sidebar's About entry did not show the Updates card\n" << diagnostic_log();
  }

  HttpsServer server_;
  TestSigningKey key_;
  std::string archive_;
  fs::path probe_out_ = home_.path() / "probe.txt";
};

TEST_F(UpdateInstall, check_download_and_install_restart_into_the_new_release) {
  serve(archive_, key_.sign(archive_, "timestamp:1\tversion:1.0.4"));
  Process app = start();
  ASSERT_TRUE(app.started());
  Accessibility page(x_.display(), bus_.address());
  ASSERT_TRUE(page.ok()) << "no accessibility bus to read the program's pages";
  open_about(page);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(page.press("zidivar", "push button", "Check for updates"));
  ASSERT_TRUE(page.text_holding("zidivar", "ZidiVar 1.0.4 is available.", 30s)) << diagnostic_log();
  shot("updates-available");

  ASSERT_TRUE(page.press("zidivar", "push button", "Download update"));
  ASSERT_TRUE(page.text_holding("zidivar", "Downloading ZidiVar 1.0.4…", generous()));
  EXPECT_TRUE(page.text_holding("zidivar", " MB of ", generous())) << "no progress while downloading";
  shot("updates-downloading");
  ASSERT_TRUE(page.text_holding("zidivar", "ZidiVar 1.0.4 is downloaded and ready to install.", 60s))
      << diagnostic_log();
  shot("updates-ready");
  EXPECT_TRUE(fs::exists(data_folder() / "updates" / "zidivar-1.0.4.installer")) << "the download was not kept";

  ASSERT_TRUE(page.press("zidivar", "push button", "Relaunch ZidiVar to update"));
  // The same process, now the new release's program, reports and ends.
  ASSERT_EQ(app.wait_for(60s), 0) << diagnostic_log();
  const std::string report = slurp(probe_out_);
  EXPECT_EQ(report, "version 1.0.4\nprevious " + (install().parent_path() / ".zidivar-previous").string() + "\n");
  EXPECT_EQ(slurp(install() / "zidivar.release"), "1.0.4\n");
  EXPECT_EQ(slurp(install().parent_path() / ".zidivar-previous" / "zidivar.release"), "1.0.3\n")
      << "the old install went before the new program started";
  EXPECT_FALSE(fs::exists(data_folder() / "updates" / "zidivar-1.0.4.installer")) << "an installed download was kept";
  const std::string log = diagnostic_log();
  EXPECT_NE(log.find("update install: launching the installer for 1.0.4"), std::string::npos);
}

TEST_F(UpdateInstall, a_tampered_release_is_refused_and_nothing_of_it_is_kept_or_run) {
  std::string tampered = archive_;
  tampered[tampered.size() / 2] ^= 0x01;
  serve(tampered, key_.sign(archive_, "version:1.0.4"));
  Process app = start();
  ASSERT_TRUE(app.started());
  Accessibility page(x_.display(), bus_.address());
  ASSERT_TRUE(page.ok());
  open_about(page);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(page.press("zidivar", "push button", "Check for updates"));
  ASSERT_TRUE(page.text_holding("zidivar", "ZidiVar 1.0.4 is available.", 30s)) << diagnostic_log();
  ASSERT_TRUE(page.press("zidivar", "push button", "Download update"));
  ASSERT_TRUE(page.text_holding(
      "zidivar", "The downloaded file didn't match its signature, so it was discarded. Your current app has not changed.",
      60s))
      << diagnostic_log();
  shot("updates-failed");
  EXPECT_FALSE(page.text_holding("zidivar", "Relaunch ZidiVar to update", 2s)) << "Install offered for a bad download";
  EXPECT_FALSE(fs::exists(data_folder() / "updates" / "zidivar-1.0.4.installer"));
  EXPECT_FALSE(fs::exists(data_folder() / "updates" / "pending-update.json"));
  EXPECT_EQ(slurp(install() / "zidivar.release"), "1.0.3\n");
  EXPECT_FALSE(fs::exists(probe_out_));
  EXPECT_FALSE(app.poll()) << "the program ended";
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(generous()), 0);
}

}  // namespace
}  // namespace zidivar_test
