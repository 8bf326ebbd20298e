/*
 * Turns a JSON manifest into a description of one model, and uses that to judge, remove and
 * request the model's files. The text becomes a node tree, which small readers copy into structs;
 * the first error ends the parse and is returned as a message. The parsed model then drives the
 * installed check, the deletion and the entry given to the download. The functions keep no state
 * between calls, so the answers about the disk are fresh each time.
 */
#include "preview_download/preview_model.h"

#include <sys/stat.h>

#include <cerrno>

#include "models/json_reader.h"
#include "models/preflight.h"
#include "notices/notices.h"

namespace zidivar_lib::preview_download {
namespace {

namespace fs = std::filesystem;
using models::json_reader::Node;

// The digests and the download host's addresses come with the published
// model files. Until they are pinned here the model stays "pending": it is
// not offered, and the empty digests could never pass the download's checks.
constexpr std::string_view builtin_text = R"json({
  "_comment": "The streaming model behind the live captions. Its status stays pending until the published files' SHA-256 digests and addresses are pinned below; a pending model is never offered for download.",
  "model": {
    "id": "nemo-streaming-fc-480ms-int8",
    "status": "pending",
    "attribution": {
      "credit": "\"STT En FastConformer Hybrid Transducer-CTC Large Streaming Multi\" by NVIDIA (https://huggingface.co/nvidia/stt_en_fastconformer_hybrid_large_streaming_multi, revision main), licensed under CC BY 4.0 (https://creativecommons.org/licenses/by/4.0/). Converted to ONNX and quantised to int8 by Tovu (transducer branch only, fixed to the 480 ms look-ahead). NVIDIA does not endorse ZidiVar.",
      "model_card": "https://huggingface.co/nvidia/stt_en_fastconformer_hybrid_large_streaming_multi",
      "revision": "main",
      "licence": "CC-BY-4.0",
      "licence_url": "https://creativecommons.org/licenses/by/4.0/"
    },
    "files": [
      {"name": "encoder.int8.onnx", "url": "https://models.zidivar.app/models/streaming-preview/unpinned/encoder.int8.onnx", "sha256": "", "size_bytes": 131415972},
      {"name": "decoder.int8.onnx", "url": "https://models.zidivar.app/models/streaming-preview/unpinned/decoder.int8.onnx", "sha256": "", "size_bytes": 3955863},
      {"name": "joiner.int8.onnx", "url": "https://models.zidivar.app/models/streaming-preview/unpinned/joiner.int8.onnx", "sha256": "", "size_bytes": 1408183},
      {"name": "tokens.txt", "url": "https://models.zidivar.app/models/streaming-preview/unpinned/tokens.txt", "sha256": "", "size_bytes": 11896}
    ]
  }
}
)json";

using Fail = std::unexpected<std::string>;

// The position given is the end of the node, so a missing field is reported at the end of the
// object that lacks it.
Fail fail(std::string_view text, const Node& n, std::string_view what) {
  return Fail(models::json_reader::located(text, n.end, what));
}
Fail wrong_type(std::string_view text, const Node& n, std::string_view expected) {
  return fail(text, n,
              "invalid type: " + std::string(models::json_reader::kind_name(n.kind)) + ", expected " + std::string(expected));
}

// Walks an object: every required key must be there, unknown keys are ignored.
template <class Field>
std::expected<void, std::string> read_object(std::string_view text, const Node& n, std::string_view what,
                                             std::initializer_list<std::string_view> required, Field&& field) {
  // Checked before the members are walked, so the callback is run for real objects alone.
  if (n.kind != Node::Kind::object) return wrong_type(text, n, what);
  // Values are read before the required keys are checked. An object with both a bad value and a
  // missing key therefore reports the bad value.
  for (const auto& [key, value] : n.members) {
    if (auto done = field(std::string_view(key), value); !done) return done;
  }
  for (std::string_view name : required) {
    // Looks for the key in the document, not for a value in the result. What the value may be is
    // left to the callback.
    if (std::ranges::none_of(n.members, [&](const auto& m) { return m.first == name; })) {
      return fail(text, n, "missing field `" + std::string(name) + "`");
    }
  }
  return {};
}

// On a wrong type the target keeps what it held.
std::expected<void, std::string> read_string(std::string_view text, const Node& n, std::string& into) {
  if (n.kind != Node::Kind::string) return wrong_type(text, n, "a string");
  into = n.text;
  return {};
}

// Fills a local value and hands it out only when the whole object has passed, so a half-read
// attribution does not escape.
std::expected<Attribution, std::string> read_attribution(std::string_view text, const Node& n) {
  Attribution a;
  auto done = read_object(text, n, "an attribution", {"credit", "model_card", "revision", "licence", "licence_url"},
                          [&](std::string_view key, const Node& v) -> std::expected<void, std::string> {
                            if (key == "credit") return read_string(text, v, a.credit);
                            if (key == "model_card") return read_string(text, v, a.model_card);
                            if (key == "revision") return read_string(text, v, a.revision);
                            if (key == "licence") return read_string(text, v, a.licence);
                            if (key == "licence_url") return read_string(text, v, a.licence_url);
                            // An unknown key is accepted without looking at its value.
                            return {};
                          });
  if (!done) return std::unexpected(done.error());
  return a;
}

std::expected<PreviewModel, std::string> read_model(std::string_view text, const Node& n) {
  PreviewModel m;
  auto done = read_object(
      text, n, "a preview model", {"id", "status", "attribution", "files"},
      [&](std::string_view key, const Node& v) -> std::expected<void, std::string> {
        if (key == "id") return read_string(text, v, m.id);
        // The match is exact and case-sensitive. Another word is an error and does not fall back
        // to pending, so a misspelt status shows up when the manifest is read.
        if (key == "status") {
          if (v.kind != Node::Kind::string) return wrong_type(text, v, "a status");
          if (v.text == "pending") m.status = PreviewStatus::pending;
          else if (v.text == "available") m.status = PreviewStatus::available;
          else return fail(text, v, "unknown status, expected one of `pending`, `available`");
          return {};
        }
        if (key == "attribution") {
          auto a = read_attribution(text, v);
          if (!a) return std::unexpected(a.error());
          m.attribution = std::move(*a);
          return {};
        }
        // Files keep the order of the manifest, and one bad item fails the whole model. Their
        // number and roles are not checked here; check_preview_files does that.
        if (key == "files") {
          if (v.kind != Node::Kind::array) return wrong_type(text, v, "a list of model files");
          for (const Node& item : v.items) {
            auto file = models::parse_model_file(text, item);
            if (!file) return std::unexpected(file.error());
            m.files.push_back(std::move(*file));
          }
        }
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return m;
}

// The size must match to the byte: for tokens.txt, declared as 11896 bytes, a copy of 11895 is
// refused. Directories and other special entries are refused whatever their size.
bool regular_file_of_size(const fs::path& path, std::uint64_t size) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;  // stat follows links
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
}

// A file that is already gone counts as removed, so a deletion that stopped halfway can be run
// again. For a symbolic link, unlink removes the link and leaves its target.
std::expected<void, std::error_code> remove_if_there(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

}  // namespace

std::string_view builtin_preview_manifest() { return builtin_text; }

std::expected<PreviewModel, std::string> parse_preview_manifest() {
  // When a test text is given, its result is final: if it does not parse, the error is returned
  // and the built-in manifest is not tried.
  if (const auto text = test_preview_manifest()) return parse_preview_manifest_text(*text);
  return parse_preview_manifest_text(builtin_text);
}

std::expected<PreviewModel, std::string> parse_preview_manifest_text(std::string_view text) {
  auto root = models::json_reader::read(text);
  if (!root) return std::unexpected(root.error());
  // Empty until the callback meets the "model" key.
  std::optional<PreviewModel> model;
  auto done = read_object(text, *root, "a preview manifest", {"model"},
                          [&](std::string_view key, const Node& v) -> std::expected<void, std::string> {
                            if (key != "model") return {};
                            auto m = read_model(text, v);
                            if (!m) return std::unexpected(m.error());
                            model = std::move(*m);
                            return {};
                          });
  if (!done) return std::unexpected(done.error());
  // The value is surely there: read_object succeeds only when the "model" key exists and
  // read_model has accepted it.
  return std::move(*model);
}

// Picks the files by role instead of position. A manifest that lists tokens.txt first still gives
// the encoder in slot 0 and the tokens in slot 3.
std::expected<PreviewFiles, std::string> check_preview_files(const std::vector<models::ModelFile>& files) {
  // Must come first: the search below uses what it finds without testing for the end of the list,
  // relying on this rule for a file in each role.
  if (auto rule = models::check_preview_file_names(files); !rule) return std::unexpected(rule.error());
  PreviewFiles out;
  // The order must stay that of PreviewFiles, since the index of a role is its slot in the result.
  constexpr std::pair<std::string_view, std::string_view> roles[] = {
      {"encoder", ".onnx"}, {"decoder", ".onnx"}, {"joiner", ".onnx"}, {"tokens", ".txt"}};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& [prefix, suffix] = roles[i];
    out[i] = *std::ranges::find_if(
        files, [&](const models::ModelFile& f) { return f.name.starts_with(prefix) && f.name.ends_with(suffix); });
  }
  return out;
}

bool preview_model_installed(const fs::path& model_folder, const PreviewModel& model) {
  // A pending model is not installed even when its files are on the disk.
  if (model.status != PreviewStatus::available) return false;
  if (!check_preview_files(model.files)) return false;
  for (const models::ModelFile& f : model.files) {
    // The name is about to be joined to the folder, so one that is not plain ends the check.
    if (!models::check_plain_model_id(f.name)) return false;
    if (!regular_file_of_size(model_folder / f.name, f.size_bytes)) return false;
  }
  return true;
}

// Stops at the first error and leaves the later files in place. Success means that the plainly
// named files and the notice are gone, though the folder may remain if something else is in it.
std::expected<void, std::error_code> remove_preview_files(const fs::path& model_folder,
                                                          const std::vector<models::ModelFile>& files) {
  for (const models::ModelFile& f : files) {
    // A name that is not plain could reach outside the folder; it was never installed there.
    if (!models::check_plain_model_id(f.name)) continue;
    if (auto removed = remove_if_there(model_folder / f.name); !removed) return removed;
  }
  // The notice has to go before the rmdir, which would fail on a folder that still holds it.
  if (auto removed = remove_if_there(model_folder / notice_file_name); !removed) return removed;
  (void)::rmdir(model_folder.c_str());  // only an empty folder goes; anything else stays
  return {};
}

std::string notice_text() {
  return std::string(notices::live_caption_attribution) +
         "\n\nThese files are provided under CC BY 4.0 as above. ZidiVar's own licence does not\n"
         "apply to them and places no further restriction on them.\n";
}

// The same sum is shown as the model's size and used as the total of the closing download events.
// For the built-in files it is 131415972 + 3955863 + 1408183 + 11896 = 136791914.
std::uint64_t total_size(const PreviewModel& model) {
  std::uint64_t total = 0;
  for (const auto& f : model.files) total += f.size_bytes;
  return total;
}

// Carries over the id, the files and their total size. The status is not part of the entry, so the
// caller must have checked it before; download_preview_model does.
models::ModelCatalogEntry download_entry(const PreviewModel& model) {
  models::ModelCatalogEntry e;
  e.id = model.id;
  e.label = "Live preview";
  e.engine = models::ModelEngine::live_preview;
  e.size_bytes = total_size(model);
  e.files = model.files;
  return e;
}

}  // namespace zidivar_lib::preview_download
