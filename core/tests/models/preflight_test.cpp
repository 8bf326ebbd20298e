// The download pre-flight of catalog entries, the model address policy and
// the log form of an address.
#include "models/preflight.h"

#include <gtest/gtest.h>

#include <string>

namespace zidivar_lib::models {
namespace {

// 64 hexadecimal digits, the length of a SHA-256 in hex, so the pin checks accept it wherever a
// case is about something else.
const std::string pin(64, 'a');

// Folds both outcomes into one string, so a table needs a single `answer` column: "ok" for
// success, otherwise the exact refusal text.
std::string check_text(const Check& c) { return c ? "ok" : c.error(); }

struct UrlCase {
  // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
  // just letters, digits and underscores.
  const char* name;
  std::string url;
  std::string answer;
};

class ModelUrlPolicy : public testing::TestWithParam<UrlCase> {};

TEST_P(ModelUrlPolicy, AdmitsOnlyHttpsOnTheAllowedHosts) {
  // Compares the full message, so a URL refused for a different reason than the listed one fails
  // the case as well.
  EXPECT_EQ(check_text(check_model_url(GetParam().url)), GetParam().answer) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelUrlPolicy,
    testing::Values(
        UrlCase{"maker_host", "https://models.zidivar.app/base/ggml-small.bin", "ok"},
        UrlCase{"hub", "https://huggingface.co/org/repo/resolve/main/m.bin?download=true", "ok"},
        UrlCase{"hub_short_name", "https://hf.co/m.bin", "ok"},
        UrlCase{"hub_subdomain", "https://cdn-lfs.huggingface.co/m.bin", "ok"},
        UrlCase{"upper_case_host", "https://HuggingFace.CO/m.bin", "ok"},
        UrlCase{"port_443", "https://hf.co:443/m.bin", "ok"},
        UrlCase{"other_port", "https://hf.co:8443/m.bin", "refusing model URL on a non-default port"},
        UrlCase{"empty_port", "https://hf.co:/m.bin", "refusing model URL on a non-default port"},
        UrlCase{"plain_http", "http://hf.co/m.bin", "refusing non-HTTPS model URL: http://hf.co/…/m.bin"},
        UrlCase{"upper_case_scheme", "HTTPS://hf.co/m.bin", "refusing non-HTTPS model URL: HTTPS://hf.co/…/m.bin"},
        UrlCase{"empty", "", "refusing non-HTTPS model URL: "},
        UrlCase{"user_name", "https://me@hf.co/m.bin", "refusing model URL that carries userinfo"},
        UrlCase{"dotted_address", "https://192.168.1.2/m.bin", "refusing model URL with an IP-literal host"},
        UrlCase{"bracketed_address", "https://[::1]/m.bin", "refusing model URL with an IP-literal host"},
        UrlCase{"no_host", "https:///m.bin", "refusing model URL with no host"},
        UrlCase{"same_letters_without_the_dot", "https://evilhf.co/m.bin",
                "refusing model download from non-allow-listed host: evilhf.co"},
        UrlCase{"maker_host_is_exact", "https://x.models.zidivar.app/m.bin",
                "refusing model download from non-allow-listed host: x.models.zidivar.app"},
        UrlCase{"host_named_in_lower_case", "https://Evil.Example/m.bin",
                "refusing model download from non-allow-listed host: evil.example"},
        UrlCase{"allowed_name_after_a_fragment", "https://evil.example#@hf.co/m.bin",
                "refusing model download from non-allow-listed host: evil.example"},
        // Characters that parsers read differently never reach a host check.
        UrlCase{"backslash", "https://evil.example\\@hf.co/m.bin",
                "refusing model URL with characters outside the URL-safe set"},
        UrlCase{"space", "https://hf.co/a b.bin", "refusing model URL with characters outside the URL-safe set"},
        UrlCase{"control_character", "https://hf.co\t/m.bin",
                "refusing model URL with characters outside the URL-safe set"},
        UrlCase{"non_ascii", "https://hf.co/\xc3\xa9.bin", "refusing model URL with characters outside the URL-safe set"},
        // The client reads a trailing-dot-free "hf.co" here too: the two readings agree.
        UrlCase{"query_without_path", "https://hf.co?x=1", "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST may share the suite name, since the table's tests are registered under the "Cases/"
// prefix.
TEST(ModelUrlPolicy, TheParsedAddressIsTheOneTheClientWillRequest) {
  auto parsed = parse_model_url("https://HF.co:443/org/m.bin?download=true");
  ASSERT_TRUE(parsed);
  // Stays null if the lookup fails, hence the ASSERT before the string is compared.
  char* host = nullptr;
  ASSERT_EQ(curl_url_get(parsed->handle(), CURLUPART_HOST, &host, 0), CURLUE_OK);
  // The handle keeps the host as it was written, so the lower-casing seen in the policy's answers
  // is not applied to the address that gets requested.
  EXPECT_STREQ(host, "HF.co");
  // libcurl allocates the returned part, and the caller must release it with curl_free.
  curl_free(host);
}

// Has no name field, so the suite is instantiated without a name generator and its tests are
// numbered by position. Inserting a row in the middle renumbers those after it.
struct RedactCase {
  std::string url;
  std::string shown;
};

class RedactUrl : public testing::TestWithParam<RedactCase> {};

TEST_P(RedactUrl, KeepsOnlySchemeHostAndLastSegment) { EXPECT_EQ(redact_url(GetParam().url), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactUrl,
    testing::Values(RedactCase{"https://user:pw@huggingface.co/org/repo/resolve/main/model.bin?token=s#frag",
                               "https://huggingface.co/…/model.bin"},
                    RedactCase{"https://hf.co", "https://hf.co"}, RedactCase{"https://hf.co/", "https://hf.co"},
                    RedactCase{"https://hf.co/a/b/", "https://hf.co/…/b"},
                    // A query or fragment right after the host holds no path segment to show.
                    RedactCase{"https://hf.co?token=abc/def", "https://hf.co"},
                    RedactCase{"https://hf.co#x/y", "https://hf.co"},
                    RedactCase{"hf.co/a/m.bin", "hf.co/…/m.bin"}, RedactCase{"", ""}));

// Builds an entry that passes validation, with one source and one pin on the entry itself. The
// engine keeps its default, which the validator's answers treat as a Whisper model.
ModelCatalogEntry whisper_entry() {
  ModelCatalogEntry e;
  e.id = "ggml-small.bin";
  e.url = "https://huggingface.co/org/ggml-small.bin";
  e.sha256 = pin;
  return e;
}

ModelFile file(std::string name) {
  // The fields are filled by position, so this line must follow the order in which ModelFile
  // declares them. The size is non-zero because a file of zero bytes is refused.
  return {std::move(name), "https://huggingface.co/org/f", pin, 10, {}};
}

// Puts sources and pins on the files and leaves the entry's own unset, since a multi-file model
// that carries them on the entry is refused. An empty list gives an entry with no files, which one
// case relies on.
ModelCatalogEntry preview_entry(std::vector<std::string> names) {
  ModelCatalogEntry e;
  e.id = "preview";
  e.engine = ModelEngine::live_preview;
  for (auto& n : names) e.files.push_back(file(n));
  return e;
}

struct EntryCase {
  const char* name;
  // Edits the valid entry in place or replaces it altogether; the parakeet and preview cases that
  // need no entry-level source or pin do the latter.
  std::function<void(ModelCatalogEntry&)> change;
  std::string answer;
};

class EntryPreflight : public testing::TestWithParam<EntryCase> {};

// Starting from a valid entry ties the answer to the change made by the case. Where a change
// breaks several rules at once, the expected text also fixes which check runs first, so reordering
// the checks in validate_catalog_entry can fail cases here.
TEST_P(EntryPreflight, RefusesWithTheFirstFailingCheck) {
  ModelCatalogEntry e = whisper_entry();
  GetParam().change(e);
  EXPECT_EQ(check_text(validate_catalog_entry(e)), GetParam().answer);
}

// A pin needs both the right length and hexadecimal digits in either case. The message reports the
// length found, so 63 letters plus "g" reads "64 chars" although the length is right. For
// parakeet_without_files the entry still has its URL and pin, yet the answer is about the absent
// files: that check comes before the one on entry-level sources.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryPreflight,
    testing::Values(
        EntryCase{"complete_entry", [](ModelCatalogEntry&) {}, "ok"},
        EntryCase{"upper_case_pin", [](ModelCatalogEntry& e) { e.sha256 = std::string(64, 'F'); }, "ok"},
        EntryCase{"one_backup", [](ModelCatalogEntry& e) { e.fallback_urls = {"https://hf.co/b.bin"}; }, "ok"},
        EntryCase{"id_with_slash", [](ModelCatalogEntry& e) { e.id = "a/b.bin"; },
                  "refusing model id that is not a plain filename: …/b.bin"},
        EntryCase{"several_files", [](ModelCatalogEntry& e) { e.files = {file("a")}; },
                  "a Whisper model is one file; this entry names several"},
        EntryCase{"no_url", [](ModelCatalogEntry& e) { e.url.reset(); }, "refusing non-HTTPS model URL: "},
        EntryCase{"two_backups",
                  [](ModelCatalogEntry& e) { e.fallback_urls = {"https://hf.co/b", "https://hf.co/c"}; },
                  "this model names 2 backup sources; at most 1 is allowed"},
        EntryCase{"backup_repeats_primary", [](ModelCatalogEntry& e) { e.fallback_urls = {*e.url}; },
                  "a backup source that repeats the primary is not a backup"},
        EntryCase{"backup_off_policy", [](ModelCatalogEntry& e) { e.fallback_urls = {"http://hf.co/b"}; },
                  "refusing non-HTTPS model URL: http://hf.co/…/b"},
        EntryCase{"no_pin", [](ModelCatalogEntry& e) { e.sha256.reset(); },
                  "no sha256 pinned for this model; refusing to install an unverified download"},
        EntryCase{"short_pin", [](ModelCatalogEntry& e) { e.sha256 = std::string(63, 'a'); },
                  "the pinned sha256 for this model is not a sha256 (63 chars); refusing rather than downloading "
                  "something we cannot verify"},
        EntryCase{"long_pin", [](ModelCatalogEntry& e) { e.sha256 = std::string(65, 'a'); },
                  "the pinned sha256 for this model is not a sha256 (65 chars); refusing rather than downloading "
                  "something we cannot verify"},
        EntryCase{"pin_not_hex", [](ModelCatalogEntry& e) { e.sha256 = std::string(63, 'a') + "g"; },
                  "the pinned sha256 for this model is not a sha256 (64 chars); refusing rather than downloading "
                  "something we cannot verify"},
        EntryCase{"zero_exact_size", [](ModelCatalogEntry& e) { e.exact_size_bytes = 0; },
                  "this model declares an exact size of zero bytes; refusing"},
        EntryCase{"parakeet_without_files", [](ModelCatalogEntry& e) { e.engine = ModelEngine::parakeet_tdt; },
                  "a Parakeet model is several files; this entry names none"},
        EntryCase{"parakeet_with_entry_sources",
                  [](ModelCatalogEntry& e) {
                    e.engine = ModelEngine::parakeet_tdt;
                    // The URL and pin from whisper_entry() remain, so sources now sit on both the
                    // entry and the file, which is what gets refused.
                    e.files = {file("a")};
                  },
                  "a multi-file model carries its sources and pins per file, not on the entry"},
        EntryCase{"parakeet_with_an_empty_url",
                  [](ModelCatalogEntry& e) {
                    // An empty URL counts as no entry-level source, just like an unset one.
                    // Designated initializers must follow the declaration order of
                    // ModelCatalogEntry, so reordering its fields breaks these lines.
                    e = ModelCatalogEntry{.id = "p", .url = "", .engine = ModelEngine::parakeet_tdt, .files = {file("a")}};
                  },
                  "ok"},
        EntryCase{"a_file_named_twice",
                  [](ModelCatalogEntry& e) {
                    // The two files are identical, and the answer shows that the repeated name is
                    // what gets reported.
                    e = ModelCatalogEntry{.id = "p", .engine = ModelEngine::parakeet_tdt, .files = {file("a"), file("a")}};
                  },
                  "this model names …/a twice"},
        EntryCase{"a_file_of_zero_bytes",
                  [](ModelCatalogEntry& e) {
                    ModelFile empty = file("a");
                    // Overrides the 10 set by file(), leaving the size as the one thing wrong.
                    empty.size_bytes = 0;
                    e = ModelCatalogEntry{.id = "p", .engine = ModelEngine::parakeet_tdt, .files = {empty}};
                  },
                  "…/a declares a size of zero bytes; refusing"},
        EntryCase{"a_file_with_a_bad_name",
                  [](ModelCatalogEntry& e) {
                    // File names obey the same rule as model ids and get the same message, worded
                    // as a model id and shortened to the last segment.
                    e = ModelCatalogEntry{.id = "p", .engine = ModelEngine::parakeet_tdt, .files = {file("../a")}};
                  },
                  "refusing model id that is not a plain filename: …/a"},
        EntryCase{"a_file_with_a_bad_pin",
                  [](ModelCatalogEntry& e) {
                    ModelFile f = file("a");
                    f.sha256 = "abc";
                    e = ModelCatalogEntry{.id = "p", .engine = ModelEngine::parakeet_tdt, .files = {f}};
                  },
                  "the pinned sha256 for this model is not a sha256 (3 chars); refusing rather than downloading "
                  "something we cannot verify"},
        EntryCase{"preview_without_files", [](ModelCatalogEntry& e) { e = preview_entry({}); },
                  "the live preview model is several files; this entry names none"},
        EntryCase{"preview_complete",
                  [](ModelCatalogEntry& e) {
                    // "encoder-int8.onnx" counts as the encoder just as "encoder.onnx" does
                    // elsewhere in the table, so a role does not depend on one exact file name.
                    e = preview_entry({"encoder-int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"});
                  },
                  "ok"},
        EntryCase{"preview_two_encoders_before_the_count",
                  [](ModelCatalogEntry& e) { e = preview_entry({"encoder-a.onnx", "encoder-b.onnx", "tokens.txt"}); },
                  "the preview model names more than one encoder file"},
        EntryCase{"preview_without_a_joiner",
                  [](ModelCatalogEntry& e) { e = preview_entry({"encoder.onnx", "decoder.onnx", "tokens.txt"}); },
                  "the preview model needs a joiner file"},
        EntryCase{"preview_with_a_fifth_file",
                  [](ModelCatalogEntry& e) {
                    // The four roles are filled, so just the count is left to fail. The two
                    // preview cases with three files show the order: a doubled encoder or an
                    // absent joiner is reported before the wrong count.
                    e = preview_entry({"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "README"});
                  },
                  "the preview model is four files; this one names 5"}),
    [](const auto& info) { return std::string(info.param.name); });

struct IdCase {
  std::string id;
  bool plain;
};

class PlainModelId : public testing::TestWithParam<IdCase> {};

TEST_P(PlainModelId, IsOneToOneHundredTwentyEightSafeBytes) {
  EXPECT_EQ(check_plain_model_id(GetParam().id).has_value(), GetParam().plain) << GetParam().id;
}

// The limit is inclusive: 128 bytes pass and 129 do not. Dots are fine inside an id but not at its
// start, which rules out ".." as well as ".hidden". Slashes, spaces and the two UTF-8 bytes of an
// accented letter are refused.
INSTANTIATE_TEST_SUITE_P(Cases, PlainModelId,
                         testing::Values(IdCase{std::string(128, 'a'), true}, IdCase{std::string(129, 'a'), false},
                                         IdCase{"ggml-base.en_q5.bin", true}, IdCase{"", false},
                                         IdCase{".hidden", false}, IdCase{"a/b", false}, IdCase{"a b", false},
                                         IdCase{"..", false}, IdCase{"mod\xc3\xa9l.bin", false}));

TEST(PlainModelId, TheRefusalShowsTheIdAsAPathDisplay) {
  // The message carries the last segment instead of the full path, in the form redact_url gives to
  // long addresses.
  EXPECT_EQ(check_plain_model_id("/etc/passwd").error(), "refusing model id that is not a plain filename: …/passwd");
}

}  // namespace
}  // namespace zidivar_lib::models
