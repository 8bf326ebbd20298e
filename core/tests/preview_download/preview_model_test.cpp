// The live-caption model: its manifest, the installed rule, the files of its
// folder, the commands, and the download against a loopback HTTPS server
// whose certificate a test authority signed.
#include "preview_download/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "lib/events.h"
#include "models/preflight.h"
#include "notices/notices.h"
#include "preview/slot.h"
#include "preview_download/state.h"
#include "settings/state.h"
#include "support/https_server.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "transcribe/log_tap.h"

namespace zidivar_lib::preview_download {
namespace {

using zidivar_test::sha256_hex;

namespace fs = std::filesystem;
using models::DownloadRefusal;
using models::ModelFile;
using zidivar_test::LogTap;


// Creates the parent folders first, so a test can name a file in a model folder that does not
// exist yet. An existing file is truncated, which lets a test swap in content of another size, and
// binary mode keeps the size on disk equal to data.size(), which the installed rule depends on.
void write(const fs::path& path, std::string_view data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// A missing folder and an empty one both give the empty set, because directory_iterator would
// throw on a missing path. Tests that must tell the two apart also call fs::exists. The set makes
// the comparison independent of the order in which the folder is listed.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// The digest has the length and alphabet of a SHA-256 in hex but is not computed from any content,
// so these entries suit tests that look at names and sizes and never download.
ModelFile file(std::string name, std::uint64_t size) {
  return ModelFile{std::move(name), "https://models.zidivar.app/x", std::string(64, 'a'), size, {}};
}

// The files stand in role order (encoder, decoder, joiner, tokens) and each has its own size, 5,
// 4, 3 and 2 bytes, so a test can write a matching or a wrong file with a very short string.
PreviewModel small_model() {
  PreviewModel m;
  m.id = "nemo-streaming-fc-480ms-int8";
  m.status = PreviewStatus::available;
  m.files = {file("encoder.int8.onnx", 5), file("decoder.int8.onnx", 4), file("joiner.int8.onnx", 3),
             file("tokens.txt", 2)};
  return m;
}

// ---- the manifest ----

TEST(PreviewManifest, TheBuiltInOneParsesAsPendingWithItsFourFilesInOrder) {
  const auto m = parse_preview_manifest();
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->id, "nemo-streaming-fc-480ms-int8");
  EXPECT_EQ(m->status, PreviewStatus::pending);  // its digests are not pinned in this build
  EXPECT_EQ(m->attribution.licence, "CC-BY-4.0");
  // The credit in the manifest must equal the constant that the notice text is built from, so a
  // change to one without the other fails here.
  EXPECT_EQ(m->attribution.credit, notices::live_caption_attribution);
  ASSERT_EQ(m->files.size(), 4u);
  EXPECT_EQ(m->files[0].name, "encoder.int8.onnx");
  EXPECT_EQ(m->files[3].name, "tokens.txt");
  EXPECT_EQ(total_size(*m), 136'791'914u);
  // A pending model with empty digests could not pass the download's checks either.
  EXPECT_FALSE(models::validate_catalog_entry(download_entry(*m)));
}

// Builds a manifest whose model has everything but a status, with unknown members at the root and
// in the attribution. The caller's members come after a trailing comma, so they must not be empty,
// and each case supplies the status or leaves it out on purpose.
std::string manifest_with(std::string_view model_members) {
  return R"({"_comment": "x", "model": {"id": "m", "attribution": {"credit": "c", "model_card": "u", "revision": "r", "licence": "l", "licence_url": "v", "extra": 1}, "files": [], )" +
         std::string(model_members) + "}}";
}

// The first two cases parse with an empty file list, so the parser itself does not ask for four
// files; that rule belongs to check_preview_files. A repeated key is refused even when both values
// are the same, and text that breaks off must report its line.
TEST(PreviewManifest, ReadsItsFieldsStrictlyAndIgnoresUnknownOnes) {
  struct Case {
    std::string text;
    std::optional<std::string> error_piece;  // none: it parses
  };
  const Case cases[] = {
      {manifest_with(R"("status": "available")"), std::nullopt},
      {manifest_with(R"("status": "available", "unknown": [1, 2])"), std::nullopt},
      {manifest_with(R"("status": "published")"), "unknown status"},
      {manifest_with(R"("status": 1)"), "invalid type"},
      {manifest_with(R"("status": "pending", "status": "pending")"), "duplicate"},
      {manifest_with(R"("note": "no status")"), "missing field `status`"},
      {R"({"model": {"id": "m", "status": "pending", "attribution": {"credit": "c"}, "files": []}})",
       "missing field `model_card`"},
      {R"({"other": {}})", "missing field `model`"},
      {R"({"model": )", "line 1"},
  };
  for (const Case& c : cases) {
    const auto m = parse_preview_manifest_text(c.text);
    if (!c.error_piece) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // from a result that holds a value.
      EXPECT_TRUE(m) << c.text << ": " << m.error();
    } else {
      // This has to be an ASSERT: the next line reads error(), which is valid only on a failed
      // result.
      ASSERT_FALSE(m) << c.text;
      EXPECT_THAT(m.error(), testing::HasSubstr(*c.error_piece)) << c.text;
    }
  }
}

TEST(PreviewFilesRule, GivesTheRolesInOrderOrTheRulesSentence) {
  // The input is out of order on purpose, and names such as encoder-a.onnx and joiner.onnx show
  // that a role is not tied to one exact file name. The result is indexed by role: 0 encoder, 1
  // decoder, 2 joiner, 3 tokens.
  const auto ordered = check_preview_files({file("tokens.txt", 1), file("joiner.onnx", 1), file("encoder-a.onnx", 1),
                                            file("decoder.int8.onnx", 1)});
  ASSERT_TRUE(ordered);
  EXPECT_EQ((*ordered)[0].name, "encoder-a.onnx");
  EXPECT_EQ((*ordered)[1].name, "decoder.int8.onnx");
  EXPECT_EQ((*ordered)[2].name, "joiner.onnx");
  EXPECT_EQ((*ordered)[3].name, "tokens.txt");

  // Three files with no joiner give the sentence about the missing role, not the one about the
  // count. The count sentence is for a list that has all the roles and a file too many, as in the
  // next case.
  const auto missing = check_preview_files({file("encoder.onnx", 1), file("decoder.onnx", 1), file("tokens.txt", 1)});
  EXPECT_EQ(missing.error(), "the preview model needs a joiner file");
  const auto five = check_preview_files({file("encoder.onnx", 1), file("decoder.onnx", 1), file("joiner.onnx", 1),
                                         file("tokens.txt", 1), file("extra.bin", 1)});
  EXPECT_EQ(five.error(), "the preview model is four files; this one names 5");
}

// ---- the installed rule and the folder ----

class PreviewFolder : public testing::Test {
 protected:
  zidivar_test::TempDir dir;
  PreviewModel model = small_model();
  // Built from dir and model, so it must stay declared after both: members are initialised in the
  // order of their declaration. The folder itself is not created here, which lets a test start
  // with nothing installed.
  fs::path folder = dir.path() / "models" / model.id;

  // Gives each file exactly its declared number of bytes, for example five for the encoder. The
  // content is arbitrary, since the installed rule passes on these files without their matching
  // the digests.
  void install_all() {
    for (const auto& f : model.files) write(folder / f.name, std::string(f.size_bytes, 'x'));
    write(folder / notice_file_name, "notice");
  }
};

TEST_F(PreviewFolder, CountsAsInstalledOnlyWhenEveryFileHasItsExactSize) {
  // The folder does not exist at this point, and the answer is a plain false.
  EXPECT_FALSE(preview_model_installed(folder, model));
  install_all();
  EXPECT_TRUE(preview_model_installed(folder, model));

  fs::remove(folder / notice_file_name);  // the notice plays no part
  EXPECT_TRUE(preview_model_installed(folder, model));

  // Three bytes where the entry declares two. The right size is put back below, so that each later
  // check can fail only for its own reason.
  write(folder / "tokens.txt", "xxx");
  EXPECT_FALSE(preview_model_installed(folder, model));
  write(folder / "tokens.txt", "xx");

  // A link to a regular file of the right size counts; a folder of that name does not.
  write(dir.path() / "elsewhere", "xxx");
  // The old file has to go first, because create_symlink fails when the name is taken. The link's
  // target holds three bytes, the joiner's declared size, so the rule must follow the link and
  // measure what it points to.
  fs::remove(folder / "joiner.int8.onnx");
  fs::create_symlink(dir.path() / "elsewhere", folder / "joiner.int8.onnx");
  EXPECT_TRUE(preview_model_installed(folder, model));
  // Removes the link itself and leaves its target alone, which frees the name for the folder that
  // is tried next.
  fs::remove(folder / "joiner.int8.onnx");
  fs::create_directory(folder / "joiner.int8.onnx");
  EXPECT_FALSE(preview_model_installed(folder, model));
  fs::remove(folder / "joiner.int8.onnx");
  write(folder / "joiner.int8.onnx", "xxx");

  // All four files are in place again with their right sizes, so only the status makes this answer
  // false.
  PreviewModel pending = model;
  pending.status = PreviewStatus::pending;
  EXPECT_FALSE(preview_model_installed(folder, pending));
  PreviewModel not_plain = model;
  not_plain.files[3].name = "../tokens.txt";
  EXPECT_FALSE(preview_model_installed(folder, not_plain));
}

TEST_F(PreviewFolder, RemovingTakesTheDeclaredFilesAndTheNoticeAndTheFolderOnlyWhenEmpty) {
  install_all();
  // A file the model does not declare must survive. Removal still counts as a success then,
  // although the folder has to stay.
  write(folder / "mine.txt", "the user's");
  ASSERT_TRUE(remove_preview_files(folder, model.files));
  EXPECT_EQ(names_in(folder), std::set<std::string>{"mine.txt"});

  fs::remove(folder / "mine.txt");
  write(folder / "encoder.int8.onnx", "xxxxx");  // the others are already gone: fine
  ASSERT_TRUE(remove_preview_files(folder, model.files));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(remove_preview_files(folder, model.files));  // nothing there at all

  // A declared name that is a non-empty folder is a system error, and the result.
  fs::create_directories(folder / "decoder.int8.onnx" / "inner");
  const auto failed = remove_preview_files(folder, model.files);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(fs::exists(folder / "decoder.int8.onnx"));
}

TEST(PreviewNotice, IsTheCreditAnEmptyLineAndTheTwoLicenceLines) {
  // The whole text is compared, line breaks included. The credit comes from the shared constant,
  // so rewording it there needs no change here, while the licence lines are spelled out.
  EXPECT_EQ(notice_text(), std::string(notices::live_caption_attribution) +
                               "\n\nThese files are provided under CC BY 4.0 as above. ZidiVar's own licence does "
                               "not\napply to them and places no further restriction on them.\n");
}

// ---- the pure mappings ----

TEST(PreviewDownloadReasons, FollowTheFailuresKind) {
  using models::FailureKind;
  struct Case {
    FailureKind kind;
    long status;
    std::string_view reason;
  };
  // Only HttpStatus failures use the status; the other kinds carry 0. Among the statuses tried,
  // those in the 400s give "other" and those in the 500s give "connection", like an unreachable
  // server, while content that fails its check gives "files".
  const Case cases[] = {
      {FailureKind::Unreachable, 0, "connection"}, {FailureKind::OutOfTime, 0, "connection"},
      {FailureKind::HttpStatus, 401, "other"},     {FailureKind::HttpStatus, 403, "other"},
      {FailureKind::HttpStatus, 404, "other"},     {FailureKind::HttpStatus, 410, "other"},
      {FailureKind::HttpStatus, 503, "connection"}, {FailureKind::HttpStatus, 500, "connection"},
      {FailureKind::BadContent, 0, "files"},        {FailureKind::PreflightRefused, 0, "other"},
      {FailureKind::BadSource, 0, "other"},         {FailureKind::LocalFile, 0, "other"},
      {FailureKind::Finalize, 0, "other"},
  };
  for (const Case& c : cases) {
    models::DownloadFailure f;
    f.kind = c.kind;
    f.status = c.status;
    EXPECT_EQ(failure_reason(f), c.reason) << static_cast<int>(c.kind) << " " << c.status;
  }
}

TEST(PreviewDownloadProgress, ForwardsDownloadingAndTheLastCheckOnly) {
  struct Case {
    std::string status;
    std::uint64_t received;
    std::optional<std::string> forwarded;
  };
  // The total is 100 in each case. Verifying at 50 of 100 is still shown as downloading, and only
  // at 100 of 100 does it become checking. The reports "done" and "error" are dropped here, so the
  // closing event has to come from the download command itself.
  const Case cases[] = {
      {"downloading", 10, "downloading"}, {"verifying", 50, "downloading"}, {"verifying", 100, "checking"},
      {"done", 100, std::nullopt},        {"error", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    models::ProgressPayload report{"m", c.received, 100, c.status, std::nullopt, models::DownloadSource::primary, 1};
    const auto out = forward_preview_progress(report);
    if (!c.forwarded) {
      EXPECT_FALSE(out) << c.status;
    } else {
      ASSERT_TRUE(out) << c.status;
      EXPECT_EQ(*out, (PreviewDownloadPayload{*c.forwarded, c.received, 100, std::nullopt}));
    }
  }
  // Comparing the dumped text fixes the order of the keys as well as their values, which a
  // comparison of parsed objects might not.
  EXPECT_EQ(to_json(PreviewDownloadPayload{"failed", 0, 9, "files"}).dump(),
            R"({"status":"failed","received":0,"total":9,"reason":"files"})");
  EXPECT_EQ(to_json(PreviewModelView{true, false, true, 7}).dump(),
            R"({"offered":true,"installed":false,"downloading":true,"size_bytes":7})");
}

// ---- the commands and the download ----

class PreviewCommands : public testing::Test {
 protected:
  // Must be declared before client, which is built from this server's authority file and port.
  // Members are destroyed in reverse order, so the client also goes before the server it talks to.
  zidivar_test::HttpsServer server{{"models.zidivar.app"}};
  zidivar_test::TempDir dir;
  StateRegistry state;
  transcribe::ModelHost host;
  models::DownloadClient client{server.ca_file(), server.port()};
  std::vector<std::string> bodies;
  PreviewModel model;
  fs::path folder;

  // Guards events: the emitter adds to it while a download runs, and the test reads it from its
  // own thread.
  std::mutex events_mutex;
  std::vector<PreviewDownloadPayload> events;

  void SetUp() override {
    ASSERT_TRUE(server.ok());
    // The commands look these three objects up in the registry, so they are registered before a
    // test calls any command. Captions start switched off, which lets a test see whether a
    // download turned them on.
    state.manage<settings::ShowLivePreview>(false);
    state.manage<PreviewDownload>();
    state.manage<preview::PreviewRecognizerSlot>();
    host.data_dir = dir.path();
    model.id = "nemo-streaming-fc-480ms-int8";
    model.status = PreviewStatus::available;
    const char* names[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};
    // The encoder is by far the largest, so a slowed server leaves time to cancel: in chunks of
    // 8192 bytes, 200,000 bytes take 25 chunks, and at 15 ms each that is roughly 375 ms.
    const std::size_t sizes[] = {200'000, 3000, 2000, 40};
    for (int i = 0; i < 4; ++i) {
      std::string body(sizes[i], '\0');
      // Fills each body with a repeatable pattern of the letters a to w. The term i * 5 sets the
      // files apart: their first letters are a, f, k and p. The digests are therefore real ones
      // for the bytes served, and the same on every run.
      for (std::size_t j = 0; j < body.size(); ++j) body[j] = static_cast<char>('a' + (i * 5 + j * 7) % 23);
      const std::string digest = sha256_hex(body);
      // The digest is part of the URL path, and serve_all builds the same path from the entry, so
      // the two must change together.
      model.files.push_back(ModelFile{names[i], "https://models.zidivar.app/models/streaming-preview/" + digest + "/" +
                                                    names[i],
                                      digest, body.size(), {}});
      // The move comes last because the digest and the size are taken from the body above.
      bodies.push_back(std::move(body));
    }
    folder = dir.path() / "models" / model.id;
    // The emitter is shared by the whole process and this one captures the fixture, so TearDown
    // has to clear it before the fixture is destroyed. A null reason in the payload becomes an
    // empty optional, so that events compare directly with expected payloads.
    events::set_emitter([this](std::string_view event, const nlohmann::ordered_json& payload)
                            -> std::expected<void, std::string> {
      if (event != preview_download_event) return {};
      std::lock_guard guard(events_mutex);
      events.push_back({payload["status"], payload["received"], payload["total"],
                        payload["reason"].is_null() ? std::nullopt
                                                    : std::optional<std::string>(payload["reason"].get<std::string>())});
      return {};
    });
  }
  void TearDown() override { events::set_emitter({}); }

  // The shape carries the status and pacing for all the files, and its body is replaced by each
  // file's own. A test that wants one file to fail calls this first and then sets that file's
  // answer again.
  void serve_all(zidivar_test::HttpsServer::Answer shape = {}) {
    for (std::size_t i = 0; i < model.files.size(); ++i) {
      auto a = shape;
      a.body = bodies[i];
      server.answer("/models/streaming-preview/" + model.files[i].sha256 + "/" + model.files[i].name, a);
    }
  }
  std::expected<void, DownloadRefusal> download() { return download_preview_model(state, host, model, client); }

  // The final event, once the thread has given the slot back.
  PreviewDownloadPayload wait_for_end() {
    // The slot's release is the sign that the run is over, so a test that started a download calls
    // this before it reads the outcome.
    EXPECT_TRUE(zidivar_test::wait_until([] { return !models::download_slot_holder(); }, zidivar_test::generous(),
                                         std::chrono::milliseconds(5)))
        << "the download never gave the slot back";
    std::lock_guard guard(events_mutex);
    // With no events at all a default payload is returned, so the caller's comparison fails
    // instead of back() being called on an empty vector.
    return events.empty() ? PreviewDownloadPayload{} : events.back();
  }
  std::vector<std::string> statuses() {
    std::lock_guard guard(events_mutex);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.status);
    return out;
  }
};

TEST_F(PreviewCommands, ADownloadInstallsTheModelWritesTheNoticeAndTurnsCaptionsOn) {
  serve_all();
  const std::uint64_t total = total_size(model);
  EXPECT_EQ(get_preview_model_state(state, host, model), (PreviewModelView{true, false, false, total}));
  ASSERT_TRUE(download());
  // The second call is made while the first download is running. It must be refused with the kind
  // that says this same model is on its way, not some other one.
  EXPECT_EQ(download().error().kind, DownloadRefusal::Kind::this_one_downloading);
  EXPECT_EQ(wait_for_end(), (PreviewDownloadPayload{"done", total, total, std::nullopt}));

  EXPECT_TRUE(preview_model_installed(folder, model));
  // The set is compared exactly, so a partial file left behind would fail the test, as would a
  // missing notice.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                                                     "tokens.txt", "NOTICE.txt"}));
  std::ifstream notice(folder / notice_file_name);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notice), {}), notice_text());
  EXPECT_TRUE(state.state<settings::ShowLivePreview>().load());
  const auto seen = statuses();
  EXPECT_EQ(seen.front(), "downloading");
  EXPECT_THAT(seen, testing::Contains("checking"));
  EXPECT_EQ(get_preview_model_state(state, host, model), (PreviewModelView{true, true, false, total}));

  // The tap starts only here, so it sees just the next refusal. A model that is already installed
  // is refused without the log line that an unavailable one gets.
  LogTap tap;
  EXPECT_EQ(download().error().kind, DownloadRefusal::Kind::already_installed);
  EXPECT_EQ(tap.count("preview download refused"), 0);
}

TEST_F(PreviewCommands, ACancelHalfWayKeepsNothingAndLeavesTheSettingAsItWas) {
  zidivar_test::HttpsServer::Answer slow;
  slow.chunk = 8192;
  slow.chunk_delay = std::chrono::milliseconds(15);
  serve_all(slow);
  ASSERT_TRUE(download());
  EXPECT_TRUE(get_preview_model_state(state, host, model).downloading);
  // Half way: some bytes have come.
  ASSERT_TRUE(zidivar_test::wait_until([&] {
    // The lock is taken inside the predicate, on each poll, so the emitter can add events between
    // polls.
    std::lock_guard guard(events_mutex);
    return std::ranges::any_of(events, [](const PreviewDownloadPayload& e) { return e.received > 0; });
  }));
  cancel_preview_model_download(state);
  // The closing event reports 0 bytes received although some had arrived, because a cancelled
  // download keeps none of them. The total stays the full size.
  EXPECT_EQ(wait_for_end(), (PreviewDownloadPayload{"cancelled", 0, total_size(model), std::nullopt}));
  EXPECT_FALSE(fs::exists(folder));
  // Holds whether the models folder is absent or empty; either way no partial file remains.
  EXPECT_EQ(names_in(dir.path() / "models"), std::set<std::string>{});
  EXPECT_FALSE(state.state<settings::ShowLivePreview>().load());
  EXPECT_FALSE(get_preview_model_state(state, host, model).downloading);
  cancel_preview_model_download(state);  // nothing running: nothing happens
}

TEST_F(PreviewCommands, FailuresEndWithTheirReasonAndChangeNothing) {
  struct Case {
    int status;
    bool corrupt;
    std::string_view reason;
  };
  for (const Case c : {Case{404, false, "other"}, Case{503, false, "connection"}, Case{200, true, "files"}}) {
    server.reset();
    serve_all();
    // The corrupt body has the right length but is all z, a letter the patterned bodies never
    // contain. The size therefore matches and only the digest can give the failure away.
    zidivar_test::HttpsServer::Answer a{c.status, c.corrupt ? std::string(bodies[1].size(), 'z') : "gone", {}};
    server.answer("/models/streaming-preview/" + model.files[1].sha256 + "/" + model.files[1].name, a);
    {
      std::lock_guard guard(events_mutex);
      // Events from the previous case are dropped, so wait_for_end cannot return the earlier
      // case's closing event.
      events.clear();
    }
    ASSERT_TRUE(download());
    const auto end = wait_for_end();
    EXPECT_EQ(end.status, "failed") << c.status;
    EXPECT_EQ(end.reason, std::optional<std::string>(c.reason)) << c.status;
    // Only one of the four files is answered badly, yet the three good ones must not be left
    // behind either.
    EXPECT_EQ(names_in(dir.path() / "models"), std::set<std::string>{}) << c.status;
    EXPECT_FALSE(state.state<settings::ShowLivePreview>().load());
  }
}

TEST_F(PreviewCommands, RefusalsNameTheirKindAndLogWhyWhenUnavailable) {
  LogTap tap;
  PreviewModel pending = model;
  pending.status = PreviewStatus::pending;
  EXPECT_EQ(download_preview_model(state, host, pending, client).error().kind, DownloadRefusal::Kind::unavailable);
  // A manifest that failed to parse can be passed to the commands as it is; they turn the held
  // error into a refusal.
  EXPECT_EQ(download_preview_model(state, host, Manifest(std::unexpected(std::string("bad"))), client).error().kind,
            DownloadRefusal::Kind::unavailable);
  // A published model with one digest missing gets past the status check and is refused in
  // preflight, so the log gives a different reason from the pending case.
  PreviewModel unpinned = model;
  unpinned.files[0].sha256.clear();
  EXPECT_EQ(download_preview_model(state, host, unpinned, client).error().kind, DownloadRefusal::Kind::unavailable);
  // This host has no data folder set, so there is nowhere to put the model. The state query still
  // works with it and reports the model as offered and not installed, with its full size.
  transcribe::ModelHost nowhere;
  EXPECT_EQ(download_preview_model(state, nowhere, model, client).error().kind, DownloadRefusal::Kind::unavailable);
  EXPECT_EQ(get_preview_model_state(state, nowhere, model), (PreviewModelView{true, false, false, total_size(model)}));
  EXPECT_EQ(get_preview_model_state(state, host, Manifest(std::unexpected(std::string("bad")))), PreviewModelView{});

  // Claims the slot under another model's name, which blocks both download and removal. The slot
  // does not belong to the fixture, so it must be released below or later tests would find it
  // taken.
  ASSERT_TRUE(models::claim_download_slot("ggml-other.bin").claimed);
  EXPECT_EQ(download().error().kind, DownloadRefusal::Kind::another_downloading);
  EXPECT_EQ(remove_preview_model(state, host, model).error(), "A download is running. Try again when it has finished.");
  models::release_download_slot("ggml-other.bin");
  const std::string& log = tap.text();
  for (std::string_view why : {"the model is not published", "the entry does not parse", "preflight", "no models folder"}) {
    EXPECT_THAT(log, testing::HasSubstr("preview download refused before it started: " + std::string(why)));
  }
  EXPECT_THAT(log, testing::HasSubstr("preview: remove refused while a download is running"));
}

TEST_F(PreviewCommands, AnOldCopyIsClearedBeforeAFreshDownload) {
  serve_all();
  // Ten bytes where the entry declares 40, so the folder does not count as installed and the
  // download is not refused as already done.
  write(folder / "tokens.txt", "wrong size");
  write(folder / "NOTICE.txt", "old");
  ASSERT_TRUE(download());
  EXPECT_EQ(wait_for_end().status, "done");
  EXPECT_TRUE(preview_model_installed(folder, model));
}

TEST_F(PreviewCommands, RemovingTakesTheModelAwayAndTurnsCaptionsOff) {
  for (std::size_t i = 0; i < model.files.size(); ++i) write(folder / model.files[i].name, bodies[i]);
  write(folder / notice_file_name, notice_text());
  state.state<settings::ShowLivePreview>().store(true);
  // The loader below returns a non-null pointer whose deleter does nothing, so holds() becomes
  // true without a model being loaded, and letting go frees nothing.
  auto& slot = state.state<preview::PreviewRecognizerSlot>();
  (void)slot.acquire([] { return std::shared_ptr<preview::Recognizer>(reinterpret_cast<preview::Recognizer*>(1), [](auto*) {}); });
  ASSERT_TRUE(slot.holds());

  ASSERT_TRUE(remove_preview_model(state, host, model));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(slot.holds());
  EXPECT_FALSE(state.state<settings::ShowLivePreview>().load());
  EXPECT_EQ(get_preview_model_state(state, host, model), (PreviewModelView{true, false, false, total_size(model)}));
  // Removal must leave the download slot free, or the next download would be refused.
  EXPECT_FALSE(models::download_slot_holder());
  EXPECT_EQ(remove_preview_model(state, host, Manifest(std::unexpected(std::string("x")))).error(),
            "the preview model entry does not parse");
}

TEST_F(PreviewCommands, TurningTheSwitchOffLetsTheRecognizerGo) {
  auto& slot = state.state<preview::PreviewRecognizerSlot>();
  (void)slot.acquire([] { return std::shared_ptr<preview::Recognizer>(reinterpret_cast<preview::Recognizer*>(1), [](auto*) {}); });
  // Switching on leaves a held recogniser alone. Switching off has to do two things, store the
  // setting and empty the slot, and both are checked below.
  apply_show_live_preview(state, true);
  EXPECT_TRUE(slot.holds());
  apply_show_live_preview(state, false);
  EXPECT_FALSE(slot.holds());
  EXPECT_FALSE(state.state<settings::ShowLivePreview>().load());
}

}  // namespace
}  // namespace zidivar_lib::preview_download
