// The manifest format, where the catalog comes from and its lookups.
#include "models/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.h"
#include "transcribe/log_tap.h"

namespace zidivar_lib::models {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using zidivar_test::LogTap;

// These tests turn manifest text into catalog entries, first by handing it straight to
// parse_manifest and then through a models.json file in a temporary data folder. The parser tests
// wrap entries in a manifest and check either the message of the refusal or the fields that come
// out. The Override tests write the file, load or look up through the folder, and read the
// captured log to tell a silent fallback from a reported one. A LogTap has to exist before the
// load whose messages it counts.
std::string manifest(const std::string& entries) { return R"({"models": [)" + entries + "]}"; }

// Holds just the four members an entry cannot do without. Its size is 10 and its label "A", which
// later tests use to tell it from the entries they add beside it.
const std::string minimal = R"({"id": "a.bin", "label": "A", "note": "n", "size_bytes": 10})";

struct RejectCase {
  const char* name;
  std::string text;
  // Matched as a substring, so a row may leave out the position where it adds nothing.
  std::string error;
};

class ManifestRejects : public testing::TestWithParam<RejectCase> {};

// One bad entry fails the parse as a whole; the good entries around it are not returned.
TEST_P(ManifestRejects, TheWholeManifest) {
  auto parsed = parse_manifest(GetParam().text);
  // Has to stop the test, since error() may be read only from a result that failed.
  ASSERT_FALSE(parsed);
  EXPECT_THAT(parsed.error(), HasSubstr(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestRejects,
    testing::Values(
        RejectCase{"no_models", "{}", "missing field `models` at line 1 column 2"},
        RejectCase{"not_an_object", "[]", "invalid type: sequence, expected a manifest object"},
        RejectCase{"missing_label", manifest(R"({"id": "a", "note": "n", "size_bytes": 1})"), "missing field `label`"},
        RejectCase{"member_twice", manifest(R"({"id": "a", "id": "b", "label": "A", "note": "n", "size_bytes": 1})"),
                   "duplicate member at line 1 column 28"},
        RejectCase{"negative_size", manifest(R"({"id": "a", "label": "A", "note": "n", "size_bytes": -1})"),
                   "invalid type: negative integer, expected an unsigned integer"},
        RejectCase{"fractional_size", manifest(R"({"id": "a", "label": "A", "note": "n", "size_bytes": 1.5})"),
                   "invalid type: floating point number, expected an unsigned integer"},
        RejectCase{"size_as_text", manifest(R"({"id": "a", "label": "A", "note": "n", "size_bytes": "1"})"),
                   "invalid type: string, expected an unsigned integer"},
        RejectCase{"unknown_engine",
                   manifest(R"({"id": "a", "label": "A", "note": "n", "size_bytes": 1, "engine": "cuda"})"),
                   "unknown engine, expected one of `whisper`, `parakeet-tdt`, `live-preview`"},
        RejectCase{"null_backup_list",
                   manifest(R"({"id": "a", "label": "A", "note": "n", "size_bytes": 1, "fallback_urls": null})"),
                   "invalid type: null, expected a list of strings"},
        RejectCase{"file_without_pin",
                   manifest(R"({"id": "a", "label": "A", "note": "n", "size_bytes": 1,
                                "files": [{"name": "x", "url": "https://hf.co/x", "size_bytes": 1}]})"),
                   "missing field `sha256` at line 2"},
        RejectCase{"bad_entry_among_good", manifest(minimal + R"(, {"id": 7, "label": "A", "note": "n", "size_bytes": 1})"),
                   "invalid type: integer, expected a string"},
        RejectCase{"syntax", R"({"models": [})", "parse error at line 1, column 13"},
        RejectCase{"nested_beyond_any_manifest",
                   R"({"models": [], "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
                   "nesting too deep at line 1 column 148"}),
    [](const auto& info) { return std::string(info.param.name); });

// The optional members are absent here, so url and sha256 stay nullopt instead of becoming empty
// strings, and the engine falls back to whisper.
TEST(Manifest, AMinimalEntryTakesTheDefaults) {
  auto parsed = parse_manifest(manifest(minimal));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 1u);
  const ModelCatalogEntry& e = (*parsed)[0];
  EXPECT_EQ(e.id, "a.bin");
  EXPECT_EQ(e.size_bytes, 10u);
  EXPECT_EQ(e.url, std::nullopt);
  EXPECT_TRUE(e.fallback_urls.empty());
  EXPECT_EQ(e.sha256, std::nullopt);
  EXPECT_FALSE(e.no_timestamps);
  EXPECT_EQ(e.engine, ModelEngine::whisper);
  EXPECT_TRUE(e.files.empty());
}

// A null is accepted for url, sha256 and exact_size_bytes and means the same as leaving them out,
// while a null fallback_urls is refused above. The unknown members sit at both levels, one of them
// nested, so skipping has to cover whole values.
TEST(Manifest, EveryMemberIsReadAndUnknownOnesAreIgnored) {
  auto parsed = parse_manifest(R"({"comment": "x", "models": [{
      "id": "p", "label": "P", "note": "n", "size_bytes": 5, "url": null, "fallback_urls": [],
      "sha256": null, "exact_size_bytes": null, "resident_mb": 900, "recommended_ram_mb": 8192,
      "no_timestamps": true, "engine": "parakeet-tdt", "future": {"a": [1, 2]},
      "files": [{"name": "encoder.onnx", "url": "https://hf.co/e", "sha256": "ab", "size_bytes": 3,
                 "fallback_urls": ["https://huggingface.co/e"]}]}]})");
  ASSERT_TRUE(parsed) << parsed.error();
  const ModelCatalogEntry& e = (*parsed)[0];
  EXPECT_EQ(e.resident_mb, 900u);
  EXPECT_EQ(e.recommended_ram_mb, 8192u);
  EXPECT_TRUE(e.no_timestamps);
  EXPECT_EQ(e.engine, ModelEngine::parakeet_tdt);
  ASSERT_EQ(e.files.size(), 1u);
  EXPECT_EQ(e.files[0].name, "encoder.onnx");
  EXPECT_EQ(e.files[0].size_bytes, 3u);
  EXPECT_THAT(e.files[0].fallback_urls, ElementsAre("https://huggingface.co/e"));
}

TEST(Manifest, TheBuiltInManifestParsesToAnEmptyCatalog) {
  auto parsed = parse_manifest(builtin_manifest());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->empty());
}

// Each test gets its own folder, so no models.json carries over from one to the next.
class Override : public testing::Test {
 protected:
  zidivar_test::TempDir dir;
  std::optional<std::filesystem::path> data() const { return dir.path(); }
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the next load reads it.
  void write(std::string_view text) { std::ofstream(dir.path() / "models.json", std::ios::binary) << text; }
};

// A missing file is the normal case, and so is having no data folder at all; neither may log a
// warning.
TEST_F(Override, WithoutAFileTheCatalogIsEmptyAndNothingIsSaid) {
  LogTap tap;
  EXPECT_TRUE(load_model_manifest(data()).empty());
  EXPECT_TRUE(load_model_manifest(std::nullopt).empty());
  EXPECT_EQ(find_catalog_entry(data(), "a.bin"), std::nullopt);
  EXPECT_EQ(tap.text(), "");
}

// The text is valid JSON but no manifest, which separates this case from the unreadable one below.
// The log shortens the path to its last part.
TEST_F(Override, AFileThatDoesNotParseIsNamedAndTheBuiltInCatalogServes) {
  write("{}");
  LogTap tap;
  EXPECT_TRUE(load_model_manifest(data()).empty());
  EXPECT_EQ(tap.count("WARN  zidivar_lib::models] models: override manifest …/models.json failed to parse (missing "
                      "field `models` at line 1 column 2); using embedded default"),
            1);
}

TEST_F(Override, AFileThatIsNotTextIsPassedOverSilently) {
  // The byte 0xff cannot occur in UTF-8, so the file fails as text before its JSON matters.
  write("{\"models\": [\xff]}");
  LogTap tap;
  EXPECT_TRUE(load_model_manifest(data()).empty());
  EXPECT_EQ(tap.text(), "");
}

// Opening a FIFO to read waits for a writer: the model list, asked on the
// main loop, would freeze every window. Such an entry is passed over at once.
TEST_F(Override, AnEntryThatIsNoRegularFileIsPassedOverWithoutWaiting) {
  const std::filesystem::path file = dir.path() / "models.json";
  const struct {
    const char* what;
    // A function returning void, because ASSERT_EQ inside the FIFO case returns from its enclosing
    // function without a value.
    std::function<void()> make;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
      {"a folder", [&] { std::filesystem::create_directory(file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All the cases use the same name, so the previous entry must go first. For the link this
    // removes the link and not its target.
    std::filesystem::remove_all(file);
    c.make();
    EXPECT_TRUE(load_model_manifest(data()).empty());
    EXPECT_EQ(find_catalog_entry(data(), "a.bin"), std::nullopt);
  }
}

// The entry without an engine counts as whisper and stays. The other two are dropped with a
// message each, and the total is logged after the filtering: three listed, "1 entries" reported.
TEST_F(Override, EntriesForOtherEnginesAreLeftOut) {
  write(manifest(minimal + R"(, {"id": "p", "label": "P", "note": "n", "size_bytes": 1, "engine": "parakeet-tdt"},
                              {"id": "l", "label": "L", "note": "n", "size_bytes": 1, "engine": "live-preview"})"));
  LogTap tap;
  const auto entries = load_model_manifest(data());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, "a.bin");
  EXPECT_EQ(tap.count("models: override names the live preview model as a speech model; left out"), 1);
  EXPECT_EQ(tap.count("models: override names a speech engine this build does not include; left out"), 1);
  EXPECT_EQ(tap.count("INFO  zidivar_lib::models] models: using override manifest …/models.json (1 entries)"), 1);
}

// Losing every entry to the filter is still a successful load, reported as an override with none.
TEST_F(Override, AnOverrideWithNothingLeftGivesAnEmptyCatalog) {
  write(manifest(R"({"id": "p", "label": "P", "note": "n", "size_bytes": 1, "engine": "parakeet-tdt"})"));
  LogTap tap;
  EXPECT_TRUE(load_model_manifest(data()).empty());
  EXPECT_EQ(tap.count("(0 entries)"), 1);
}

TEST_F(Override, LookupsAreExactAndTheFirstOfTwoEntriesWins) {
  write(manifest(minimal + R"(, {"id": "a.bin", "label": "Second", "note": "n", "size_bytes": 1})"));
  // Guards the next line, which dereferences the result.
  ASSERT_TRUE(find_catalog_entry(data(), "a.bin"));
  EXPECT_EQ(find_catalog_entry(data(), "a.bin")->label, "A");
  // Neither another letter case nor a mere prefix of an id may match.
  EXPECT_EQ(find_catalog_entry(data(), "A.BIN"), std::nullopt);
  EXPECT_EQ(find_catalog_entry(data(), "a.bi"), std::nullopt);
}

TEST_F(Override, AFileDroppedInCountsAtTheNextLookup) {
  // This miss has to come before the file is written: it shows that an empty result is not
  // remembered.
  EXPECT_EQ(find_catalog_entry(data(), "a.bin"), std::nullopt);
  write(manifest(minimal));
  EXPECT_TRUE(find_catalog_entry(data(), "a.bin"));
}

// The override lists only a.bin, yet that id is absent from the result and the five fixed ones
// remain, in this order.
TEST_F(Override, RetiredIdsStayRecognisedWhateverTheOverrideLists) {
  write(manifest(minimal));
  EXPECT_THAT(recognised_model_ids(),
              ElementsAre("ggml-base.bin", "ggml-small.en-q8_0.bin", "ggml-medium.en-q5_0.bin",
                          "ggml-large-v3-turbo-q5_0.bin", "parakeet-tdt-0.6b-v2-int8"));
}

}  // namespace
}  // namespace zidivar_lib::models
