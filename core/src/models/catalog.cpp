/*
 * Turns manifest JSON into catalog entries and answers lookups on them. `parse_manifest` lets
 * `json_reader` build a node tree and walks it with a `Reader`, which checks types and words
 * errors with their place in the text; `read_entry` and `read_file_entry` fill the structs through
 * `Reader::object`. The first error ends the parse, so a partly read list is not returned.
 * `load_model_manifest` chooses between the override and the built-in text, and
 * `find_catalog_entry` searches its result. Nothing is kept between calls, so two lookups can see
 * different lists when the file changes in between.
 */
#include "models/catalog.h"

#include <algorithm>
#include <functional>

#include "lib/log.h"
#include "lib/read_file.h"
#include "models/json_reader.h"
#include "redact/redact.h"

namespace zidivar_lib::models {
namespace {

constexpr std::string_view target = "zidivar_lib::models";

using json_reader::Node;

// `parse_manifest` skips `comment` as an unknown name, but `models` has to stay even while it is
// empty, because it is a required member.
constexpr std::string_view builtin_manifest_text = R"json({
  "comment": "The speech models ZidiVar can download. This build offers none: the picker lists the built-in English model and the model files found in the models folder. A file models.json in the data folder replaces this list. Each entry of models names one model: id (its file name in the models folder), label and note (what the picker shows), size_bytes, url and fallback_urls (HTTPS addresses on the allowed hosts), sha256 (required to install), exact_size_bytes, resident_mb and recommended_ram_mb (memory figures), no_timestamps, engine and, for a model of several files, files.",
  "models": []
}
)json";

// Reads one manifest value against the format; errors name where they are.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // `offset` counts into `text_`, so a Reader must be given the same text its nodes were read
  // from, or the error names the wrong place.
  std::unexpected<std::string> fail(std::size_t offset, std::string_view what) const {
    return std::unexpected(json_reader::located(text_, offset, what));
  }
  std::unexpected<std::string> wrong_type(const Node& n, std::string_view expected) const {
    return fail(n.end, "invalid type: " + std::string(json_reader::kind_name(n.kind)) + ", expected " +
                           std::string(expected));
  }

  std::expected<std::string, std::string> string(const Node& n) const {
    if (n.kind != Node::Kind::string) return wrong_type(n, "a string");
    return n.text;
  }
  // Null is taken as "not given" and leaves the optional empty, just as a missing member does.
  std::expected<std::optional<std::string>, std::string> optional_string(const Node& n) const {
    if (n.kind == Node::Kind::null) return std::nullopt;
    return string(n);
  }
  // A quoted number such as "12" is a string node and fails here; nothing is converted.
  std::expected<std::uint64_t, std::string> unsigned_number(const Node& n) const {
    if (n.kind != Node::Kind::unsigned_integer) return wrong_type(n, "an unsigned integer");
    return n.number;
  }
  std::expected<std::optional<std::uint64_t>, std::string> optional_unsigned(const Node& n) const {
    if (n.kind == Node::Kind::null) return std::nullopt;
    return unsigned_number(n);
  }
  std::expected<bool, std::string> boolean(const Node& n) const {
    if (n.kind != Node::Kind::boolean) return wrong_type(n, "a boolean");
    return n.boolean;
  }
  std::expected<std::vector<std::string>, std::string> strings(const Node& n) const {
    if (n.kind != Node::Kind::array) return wrong_type(n, "a list of strings");
    std::vector<std::string> out;
    for (const Node& item : n.items) {
      auto s = string(item);
      if (!s) return std::unexpected(s.error());
      out.push_back(std::move(*s));
    }
    return out;
  }
  // The spellings match those of `engine_name`. A new engine needs a branch here, a mention in the
  // error text below and a case there.
  std::expected<ModelEngine, std::string> engine(const Node& n) const {
    if (n.kind != Node::Kind::string) return wrong_type(n, "an engine name");
    if (n.text == "whisper") return ModelEngine::whisper;
    if (n.text == "parakeet-tdt") return ModelEngine::parakeet_tdt;
    if (n.text == "live-preview") return ModelEngine::live_preview;
    return fail(n.end, "unknown engine, expected one of `whisper`, `parakeet-tdt`, `live-preview`");
  }

  // Walks an object's members: `field` handles a known name and answers an
  // error or nothing; unknown names are ignored. Then every required name
  // must have been seen.
  using FieldHandler = std::function<std::expected<void, std::string>(std::string_view key, const Node& value)>;
  std::expected<void, std::string> object(const Node& n, std::string_view what,
                                          std::initializer_list<std::string_view> required,
                                          const FieldHandler& field) const {
    if (n.kind != Node::Kind::object) return wrong_type(n, what);
    // Handler errors come before missing names. A model entry of just `{"id": 5}` is reported for
    // the wrong type of `id`, not for the absent `label`.
    for (const auto& [key, value] : n.members) {
      if (auto handled = field(key, value); !handled) return handled;
    }
    // Only presence is tested here, since the handler has already judged the values.
    for (std::string_view name : required) {
      const bool seen = std::ranges::any_of(n.members, [&](const auto& m) { return m.first == name; });
      if (!seen) return fail(n.end, "missing field `" + std::string(name) + "`");
    }
    return {};
  }

 private:
  // A view, not a copy: the text must outlive the Reader.
  std::string_view text_;
};

// Stores the outcome of a typed read into `slot`, or passes the error on.
template <class T, class U>
std::expected<void, std::string> assign(std::expected<T, std::string> read, U& slot) {
  // On an error `slot` is left alone and keeps its default.
  if (!read) return std::unexpected(read.error());
  slot = std::move(*read);
  return {};
}

// `fallback_urls` may be left out and is then empty. Only presence and types are checked, so an
// empty `url` or a `sha256` of the wrong length still parses.
std::expected<ModelFile, std::string> read_file_entry(const Reader& r, const Node& n) {
  ModelFile file;
  auto done = r.object(n, "a model file", {"name", "url", "sha256", "size_bytes"},
                       [&](std::string_view key, const Node& v) -> std::expected<void, std::string> {
                         if (key == "name") return assign(r.string(v), file.name);
                         if (key == "url") return assign(r.string(v), file.url);
                         if (key == "sha256") return assign(r.string(v), file.sha256);
                         if (key == "size_bytes") return assign(r.unsigned_number(v), file.size_bytes);
                         if (key == "fallback_urls") return assign(r.strings(v), file.fallback_urls);
                         return {};
                       });
  if (!done) return std::unexpected(done.error());
  return file;
}

// Members left out keep the struct's defaults, so an entry without `engine` is a whisper model.
// Null is accepted for `url`, `sha256`, `exact_size_bytes`, `resident_mb` and
// `recommended_ram_mb`; for the other known members it is a type error.
std::expected<ModelCatalogEntry, std::string> read_entry(const Reader& r, const Node& n) {
  ModelCatalogEntry e;
  auto done = r.object(
      n, "a model entry", {"id", "label", "note", "size_bytes"},
      [&](std::string_view key, const Node& v) -> std::expected<void, std::string> {
        if (key == "id") return assign(r.string(v), e.id);
        if (key == "label") return assign(r.string(v), e.label);
        if (key == "note") return assign(r.string(v), e.note);
        if (key == "size_bytes") return assign(r.unsigned_number(v), e.size_bytes);
        if (key == "url") return assign(r.optional_string(v), e.url);
        if (key == "fallback_urls") return assign(r.strings(v), e.fallback_urls);
        if (key == "sha256") return assign(r.optional_string(v), e.sha256);
        if (key == "exact_size_bytes") return assign(r.optional_unsigned(v), e.exact_size_bytes);
        if (key == "resident_mb") return assign(r.optional_unsigned(v), e.resident_mb);
        if (key == "recommended_ram_mb") return assign(r.optional_unsigned(v), e.recommended_ram_mb);
        if (key == "no_timestamps") return assign(r.boolean(v), e.no_timestamps);
        if (key == "engine") return assign(r.engine(v), e.engine);
        if (key == "files") {
          if (v.kind != Node::Kind::array) return r.wrong_type(v, "a list of model files");
          // One bad file fails its entry, and through it the whole manifest.
          for (const Node& item : v.items) {
            auto file = read_file_entry(r, item);
            if (!file) return std::unexpected(file.error());
            e.files.push_back(std::move(*file));
          }
        }
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return e;
}

// A parse failure is logged and becomes an empty list, so callers need no error path of their own.
std::vector<ModelCatalogEntry> builtin_entries() {
  auto parsed = parse_manifest(builtin_manifest_text);
  if (!parsed) {
    log::error(target, "models: embedded default manifest failed to parse: {}", parsed.error());
    return {};
  }
  return std::move(*parsed);
}

}  // namespace

std::string_view engine_name(ModelEngine engine) {
  switch (engine) {
    case ModelEngine::whisper: return "whisper";
    case ModelEngine::parakeet_tdt: return "parakeet-tdt";
    case ModelEngine::live_preview: return "live-preview";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "whisper";
}

std::expected<std::vector<ModelCatalogEntry>, std::string> parse_manifest(std::string_view text) {
  auto root = json_reader::read(text);
  if (!root) return std::unexpected(root.error());
  const Reader r(text);
  std::vector<ModelCatalogEntry> entries;
  auto done = r.object(*root, "a manifest object", {"models"},
                       [&](std::string_view key, const Node& v) -> std::expected<void, std::string> {
                         if (key != "models") return {};
                         if (v.kind != Node::Kind::array) return r.wrong_type(v, "a list of model entries");
                         // Entries keep the manifest's order, and repeated ids are not rejected
                         // here. That order decides which of two entries with the same id
                         // `find_catalog_entry` returns.
                         for (const Node& item : v.items) {
                           auto entry = read_entry(r, item);
                           if (!entry) return std::unexpected(entry.error());
                           entries.push_back(std::move(*entry));
                         }
                         return {};
                       });
  if (!done) return std::unexpected(done.error());
  return entries;
}

// The temporary Reader lives until the call returns, and the result owns its strings, so nothing
// in it points back into `text`.
std::expected<ModelFile, std::string> parse_model_file(std::string_view text, const Node& node) {
  return read_file_entry(Reader(text), node);
}

std::string_view builtin_manifest() { return builtin_manifest_text; }

std::vector<ModelCatalogEntry> load_model_manifest(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return builtin_entries();
  const std::filesystem::path file = *data_dir / manifest_file_name;
  // Any read failure, a missing file or one that is not UTF-8 text included, passes silently.
  const auto text = read_text_file(file, manifest_file_cap);
  if (!text) return builtin_entries();
  auto parsed = parse_manifest(*text);
  // A broken override is dropped as a whole, including the good entries ahead of the bad one; it
  // is not merged with the built-in list.
  if (!parsed) {
    log::warn(target, "models: override manifest {} failed to parse ({}); using embedded default",
              redact::elided_path(file), parsed.error());
    return builtin_entries();
  }
  std::vector<ModelCatalogEntry> entries = std::move(*parsed);
  // Runs before the next filter so that live preview entries get their own message; the next one
  // would drop them too, but with the wording for a missing engine.
  std::erase_if(entries, [](const ModelCatalogEntry& e) {
    if (e.engine != ModelEngine::live_preview) return false;
    log::warn(target, "models: override names the live preview model as a speech model; left out");
    return true;
  });
  // After this only whisper entries remain. An override that loses all its entries gives an empty
  // catalog; it does not fall back to the built-in one.
  std::erase_if(entries, [](const ModelCatalogEntry& e) {
    if (e.engine == ModelEngine::whisper) return false;
    log::warn(target, "models: override names a speech engine this build does not include; left out");
    return true;
  });
  // The count is taken after both filters: an override of three entries, one of them
  // `parakeet-tdt`, is logged with 2.
  log::info(target, "models: using override manifest {} ({} entries)", redact::elided_path(file), entries.size());
  return entries;
}

std::optional<ModelCatalogEntry> find_catalog_entry(const std::optional<std::filesystem::path>& data_dir,
                                                    std::string_view id) {
  // The loop keeps the returned vector alive, so the match can be moved out of it instead of
  // copied.
  for (ModelCatalogEntry& entry : load_model_manifest(data_dir)) {
    if (entry.id == id) return std::move(entry);
  }
  return std::nullopt;
}

std::vector<std::string> recognised_model_ids() {
  std::vector<std::string> ids;
  // If the built-in text does not parse, the retired ids alone are returned.
  if (auto parsed = parse_manifest(builtin_manifest_text)) {
    for (const ModelCatalogEntry& e : *parsed) ids.push_back(e.id);
  }
  for (std::string_view retired : retired_ids) {
    // An id in both lists appears once, at its built-in place. While the built-in list is empty,
    // the result is just `retired_ids` in their own order.
    if (std::ranges::find(ids, retired) == ids.end()) ids.emplace_back(retired);
  }
  return ids;
}

}  // namespace zidivar_lib::models
