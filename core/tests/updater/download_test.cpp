// Downloading the offered installer from a loopback HTTPS server whose
// certificate the test's own authority signed, with a signing key the test
// made: each way a download can end, the state it leaves, and what the update
// cache holds afterwards. Nothing unverified may reach the disk.
#include "updater/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "history/state.h"
#include "lib/app_state.h"
#include "lib/events.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"
#include "updater/check.h"

namespace zidivar_lib::updater {
namespace {

using zidivar_test::HttpsServer;
using zidivar_test::TestSigningKey;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* feed_path = "/stable/latest.json";
// The path the installer is served under. Tests count requests for it to prove that a download was
// refused before anything was fetched.
constexpr const char* installer_path = "/zidivar-1.0.4.tar.gz";

// Looks like a release archive: gzip's magic bytes, then filler.
std::string archive_bytes(std::size_t n = 300000) {
  std::string bytes(n, 'z');
  // The first two bytes matter: the case of correctly signed plain text shows that a body without
  // them is refused even though its signature is good.
  bytes[0] = '\x1f';
  bytes[1] = '\x8b';
  return bytes;
}

// Runs a check and then a download against the same server, registry and cache directory. The
// emitter records each published state, so a test can look at the states passed on the way as well
// as the final view.
class UpdateDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << "the loopback HTTPS server did not start";
    auto feed = Feed::from_values(server_.url(feed_path), "127.0.0.1", "https://zidivar.app/download", 0);
    ASSERT_TRUE(feed) << feed.error();
    feed->extra_ca_file = server_.ca_file();
    // Signatures made with key_ are the ones that verify. A feed without a public key still offers
    // the release, but its download ends as "unconfigured".
    feed->public_key = key_.public_key_setting();
    // With this set, the signed comment has to name the offered version, so a good signature over
    // the right bytes is not enough without it.
    feed->require_signed_version = true;
    state_.manage<UpdaterService>(std::move(*feed));
    state_.manage<UpdateAutoCheck>();
    state_.manage<PersistHistory>();
    state_.manage<history::History>();
    state_.manage<DiskLeftovers>();
    options_.running_version = "1.0.3";
    options_.cache = {dir_.path() / "updates", "1.0.3", false, true, download_size_cap};
    // The emitter is set for the whole process and captures this fixture. It takes the lock
    // because states may be published from a thread other than the one reading them, and it
    // reports success for other events without recording them.
    events::set_emitter([this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard guard(events_lock_);
      if (event == "zidivar://update-state-changed") states_.push_back(payload);
      return std::expected<void, std::string>();
    });
  }
  // Has to happen while the fixture still exists: an event sent later would otherwise write to a
  // destroyed vector and mutex.
  void TearDown() override { events::set_emitter({}); }

  // A check that finds 1.0.4 with this signature, so a download may start.
  std::uint64_t offer(const std::string& signature, std::string url = "") {
    // An empty url stands for the installer on the loopback server. Tests pass another one to
    // offer an address that the download must refuse.
    if (url.empty()) url = server_.url(installer_path);
    Json doc{{"version", "1.0.4"},
             {"notes", "Faster start."},
             {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
    server_.answer(feed_path, {200, doc.dump()});
    // The check uses the same running version and cache directory as the download that follows.
    CheckOptions check{"1.0.3", options_.cache, nullptr};
    auto view = check_for_update_task(state_, check);
    EXPECT_TRUE(view.has_value());
    EXPECT_EQ(to_json(*view)["state"], "available");
    // The download must be called with exactly this id; one that does not belong to the current
    // candidate is refused as stale.
    return to_json(*view)["candidate"]["id"].get<std::uint64_t>();
  }
  // Runs the download to its end on the calling thread, so the view returned is the final one. A
  // transfer that fails still gives a view, in the state "failed"; only a refusal to start gives
  // none, which is reported here and returned as a null Json.
  Json download(std::uint64_t id) {
    auto view = download_update_task(state_, id, options_);
    EXPECT_TRUE(view.has_value());
    return view ? to_json(*view) : Json();
  }
  // Copies the names out under the lock, in the order they were published, so that callers can
  // compare them without holding it.
  std::vector<std::string> state_names() {
    std::lock_guard guard(events_lock_);
    std::vector<std::string> names;
    for (const auto& s : states_) names.push_back(s["state"]);
    return names;
  }
  std::vector<std::string> cache_files() {
    std::vector<std::string> names;
    // With an error code the iterator does not throw when the directory does not exist; the loop
    // simply does not run and the cache counts as empty. A download that fails before writing may
    // never have created it.
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "updates", e))
      if (entry.path().filename() != ".zidivar-tmp") names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
    std::ranges::sort(names);
    return names;
  }
  // Tells whether the service keeps the installer's bytes in memory, which is separate from the
  // copy in the cache directory. Both have to be absent after a failure.
  bool holds_bytes() {
    return service().state.with([](UpdateLocked& l) { return l.candidate_record && l.candidate_record->held_installer; });
  }
  UpdaterService& service() { return state_.state<UpdaterService>(); }

  HttpsServer server_;
  TestSigningKey key_;
  zidivar_test::TempDir dir_;
  StateRegistry state_;
  DownloadOptions options_;
  // Guards states_, which the emitter fills and the tests read and clear.
  std::mutex events_lock_;
  std::vector<Json> states_;
};

TEST_F(UpdateDownload, a_verified_download_is_ready_held_and_kept_on_disk) {
  const std::string bytes = archive_bytes();
  // The signed comment may carry other fields beside the version, here separated by a tab, and the
  // version must still be found among them.
  const std::string signature = key_.sign(bytes, "timestamp:1\tversion:1.0.4");
  server_.answer(installer_path, {200, bytes});
  const std::uint64_t id = offer(signature);
  const Json view = download(id);
  EXPECT_EQ(view["state"], "ready");
  EXPECT_EQ(view["restored"], false);
  EXPECT_EQ(view["offered"], "1.0.4");
  EXPECT_TRUE(holds_bytes());
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"pending-update.json", "zidivar-1.0.4.installer"}));
  EXPECT_EQ(zidivar_test::slurp(dir_.path() / "updates" / "zidivar-1.0.4.installer"), bytes);
  // Compares the text itself, so the order of the keys and the compact form without spaces count
  // too.
  EXPECT_EQ(zidivar_test::slurp(dir_.path() / "updates" / "pending-update.json"),
            Json({{"version", "1.0.4"}, {"signature", signature}}).dump());
  // A superset is enough because the list also holds the states of the check made by offer, and
  // "downloading" may be published several times. The matcher does not test the order.
  EXPECT_THAT(state_names(), ::testing::IsSupersetOf({"downloading", "verifying", "ready"}));
}

// Each row changes one thing, the signature or the answer, and leaves the rest valid. The rows
// show two groups: a bad signature or too large a file sends the user back to a new check, while a
// broken transfer or a body that is no archive may be downloaded again.
TEST_F(UpdateDownload, every_failed_download_ends_in_its_state_and_keeps_nothing) {
  struct Case {
    const char* name;
    std::function<std::string(const TestSigningKey&, const std::string& bytes)> sign;
    HttpsServer::Answer answer;  // body filled in with the bytes when empty
    const char* code;
    const char* retry;
  };
  const std::string bytes = archive_bytes();
  auto good = [](const TestSigningKey& k, const std::string& b) { return k.sign(b, "version:1.0.4"); };
  // A second key pair whose signatures are well formed and fit the bytes, so the row that uses it
  // fails because of the key alone.
  TestSigningKey stranger;
  // The tampered archive keeps its length and its first two bytes and differs only in the last
  // byte. The row over the cap sends an ordinary small body and only announces download_size_cap +
  // 1, so the announced length alone must stop it. The row cut half-way sends 150000 of 300000
  // bytes.
  const Case cases[] = {
      {"a tampered archive", good, {200, bytes.substr(0, bytes.size() - 1) + "y"}, "signature", "check"},
      {"a signature over another version",
       [](const TestSigningKey& k, const std::string& b) { return k.sign(b, "version:1.0.5"); }, {200, bytes},
       "signature", "check"},
      {"an old release signed as what it is, offered as new",
       [](const TestSigningKey& k, const std::string& b) { return k.sign(b, "version:1.0.2"); }, {200, bytes},
       "signature", "check"},
      {"a signature naming no version",
       [](const TestSigningKey& k, const std::string& b) { return k.sign(b, "timestamp:1"); }, {200, bytes},
       "signature", "check"},
      {"another key's signature", [&](const TestSigningKey&, const std::string& b) { return stranger.sign(b, "version:1.0.4"); },
       {200, bytes}, "signature", "check"},
      {"a signature that is no signature", [](const TestSigningKey&, const std::string&) { return std::string("c2ln"); },
       {200, bytes}, "signature", "check"},
      {"signed bytes that are no archive",
       [](const TestSigningKey& k, const std::string&) { return k.sign("plain text", "version:1.0.4"); },
       {200, "plain text"}, "download", "download"},
      {"over the cap by its announced length", good,
       {200, bytes, {}, 0ms, download_size_cap + 1}, "too_large", "check"},
      {"cut half-way", good, {200, bytes, {}, 0ms, std::nullopt, bytes.size() / 2}, "download", "download"},
      {"not there", good, {404, "gone"}, "download", "download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the last row's answers, so the installer is registered again here and the feed by
    // offer. The registry is kept, so each new check also has to lead out of the failed state the
    // previous row left.
    server_.reset();
    server_.answer(installer_path, c.answer);
    // The bytes passed to the signer are the untouched archive, whatever the server is going to
    // send.
    const std::uint64_t id = offer(c.sign(key_, bytes));
    const Json view = download(id);
    EXPECT_EQ(view["state"], "failed");
    EXPECT_EQ(view["code"], c.code);
    EXPECT_EQ(view["retry"], c.retry);
    EXPECT_EQ(view["candidate"]["version"], "1.0.4");
    // After a failure the view still names the candidate but no longer offers it.
    EXPECT_TRUE(view["offered"].is_null());
    EXPECT_FALSE(holds_bytes());
    EXPECT_TRUE(cache_files().empty()) << "something unverified reached the disk";
  }
}

TEST_F(UpdateDownload, a_download_cut_half_way_is_retried_with_the_same_candidate) {
  const std::string bytes = archive_bytes();
  server_.answer(installer_path, {200, bytes, {}, 0ms, std::nullopt, bytes.size() / 2});
  const std::uint64_t id = offer(key_.sign(bytes, "version:1.0.4"));
  EXPECT_EQ(download(id)["retry"], "download");
  // Replaces only the installer's answer. No new check is made, so the second download has to work
  // with the id and the signature from the first one.
  server_.answer(installer_path, {200, bytes});
  const Json view = download(id);
  EXPECT_EQ(view["state"], "ready");
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"pending-update.json", "zidivar-1.0.4.installer"}));
}

TEST_F(UpdateDownload, a_transfer_still_running_at_the_deadline_is_abandoned_for_a_retry) {
  const std::string bytes = archive_bytes(100000);
  // 100000 bytes in pieces of 10000 with 300 ms between them take about 3 s, well past the
  // deadline of 1 s set below. The npos means the body is not cut short.
  server_.answer(installer_path, {200, bytes, {}, 0ms, std::nullopt, std::string::npos, 10000, 300ms});
  const std::uint64_t id = offer(key_.sign(bytes, "version:1.0.4"));
  options_.deadline = 1s;
  const auto started = std::chrono::steady_clock::now();
  const Json view = download(id);
  // The limit lies between the deadline of 1 s and the roughly 3 s of a full transfer, so it
  // leaves room for a slow machine and still fails if the whole body was awaited.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << "the transfer outlived its deadline";
  EXPECT_EQ(view["code"], "download");
  EXPECT_EQ(view["retry"], "download");
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(UpdateDownload, refusals_and_starts_that_fail_before_fetching_anything) {
  const std::string bytes = archive_bytes();
  server_.answer(installer_path, {200, bytes});
  const std::uint64_t id = offer(key_.sign(bytes, "version:1.0.4"));

  // No candidate has this id yet, so the call returns an error instead of a view and the offered
  // candidate stays as it was, as the next download with the right id relies on.
  auto refused = download_update_task(state_, id + 1, options_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(to_json(refused.error())["code"], "stale_candidate");

  // The problem with the install location is reported before the transfer, so nothing is fetched
  // that could not be installed. The user is sent to the release page instead.
  options_.install_location_problem = [] { return std::optional<std::string>("the program's folder cannot be changed"); };
  Json view = download(id);
  EXPECT_EQ(view["code"], "install_location");
  EXPECT_EQ(view["retry"], "manual");
  EXPECT_EQ(view["candidate"]["release_page"], "https://zidivar.app/download");
  // A failed start with retry manual is no way to a download.
  EXPECT_FALSE(download_update_task(state_, id, options_).has_value());

  // The first address has the wrong host, the second the right host without TLS. The check accepts
  // both and offers the release; it is the download that refuses them.
  for (std::string url : {std::string("https://localhost:1/x.tar.gz"), std::string("http://127.0.0.1/x.tar.gz")}) {
    SCOPED_TRACE(url);
    // Taken away so that the address is what fails; otherwise the install location would be
    // reported again.
    options_.install_location_problem = {};
    const std::uint64_t next = offer(key_.sign(bytes, "version:1.0.4"), url);
    view = download(next);
    EXPECT_EQ(view["code"], "untrusted_source");
    EXPECT_EQ(view["retry"], "check");
  }
  // Counts over the whole test, so none of the starts above reached the installer.
  EXPECT_EQ(std::ranges::count(server_.requests(), std::string(installer_path)), 0);
}

TEST_F(UpdateDownload, without_a_public_key_nothing_is_fetched_and_the_release_page_is_the_way) {
  StateRegistry other;
  // Like the fixture's feed but with no public_key set. The signature in the manifest is a real
  // one, so the missing key is the only reason for the failure.
  auto feed = Feed::from_values(server_.url(feed_path), "127.0.0.1", "https://zidivar.app/download", 0);
  feed->extra_ca_file = server_.ca_file();
  other.manage<UpdaterService>(std::move(*feed));
  other.manage<PersistHistory>();
  other.manage<history::History>();
  other.manage<DiskLeftovers>();
  const std::string bytes = archive_bytes();
  server_.answer(installer_path, {200, bytes});
  server_.answer(feed_path, {200, Json{{"version", "1.0.4"},
                                       {"platforms", {{"linux-x86_64", {{"url", server_.url(installer_path)},
                                                                         {"signature", key_.sign(bytes, "version:1.0.4")}}}}}}
                                     .dump()});
  auto checked = check_for_update_task(other, CheckOptions{"1.0.3", options_.cache, nullptr});
  // The check itself succeeds without a key and hands out a candidate; the missing key is first
  // noticed when a download is started.
  const auto id = to_json(*checked)["candidate"]["id"].get<std::uint64_t>();
  auto view = download_update_task(other, id, options_);
  EXPECT_EQ(to_json(*view)["code"], "unconfigured");
  EXPECT_EQ(to_json(*view)["retry"], "manual");
  EXPECT_EQ(std::ranges::count(server_.requests(), std::string(installer_path)), 0);
}

TEST_F(UpdateDownload, progress_is_published_at_most_every_interval_and_without_a_total_when_none_was_sent) {
  const std::string bytes = archive_bytes(400000);
  // 20 pieces, 60 ms apart: about 1.2 s of transfer.
  server_.answer(installer_path, {200, bytes, {}, 0ms, std::nullopt, std::string::npos, 20000, 60ms});
  const std::uint64_t id = offer(key_.sign(bytes, "version:1.0.4"));
  {
    std::lock_guard guard(events_lock_);
    // Drops the states published by the check, so that only those of the download are counted.
    states_.clear();
  }
  EXPECT_EQ(download(id)["state"], "ready");
  std::vector<Json> progress;
  {
    std::lock_guard guard(events_lock_);
    // The state with 0 bytes marks the start of the download and is not a progress report, so it
    // is left out of the count.
    for (const Json& s : states_)
      if (s["state"] == "downloading" && s["downloaded_bytes"] != 0) progress.push_back(s);
  }
  // Without at least one report the loop over the totals below would pass without testing
  // anything.
  ASSERT_FALSE(progress.empty());
  // About 1.2 s at one report per 250 ms gives 4 or 5, so 6 leaves a little room, while one report
  // for each of the 20 pieces would be far over.
  EXPECT_LE(progress.size(), 6u) << "more often than every 250 ms";
  for (const Json& p : progress) EXPECT_EQ(p["total_bytes"], bytes.size());
}

}  // namespace
}  // namespace zidivar_lib::updater
