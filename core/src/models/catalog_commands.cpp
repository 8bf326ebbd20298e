/*
 * Lists, downloads and deletes speech models and opens their folder. Both listings read the folder
 * and the manifest anew on each call and return JSON rows. A download goes from `download_model`,
 * which checks the request and claims the download slot, through `spawn_model_download` to
 * `model_download_attempts` on a thread of its own; from then on a failure shows as a log line and
 * a progress event, not as a return value. `delete_model` does its work within the call: it first
 * moves the selection off the model, then removes files and gathers a report of what stayed
 * behind.
 */
#include "models/catalog_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "lib/events.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "models/preflight.h"
#include "platform/open_folder.h"
#include "redact/redact.h"
#include "transcribe/builtin_model.h"

namespace zidivar_lib::models {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view commands_target = "zidivar_lib::commands";
constexpr std::string_view models_target = "zidivar_lib::models";

using Json = nlohmann::ordered_json;

Json optional_number(const std::optional<std::uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// `id` is a Json value so that the built-in model's row can carry null. `installed` is fixed to
// true, so call this only for models already found present.
Json model_row(const Json& id, std::string_view label, std::uint64_t size) {
  Json row;
  row["id"] = id;
  row["label"] = label;
  row["installed"] = true;
  row["size_bytes"] = size;
  return row;
}

// `stat` follows links, so a link to a regular file counts. Without `size` a file of whatever
// length passes; with it the length must match exactly.
bool regular_file(const fs::path& path, std::optional<std::uint64_t> size = std::nullopt) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !size || static_cast<std::uint64_t>(st.st_size) == *size;
}

void refused_before_start(std::string_view why) {
  log::warn(commands_target, "model download refused before it started: {}", why);
}

}  // namespace

nlohmann::json to_json(const DownloadRefusal& refusal) {
  // The byte figures go along only with `not_enough_space`. A value outside the enumerators also
  // ends as `unavailable`.
  switch (refusal.kind) {
    case DownloadRefusal::Kind::already_installed: return {{"kind", "already_installed"}};
    case DownloadRefusal::Kind::this_one_downloading: return {{"kind", "this_one_downloading"}};
    case DownloadRefusal::Kind::another_downloading: return {{"kind", "another_downloading"}};
    case DownloadRefusal::Kind::not_enough_space:
      return {{"kind", "not_enough_space"}, {"needed_bytes", refusal.needed_bytes}, {"free_bytes", refusal.free_bytes}};
    case DownloadRefusal::Kind::unavailable: break;
  }
  return {{"kind", "unavailable"}};
}

// A single-file model counts as installed by presence alone, whatever its size. A multi-file model
// needs its folder and each listed file at its listed size: with files of 10 and 20 bytes listed,
// a second file of 19 bytes makes the answer false. No hash is computed here.
bool catalog_model_installed(const ModelCatalogEntry& entry, const fs::path& models_folder) {
  if (!check_plain_model_id(entry.id)) return false;
  const fs::path path = models_folder / entry.id;
  if (entry.files.empty()) return regular_file(path);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  for (const ModelFile& file : entry.files) {
    if (!check_plain_model_id(file.name) || !regular_file(path / file.name, file.size_bytes)) return false;
  }
  return true;
}

// The size is given as 0 in both cases. `standin` is present only when `real` is false, so a
// reader of the row must take a missing member as false.
Json builtin_model_row(bool real) {
  if (real) return model_row(nullptr, builtin_model_label, 0);
  Json row = model_row(nullptr, standin_model_label, 0);
  row["standin"] = true;
  return row;
}

Json list_models(const transcribe::ModelHost& host) {
  Json rows = Json::array();
  // Added before the folder is looked up, so the list has this row even when there is no folder.
  rows.push_back(builtin_model_row(transcribe::builtin_model_is_real()));
  const auto folder = transcribe::models_dir(host);
  if (!folder) return rows;
  std::error_code error;
  // With the `error_code` forms a missing or unreadable folder does not throw: the scan stops and
  // the rows gathered so far stay. Rows come in whatever order the directory yields.
  for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    // The match is case-sensitive. A file called just `.bin` has no extension by the filesystem
    // library's rules and is skipped.
    if (path.extension().string() != ".bin") continue;
    std::error_code size_error;
    const auto size = it->file_size(size_error);
    const std::string name = path.filename().string();
    // The file name serves as both id and label, and a size that cannot be read shows as 0 instead
    // of costing the row.
    rows.push_back(model_row(name, name, size_error ? 0 : size));
  }
  // Only multi-file models are added here. A single-file catalog model ending in `.bin` was
  // already found by the scan and would otherwise appear twice.
  for (const ModelCatalogEntry& entry : load_model_manifest(host.data_dir)) {
    if (!entry.files.empty() && catalog_model_installed(entry, *folder)) {
      rows.push_back(model_row(entry.id, entry.label, entry.size_bytes));
    }
  }
  return rows;
}

Json list_model_catalog(const transcribe::ModelHost& host) {
  Json rows = Json::array();
  const auto folder = transcribe::models_dir(host);
  for (const ModelCatalogEntry& entry : load_model_manifest(host.data_dir)) {
    Json row;
    row["id"] = entry.id;
    row["label"] = entry.label;
    row["note"] = entry.note;
    row["size_bytes"] = entry.size_bytes;
    row["installed"] = folder ? catalog_model_installed(entry, *folder) : false;
    // The same check guards `download_model`, so an entry with false here would be refused there.
    row["pinned"] = validate_catalog_entry(entry).has_value();
    row["resident_mb"] = optional_number(entry.resident_mb);
    row["recommended_ram_mb"] = optional_number(entry.recommended_ram_mb);
    row["installed_mb"] = nullptr;  // this platform reads no installed-memory figure
    row["machine_verdict"] = "cannot-tell";
    rows.push_back(std::move(row));
  }
  return rows;
}

// The checks that need no slot come first, so a refusal up to the claim leaves nothing to give
// back.
std::expected<void, DownloadRefusal> download_model(const transcribe::ModelHost& host, std::string_view id) {
  const auto entry = find_catalog_entry(host.data_dir, id);
  if (!entry) {
    refused_before_start("not in the catalogue");
    return std::unexpected(DownloadRefusal{});
  }
  if (!validate_catalog_entry(*entry)) {
    refused_before_start("preflight");
    return std::unexpected(DownloadRefusal{});
  }
  const auto folder = transcribe::models_dir(host);
  if (!folder) {
    refused_before_start("no models folder");
    return std::unexpected(DownloadRefusal{});
  }
  struct stat st{};
  // `lstat` lets whatever stands at that name count, even a dangling link or an incomplete model
  // folder. This is wider than `catalog_model_installed`, so a model can be listed as not
  // installed and still get this refusal.
  if (::lstat((*folder / entry->id).c_str(), &st) == 0) {
    return std::unexpected(DownloadRefusal{DownloadRefusal::Kind::already_installed});
  }
  if (!claim_download_slot(entry->id).claimed) {
    // Read again: the slot may have changed hands, or emptied, meanwhile.
    const auto holder = download_slot_holder();
    // If the slot was emptied between the failed claim and this read, there is no holder and the
    // answer is `another_downloading`.
    return std::unexpected(DownloadRefusal{holder && *holder == entry->id ? DownloadRefusal::Kind::this_one_downloading
                                                                          : DownloadRefusal::Kind::another_downloading});
  }
  // The claim is wrapped in a `HeldSlot` and handed to the thread, so the slot stays taken while
  // the download runs.
  if (!spawn_model_download(*entry, *folder, HeldSlot(entry->id))) {
    refused_before_start("could not start the download thread");
    return std::unexpected(DownloadRefusal{});
  }
  return {};
}

std::optional<std::string> model_download_in_progress() { return download_slot_holder(); }

bool spawn_model_download(const ModelCatalogEntry& entry, const fs::path& models_folder, HeldSlot held) {
  // The lambda copies `entry` and `models_folder`, because the thread can outlive the references
  // passed in.
  return spawn_download_thread(std::string(model_download_thread_prefix) + entry.id, std::move(held),
                               [entry, models_folder] { model_download_attempts(entry, models_folder); })
      .has_value();
}

void model_download_attempts(const ModelCatalogEntry& entry, const fs::path& models_folder) {
  // A catalog download cannot be cancelled.
  const ProgressSink sink{&emit_model_download_progress, [] { return false; }};
  // An empty `files` list means one file, fetched under a deadline worked out for this entry;
  // otherwise the listed files are installed together.
  const auto outcome = entry.files.empty() ? fetch_model_file(sink, entry, models_folder, deadline_for(entry))
                                           : install_model_files(sink, entry, models_folder);
  if (!outcome) {
    const DownloadFailure& f = outcome.error();
    log::error(models_target, "model download {} failed on attempt {} ({}): {}", entry.id, f.attempt,
               source_log_name(f.source), f.display());
    // The thread has no caller waiting for a result, so the failure is sent out as an event as
    // well as logged.
    emit_model_download_progress(
        ProgressPayload{entry.id, 0, entry.size_bytes, "error", f.display(), f.source, f.attempt});
  }
  // The thread gives the slot back as this returns (HeldSlot), so a claim made
  // after it can never be released by this download.
}

void emit_model_download_progress(const ProgressPayload& payload) {
  (void)events::emit_to_all(model_download_progress_event, to_json(payload));
}

// An error before the selection is touched changes nothing. Later ones do not restore it: the
// model stays unselected even when its files could not be removed. A model that is already absent
// counts as deleted.
std::expected<void, std::string> delete_model(settings::ModelSelection& selection,
                                              const transcribe::Transcriber& transcriber,
                                              std::shared_ptr<const transcribe::ModelHost> host,
                                              const PersistSettings& persist, std::string_view filename) {
  if (auto plain = check_plain_model_id(filename); !plain) return std::unexpected(plain.error());
  const auto folder = transcribe::models_dir(*host);
  if (!folder) return std::unexpected(std::string("could not resolve models dir"));

  // The model in use is switched away before its file goes.
  const bool in_use = selection.with([&](std::optional<std::string>& chosen) {
    if (!chosen || *chosen != filename) return false;
    chosen.reset();
    return true;
  });
  if (in_use) {
    if (persist) persist();
    const transcribe::ModelHost& kept = *host;
    // The path is asked for with no chosen model, in line with the selection cleared above.
    transcribe::reload_model(transcriber, host, transcribe::configured_model_path(kept, std::nullopt));
    transcribe::publish_start_availability(kept, transcriber);
  }

  const std::string name(filename);
  const fs::path path = *folder / name;
  std::vector<std::string> reports;
  struct stat st{};
  // `lstat` looks at the link itself. With `stat`, a link to a folder would reach the folder
  // branch and the files behind it would be removed.
  const bool present = ::lstat(path.c_str(), &st) == 0;
  const auto entry = find_catalog_entry(host->data_dir, name);
  if (present && S_ISLNK(st.st_mode) && entry) {
    // A link named like a catalog model may point anywhere: nothing behind it is touched.
    reports.push_back(name + ": a link stands where the model should be; remove it by hand");
  } else if (present && S_ISDIR(st.st_mode)) {
    if (entry && !entry->files.empty()) {
      // Only files the entry lists are removed, so other files put into the folder survive. A
      // failure on one does not stop the rest.
      for (const ModelFile& file : entry->files) {
        if (!check_plain_model_id(file.name)) {
          reports.push_back(redact::elided_path(fs::path(file.name)) + ": not a plain file name, left as it is");
          continue;
        }
        auto removed = transcribe::remove_model_path(path / file.name, file.name);
        reports.insert(reports.end(), removed.leftovers.begin(), removed.leftovers.end());
      }
      // `rmdir` removes only an empty folder, so a skipped, unremovable or unlisted file keeps the
      // folder in place and adds this report.
      if (::rmdir(path.c_str()) != 0) {
        reports.push_back(fmt::format("{}: the model's folder still holds other files ({})", name,
                                      io_error_text(std::error_code(errno, std::system_category()))));
      }
    } else {
      reports.push_back(name + ": a folder the model list does not describe; remove it by hand");
    }
  } else if (present) {
    // Plain files land here, and so do links whose name is not in the catalog.
    auto removed = transcribe::remove_model_path(path, name);
    reports.insert(reports.end(), removed.leftovers.begin(), removed.leftovers.end());
  }

  if (reports.empty()) {
    log::info(commands_target, "model deleted (was in use: {})", in_use ? "true" : "false");
    return {};
  }
  log::warn(commands_target, "model delete: disk_removal_failed ({} path(s) left)", reports.size());
  std::string joined;
  // Two reports `a` and `b` become `a; b`; the first gets no separator.
  for (const std::string& report : reports) joined += (joined.empty() ? "" : "; ") + report;
  return std::unexpected(joined);
}

std::expected<void, std::string> open_models_dir(const transcribe::ModelHost& host) {
  const auto folder = transcribe::models_dir(host);
  if (!folder) return std::unexpected(std::string("could not resolve the models folder"));
  // `stat` follows links, so a models folder that is itself a link to a folder is accepted. A
  // missing one is reported, not created.
  struct stat st{};
  if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(std::string("the folder is not there"));
  }
  return open_folder_in_file_manager(*folder, redact::elided_path(*folder));
}

// The answer is the same fixed text whatever is passed in.
std::expected<void, std::string> open_models_dir_failed(std::string_view) {
  return std::unexpected(std::string("could not check the models folder"));
}

}  // namespace zidivar_lib::models
