// The catalog and model-file commands over a real models folder, with the
// real load protocol over a loader that needs no speech library.
#include "models/catalog_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "transcribe/builtin_model.h"
#include "transcribe/fake_models.h"
#include "transcribe/log_tap.h"

namespace zidivar_lib::models {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using zidivar_test::eventually;
using zidivar_test::LogTap;

// Sixty-four hex digits, the length of a SHA-256. It matches none of the contents written below,
// so a model that counts as installed here does so without its hash being checked.
constexpr std::string_view pin = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The members are public because the arrange functions of DeleteRefusal are plain lambdas that
// reach into the fixture from outside.
class CatalogCommands : public testing::Test {
 public:
  zidivar_test::TempDir dir;
  zidivar_test::Recorder recorder;
  std::shared_ptr<zidivar_test::FakeLoader> loader = std::make_shared<zidivar_test::FakeLoader>();
  std::shared_ptr<transcribe::ModelHost> host = [this] {
    // Static so that the bytes outlive this initializer even if the host keeps no more than a view
    // of them.
    static const unsigned char image[8] = {};
    auto h = std::make_shared<transcribe::ModelHost>();
    h->data_dir = dir.path();
    h->builtin_image = image;
    h->loader = loader;
    h->detector = zidivar_test::detector_hearing_speech();
    h->pill_update = recorder.pill();
    return h;
  }();
  transcribe::Transcriber transcriber;
  settings::ModelSelection selection;
  int saves = 0;
  // Stands in for writing the settings file; the tests read the count to see whether a command
  // saved the changed selection.
  PersistSettings persist = [this] { ++saves; };

  fs::path models() const { return dir.path() / "models"; }
  // The path is relative to the data folder, not the models folder. Parent folders are created, an
  // existing file is overwritten, and the temporary stream closes before the method returns, so
  // the size on disk is final by then.
  void put(const std::string& path, std::string_view content) {
    const auto file = dir.path() / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  // One pinned single-file entry, one without a pin, one multi-file model
  // (which the catalog's whisper filter would leave out of an override, so
  // the tests that need it look it up directly).
  void catalog() {
    // The text goes through fmt, so doubled braces come out as single ones and {0} becomes the
    // pin. The second entry has no sha256, which is what makes its download refusable.
    put("models.json", fmt::format(R"({{"models": [
      {{"id": "small.bin", "label": "Small", "note": "A small one", "size_bytes": 5, "url": "https://huggingface.co/a/small.bin",
        "sha256": "{0}", "resident_mb": 300, "recommended_ram_mb": 8192}},
      {{"id": "nopin.bin", "label": "No pin", "note": "n", "size_bytes": 7, "url": "https://huggingface.co/a/nopin.bin"}}]}})",
                                   pin));
  }
  std::vector<std::string> ids(const nlohmann::ordered_json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["id"].is_null() ? "(built-in)" : r["id"].get<std::string>());
    return out;
  }
};

TEST_F(CatalogCommands, ListModelsShowsTheBuiltInModelFirstThenTheBinFilesOnly) {
  put("models/mine.bin", "12345");
  put("models/LOUD.BIN", "x");
  put("models/notes.txt", "x");
  put("models/m.bin.1-1-0.part", "x");
  // Four files are there but one is listed: the .bin suffix is matched with its case, so LOUD.BIN
  // is left out, as are the text file and the partial download, whose name merely contains .bin.
  const auto rows = list_models(*host);
  ASSERT_EQ(rows.size(), 2u);
  const std::string mine = R"({"id":"mine.bin","label":"mine.bin","installed":true,"size_bytes":5})";
  EXPECT_EQ(rows[0], builtin_model_row(transcribe::builtin_model_is_real()));
  // Comparing the dumped text also fixes the order of the keys; the size of 5 is the length of
  // "12345".
  EXPECT_EQ(rows[1].dump(), mine);
}

// The real model keeps its row exactly; the stand-in says what it is, and the
// pages read the mark rather than the words.
TEST(BuiltinModelRow, SaysWhetherTheBuildCarriesTheEnglishModelOrTheStandIn) {
  // The standin key is absent from the real model's row, not set to false, so a reader has to
  // treat a lack of the key as the real model.
  struct Case {
    bool real;
    std::string_view row;
  };
  const Case cases[] = {
      {true, R"j({"id":null,"label":"Built-in \u00b7 base.en (English, fastest)","installed":true,"size_bytes":0})j"},
      {false,
       R"j({"id":null,"label":"Built-in \u00b7 stand-in (types meaningless words)","installed":true,"size_bytes":0,)j"
       R"j("standin":true})j"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(builtin_model_row(c.real), nlohmann::ordered_json::parse(c.row)) << "real: " << c.real;
  }
}

TEST_F(CatalogCommands, WithNoOverrideTheCatalogIsEmptyAndEveryDownloadIsUnavailable) {
  LogTap tap;
  // The data folder has no models.json in this test, and that gives an empty list, not an error.
  EXPECT_EQ(list_model_catalog(*host).dump(), "[]");
  const auto refused = download_model(*host, "small.bin");
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_json(refused.error()), nlohmann::json({{"kind", "unavailable"}}));
  EXPECT_EQ(tap.count("WARN  zidivar_lib::commands] model download refused before it started: not in the catalogue"), 1);
}

TEST_F(CatalogCommands, TheCatalogSaysWhatIsInstalledAndWhatMayBeDownloaded) {
  catalog();
  put("models/small.bin", "abcde");
  const auto rows = list_model_catalog(*host);
  // Rows come in the order of models.json, so row 0 is small.bin with its file in place, and row 1
  // is nopin.bin with neither a file nor a pin.
  ASSERT_EQ(rows.size(), 2u);
  const std::string expected =
      R"({"id":"small.bin","label":"Small","note":"A small one","size_bytes":5,"installed":true,"pinned":true,)"
      R"("resident_mb":300,"recommended_ram_mb":8192,"installed_mb":null,"machine_verdict":"cannot-tell"})";
  EXPECT_EQ(rows[0].dump(), expected);
  EXPECT_FALSE(rows[1]["installed"].get<bool>());
  EXPECT_FALSE(rows[1]["pinned"].get<bool>());
}

TEST_F(CatalogCommands, DownloadRefusalsComeInOrder) {
  catalog();
  LogTap tap;
  // Reads the error without checking for one, so it may be used only where the download is sure to
  // be refused; error() on a successful result is undefined.
  auto kind = [&](std::string_view id) { return to_json(download_model(*host, id).error())["kind"].get<std::string>(); };
  EXPECT_EQ(kind("nopin.bin"), "unavailable");
  // Both this id and the unknown one below answer "unavailable" to the page. The log is what tells
  // them apart: a known entry without a pin fails in the preflight.
  EXPECT_EQ(tap.count("model download refused before it started: preflight"), 1);
  EXPECT_EQ(kind("Small.bin"), "unavailable") << "ids are case-sensitive";

  // Claiming the slot by hand imitates a running download without any network. The slot belongs to
  // the process and not to the fixture, so it must be released before the test ends or later tests
  // would find it taken.
  ASSERT_TRUE(claim_download_slot("small.bin").claimed);
  EXPECT_EQ(kind("small.bin"), "this_one_downloading");
  release_download_slot("small.bin");
  ASSERT_TRUE(claim_download_slot("other.bin").claimed);
  EXPECT_EQ(kind("small.bin"), "another_downloading");
  EXPECT_EQ(model_download_in_progress(), "other.bin");
  // The file is one byte long, not the five the catalog gives, and still counts as installed: for
  // a single-file model its presence is enough. The refusal also shows that this check comes
  // before the one for a busy slot.
  put("models/small.bin", "x");
  EXPECT_EQ(kind("small.bin"), "already_installed") << "even while another download runs";
  release_download_slot("other.bin");
  EXPECT_EQ(model_download_in_progress(), std::nullopt);
}

TEST_F(CatalogCommands, AMultiFileModelIsInstalledOnlyWhenEveryFileHasItsSize) {
  ModelCatalogEntry e;
  e.id = "folder-model";
  // The sizes are 3 and 2 bytes. With a.onnx alone a file is lacking, "toolong" has seven bytes
  // where two are due, and "ok" completes the model.
  e.files = {ModelFile{"a.onnx", "https://huggingface.co/a", std::string(pin), 3, {}},
             ModelFile{"b.txt", "https://huggingface.co/b", std::string(pin), 2, {}}};
  put("models/folder-model/a.onnx", "abc");
  EXPECT_FALSE(catalog_model_installed(e, models()));
  put("models/folder-model/b.txt", "toolong");
  EXPECT_FALSE(catalog_model_installed(e, models()));
  put("models/folder-model/b.txt", "ok");
  EXPECT_TRUE(catalog_model_installed(e, models()));
  // This path leads back to the very folder that was just found complete, so nothing but the check
  // on the name can turn the answer to false.
  e.id = "../models/folder-model";
  EXPECT_FALSE(catalog_model_installed(e, models())) << "an id that is not a plain name is never looked at";
}

TEST_F(CatalogCommands, DeletingTheModelInUseSwitchesToTheBuiltInOneFirst) {
  catalog();
  put("models/small.bin", "abcde");
  selection.set("small.bin");
  LogTap tap;
  // Deleting the selected model has to clear the selection, save it once, start a load of the
  // built-in model and remove the file.
  ASSERT_TRUE(delete_model(selection, transcriber, host, persist, "small.bin"));
  EXPECT_EQ(selection.get(), std::nullopt);
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(fs::exists(models() / "small.bin"));
  // The load runs on its own thread, so the list of loads is read only after the pill has heard
  // twice.
  EXPECT_TRUE(eventually([&] { return recorder.pill_updates().size() >= 2; }));
  // One image load and no file load: the model being deleted is not opened again on the way out.
  EXPECT_THAT(loader->loads(), ElementsAre("image"));
  EXPECT_EQ(tap.count("INFO  zidivar_lib::commands] model deleted (was in use: true)"), 1);
}

TEST_F(CatalogCommands, DeletingSomethingElseLeavesTheSelectionAndNothingThereIsFine) {
  put("models/mine.bin", "x");
  selection.set("other.bin");
  ASSERT_TRUE(delete_model(selection, transcriber, host, persist, "mine.bin"));
  EXPECT_EQ(selection.get(), "other.bin");
  // The selection did not change, so there is nothing to save. Deleting a file that is already
  // gone succeeds as well, since the wanted state is reached.
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(delete_model(selection, transcriber, host, persist, "gone.bin"));
}

// The arrange function runs after the catalog and outside/keep.bin are written and just before the
// delete, so it can add what the case needs on top of them.
struct DeleteRefusal {
  const char* name;
  std::string filename;
  std::function<void(CatalogCommands&)> arrange;
  std::string rejection;
};

class DeleteRefusals : public CatalogCommands, public testing::WithParamInterface<DeleteRefusal> {};

TEST_P(DeleteRefusals, SayWhatIsLeftOnDiskAndTouchNothingElse) {
  catalog();
  put("outside/keep.bin", "keep");
  GetParam().arrange(*this);
  const auto answer = delete_model(selection, transcriber, host, persist, GetParam().filename);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().rejection);
  // If the file had been deleted, the stream would fail to open and the string would be empty, so
  // this one comparison covers both a removed and a changed file.
  std::ifstream in(dir.path() / "outside" / "keep.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

// The first case names a path that leads from the models folder to an existing file, so it is the
// name check that refuses it, not a failed lookup.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteRefusals,
    testing::Values(
        DeleteRefusal{"a_path_instead_of_a_name", "../outside/keep.bin", [](CatalogCommands&) {},
                      "refusing model id that is not a plain filename: \u2026/keep.bin"},
        DeleteRefusal{"a_folder_the_catalog_does_not_describe", "stuff",
                      [](CatalogCommands& t) { t.put("models/stuff/x.bin", "x"); },
                      "stuff: a folder the model list does not describe; remove it by hand"},
        DeleteRefusal{"a_link_named_like_a_catalog_model", "small.bin",
                      [](CatalogCommands& t) {
                        // Nothing has created the models folder in this case, so it is made here.
                        // The link bears a catalog id and points at keep.bin, so a delete that
                        // followed it would show in the test's last check.
                        fs::create_directories(t.models());
                        fs::create_symlink(t.dir.path() / "outside" / "keep.bin", t.models() / "small.bin");
                      },
                      "small.bin: a link stands where the model should be; remove it by hand"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogCommands, OpenModelsDirRefusesWhatIsNotAFolder) {
  // A plain file takes the folder's name, so the path exists but cannot be opened as a folder.
  // Without a data folder there is no path to try at all, which has its own message.
  put("models", "a file where the folder should be");
  const auto answer = open_models_dir(*host);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the folder is not there");
  host->data_dir.reset();
  EXPECT_EQ(open_models_dir(*host).error(), "could not resolve the models folder");
}

}  // namespace
}  // namespace zidivar_lib::models
