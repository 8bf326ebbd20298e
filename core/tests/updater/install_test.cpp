// Installing a ready update: the busy gates and the lease, the installer held
// from this run's download or read back from the cache and verified again,
// and a hand-over that fails. The neighbours are recorded stand-ins; the
// bytes, signatures and cache files are real.
#include "updater/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history/state.h"
#include "lib/app_state.h"
#include "support/files.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"
#include "updater/download.h"

namespace zidivar_lib::updater {
namespace {

using zidivar_test::TestSigningKey;
using Json = nlohmann::ordered_json;

// The same leading bytes as a real gzip file, with a small body, since nothing is sent over the
// network here.
std::string archive_bytes() {
  std::string bytes(5000, 'a');
  bytes[0] = '\x1f';
  bytes[1] = '\x8b';
  return bytes;
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // No server runs behind this address and nothing contacts it; the feed is here for the public
    // key and the rule about signed versions.
    auto feed = Feed::from_values("https://127.0.0.1/stable/latest.json", "127.0.0.1", "https://zidivar.app/download", 0);
    feed->public_key = key_.public_key_setting();
    feed->require_signed_version = true;
    state_.manage<UpdaterService>(std::move(*feed));
    state_.manage<InstallLease>();
    state_.manage<PersistHistory>();
    state_.manage<history::History>();
    state_.manage<DiskLeftovers>();
    options_.running_version = "1.0.3";
    options_.cache = {dir_.path() / "updates", "1.0.3", false, true, download_size_cap};
    auto& n = options_.neighbours;
    // Asks about a dictation and takes the lease in one call, so no dictation can begin between
    // the two. It is recorded even when it refuses, and then leaves the lease as it was.
    n.lease_unless_dictating = [this] {
      calls_.push_back("dictation gate");
      if (dictating_) return false;
      state_.state<InstallLease>().store(true);
      return true;
    };
    n.mic_test_running = [this] { return mic_test_; };
    n.notes_window_visible = [this] { return notes_open_; };
    n.record_main_window_mode = [this] { calls_.push_back("window mode"); };
    n.restore_clipboard = [this] { calls_.push_back("clipboard"); };
    n.save_history = [this] { calls_.push_back("history"); };
    n.drain_log = [this] {
      calls_.push_back("log");
      return true;
    };
    n.install = [this](const ReleaseRecord& release, const std::string& bytes) -> std::expected<void, std::string> {
      // The call and the bytes are noted before the failure is decided, so a failed hand-over also
      // leaves its traces in calls_ and installed_.
      calls_.push_back("install " + release.version);
      installed_ = bytes;
      if (install_fails_) return std::unexpected(std::string("the folders could not be swapped"));
      return {};
    };
    // The real program would not come back from a restart; here the call returns, which is why a
    // test can still look at the "installing" view and the lease.
    n.restart = [this] { calls_.push_back("restart"); };
  }

  // The state after a download of this run (held) or a check that found a kept one (restored).
  std::uint64_t ready(bool held, const std::string& bytes, const std::string& signature) {
    ReleaseRecord release{"1.0.4", std::nullopt, std::nullopt, "https://127.0.0.1/z.tar.gz", signature};
    UpdateCandidate candidate{7, "1.0.4", "Faster.", "https://zidivar.app/download"};
    // Only the kept variant writes to the cache. The held one has its bytes in the candidate
    // record alone.
    if (!held) keep_verified_download(state_, options_.cache, bytes, "1.0.4", signature);
    state_.state<UpdaterService>().state.with([&](UpdateLocked& l) {
      // The record and the snapshot are set in one locked step and have to agree: held bytes go
      // with restored false, no bytes with restored true. In the second case the install has to
      // read the cache.
      l.candidate_record = CandidateRecord{release, candidate, held ? std::optional(bytes) : std::nullopt, !held};
      set_update_state(l, snapshot::Ready{candidate, 0, !held});
    });
    return candidate.id;
  }
  Json install(std::uint64_t id) {
    auto view = install_kept_update(state_, id, options_);
    EXPECT_TRUE(view.has_value());
    return view ? to_json(*view) : Json();
  }
  // Reads the real lease in the registry and not a recorded call, so it shows whether the lease
  // was given back.
  bool lease() { return state_.state<InstallLease>().load(); }
  std::vector<std::string> cache_files() {
    std::vector<std::string> names;
    // The error code keeps a missing directory from throwing; it counts as empty, which matters
    // when a test has removed it.
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "updates", e))
      if (entry.path().filename() != ".zidivar-tmp") names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  TestSigningKey key_;
  zidivar_test::TempDir dir_;
  StateRegistry state_;
  InstallOptions options_;
  std::vector<std::string> calls_;
  std::string installed_;
  bool dictating_ = false, mic_test_ = false, notes_open_ = false, install_fails_ = false;
};

TEST_F(UpdateInstall, held_bytes_are_handed_over_after_the_exit_steps_and_the_lease_stays_to_the_restart) {
  const std::string bytes = archive_bytes();
  const Json view = install(ready(true, bytes, key_.sign(bytes, "version:1.0.4")));
  EXPECT_EQ(view["state"], "installing");
  // The exact order counts: the gate comes first, the state worth keeping is saved before the
  // hand-over, and the restart is last because nothing can run after it.
  EXPECT_EQ(calls_, (std::vector<std::string>{"dictation gate", "window mode", "clipboard", "history", "log",
                                              "install 1.0.4", "restart"}));
  EXPECT_EQ(installed_, bytes);
  EXPECT_TRUE(lease()) << "a dictation could start while the program closes";
}

TEST_F(UpdateInstall, a_kept_download_is_verified_again_and_its_files_go_once_installed) {
  const std::string bytes = archive_bytes();
  // The signature names "v1.0.4" while the release is "1.0.4", so a leading v in the signed
  // comment is accepted. The feed's own version field does not allow one.
  const Json view = install(ready(false, bytes, key_.sign(bytes, "version:v1.0.4")));
  EXPECT_EQ(view["state"], "installing");
  EXPECT_EQ(installed_, bytes);
  EXPECT_TRUE(cache_files().empty());
}

// Only a copy that is there but fails verification is reported as failed. If the installer or its
// record is missing, the update simply becomes available again, to be downloaded anew.
TEST_F(UpdateInstall, a_kept_download_that_no_longer_verifies_or_is_gone_falls_back_to_available) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& updates)> spoil;
    bool kept_copy_failed;
  };
  const Case cases[] = {
      {"bytes altered on disk",
       [](const std::filesystem::path& u) { zidivar_test::spit(u / "zidivar-1.0.4.installer", "\x1f\x8b altered"); },
       true},
      {"the installer file removed", [](const std::filesystem::path& u) { std::filesystem::remove(u / "zidivar-1.0.4.installer"); },
       false},
      {"the record removed", [](const std::filesystem::path& u) { std::filesystem::remove(u / "pending-update.json"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installed_.clear();
    const std::string bytes = archive_bytes();
    const std::uint64_t id = ready(false, bytes, key_.sign(bytes, "version:1.0.4"));
    c.spoil(dir_.path() / "updates");
    const Json view = install(id);
    EXPECT_EQ(view["state"], "available");
    EXPECT_EQ(view["kept_copy_failed"], c.kept_copy_failed);
    EXPECT_TRUE(installed_.empty()) << "unverified bytes were installed";
    EXPECT_FALSE(lease());
    // A copy that failed verification is deleted, so it cannot be found and tried again.
    if (c.kept_copy_failed) EXPECT_TRUE(cache_files().empty());
    // Removes what is left of this case, such as the record without its installer; ready writes
    // both files again for the next one.
    std::filesystem::remove_all(dir_.path() / "updates");
  }
}

TEST_F(UpdateInstall, while_something_is_busy_the_update_waits_and_no_lease_is_left) {
  struct Case {
    const char* name;
    // Points at one of the fixture's flags, so the loop can set and clear the right one without
    // knowing which it is.
    bool* busy;
    const char* code;
  };
  const Case cases[] = {{"a dictation", &dictating_, "busy_dictating"},
                        {"the microphone test", &mic_test_, "busy_mic_test"},
                        {"the notes window", &notes_open_, "busy_zemo_pad"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *c.busy = true;
    const std::string bytes = archive_bytes();
    // Starts each case from a new ready state with the bytes held in memory, so the cache plays no
    // part here.
    const std::uint64_t id = ready(true, bytes, key_.sign(bytes, "version:1.0.4"));
    Json view = install(id);
    EXPECT_EQ(view["state"], "failed");
    EXPECT_EQ(view["code"], c.code);
    EXPECT_EQ(view["retry"], "install");
    EXPECT_TRUE(view["offered"].is_null());
    // Whichever of the three gates refused, the lease must be down afterwards; if it stayed, it
    // would go on blocking dictation although nothing is being installed.
    EXPECT_FALSE(lease());
    EXPECT_TRUE(installed_.empty());
    // Once it is free, pressing Install again goes through with the same bytes.
    *c.busy = false;
    // The same id is used from the failed state, so the failure must have kept both the candidate
    // and its bytes.
    view = install(id);
    EXPECT_EQ(view["state"], "installing");
    EXPECT_EQ(installed_, bytes);
    installed_.clear();
    // A successful install keeps the lease for the restart that does not happen here. It has to be
    // put back by hand, or the next case would find it still taken.
    state_.state<InstallLease>().store(false);
  }
}

TEST_F(UpdateInstall, a_failed_hand_over_keeps_the_bytes_for_a_retry_without_the_disk) {
  install_fails_ = true;
  const std::string bytes = archive_bytes();
  // The bytes come from the disk for the first attempt, unlike a download of this run. Once
  // verified they have to stay in memory for the second.
  const std::uint64_t id = ready(false, bytes, key_.sign(bytes, "version:1.0.4"));
  Json view = install(id);
  EXPECT_EQ(view["code"], "installer_launch");
  EXPECT_EQ(view["retry"], "install");
  EXPECT_FALSE(lease());
  std::filesystem::remove_all(dir_.path() / "updates");  // a retry must not need them
  install_fails_ = false;
  view = install(id);
  EXPECT_EQ(view["state"], "installing");
  EXPECT_EQ(installed_, bytes);
}

TEST_F(UpdateInstall, refusals_change_nothing) {
  const std::string bytes = archive_bytes();
  const std::uint64_t id = ready(true, bytes, key_.sign(bytes, "version:1.0.4"));
  auto refused = install_kept_update(state_, id + 1, options_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(to_json(refused.error())["code"], "stale_candidate");
  // Replaces the ready state by a running check, so the id is now right and the state is what
  // refuses. The candidate record itself is not touched.
  state_.state<UpdaterService>().state.with([](UpdateLocked& l) { set_update_state(l, snapshot::Checking{9}); });
  refused = install_kept_update(state_, id, options_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(to_json(refused.error())["code"], "operation_in_progress");
  // Not even the dictation gate was asked: both refusals come before the first step with an
  // outside effect.
  EXPECT_TRUE(calls_.empty());
}

TEST(KeptInstallerRead, reads_up_to_the_cap_and_refuses_one_byte_more) {
  zidivar_test::TempDir dir;
  // The signature text is no real one. Reading only finds the file and applies the size cap; it
  // does not verify anything.
  const PendingUpdateRecord record{"1.0.4", "sig"};
  zidivar_test::spit(dir.path() / "zidivar-1.0.4.installer", std::string(100, 'x'));
  // The cap is inclusive: 100 bytes pass with a cap of 100, and the same file is a problem with a
  // cap of 99.
  EXPECT_EQ(read_kept_installer(dir.path(), record, 100).kind, KeptRead::bytes);
  const KeptRead over = read_kept_installer(dir.path(), record, 99);
  EXPECT_EQ(over.kind, KeptRead::problem);
  EXPECT_EQ(over.data, "the installer file is over the size cap");
  // The file name is derived from the version in the record, so asking for 1.0.5 finds nothing
  // beside the 1.0.4 file. That is reported as missing, not as a problem.
  EXPECT_EQ(read_kept_installer(dir.path(), PendingUpdateRecord{"1.0.5", "sig"}, 100).kind, KeptRead::missing);
}

}  // namespace
}  // namespace zidivar_lib::updater
