/*
 * Loads and saves the settings file so that a save does not silently replace content this process
 * has not accounted for. settings_load turns the bytes into a record, a state, the unknown
 * top-level keys and a SeenRecord that identifies the content. save reads the file again, compares
 * it with the SeenRecord in SaveProtocol, backs it up where needed, stages the new text, checks
 * that the file has not changed, publishes it, and remembers what it wrote. persist_settings_to
 * runs this under the save lock and reports failures through the banner and events.
 */
#include "settings/file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "lib/atomic_write.h"
#include "lib/events.h"
#include "lib/read_file.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/paths.h"
#include "redact/redact.h"
#include "settings/backup.h"
#include "settings/current.h"
#include "settings/persist_seam.h"

namespace zidivar_lib::settings {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::string_view target = "zidivar_lib::settings";
constexpr std::string_view lib_target = "zidivar_lib";
constexpr std::size_t block_size = 8192;

std::string shown(const fs::path& path) { return redact::elided_path(path); }

// ---- fingerprint ----

class Fingerprint {
 public:
  Fingerprint() {
    // sodium_init answers a negative value only on failure and may be called again, so each hash
    // entry point in this file calls it for itself.
    if (sodium_init() < 0) std::abort();
    crypto_hash_sha256_init(&state_);
  }
  void byte(std::uint8_t b) { bytes(&b, 1); }
  // The length is written high byte first whatever the machine's own order is: 258 ends in the
  // bytes 01 02 after six zero bytes.
  void length(std::uint64_t n) {
    std::uint8_t be[8];
    for (int i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
    bytes(be, 8);
  }
  void body(std::string_view text) {
    length(text.size());
    bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  // Feeds the tree to the hash as a type tag, then a length where the size varies, then the
  // content. The tags keep the number 5 apart from the string "5", and the lengths keep ["ab","c"]
  // apart from ["a","bc"]. Changing a tag or the order changes the digests, so both sides of a
  // comparison must come from the same encoding.
  void value(const json& v) {
    switch (v.type()) {
      case json::value_t::null: return byte(0x00);
      case json::value_t::boolean:
        byte(0x01);
        return byte(v.get<bool>() ? 0x01 : 0x00);
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float:
        byte(0x02);
        return body(number_text(v));
      case json::value_t::string:
        byte(0x03);
        return body(v.get_ref<const std::string&>());
      case json::value_t::array:
        byte(0x04);
        length(v.size());
        for (const json& item : v) value(item);
        return;
      case json::value_t::object:
        byte(0x05);
        length(v.size());
        // nlohmann::json keeps its members in ascending byte order of the keys.
        for (const auto& [key, item] : v.items()) {
          body(key);
          value(item);
        }
        return;
      default: return byte(0x06);
    }
  }
  // Ends the hash, so it is called once, after the last value.
  Digest finish() {
    Digest out{};
    crypto_hash_sha256_final(&state_, out.data());
    return out;
  }

 private:
  // One number, one text: 5, 5.0 and 5e0 all give "5".
  static std::string number_text(const json& v) {
    // Up to this size whole numbers fit a double exactly, and the cast to a 64-bit integer below
    // is in range. Minus zero also comes out as "0".
    constexpr double exact_limit = 9007199254740992.0;  // 2^53
    const double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= exact_limit) {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(d)).ptr;
      return std::string(digits, end);
    }
    std::string own = v.dump();
    if (std::isfinite(d) && std::trunc(d) == d && own.ends_with(".0")) own.resize(own.size() - 2);
    return own;
  }
  void bytes(const std::uint8_t* data, std::size_t size) { crypto_hash_sha256_update(&state_, data, size); }

  crypto_hash_sha256_state state_{};
};

// Hashes the raw bytes, for content that has no usable tree. Unlike the tree fingerprint, this
// changes with any difference in spacing or key order.
Digest digest_of_bytes(std::string_view bytes) {
  if (sodium_init() < 0) std::abort();
  Digest out{};
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

// The tree as the library's own value, for the comparisons that work on one.
json as_json(models::json_reader::Node&& n) {
  using Kind = models::json_reader::Node::Kind;
  // Strings and members are moved out, so the node is not to be used after this call. Anything
  // that still needs the tree, such as building the settings record, has to run first.
  switch (n.kind) {
    case Kind::null: return nullptr;
    case Kind::boolean: return n.boolean;
    case Kind::negative: return n.negative;
    case Kind::unsigned_integer: return n.number;
    case Kind::floating: return std::strtod(n.text.c_str(), nullptr);
    case Kind::string: return std::move(n.text);
    case Kind::array: {
      json out = json::array();
      out.get_ref<json::array_t&>().reserve(n.items.size());
      for (auto& item : n.items) out.push_back(as_json(std::move(item)));
      return out;
    }
    case Kind::object: {
      json out = json::object();
      for (auto& [key, value] : n.members) out.emplace(std::move(key), as_json(std::move(value)));
      return out;
    }
  }
  return nullptr;
}

bool only_white_space(std::string_view text) {
  return utf8::trim_white_space(text).empty();
}

// ---- reading what is on disk ----

struct Identity {
  // An inode number is unique only within its device, so both are compared. They reveal a file
  // replaced by another at the same path, but not an edit made in place, which is why the bytes
  // are compared as well.
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

struct DiskRead {
  // bytes holds the text or the reason it could not be read. identity is empty if the open or the
  // status query failed.
  std::expected<std::string, IoError> bytes;
  std::optional<Identity> identity;
};

IoError last_error() { return IoError::from_errno(errno); }

// Reads to the end from the descriptor's current position and leaves closing it to the caller.
std::expected<std::string, IoError> read_all(int fd) {
  std::string out;
  char buffer[block_size];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has failed to do nothing more than wait, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return out;
    // The cap is checked before appending, so the text held in memory does not grow past it.
    if (out.size() + static_cast<std::size_t>(n) > settings_file_cap)
      return std::unexpected(IoError::made(IoErrorKind::file_too_large, "the file is larger than ZidiVar reads"));
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

DiskRead read_through_open_file(const fs::path& path) {
  const auto opened = open_regular_file(path);
  if (!opened) return {std::unexpected(opened.error()), std::nullopt};
  const int fd = *opened;
  DiskRead out{std::string(), std::nullopt};
  struct stat st{};
  // The identity is taken from the same descriptor as the bytes, so both describe one file even if
  // the path is replaced in the meantime.
  if (::fstat(fd, &st) == 0) out.identity = Identity{st.st_dev, st.st_ino};
  out.bytes = read_all(fd);
  ::close(fd);
  return out;
}

// The identity of what is at the path now; the error is the open's or the status query's.
std::expected<Identity, int> identity_now(const fs::path& path) {
  const auto opened = open_regular_file(path);
  // An error without a system code is passed on as EINVAL, so it is not mistaken for the ENOENT
  // that the caller looks for.
  if (!opened) return std::unexpected(opened.error().code ? opened.error().code.value() : EINVAL);
  const int fd = *opened;
  struct stat st{};
  const bool ok = ::fstat(fd, &st) == 0;
  // errno is saved before the close, which may overwrite it.
  const int error = errno;
  ::close(fd);
  if (!ok) return std::unexpected(error);
  return Identity{st.st_dev, st.st_ino};
}

// Compares the file with `expected` block by block, holding no second copy.
bool same_bytes(const fs::path& path, std::string_view expected) {
  const auto opened = open_regular_file(path);
  if (!opened) return false;
  const int fd = *opened;
  char buffer[block_size];
  std::size_t at = 0;
  bool same = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      same = false;
      break;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    // The length test comes first: it catches a file longer than expected and keeps substr within
    // the text.
    if (at + got > expected.size() || expected.substr(at, got) != std::string_view(buffer, got)) {
      same = false;
      break;
    }
    at += got;
  }
  ::close(fd);
  // Reaching the end early means the file is a shorter beginning of the expected text, which is
  // not a match.
  return same && at == expected.size();
}

bool nothing_at(const fs::path& path) {
  struct stat st{};
  // lstat does not follow links, so a link with a missing target still counts as something being
  // there. An error other than ENOENT also does not count as nothing.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Whether the file on disk is still the one the save read.
bool still_the_same(const fs::path& path, const DiskRead& read) {
  // With no bytes read, the file is unchanged only if there is still nothing at the path. A file
  // that can now be opened has appeared since.
  if (!read.bytes) {
    const auto opened = open_regular_file(path);
    if (opened) {
      ::close(*opened);
      return false;
    }
    return opened.error().kind == IoErrorKind::not_found && nothing_at(path);
  }
  std::optional<Identity> reference = read.identity;
  // Each pass compares the bytes and then asks whether the path led to the same file throughout.
  // Suppose file A was read and then replaced by B with equal bytes: pass 1 sees the swap and
  // takes B as the reference, and pass 2 finds B stable and equal, so the answer is yes. A swap
  // still seen on the third pass ends in no.
  for (int pass = 1; pass <= 3; ++pass) {
    const bool equal = same_bytes(path, *read.bytes);
    const auto now = identity_now(path);
    const bool swapped = (!now && now.error() == ENOENT) || (now && reference && *now != *reference);
    if (!swapped) return equal;
    if (pass == 3) return false;
    // Swapped during the pass: judge the new file on the next pass.
    const auto again = identity_now(path);
    // If the path cannot be opened now, there is no new file to judge, so a file that was removed
    // counts as changed.
    if (!again) return false;
    reference = *again;
  }
  return false;
}

SettingsRead classify_disk_read(const fs::path& path, const DiskRead& read) {
  return classify_settings_read(path, read.bytes);
}

std::string write_failed(const fs::path& path, const IoError& error) {
  return fmt::format("write {} failed: {}", shown(path), error.text());
}

// Reduces the detailed error to the outcome the saver reports; io and serialize both become
// write_failed.
SaveOutcome outcome_of(const std::expected<void, SaveError>& result) {
  if (result) return SaveOutcome::saved;
  switch (result.error().kind) {
    case SaveErrorKind::no_data_dir: return SaveOutcome::no_folder;
    case SaveErrorKind::refused: return SaveOutcome::foreign_file;
    case SaveErrorKind::unreadable: return SaveOutcome::unreadable_file;
    case SaveErrorKind::changed_underneath: return SaveOutcome::changed_while_saving;
    case SaveErrorKind::preserve_failed: return SaveOutcome::backup_failed;
    case SaveErrorKind::io:
    case SaveErrorKind::serialize: return SaveOutcome::write_failed;
  }
  return SaveOutcome::write_failed;
}

std::expected<void, IoError> create_folder(const fs::path& folder) {
  // The data folder holds private text: owner only.
  if (const std::error_code error = platform::create_private_folders(folder))
    return std::unexpected(IoError::from_system(error));
  return {};
}

}  // namespace

SettingsRead classify_settings_read(const fs::path& path, const std::expected<std::string, IoError>& read) {
  SettingsRead out;
  if (!read) {
    // Absent needs both the failed read and an empty path. A link with a missing target is
    // therefore unreadable, which makes save refuse instead of treating it as a first run.
    const bool absent = read.error().kind == IoErrorKind::not_found && nothing_at(path);
    out.kind = absent ? SettingsRead::Kind::absent : SettingsRead::Kind::unreadable;
    out.error = read.error();
    return out;
  }
  out.bytes = *read;
  out.kind = utf8::valid(out.bytes) ? SettingsRead::Kind::text : SettingsRead::Kind::not_text;
  return out;
}

std::string load_state_name(const LoadState& state) {
  switch (state.kind) {
    case LoadState::Kind::absent: return "Absent";
    case LoadState::Kind::unreadable: return "Unreadable";
    case LoadState::Kind::empty: return "Empty";
    case LoadState::Kind::defaults: return "Defaults";
    case LoadState::Kind::unparseable: return "Unparseable";
    case LoadState::Kind::populated: break;
  }
  switch (state.coverage) {
    case Coverage::wholly: return "Populated(Wholly)";
    case Coverage::except_top_level: return "Populated(ExceptTopLevel)";
    case Coverage::except_nested: return "Populated(ExceptNested)";
    case Coverage::not_at_all: break;
  }
  return "Populated(NotAtAll)";
}

bool SeenRecord::operator==(const SeenRecord& other) const {
  // Nothing does not even equal itself, so a process whose last look gave no content cannot match
  // a later read by accident.
  if (kind != other.kind || kind == Kind::nothing) return false;
  if (kind == Kind::absent) return true;
  // Coverage is compared as well, because the digest comes from the raw bytes in some cases and
  // from the tree in others.
  return coverage == other.coverage && digest == other.digest;
}

// Sorts what was read into a state and the matching SeenRecord. settings stays empty when the
// content could not be read or parsed, so callers must check it; an absent or blank file gives the
// defaults instead.
LoadedSettings settings_load(const SettingsRead& read) {
  using K = SettingsRead::Kind;
  LoadedSettings out;
  switch (read.kind) {
    case K::absent:
      out.settings = settings_default();
      out.state = {LoadState::Kind::absent};
      out.seen = {SeenRecord::Kind::absent};
      return out;
    case K::unreadable:
      out.state = {LoadState::Kind::unreadable};
      out.seen = {SeenRecord::Kind::nothing};
      return out;
    case K::not_text:
      out.state = {LoadState::Kind::unparseable};
      out.seen = {SeenRecord::Kind::content, Coverage::not_at_all, digest_of_bytes(read.bytes)};
      return out;
    case K::text: break;
  }
  // A file with no characters at all also lands here, ahead of the JSON reader.
  if (only_white_space(read.bytes)) {
    out.settings = settings_default();
    out.state = {LoadState::Kind::empty};
    out.seen = {SeenRecord::Kind::content, Coverage::wholly, digest_of_bytes(read.bytes)};
    return out;
  }
  // Read once: the record and the unknown-key check both work from this tree.
  auto root = models::json_reader::read(read.bytes);
  // The record is built from the tree before the tree is moved into its JSON form below.
  auto record = root ? settings_from_node(read.bytes, *root)
                     : std::expected<PersistedSettings, std::string>(std::unexpected(root.error()));
  if (!record) {
    out.state = {LoadState::Kind::unparseable};
    out.seen = {SeenRecord::Kind::content, Coverage::not_at_all, digest_of_bytes(read.bytes)};
    return out;
  }
  out.settings = std::move(*record);
  json stored;
  json current;
  try {
    stored = as_json(std::move(*root));
    current = json(settings_to_value(*out.settings));
  } catch (const json::exception&) {
    // If the two values cannot be built, the unknown keys cannot be worked out. The file is then
    // treated like one with unknown nested values, so a save copies it aside before replacing it.
    out.state = {LoadState::Kind::populated, Coverage::except_nested};
    out.seen = {SeenRecord::Kind::content, Coverage::except_nested, digest_of_bytes(read.bytes)};
    return out;
  }
  // Taken before the unknown values are moved out of `stored`.
  const Digest fingerprint = settings_fingerprint(stored);
  UnknownKeys found;
  diff_unknown_keys(stored, current, 0, found);
  Coverage coverage = Coverage::wholly;
  // Nested unknown keys outrank top-level ones, because a save cannot carry them through.
  // Top-level ones found in the same file are still returned in unknown.
  if (found.nested) {
    out.state = {LoadState::Kind::populated, Coverage::except_nested};
    coverage = Coverage::except_nested;
  } else if (!found.top_level.empty()) {
    out.state = {LoadState::Kind::populated, Coverage::except_top_level};
    coverage = Coverage::except_top_level;
  } else if (*out.settings == settings_default()) {
    // Reached only when no unknown key was found. Default values beside an unknown key count as
    // populated, so save protects that file.
    out.state = {LoadState::Kind::defaults};
  } else {
    out.state = {LoadState::Kind::populated, Coverage::wholly};
  }
  // The fingerprint comes from the tree, so new spacing, another key order or 5.0 in place of 5
  // still counts as the same content.
  out.seen = {SeenRecord::Kind::content, coverage, fingerprint};
  out.unknown = std::move(found.top_level);
  return out;
}

Digest settings_fingerprint(const json& value) {
  Fingerprint f;
  f.value(value);
  return f.finish();
}

// Collects the keys that stored has and current lacks. With stored {"x":1,"t":{"y":2}} and current
// {"t":{}}, x is moved into top_level, while y, found at depth 1, sets nested. Moving the values
// out leaves stored incomplete, so it must not be hashed or compared afterwards.
void diff_unknown_keys(json& stored, const json& current, int depth, UnknownKeys& found) {
  if (stored.is_array() && current.is_array()) {
    if (stored.empty() || stored.size() != current.size()) return;
    // Elements are paired by position, which is why the two lengths must agree. The added depth
    // makes an unknown key inside an array count as nested.
    for (std::size_t i = 0; i < stored.size(); ++i) diff_unknown_keys(stored[i], current[i], depth + 1, found);
    return;
  }
  if (!stored.is_object() || !current.is_object()) return;
  for (auto& [key, value] : stored.items()) {
    if (auto it = current.find(key); it != current.end()) {
      diff_unknown_keys(value, *it, depth + 1, found);
    } else if (depth == 0) {
      // The members come in key order, so each lands at the end.
      found.top_level.emplace_hint(found.top_level.end(), key, std::move(value));
    } else {
      found.nested = true;
    }
  }
}

// These sentences are shown to the user, so they carry neither the path nor the system's error
// text; those go to the log.
std::string_view save_error_sentence(SaveErrorKind kind) {
  switch (kind) {
    case SaveErrorKind::no_data_dir:
      return "That change was not saved. ZidiVar could not find a folder to store settings in.";
    case SaveErrorKind::refused:
      return "That change was not saved. Your settings file is not the one ZidiVar loaded, so saving now could erase "
             "settings it never read. Restart ZidiVar and try again.";
    case SaveErrorKind::unreadable:
      return "That change was not saved. ZidiVar could not read your settings file, so it could not back it up first "
             "and left it alone.";
    case SaveErrorKind::changed_underneath:
      return "That change was not saved. Something else changed your settings file while ZidiVar was saving it, so "
             "ZidiVar stopped rather than overwrite it. Restart ZidiVar and try again.";
    case SaveErrorKind::preserve_failed:
      return "That change was not saved. ZidiVar read your settings file but could not write the backup copy it makes "
             "before overwriting it \u2014 the disk may be full or the folder read-only \u2014 so it left the file "
             "alone.";
    case SaveErrorKind::io:
    case SaveErrorKind::serialize: return "That change was not saved. ZidiVar could not write to your settings file.";
  }
  return "That change was not saved.";
}

// The log's form of the error. Only the last three kinds carry a detail, as save fills none in for
// the others.
std::string save_error_debug(const SaveError& error) {
  switch (error.kind) {
    case SaveErrorKind::no_data_dir: return "NoDataDir";
    case SaveErrorKind::refused: return "Refused";
    case SaveErrorKind::unreadable: return "Unreadable";
    case SaveErrorKind::changed_underneath: return "ChangedUnderneath";
    case SaveErrorKind::preserve_failed: return fmt::format("PreserveFailed(\"{}\")", error.detail);
    case SaveErrorKind::io: return fmt::format("Io(\"{}\")", error.detail);
    case SaveErrorKind::serialize: return fmt::format("Serialize(\"{}\")", error.detail);
  }
  return "Io";
}

SaveProtocol& save_protocol() {
  // One object for the whole process, made on first use, so the callers share the same lock,
  // banner and record of what was seen.
  static SaveProtocol protocol;
  return protocol;
}

std::optional<fs::path> settings_path() {
  auto data = platform::data_dir_from_environment();
  // With no data folder there is no path, which persist_settings_to reports as no_data_dir.
  if (!data) return std::nullopt;
  return *data / settings_file_name;
}

// The caller must hold the protocol's save lock, since this reads and later replaces the shared
// seen record. The live file is replaced only by the publish step near the end; each earlier
// return leaves it as it was.
std::expected<void, SaveError> save(const fs::path& path, StateRegistry& state, SaveProtocol& protocol) {
  // 1. The folder, private like every folder of the data folder.
  if (path.has_parent_path()) {
    if (auto made = create_folder(path.parent_path()); !made) {
      const std::string detail =
          fmt::format("mkdir {} failed: {}", shown(path.parent_path()), made.error().text());
      log::warn(target, "settings: {}", detail);
      return std::unexpected(SaveError{SaveErrorKind::io, detail});
    }
  }

  // 2, 3. What is on disk now.
  const DiskRead disk = read_through_open_file(path);
  const LoadedSettings now = settings_load(classify_disk_read(path, disk));

  // 4. Is it what this process last saw?
  const bool matches = protocol.seen.with([&](const SeenRecord& seen) { return seen == now.seen; });

  // 5. Whether it may be replaced, and whether a copy comes first.
  bool carry_unknown = matches;
  // This is a view into disk, not a copy, so disk has to stay alive until the backup is written.
  const std::string_view bytes = disk.bytes ? std::string_view(*disk.bytes) : std::string_view();
  switch (now.state.kind) {
    case LoadState::Kind::unreadable:
      log::error(target,
                 "settings: REFUSED to overwrite {} \u2014 it could not be read, so it could not be copied aside "
                 "first. Your settings are untouched; the next save will try again.",
                 shown(path));
      return std::unexpected(SaveError{SaveErrorKind::unreadable, {}});
    case LoadState::Kind::populated:
      // Unseen content is refused only when the file holds settings. An absent, blank or
      // all-default file can be replaced, and an unparseable one is copied aside first.
      if (!matches) {
        log::error(target,
                   "settings: REFUSED to overwrite {} \u2014 this session has never seen the bytes in that file ({}), "
                   "so the snapshot in memory is not derived from it. Your settings are untouched; restart ZidiVar. If "
                   "you meant to reset, see settings::SaveIntent::UserReset.",
                   shown(path), load_state_name(now.state));
        return std::unexpected(SaveError{SaveErrorKind::refused, {}});
      }
      if (now.state.coverage != Coverage::except_nested) {
        // Here the rewrite keeps everything the file holds, so one copy per process is enough and
        // a failed copy does not stop the save. The flag stays unset after a failure, so the next
        // save tries again.
        if (!protocol.backed_up.load()) {
          if (auto copy = settings_backup(path, bytes); copy) {
            protocol.backed_up.exchange(true);
            log::info(target, "settings: backed up to {}", shown(*copy));
          } else {
            log::warn(target, "settings: backup failed ({}); saving anyway", copy.error().text());
          }
        }
        break;
      }
      [[fallthrough]];
    case LoadState::Kind::unparseable: {
      // Something this version cannot carry through a rewrite: copy it aside
      // every time, and stop when that fails.
      auto copy = settings_backup(path, bytes);
      // This copy is a condition for going on, unlike the one above, because the rewrite loses
      // content that would then exist nowhere else.
      if (!copy) {
        const std::string detail = fmt::format("preserving {} failed: {}", shown(path), copy.error().text());
        log::error(target, "settings: {} \u2014 not overwriting it", detail);
        return std::unexpected(SaveError{SaveErrorKind::preserve_failed, detail});
      }
      // This copy also counts as the process's backup, so a later ordinary save does not make
      // another.
      protocol.backed_up.exchange(true);
      if (now.state.kind == LoadState::Kind::populated) {
        log::warn(target,
                  "settings: {} holds settings nested under a value this version owns (e.g. under `transforms`) that "
                  "this version has no field for. They are NOT in the live file after this save and survive only in "
                  "the backup at {}.",
                  shown(path), shown(*copy));
      } else {
        log::warn(target, "settings: {} is not settings this session can account for ({}); preserved as {} before "
                          "rewriting",
                  shown(path), load_state_name(now.state), shown(*copy));
      }
      break;
    }
    // These states hold no settings that differ from the defaults, so there is nothing to copy
    // aside.
    case LoadState::Kind::absent:
    case LoadState::Kind::empty:
    case LoadState::Kind::defaults: break;
  }

  // 6. The new contents, from the state objects as they are now.
  const PersistedSettings record = current_settings(state);
  std::expected<std::string, std::string> text;
  if (carry_unknown && !now.unknown.empty()) {
    log::info(target, "settings: {} holds {} setting(s) this version has no field for; copying them through untouched",
              shown(path), now.unknown.size());
    try {
      json merged = json(settings_to_value(record));
      for (const auto& [key, value] : now.unknown) {
        // The live record wins: an unknown value is added only where the record has no key of that
        // name.
        if (!merged.contains(key)) merged[key] = value;
      }
      text = settings_file_text(merged);
    } catch (const json::exception& e) {
      text = std::unexpected(std::string(e.what()));
    }
  } else {
    text = settings_file_text(settings_to_value(record));
  }
  if (!text) {
    log::warn(target, "settings: serialize failed: {}", text.error());
    return std::unexpected(SaveError{SaveErrorKind::serialize, text.error()});
  }

  // 7. Stage it.
  auto staged = stage_file(path, *text);
  if (!staged) {
    const std::string detail = write_failed(path, staged.error());
    log::warn(target, "settings: {}", detail);
    return std::unexpected(SaveError{SaveErrorKind::io, detail});
  }
  // The optional callback runs between staging and the check below, so a change it makes to the
  // file is noticed.
  if (protocol.staged) protocol.staged();

  // 8. Still the file that was read?
  if (!still_the_same(path, disk)) {
    // The staged text is given up here, so no half-finished save is left beside the settings file.
    discard_staging_file(staged->staging, IoError::made(IoErrorKind::other,
                                                        "the destination changed after it was read, so the write was "
                                                        "abandoned"));
    log::error(target,
               "settings: ABANDONED the write to {} \u2014 the file changed between being read and being replaced, so "
               "something outside ZidiVar wrote it while this save was in flight. Their content is untouched.",
               shown(path));
    return std::unexpected(SaveError{SaveErrorKind::changed_underneath, {}});
  }

  // 9. Publish.
  if (auto published = publish_staged(*staged); !published) {
    // seen is left as it was, so the next save still compares the file with what was known before
    // this attempt.
    const std::string detail = write_failed(path, published.error());
    log::warn(target, "settings: {}", detail);
    return std::unexpected(SaveError{SaveErrorKind::io, detail});
  }

  // 10. What the file holds now is what this process has seen.
  log::debug(target, "settings: wrote {}", shown(path));
  // The new record is worked out from the text in memory by the same settings_load that judges the
  // next read, so the two agree. Reading the disk instead could take in someone else's later write
  // as our own.
  SettingsRead written;
  written.kind = utf8::valid(*text) ? SettingsRead::Kind::text : SettingsRead::Kind::not_text;
  written.bytes = *text;
  protocol.seen.set(settings_load(written).seen);
  return {};
}

std::expected<void, SaveError> persist_settings_to(const std::optional<fs::path>& path, StateRegistry& state,
                                                   SaveProtocol& protocol) {
  // The lock covers the save and its announcements, so two saves cannot interleave and their
  // banner changes come in the same order as their results.
  std::lock_guard guard(protocol.save_lock);
  std::expected<void, SaveError> result =
      path ? save(*path, state, protocol) : std::unexpected(SaveError{SaveErrorKind::no_data_dir, {}});
  if (!result) {
    // The banner is set before the event goes out, so a window that misses the event can still get
    // the sentence through get_save_banner.
    protocol.banner.set(std::string(save_error_sentence(result.error().kind)));
    announce_settings_save(&result.error());
    return result;
  }
  // An ordinary successful save is silent; the first one after a failure
  // clears the banner, once the windows were told.
  if (protocol.banner.get() && announce_settings_save(nullptr)) protocol.banner.set(std::nullopt);
  return result;
}

// A null error announces success. The answer says whether the event was sent, not whether the save
// worked.
bool announce_settings_save(const SaveError* error) {
  if (error != nullptr) {
    log::error(lib_target, "settings: save failed ({})", save_error_debug(*error));
    nlohmann::ordered_json payload{{"message", save_error_sentence(error->kind)}};
    if (auto sent = events::emit_to_all(events::settings_save_failed, payload); !sent) {
      log::error(lib_target, "settings: could not tell the window about it ({})", sent.error());
      return false;
    }
    return true;
  }
  if (auto sent = events::emit_to_all(events::settings_save_ok); !sent) {
    log::warn(lib_target, "settings: could not clear the save banner ({}); will retry", sent.error());
    return false;
  }
  return true;
}

std::optional<std::string> get_save_banner(SaveProtocol& protocol) { return protocol.banner.get(); }

void install_settings_saver(StateRegistry& state) {
  // The path is worked out again for each save, and the detailed result is reduced to an outcome
  // for callers that do not know SaveError.
  set_settings_saver([](StateRegistry& state) { return outcome_of(persist_settings_to(settings_path(), state)); });
  save_settings_off_main_thread(state);
}

}  // namespace zidivar_lib::settings
