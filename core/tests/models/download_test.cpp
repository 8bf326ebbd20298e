// Model downloads against a real HTTPS server on 127.0.0.1 whose certificate a
// test authority signed: the client verifies it as it would any host's, and
// is sent to the loopback port while it asks for an allowed host name.
#include "models/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "support/https_server.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "transcribe/log_tap.h"

namespace zidivar_lib::models {
namespace {

using zidivar_test::sha256_hex;

namespace fs = std::filesystem;
using Answer = zidivar_test::HttpsServer::Answer;
using zidivar_test::LogTap;


// These tests run whole downloads into a temporary folder and check the outcome, the files left
// behind, the progress reports, the log and the paths the server was asked for. The Download
// fixture ties this together: a test sets the body, tells the server what to answer, builds a
// matching catalog entry and fetches it through a client pointed at the server's port. The body
// must be settled before the answer and the entry are made, as both take their bytes, size and
// digest from it. Later tests cover the time allowance, the single download slot, staging names
// with their sweep, and models made of several files.
std::string model_bytes(std::size_t n, char seed = 'a') {
  std::string out(n, '\0');
  // The pattern repeats every 23 bytes: seed 'a' gives a, h, o, v, f and so on. Another seed
  // shifts every byte, so 'a' and 'b' bodies of one length differ throughout.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(seed + (i * 7) % 23);
  return out;
}

// Binding to port 0 makes the kernel pick a free port, getsockname reads back which one, and
// closing the socket leaves it without a listener.
int unused_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

// Returns an empty string for a file that cannot be opened, so comparing with a non-empty body
// also proves the file exists.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Everything in a folder, by name.
std::set<std::string> names_in(const fs::path& folder) {
  // A set, because directory iteration has no fixed order. Subfolders are named but not entered.
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Records what a download reports and lets a test ask for a cancel.
struct Reports {
  std::vector<ProgressPayload> seen;
  bool cancel = false;
  // Both callbacks hold a pointer to this object, so it must outlive the sink and stay where it
  // is. The cancel flag is read afresh at each poll.
  ProgressSink sink() {
    return {[this](const ProgressPayload& p) { seen.push_back(p); }, [this] { return cancel; }};
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& p : seen) out.push_back(p.status);
    return out;
  }
};

// Members are built in the order they are declared: the client takes the authority file and the
// port from the server, which therefore has to come first.
class Download : public testing::Test {
 protected:
  // Both names are in the certificate, so a redirect from one to the other still passes
  // verification.
  zidivar_test::HttpsServer server{{"huggingface.co", "cdn.huggingface.co"}};
  zidivar_test::TempDir dir;
  DownloadClient client{server.ca_file(), server.port()};
  Reports reports;
  // Larger than four 64 KiB blocks but below the 2 MiB between progress reports.
  std::string body = model_bytes(300'000);

  // A failed assertion here keeps the test body from running against a server that did not start.
  void SetUp() override { ASSERT_TRUE(server.ok()); }

  // Names no port: the client is what sends the connection to the loopback port.
  static std::string url(const std::string& path) { return "https://huggingface.co" + path; }

  // Computes the size and pin from the current body, so a test that changes body must do so before
  // calling this.
  ModelCatalogEntry entry(const std::string& id = "ggml-test.bin") const {
    ModelCatalogEntry e;
    e.id = id;
    e.label = "Test";
    e.size_bytes = body.size();
    e.url = url("/m/" + id);
    e.sha256 = sha256_hex(body);
    e.exact_size_bytes = body.size();
    return e;
  }
  void serve(const std::string& path, Answer a) { server.answer(path, std::move(a)); }
  // Copies the body as it is now; a later change to it does not reach the server.
  void serve_model(const std::string& path) { serve(path, Answer{200, body, {}}); }

  std::expected<void, DownloadFailure> fetch(const ModelCatalogEntry& e, Deadline deadline) {
    return fetch_model_file(reports.sink(), e, dir.path(), deadline, client);
  }
  // Allows the time the entry's own size earns; the overload above is for tests that need a
  // shorter deadline.
  std::expected<void, DownloadFailure> fetch(const ModelCatalogEntry& e) { return fetch(e, deadline_for(e)); }
};

TEST_F(Download, PublishesTheVerifiedFileUnderItsIdAndLeavesNoStagingFile) {
  serve_model("/m/ggml-test.bin");
  LogTap tap;
  ASSERT_TRUE(fetch(entry()));
  EXPECT_EQ(read(dir.path() / "ggml-test.bin"), body);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"ggml-test.bin"});
  // No report falls between the first one and "verifying", because 300000 bytes stay below the 2
  // MiB step.
  EXPECT_EQ(reports.statuses(), (std::vector<std::string>{"downloading", "verifying", "done"}));
  EXPECT_EQ(reports.seen.front().received, 0u);
  EXPECT_EQ(reports.seen.back(), (ProgressPayload{"ggml-test.bin", body.size(), body.size(), "done", std::nullopt,
                                                  DownloadSource::primary, 1}));
  // The logged address keeps the host and the file name and replaces the folders between them with
  // an ellipsis.
  EXPECT_EQ(tap.count("model download: GET https://huggingface.co/\u2026/ggml-test.bin (Primary, attempt 1)"), 1);
  EXPECT_EQ(tap.count("model download: ggml-test.bin sha256 verified (Primary)"), 1);
  EXPECT_EQ(tap.count("model download: ggml-test.bin installed (300000 bytes)"), 1);
}

// Hex digits in a pin compare without regard to case. With no Content-Length and no exact size in
// the entry, a correct digest is enough to install.
TEST_F(Download, APinInUpperCaseMatchesAndNoSizeFromTheHostIsNeeded) {
  Answer unsized{200, body};
  unsized.send_length = false;
  serve("/m/ggml-test.bin", unsized);
  ModelCatalogEntry e = entry();
  std::ranges::transform(*e.sha256, e.sha256->begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  e.exact_size_bytes.reset();
  ASSERT_TRUE(fetch(e));
  EXPECT_EQ(read(dir.path() / "ggml-test.bin"), body);
}

// With 5 MiB and 10 bytes the reports come at 0, just past 2 MiB and just past 4 MiB; the next
// would need 6 MiB. That makes three "downloading" before "verifying".
TEST_F(Download, ReportsProgressEveryTwoMebibytesOfData) {
  body = model_bytes(5 * 1024 * 1024 + 10);
  serve_model("/m/ggml-test.bin");
  ASSERT_TRUE(fetch(entry()));
  std::vector<std::uint64_t> received;
  for (const auto& p : reports.seen) received.push_back(p.received);
  ASSERT_EQ(reports.statuses(),
            (std::vector<std::string>{"downloading", "downloading", "downloading", "verifying", "done"}));
  EXPECT_EQ(received[0], 0u);
  EXPECT_GE(received[1], 2u * 1024 * 1024);
  // The count is looked at as data arrives, so a report may overshoot the step, but by no more
  // than 64 KiB; the added 1 lets that exact value pass.
  EXPECT_LT(received[1], 2u * 1024 * 1024 + 64 * 1024 + 1);
  // The step is measured from the previous report, not from multiples of 2 MiB.
  EXPECT_GE(received[2] - received[1], 2u * 1024 * 1024);
  EXPECT_EQ(received[3], body.size());
}

// Pieces of an odd size straddle the 64 KiB blocks, and the body is larger
// than the blocks the hasher may have in flight: a block written or hashed out
// of order, twice or not at all would change the file or its digest.
TEST_F(Download, PiecesOfAnyLengthAreWrittenAndHashedInTheirOrder) {
  // This is 48 full blocks of 64 KiB and a last one of 12345 bytes.
  body = model_bytes(3 * 1024 * 1024 + 12'345);
  Answer pieces{200, body, {}};
  // Six pieces make 60042 bytes and seven make 70049, so the seventh already crosses the first
  // block boundary at 65536.
  pieces.chunk = 10'007;
  serve("/m/ggml-test.bin", pieces);
  ASSERT_TRUE(fetch(entry()));
  EXPECT_EQ(read(dir.path() / "ggml-test.bin"), body);
}

// The file-size limit stands in for a full disk: the block that no longer
// fits fails the download, whether mid-way or the last, partial one, and the
// staging file goes. In a child process, as the limit is the process's own.
TEST_F(Download, AWriteThatFailsEndsTheDownloadAndLeavesNothingBehind) {
  serve_model("/m/ggml-test.bin");
  // SIGXFSZ has to be ignored first: by default it kills a process that writes past its limit, and
  // the write would never return the error under test.
  const auto fetch_under_limit = [this](rlim_t limit) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
    const auto outcome = fetch(entry());
    // The exit assertion matches its pattern against standard error, so the failure's sentence is
    // printed there.
    std::fprintf(stderr, "%s\n", outcome ? "installed" : outcome.error().display().c_str());
    const bool failed = !outcome && outcome.error().kind == FailureKind::LocalFile;
    // Ends the child without running destructors, so its copy of the fixture does not clean up
    // what the parent still uses. The exit code carries both checks: the right kind of failure and
    // an empty folder.
    std::_Exit(failed && names_in(dir.path()).empty() ? 0 : 1);
  };
  // With 200000 the first three blocks fit (196608 bytes) and the fourth does not. With 280000
  // four fit (262144 bytes) and only the partial last one, which would end at 300000, fails.
  for (const rlim_t limit : {rlim_t{200'000}, rlim_t{280'000}}) {
    SCOPED_TRACE(limit);
    EXPECT_EXIT(fetch_under_limit(limit), testing::ExitedWithCode(0),
                "^write failed: File too large \\(os error 27\\)");
  }
}

// The server answers 404 for a path nobody set up, so the primary fails simply by not being
// served.
TEST_F(Download, APrimaryThatIsNotThereFallsBackToTheBackupAsAttemptTwo) {
  serve_model("/b/ggml-test.bin");
  ModelCatalogEntry e = entry();
  e.fallback_urls = {url("/b/ggml-test.bin")};
  LogTap tap;
  ASSERT_TRUE(fetch(e));
  EXPECT_EQ(tap.count("model download ggml-test.bin: primary failed (the download host answered HTTP 404); trying "
                      "the backup source"),
            1);
  // Each source is asked once, the primary first.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/m/ggml-test.bin", "/b/ggml-test.bin"}));
  ASSERT_FALSE(reports.seen.empty());
  // The final report names the source that really delivered the file, not the one tried first.
  EXPECT_EQ(reports.seen.back().source, DownloadSource::fallback);
  EXPECT_EQ(reports.seen.back().attempt, 2);
  EXPECT_EQ(read(dir.path() / "ggml-test.bin"), body);
}

// One failing download per row: what the server answers, how the entry
// differs, and the failure the download must end with.
struct FailureCase {
  const char* name;
  // The server's answers by path. A body beginning with "$" is a placeholder the test fills in,
  // because the fixture's body does not exist yet when the rows are built.
  std::vector<std::pair<std::string, Answer>> answers;
  // Applied to a valid entry just before the fetch, to add a backup or take something away.
  std::function<void(ModelCatalogEntry&, const std::string& body)> tweak;
  FailureKind kind;
  // Left empty, the sentence is not compared; the checksum row does so because its text contains
  // two digests.
  std::string display;
  std::vector<std::string> requests;  // every path asked for, in order
  // The attempt the failure must carry: 1 for the primary, 2 once the backup has been tried.
  int attempt = 1;
};

// Without the length header the client cannot refuse a wrong size up front and has to notice it
// while reading the body.
Answer ok_body(std::string b, bool length = true) {
  Answer a{200, std::move(b), {}};
  a.send_length = length;
  return a;
}
Answer status(int code) { return Answer{code, "nope", {}}; }
Answer redirect_to(std::string location, int code = 302) { return Answer{code, "", {{"Location", std::move(location)}}}; }
// The address is spelled out because url() is a protected member of the fixture and cannot be
// reached from here.
auto with_backup = [](ModelCatalogEntry& e, const std::string&) { e.fallback_urls = {"https://huggingface.co/b/ggml-test.bin"}; };
auto unchanged = [](ModelCatalogEntry&, const std::string&) {};

// Download is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class DownloadFailures : public Download, public testing::WithParamInterface<FailureCase> {};

// The order matters: the answers are registered first, then a valid entry is built and tweaked, so
// that the row's one difference is what makes the download fail.
TEST_P(DownloadFailures, EndWithTheirKindAndSentenceAndLeaveNothingBehind) {
  const FailureCase& c = GetParam();
  for (const auto& [path, answer] : c.answers) {
    // A copy, as the row itself is const and its placeholders have to stay as they are.
    Answer a = answer;
    if (a.body == "$model") a.body = body;
    if (a.body == "$long") a.body = body + "x";
    if (a.body == "$short") a.body = body.substr(0, body.size() - 1);
    // Same length, different bytes: the size checks pass and only the digest can tell.
    if (a.body == "$other") a.body = model_bytes(body.size(), 'b');
    serve(path, a);
  }
  ModelCatalogEntry e = entry();
  c.tweak(e, body);
  const auto outcome = fetch(e);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, c.kind);
  if (!c.display.empty()) EXPECT_EQ(outcome.error().display(), c.display);
  EXPECT_EQ(outcome.error().attempt, c.attempt);
  // The whole list is compared, so a row that has a backup but lists only the primary proves that
  // this failure does not move on to the backup.
  EXPECT_EQ(server.requests(), c.requests);
  EXPECT_TRUE(names_in(dir.path()).empty()) << "a failed download leaves no file";
}

// Has to use the same length and seed as the "$other" body, since the mismatch sentence quotes
// this digest.
const std::string other_digest = sha256_hex(model_bytes(300'000, 'b'));

// Statuses such as 404, 429 and 503 let a backup run, while 403 and wrong content end the download
// at the primary. In six_redirects the first address and /r1 to /r4 use up the five allowed hops,
// and the answer of /r5 would be the sixth, so /r6 is never asked for although it holds the model.
// The two refusals before the start, no_pin and the repeated primary, list no requests at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailures,
    testing::Values(
        FailureCase{"forbidden_is_a_hosting_problem_and_never_retried",
                    {{"/m/ggml-test.bin", status(403)}, {"/b/ggml-test.bin", ok_body("$model")}},
                    with_backup, FailureKind::HttpStatus,
                    "the download host refused access; this is a hosting problem, not a network one",
                    {"/m/ggml-test.bin"}},
        FailureCase{"server_errors_on_both_sources_end_with_the_backups",
                    {{"/m/ggml-test.bin", status(503)}, {"/b/ggml-test.bin", status(429)}},
                    with_backup, FailureKind::HttpStatus, "the download host answered HTTP 429",
                    {"/m/ggml-test.bin", "/b/ggml-test.bin"}, 2},
        FailureCase{"not_found_without_a_backup", {}, unchanged, FailureKind::HttpStatus,
                    "the download host answered HTTP 404", {"/m/ggml-test.bin"}},
        FailureCase{"partial_content", {{"/m/ggml-test.bin", Answer{206, "$model", {}}}}, with_backup,
                    FailureKind::BadContent, "the host answered with partial content where a whole model was requested",
                    {"/m/ggml-test.bin"}},
        FailureCase{"a_web_page", {{"/m/ggml-test.bin", Answer{200, "$model", {{"Content-Type", "Text/HTML; charset=utf-8"}}}}},
                    unchanged, FailureKind::BadContent, "the host answered with a web page instead of a model file",
                    {"/m/ggml-test.bin"}},
        FailureCase{"a_length_that_is_not_the_models", {{"/m/ggml-test.bin", ok_body("$long")}}, unchanged,
                    FailureKind::BadContent, "the host offers 300001 bytes; this model is 300000 bytes",
                    {"/m/ggml-test.bin"}},
        FailureCase{"a_body_that_runs_past_the_size", {{"/m/ggml-test.bin", ok_body("$long", false)}}, unchanged,
                    FailureKind::BadContent, "the host sent more than the 300000 bytes this model is",
                    {"/m/ggml-test.bin"}},
        FailureCase{"a_body_that_ends_short", {{"/m/ggml-test.bin", ok_body("$short", false)}}, unchanged,
                    FailureKind::BadContent, "the download ended at 299999 bytes; this model is 300000 bytes",
                    {"/m/ggml-test.bin"}},
        FailureCase{"other_bytes_than_the_pinned_ones", {{"/m/ggml-test.bin", ok_body("$other")}}, with_backup,
                    FailureKind::BadContent, "", {"/m/ggml-test.bin"}},
        FailureCase{"a_redirect_to_plain_http", {{"/m/ggml-test.bin", redirect_to("http://huggingface.co/x/y/m.bin?t=1")}},
                    unchanged, FailureKind::BadSource, "refusing non-HTTPS model URL: http://huggingface.co/\u2026/m.bin",
                    {"/m/ggml-test.bin"}},
        FailureCase{"a_redirect_to_another_host", {{"/m/ggml-test.bin", redirect_to("https://Example.com/m.bin")}},
                    unchanged, FailureKind::BadSource,
                    "refusing model download from non-allow-listed host: example.com", {"/m/ggml-test.bin"}},
        FailureCase{"a_redirect_without_location", {{"/m/ggml-test.bin", Answer{301, "", {}}}}, unchanged,
                    FailureKind::BadSource, "redirect (301) with no Location header", {"/m/ggml-test.bin"}},
        FailureCase{"a_redirect_with_an_empty_location", {{"/m/ggml-test.bin", redirect_to("  ")}}, unchanged,
                    FailureKind::BadSource, "redirect with an empty Location header", {"/m/ggml-test.bin"}},
        FailureCase{"six_redirects", {{"/m/ggml-test.bin", redirect_to("/r1")}, {"/r1", redirect_to("/r2")},
                                      {"/r2", redirect_to("/r3")}, {"/r3", redirect_to("/r4")},
                                      {"/r4", redirect_to("/r5")}, {"/r5", redirect_to("/r6")},
                                      {"/r6", ok_body("$model")}},
                    unchanged, FailureKind::BadSource, "model download: more than 5 redirects; giving up",
                    {"/m/ggml-test.bin", "/r1", "/r2", "/r3", "/r4", "/r5"}},
        FailureCase{"no_pin", {}, [](ModelCatalogEntry& e, const std::string&) { e.sha256.reset(); },
                    FailureKind::PreflightRefused,
                    "no sha256 pinned for this model; refusing to install an unverified download", {}},
        FailureCase{"a_backup_that_repeats_the_primary", {},
                    [](ModelCatalogEntry& e, const std::string&) { e.fallback_urls = {*e.url}; },
                    FailureKind::PreflightRefused, "a backup source that repeats the primary is not a backup", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the sentence the table leaves out, with the pinned digest first and the received one
// second.
TEST_F(Download, AChecksumMismatchNamesThePinAndTheDigest) {
  serve("/m/ggml-test.bin", ok_body(model_bytes(body.size(), 'b')));
  const auto outcome = fetch(entry());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(),
            "checksum mismatch (expected " + sha256_hex(body) + ", got " + other_digest + "); discarded");
}

// Each form a Location may take, resolved against the address it came from.
class RedirectForms : public Download, public testing::WithParamInterface<std::pair<const char*, const char*>> {};

// Every host name leads to the same server, so the path of the last request is what shows where
// the redirect was resolved to.
TEST_P(RedirectForms, AreFollowedThroughThePolicyToTheModel) {
  const auto& [location, landed] = GetParam();
  // The query is part of the address the server matches. It also must not leak into the result:
  // "other.bin" replaces the last segment and the query, giving /m/dir/other.bin.
  serve("/m/dir/ggml-test.bin?token=1", redirect_to(location, 307));
  serve_model(landed);
  ModelCatalogEntry e = entry();
  e.url = url("/m/dir/ggml-test.bin?token=1");
  LogTap tap;
  ASSERT_TRUE(fetch(e)) << location;
  EXPECT_EQ(server.requests().back(), landed);
  EXPECT_EQ(tap.count("model download: redirected \u2192 https://"), 1);
}

// The forms are a full address, one that inherits only the scheme, an absolute path, a relative
// name, and a path with blanks around it that have to be trimmed.
INSTANTIATE_TEST_SUITE_P(Cases, RedirectForms,
                         testing::Values(std::pair{"https://cdn.huggingface.co/x/file.bin", "/x/file.bin"},
                                         std::pair{"//cdn.huggingface.co/y/file.bin", "/y/file.bin"},
                                         std::pair{"/z/file.bin", "/z/file.bin"},
                                         std::pair{"other.bin", "/m/dir/other.bin"},
                                         std::pair{"  /padded.bin\t", "/padded.bin"}));

// The last count that is still allowed: one hop from the first address and four from the loop
// reach /r5. The six_redirects row covers one more.
TEST_F(Download, FiveRedirectsAreFollowed) {
  serve("/m/ggml-test.bin", redirect_to("/r1"));
  for (int i = 1; i < 5; ++i) serve("/r" + std::to_string(i), redirect_to("/r" + std::to_string(i + 1)));
  serve_model("/r5");
  EXPECT_TRUE(fetch(entry()));
}

TEST_F(Download, AHostWhoseCertificateTheClientDoesNotTrustIsABadSource) {
  serve_model("/m/ggml-test.bin");
  // Takes the test authority away, so the server's certificate no longer leads to an issuer the
  // client knows.
  client.extra_ca_file.reset();
  const auto outcome = fetch(entry());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, FailureKind::BadSource);
  EXPECT_EQ(outcome.error().display(), "the download host's certificate did not validate");
}

// A failed connection is worth a second source. When that fails too, the error returned is the
// backup's, hence attempt 2.
TEST_F(Download, AHostThatCannotBeReachedLetsTheBackupRun) {
  ModelCatalogEntry e = entry();
  e.fallback_urls = {url("/b/ggml-test.bin")};
  // A port nothing listens on: the primary and the backup both go there.
  client.loopback_port = unused_port();
  LogTap tap;
  const auto outcome = fetch(e);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, FailureKind::Unreachable);
  EXPECT_EQ(outcome.error().attempt, 2);
  EXPECT_EQ(outcome.error().display(), "could not reach the download host: connection failed");
  EXPECT_EQ(tap.count("trying the backup source"), 1);
}

// The deadline is already past when the fetch begins, and it is checked before anything is sent,
// so even a server that would answer sees no request.
TEST_F(Download, NoTimeLeftMeansNoRequestAtAll) {
  serve_model("/m/ggml-test.bin");
  const auto outcome = fetch(entry(), std::chrono::steady_clock::now() - std::chrono::seconds(1));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, FailureKind::OutOfTime);
  EXPECT_EQ(outcome.error().display(), "the download ran out of time");
  EXPECT_TRUE(server.requests().empty());
}

// The deadline covers the whole download, not each source, so there is no time left to give to the
// backup. It is served all the same: its absence from the requests is then a decision and not a
// failed try.
TEST_F(Download, ABodyThatStallsPastTheDeadlineIsOutOfTimeAndTheBackupIsNotTried) {
  Answer slow = ok_body(body);
  slow.stall_after = 100'000;
  // Longer than the 1200 ms allowed below, so the deadline passes while the host is silent and not
  // between two blocks.
  slow.stall = std::chrono::milliseconds(2500);
  serve("/m/ggml-test.bin", slow);
  serve_model("/b/ggml-test.bin");
  ModelCatalogEntry e = entry();
  e.fallback_urls = {url("/b/ggml-test.bin")};
  LogTap tap;
  const auto outcome = fetch(e, std::chrono::steady_clock::now() + std::chrono::milliseconds(1200));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, FailureKind::OutOfTime);
  EXPECT_EQ(outcome.error().attempt, 1);
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/m/ggml-test.bin"});
  EXPECT_EQ(tap.count("model download: the time allowance ran out after "), 1);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(Download, ACancelStopsBeforeTheNextBlockAndRemovesTheStagingFile) {
  body = model_bytes(3 * 1024 * 1024);
  serve_model("/m/ggml-test.bin");
  // The first report comes before any data, so the cancel is already set when the 3 MiB body
  // begins to arrive.
  ProgressSink sink{[&](const ProgressPayload& p) {
                      if (p.status == "downloading") reports.cancel = true;
                    },
                    [&] { return reports.cancel; }};
  const auto outcome = fetch_model_file(sink, entry(), dir.path(), deadline_for(entry()), client);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, FailureKind::Cancelled);
  EXPECT_EQ(outcome.error().display(), "the download was cancelled");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(Download, ACancelDuringAStallEndsItWithoutWaitingForTheHost) {
  Answer stalled = ok_body(body);
  stalled.stall_after = 100'000;
  // Far longer than the 10 seconds tolerated below, so waiting for the host to resume would fail
  // the test, while a slow machine still has room.
  stalled.stall = std::chrono::seconds(30);
  serve("/m/ggml-test.bin", stalled);
  const auto asked = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  // Turns true 500 ms after the start, by which time the body should be standing still; no new
  // data arrives to prompt the client to ask.
  ProgressSink sink{[](const ProgressPayload&) {}, [&] { return std::chrono::steady_clock::now() >= asked; }};
  const auto outcome = fetch_model_file(sink, entry(), dir.path(), deadline_for(entry()), client);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, FailureKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << "the cancel waited for the host";
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// Putting the finished file in place must refuse a taken name instead of overwriting it, and the
// staging file has to go in that case too.
TEST_F(Download, AFileThatAppearedMeanwhileIsLeftUntouched) {
  serve_model("/m/ggml-test.bin");
  std::ofstream(dir.path() / "ggml-test.bin") << "mine";
  const auto outcome = fetch(entry());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, FailureKind::Finalize);
  EXPECT_EQ(outcome.error().display(), "this model is already installed; the existing file was left untouched");
  EXPECT_EQ(read(dir.path() / "ggml-test.bin"), "mine");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"ggml-test.bin"});
}

// The allowance is 1800 seconds plus one for each full 125000 bytes, capped at 10800. So 124999
// bytes add nothing, 1000000000 add 8000, and 1125000000 add exactly the 9000 that reach the cap.
// The largest 64-bit size must land on the cap as well and not wrap around.
TEST(DownloadAllowance, GrowsWithTheSizeUpToThreeHours) {
  const std::pair<std::uint64_t, long> cases[] = {{0, 1800},           {124'999, 1800},        {125'000, 1801},
                                                  {1'000'000'000, 9800}, {1'124'999'999, 10'799}, {1'125'000'000, 10'800},
                                                  {UINT64_MAX, 10'800}};
  for (const auto& [bytes, seconds] : cases) EXPECT_EQ(time_allowance(bytes).count(), seconds) << bytes;
}

TEST(DownloadSlot, HoldsOneIdAndTellsWhoHasIt) {
  // The slot is shared by the whole process, so the test first makes sure no earlier one left it
  // taken, and gives it back at the end.
  ASSERT_EQ(download_slot_holder(), std::nullopt);
  EXPECT_EQ(claim_download_slot("a.bin").claimed, true);
  // Claiming again is refused even for the id that holds the slot; held_by_this only tells the
  // caller that its own model is already under way.
  const SlotClaim same = claim_download_slot("a.bin");
  EXPECT_FALSE(same.claimed);
  EXPECT_TRUE(same.held_by_this);
  const SlotClaim other = claim_download_slot("b.bin");
  EXPECT_FALSE(other.claimed);
  EXPECT_FALSE(other.held_by_this);
  // A release under another id changes nothing.
  release_download_slot("b.bin");
  EXPECT_EQ(download_slot_holder(), "a.bin");
  release_download_slot("a.bin");
  EXPECT_EQ(download_slot_holder(), std::nullopt);
}

// HeldSlot takes over a claim already made and gives it back when destroyed, even if the job it
// was meant for never ran.
TEST(DownloadSlot, AJobThatNeverRanGivesTheSlotBackAndAReleasedClaimNeverFreesALaterOne) {
  ASSERT_TRUE(claim_download_slot("a.bin").claimed);
  { HeldSlot dropped("a.bin"); }
  EXPECT_EQ(download_slot_holder(), std::nullopt);

  ASSERT_TRUE(claim_download_slot("a.bin").claimed);
  HeldSlot first("a.bin");
  first.release();
  // The same id on purpose: comparing ids alone could not tell this claim from the one first has
  // already given back.
  ASSERT_TRUE(claim_download_slot("a.bin").claimed);
  { HeldSlot late_copy = first; }
  // Releasing twice does nothing, and neither did destroying the copy above: a copy of a released
  // claim counts as released too.
  first.release();
  EXPECT_EQ(download_slot_holder(), "a.bin") << "the second claim is still held";
  // Leaves the shared slot empty for whichever test runs next.
  release_download_slot("a.bin");
}

TEST(DownloadStaging, NamesCarryTheProcessTheAttemptAndAFreshCounter) {
  // Taken in separate statements, so their order is certain and the comparison means something.
  const std::uint64_t a = next_staging_counter();
  const std::uint64_t b = next_staging_counter();
  EXPECT_GT(b, a);
  // The parts are id, process, attempt and counter. A folder name has no attempt and starts with a
  // dot.
  EXPECT_EQ(staging_file_name("m.bin", 2, 7), fmt::format("m.bin.{}-2-7.part", ::getpid()));
  EXPECT_EQ(staging_folder_name("preview", 9), fmt::format(".preview.{}-9.partdir", ::getpid()));
}

// Four entries go: two files with another process's number, the staging folder with its content,
// and the link. The others miss the pattern, since "x" is no process number and "1-1" has two
// numbers where three are needed.
TEST(DownloadStaging, TheStartUpSweepRemovesWhatAKilledDownloadLeftAndNothingElse) {
  zidivar_test::TempDir dir;
  const fs::path& d = dir.path();
  for (const char* name : {"m.bin.99999-1-0.part", "m.bin.99999-2-14.part", "mine.bin", "notes.part", "m.bin.x-1-0.part",
                           "m.bin.1-1.part"}) {
    std::ofstream(d / name) << "x";
  }
  // Matches the pattern but carries this process's own number, so it may belong to a running
  // download and has to stay.
  std::ofstream(d / staging_file_name("m.bin", 1, 3)) << "ours";
  fs::create_directory(d / ".preview.99999-4.partdir");
  std::ofstream(d / ".preview.99999-4.partdir" / "encoder.onnx") << "x";
  fs::create_directory(d / "a-folder");
  fs::create_directory(d / "outside");
  std::ofstream(d / "outside" / "keep.txt") << "keep";
  // Named like a staging folder but pointing at one that must survive: deleting through it would
  // take keep.txt along.
  fs::create_directory_symlink(d / "outside", d / ".linked.99999-5.partdir");

  EXPECT_EQ(sweep_download_staging(d), 4u);
  EXPECT_EQ(names_in(d), (std::set<std::string>{"mine.bin", "notes.part", "m.bin.x-1-0.part", "m.bin.1-1.part",
                                                staging_file_name("m.bin", 1, 3), "a-folder", "outside"}));
  EXPECT_EQ(read(d / "outside" / "keep.txt"), "keep") << "a link is removed, never followed";
}

// A model of several files, assembled in a staging folder.
class InstallFiles : public Download {
 protected:
  std::string encoder = model_bytes(200'000, 'c');
  std::string tokens = model_bytes(1000, 'd');

  // The entry has no address or pin of its own; each file brings both. Its size is the sum of the
  // files, 200000 + 1000 = 201000 bytes.
  ModelCatalogEntry folder_entry() const {
    ModelCatalogEntry e;
    e.id = "preview-model";
    e.label = "Preview";
    e.engine = ModelEngine::parakeet_tdt;
    e.files = {ModelFile{"encoder.onnx", url("/f/encoder.onnx"), sha256_hex(encoder), encoder.size(), {}},
               ModelFile{"tokens.txt", url("/f/tokens.txt"), sha256_hex(tokens), tokens.size(), {}}};
    e.size_bytes = encoder.size() + tokens.size();
    return e;
  }
  std::expected<void, DownloadFailure> install(const ModelCatalogEntry& e) {
    return install_model_files(reports.sink(), e, dir.path(), client);
  }
};

// The seven statuses are three for each file, with a file's own "done" turned into "downloading",
// and one "done" for the model at the very end.
TEST_F(InstallFiles, PutsTheWholeFolderInPlaceAndReportsTheModelsProgress) {
  serve("/f/encoder.onnx", ok_body(encoder));
  serve("/f/tokens.txt", ok_body(tokens));
  LogTap tap;
  ASSERT_TRUE(install(folder_entry()));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"preview-model"});
  EXPECT_EQ(read(dir.path() / "preview-model" / "encoder.onnx"), encoder);
  EXPECT_EQ(read(dir.path() / "preview-model" / "tokens.txt"), tokens);
  const std::uint64_t total = encoder.size() + tokens.size();
  // Reports speak of the model and its full size throughout, never of the single file being
  // fetched.
  for (const auto& p : reports.seen) {
    EXPECT_EQ(p.id, "preview-model");
    EXPECT_EQ(p.total, total);
  }
  EXPECT_EQ(reports.statuses(), (std::vector<std::string>{"downloading", "verifying", "downloading", "downloading",
                                                          "verifying", "downloading", "done"}));
  EXPECT_EQ(reports.seen[2].received, encoder.size()) << "the first file's done counts as progress";
  EXPECT_EQ(reports.seen[3].received, encoder.size()) << "the second file starts where the first ended";
  EXPECT_EQ(reports.seen.back().received, total);
  EXPECT_EQ(tap.count("model download: preview-model installed (2 files, 201000 bytes)"), 1);
}

// The second body has the right length but the wrong bytes. The first file was already verified by
// then and still has to go: a model is installed whole or not at all.
TEST_F(InstallFiles, ASecondFileThatFailsLeavesNoStagingFolderAndNoModel) {
  serve("/f/encoder.onnx", ok_body(encoder));
  serve("/f/tokens.txt", ok_body(model_bytes(tokens.size(), 'z')));
  const auto outcome = install(folder_entry());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, FailureKind::BadContent);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// Even an empty folder counts as installed. This is checked before the first request, so nothing
// is downloaded in vain.
TEST_F(InstallFiles, AnythingAlreadyAtTheModelsNameIsLeftAsItIs) {
  fs::create_directory(dir.path() / "preview-model");
  const auto outcome = install(folder_entry());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "this model is already installed; the existing folder was left untouched");
  EXPECT_TRUE(server.requests().empty());
}

// The folder appears after the check at the start and before the finished one is moved into place.
// It is left empty because a plain rename may replace an empty folder, which must not happen here.
TEST_F(InstallFiles, AFolderThatAppearsWhileTheFilesDownloadIsNeverReplaced) {
  serve("/f/encoder.onnx", ok_body(encoder));
  Answer slow = ok_body(tokens);
  // Holds the second file back for 300 ms, so the folder made after 150 ms arrives in the middle
  // of the download.
  slow.delay = std::chrono::milliseconds(300);
  serve("/f/tokens.txt", slow);
  std::thread appear([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    fs::create_directory(dir.path() / "preview-model");
  });
  const auto outcome = install(folder_entry());
  // Comes before the assertions: one that fails returns at once, and destroying a thread that was
  // not joined ends the program.
  appear.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, FailureKind::Finalize);
  EXPECT_THAT(outcome.error().display(), testing::StartsWith("finalize failed: "));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"preview-model"});
  // Still empty, so no file was moved into the folder that appeared.
  EXPECT_TRUE(names_in(dir.path() / "preview-model").empty());
}

}  // namespace
}  // namespace zidivar_lib::models
