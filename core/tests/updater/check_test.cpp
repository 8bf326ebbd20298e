// The update check against a real HTTPS feed on 127.0.0.1, whose certificate
// a certificate authority made by the test signed: verification stays on and
// only the test's authority is added to what the client trusts.
#include "updater/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "commands/update_commands.h"
#include "history/state.h"
#include "lib/app_state.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zidivar_lib::updater {
namespace {

using zidivar_test::HttpsServer;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The path part of the feed URL. The tests register their answers under it as well, so both sides
// have to use the same constant for a request to find its answer.
constexpr const char* feed_path = "/stable/latest.json";

// Builds a manifest as text. With linux_entry false the darwin entry is still there, so the
// platforms object is never empty and the case tests a missing platform rather than a missing
// list. The version goes in unchecked, which lets the tests send malformed ones such as "1.0" or
// "v1.0.4".
std::string feed_json(std::string_view version, bool linux_entry = true, std::optional<std::string> notes = {}) {
  Json platforms = Json::object();
  if (linux_entry) {
    platforms["linux-x86_64"] = {{"url", "https://127.0.0.1/zidivar.installer"}, {"signature", "c2lnbmF0dXJl"}};
  }
  platforms["darwin-aarch64"] = {{"url", "https://127.0.0.1/zidivar.dmg"}, {"signature", "c2ln"}};
  Json doc{{"version", version}, {"pub_date", "2026-12-01T00:00:00Z"}, {"platforms", platforms}};
  // Without notes the key is left out altogether instead of being sent as null or as an empty
  // string.
  if (notes) doc["notes"] = *notes;
  return doc.dump();
}

class UpdateCheck : public ::testing::Test {
 protected:
  // The server has to be up first, because its URL goes into the feed. The registry then receives
  // the services the tests use, and options_ fixes the running version at 1.0.3, against which
  // each offered version is compared.
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << "the loopback HTTPS server did not start";
    auto feed = Feed::from_values(server_.url(feed_path), "127.0.0.1", "https://zidivar.app/download", 0);
    ASSERT_TRUE(feed) << feed.error();
    // Without this line the handshake with the loopback server fails and each check ends with the
    // code "network", as the test with a feed lacking this authority shows.
    feed->extra_ca_file = server_.ca_file();
    state_.manage<UpdaterService>(std::move(*feed));
    state_.manage<UpdateAutoCheck>();
    state_.manage<PersistHistory>();
    state_.manage<history::History>();
    state_.manage<DiskLeftovers>();
    options_.running_version = "1.0.3";
    options_.cache = {dir_.path() / "updates", "1.0.3", false, true, download_size_cap};
  }

  // Runs one check to its end on the calling thread and returns the view as JSON. A refused check
  // is reported with EXPECT, since ASSERT cannot be used in a function that returns a value, and
  // yields a null Json so that the caller can go on.
  Json check() {
    auto view = check_for_update_task(state_, options_);
    EXPECT_TRUE(view.has_value());
    return view ? to_json(*view) : Json();
  }
  void serve(HttpsServer::Answer answer) { server_.answer(feed_path, std::move(answer)); }
  UpdaterService& service() { return state_.state<UpdaterService>(); }

  // Members are destroyed from the bottom up, so the registry goes before the temporary directory
  // and the server that its feed and the options point at.
  HttpsServer server_;
  zidivar_test::TempDir dir_;
  StateRegistry state_;
  CheckOptions options_;
};

// Runs each table row as a separate check with its own registry and compares the JSON view with
// the expected state, failure code and offered version. A row sets up the server through its feed
// function; code is null for states that are not failures, and offered is null unless a release is
// available.
TEST_F(UpdateCheck, each_answer_of_the_feed_becomes_its_state) {
  struct Case {
    const char* name;
    std::function<void(HttpsServer&)> feed;
    const char* state;
    const char* code;  // failed states only
    const char* offered;
  };
  // Same server, port and path as the real feed, so the host name is the one thing that differs
  // from what the feed was configured with.
  const std::string other_host = "https://localhost:" + std::to_string(server_.port()) + feed_path;
  // The two long versions sit on either side of the length limit: "1.1.0+" is 6 characters, so 26
  // letters after it make 32, which is accepted, and 27 make 33, which is an invalid manifest. The
  // 404 row registers nothing and relies on the server having been reset.
  const Case cases[] = {
      {"the running version", [](HttpsServer& s) { s.answer(feed_path, {200, feed_json("1.0.3")}); }, "current", nullptr,
       nullptr},
      {"build metadata only", [](HttpsServer& s) { s.answer(feed_path, {200, feed_json("1.0.3+build.7")}); },
       "current", nullptr, nullptr},
      {"a pre-release", [](HttpsServer& s) { s.answer(feed_path, {200, feed_json("1.0.4-rc.1")}); }, "current",
       nullptr, nullptr},
      {"a newer patch", [](HttpsServer& s) { s.answer(feed_path, {200, feed_json("1.0.4")}); }, "available", nullptr,
       "1.0.4"},
      {"a 32-character release", [](HttpsServer& s) { s.answer(feed_path, {200, feed_json("1.1.0+aaaaaaaaaaaaaaaaaaaaaaaaaa")}); },
       "available", nullptr, "1.1.0+aaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"a 33-character release", [](HttpsServer& s) { s.answer(feed_path, {200, feed_json("1.1.0+aaaaaaaaaaaaaaaaaaaaaaaaaaa")}); },
       "failed", "invalid_manifest", nullptr},
      {"no build for linux", [](HttpsServer& s) { s.answer(feed_path, {200, feed_json("1.0.4", false)}); },
       "no_build_for_this_system", nullptr, nullptr},
      {"204", [](HttpsServer& s) { s.answer(feed_path, {204, ""}); }, "failed", "feed_unavailable", nullptr},
      {"404", [](HttpsServer&) {}, "failed", "feed_unavailable", nullptr},
      {"not JSON", [](HttpsServer& s) { s.answer(feed_path, {200, "{\"version\": "}); }, "failed", "invalid_manifest",
       nullptr},
      {"a version that is no version", [](HttpsServer& s) { s.answer(feed_path, {200, feed_json("1.0")}); }, "failed",
       "invalid_manifest", nullptr},
      {"a version with a leading v", [](HttpsServer& s) { s.answer(feed_path, {200, feed_json("v1.0.4")}); },
       "failed", "invalid_manifest", nullptr},
      {"a document without a version", [](HttpsServer& s) { s.answer(feed_path, {200, "{\"platforms\":{}}"}); },
       "failed", "feed_unavailable", nullptr},
      {"a redirect to http",
       [](HttpsServer& s) { s.redirect(feed_path, "http://127.0.0.1:" + std::to_string(s.port()) + "/plain"); },
       "failed", "untrusted_source", nullptr},
      {"a redirect to another host", [&](HttpsServer& s) { s.redirect(feed_path, other_host); }, "failed",
       "untrusted_source", nullptr},
      {"4 redirects",
       [](HttpsServer& s) {
         // The first redirect leads to /hop1 and the loop adds those from /hop1, /hop2 and /hop3,
         // which makes 4 in all before /hop4 answers. This is the longest chain shown to be
         // followed.
         s.redirect(feed_path, s.url("/hop1"));
         for (int i = 1; i < 4; ++i) s.redirect("/hop" + std::to_string(i), s.url("/hop" + std::to_string(i + 1)));
         s.answer("/hop4", {200, feed_json("1.0.4")});
       },
       "available", nullptr, "1.0.4"},
      {"5 redirects",
       [](HttpsServer& s) {
         // One hop more than the row above: the loop now runs to i = 4, so 1 + 4 = 5 redirects
         // stand before /hop5. The manifest there is valid, so only the length of the chain can
         // make the check fail.
         s.redirect(feed_path, s.url("/hop1"));
         for (int i = 1; i < 5; ++i) s.redirect("/hop" + std::to_string(i), s.url("/hop" + std::to_string(i + 1)));
         s.answer("/hop5", {200, feed_json("1.0.4")});
       },
       "failed", "untrusted_source", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row registered, above all its redirects, before this row sets up
    // its own answers.
    server_.reset();
    // A new registry for each row starts the revision at 0 again, which the exact count at the end
    // of the loop depends on. The feed is copied from the fixture's service, extra authority
    // included.
    StateRegistry state;
    state.manage<UpdaterService>(Feed(service().feed));
    c.feed(server_);
    auto view = check_for_update_task(state, options_);
    ASSERT_TRUE(view);
    const Json json = to_json(*view);
    EXPECT_EQ(json["state"], c.state);
    // The code, retry and candidate members are read only for failed states. The view is const
    // here, and operator[] on a const JSON object must not be given a key that is absent.
    if (c.code) {
      EXPECT_EQ(json["code"], c.code);
      EXPECT_EQ(json["retry"], "check");
      EXPECT_TRUE(json["candidate"].is_null());
      // The 10 is the position of Failed among the snapshot's alternatives and has to follow if
      // that list changes. For another index the sentence for internal is compared instead, so
      // that std::get is not called on the wrong alternative, where it would throw.
      EXPECT_EQ(json["message"], failure_sentence(view->snapshot.index() == 10
                                                      ? std::get<snapshot::Failed>(view->snapshot).code
                                                      : UpdateFailureCode::internal));
    }
    // Not each state carries a time of the check. Where there is one, regex_match demands that the
    // whole string has the form 09:41, with no seconds or date around it.
    if (json.contains("checked_at")) {
      EXPECT_TRUE(std::regex_match(json["checked_at"].get<std::string>(), std::regex("[0-2][0-9]:[0-5][0-9]")));
    }
    EXPECT_EQ(json["offered"], c.offered ? Json(c.offered) : Json(nullptr));
    // Each published state raises the revision by one: 1 for checking, 2 for the result. A higher
    // number would mean that a state in between was published too.
    EXPECT_EQ(json["revision"], 2) << "checking, then the result";
  }
}

TEST_F(UpdateCheck, a_feed_signed_by_an_authority_the_program_does_not_trust_is_unreachable) {
  serve({200, feed_json("1.0.4")});
  auto feed = Feed::from_values(server_.url(feed_path), "127.0.0.1", "https://zidivar.app/download", 0);
  StateRegistry state;
  // The feed is the fixture's except for extra_ca_file, so the failure can only come from the
  // certificate. It is reported as "network", the same way as a server that cannot be reached.
  state.manage<UpdaterService>(std::move(*feed));  // no extra authority: the system's alone
  auto view = check_for_update_task(state, options_);
  ASSERT_TRUE(view);
  EXPECT_EQ(to_json(*view)["code"], "network");
}

TEST_F(UpdateCheck, the_candidate_carries_trimmed_notes_cut_at_2000_scalars_and_the_compiled_in_release_page) {
  const std::string e_acute = "\xC3\xA9";  // two bytes, one scalar
  std::string exactly;
  // 2000 scalars take 4000 bytes here, so a limit counted in bytes would cut this text at half its
  // length and fail the third case.
  for (int i = 0; i < 2000; ++i) exactly += e_acute;
  struct Case {
    std::optional<std::string> notes;
    std::string expected;
  };
  // The third case has 2003 scalars before trimming and 2000 after, and comes back whole, so
  // trimming happens before the length is measured. The fourth has 2001 after trimming: the last
  // one is dropped and the truncation line is added after the 2000 that remain.
  const Case cases[] = {
      {std::nullopt, ""},
      {"  \n fixes \t\n", "fixes"},
      {"\n" + exactly + "  ", exactly},
      {exactly + "x", exactly + "\n\u2026 (truncated \u2014 see the release page)"},
  };
  // Starts at 0, so the first id must already be at least 1. All cases share the fixture's
  // registry, and the same version 1.0.4 still gets a higher id on each check.
  std::uint64_t previous_id = 0;
  for (const Case& c : cases) {
    serve({200, feed_json("1.0.4", true, c.notes)});
    const Json view = check();
    ASSERT_EQ(view["state"], "available");
    EXPECT_EQ(view["candidate"]["notes"], c.expected);
    EXPECT_EQ(view["candidate"]["release_page"], "https://zidivar.app/download");
    EXPECT_GT(view["candidate"]["id"].get<std::uint64_t>(), previous_id) << "every plausible release takes a new id";
    previous_id = view["candidate"]["id"];
    EXPECT_EQ(view["kept_copy_failed"], false);
  }
}

TEST_F(UpdateCheck, two_presses_make_one_request_and_the_second_answers_checking) {
  // The answer is held back for 800 ms, which keeps the first check in the checking state long
  // enough for the second one to meet it.
  serve({200, feed_json("1.0.4"), {}, 800ms});
  std::thread first([this] { check(); });
  // The second check may start only once the first has published its state; otherwise either of
  // the two could be the one that sends the request.
  ASSERT_TRUE(zidivar_test::wait_until(
      [&] { return std::holds_alternative<snapshot::Checking>(current_update_view(state_).snapshot); },
      zidivar_test::generous(), 20ms));
  const Json second = check();
  first.join();
  EXPECT_EQ(second["state"], "checking");
  // The second check returned while the first was still waiting for its answer, and it reported
  // the running check instead of asking the feed again.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(to_json(current_update_view(state_))["state"], "available");
}

TEST_F(UpdateCheck, a_check_while_a_download_runs_is_refused_and_changes_nothing) {
  serve({200, feed_json("1.0.4")});
  service().state.with([](UpdateLocked& l) {
    // Puts the service into a running download directly, without a transfer. This publishes one
    // state, so the revision is 1 before the check is tried.
    set_update_state(l, snapshot::Downloading{UpdateCandidate{1, "1.0.4", "", ""}, 7, 10, std::nullopt});
  });
  auto refused = check_for_update_task(state_, options_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_json(refused.error()),
            Json({{"code", "operation_in_progress"}, {"message", "An update step is already running."}}));
  // Still the 1 from the state set above: a refusal goes back to the caller as an error and
  // publishes nothing.
  EXPECT_EQ(current_update_view(state_).revision, 1u);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCheck, only_the_main_window_may_check) {
  serve({200, feed_json("1.0.4")});
  Runtime runtime;
  // The window label is what the command refuses on. The checks above call the task directly and
  // so do not pass through this gate.
  CommandContext notes{state_, runtime, "notes"};
  auto refused = commands::check_for_update(notes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_json(refused.error())["code"], "wrong_window");
  // The whole idle view is compared, so a stray state change or a raised revision would show up
  // here as well as a wrong state.
  EXPECT_EQ(to_json(current_update_view(state_)), Json({{"state", "idle"}, {"kept_version", nullptr},
                                                        {"offered", nullptr}, {"revision", 0}}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCheck, the_launch_check_waits_and_is_skipped_when_switched_off_meanwhile) {
  serve({200, feed_json("1.0.4")});
  {
    // This Runtime lives only inside the block, so it is gone before the request list is checked
    // again and before the second launch.
    Runtime runtime;
    launch_update_check(state_, runtime, options_, 300ms);
    // The switch goes off after the launch and within the 300 ms delay, so the setting has to be
    // looked at when the delay is over.
    state_.state<UpdateAutoCheck>().store(false);
    // Well past the delay (a window that proves nothing is asked, stretched
    // with the other limits).
    EXPECT_FALSE(zidivar_test::wait_until([&] { return !server_.requests().empty(); }, 900ms));
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(current_update_view(state_).revision, 0u);

  state_.state<UpdateAutoCheck>().store(true);
  Runtime runtime;
  launch_update_check(state_, runtime, options_, 100ms);
  EXPECT_TRUE(zidivar_test::wait_until([&] { return offered_in(current_update_view(state_).snapshot) == "1.0.4"; }));
  EXPECT_EQ(current_update_view(state_).offered, "1.0.4");
  // The list covers both launches: the skipped one added nothing and the second asked exactly
  // once.
  EXPECT_EQ(server_.requests(), std::vector<std::string>{feed_path});
}

}  // namespace
}  // namespace zidivar_lib::updater
