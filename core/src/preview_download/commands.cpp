/*
 * Runs the commands and the background thread that fetch, report on, cancel and remove one model.
 * Two pieces of shared state tie them together: the download slot, claimed by model id, and the
 * registry's PreviewDownload entry, which holds the cancel flag while a download runs. A download
 * checks the manifest, claims the slot, clears leftovers, publishes the flag and starts the
 * thread. The thread installs the files, clears the entry and sends the closing event. Removal
 * claims the same slot, so it is refused while a download holds it.
 */
#include "preview_download/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/events.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "models/preflight.h"
#include "preview/slot.h"
#include "preview_download/state.h"
#include "settings/persist_seam.h"
#include "settings/state.h"

namespace zidivar_lib::preview_download {
namespace {

namespace fs = std::filesystem;
using models::DownloadRefusal;

constexpr std::string_view target = "zidivar_lib::preview_download";
constexpr std::string_view commands_target = "zidivar_lib::commands";

// The reason goes to the log alone. The caller gets a default DownloadRefusal, so these early
// refusals all look alike to it.
std::unexpected<DownloadRefusal> refused_before_start(std::string_view why) {
  log::warn(target, "preview download refused before it started: {}", why);
  return std::unexpected(DownloadRefusal{});
}

// Does nothing when the registry hands back no recogniser slot.
void empty_recognizer(StateRegistry& state) {
  if (auto* slot = state.try_state<preview::PreviewRecognizerSlot>()) slot->empty();
}

// lstat looks at the entry itself, so a link whose target is gone still counts as present. A
// failed lstat counts as absent, whatever the error.
bool exists_at(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Created or replaced in place: the folder holds only what the download put there.
std::expected<void, std::error_code> write_notice(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the notice's own name is a symbolic link, so the text is
  // not written through it to another file. O_TRUNC keeps the tail of a longer old notice from
  // surviving.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  const std::string text = notice_text();
  std::size_t done = 0;
  // write may take fewer bytes than asked. If 200 of 300 bytes go out first, the next turn asks
  // for the remaining 100 from offset 200.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal came before a byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A result of zero sets no errno, so EIO stands in for it. The code is taken before close,
      // which could overwrite errno.
      const std::error_code error(n < 0 ? errno : EIO, std::generic_category());
      ::close(fd);
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write as late as close, so its result counts too.
  if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

// The thread's body. Whichever way the install ends, the running entry is cleared and one closing
// event follows.
void preview_download_thread(StateRegistry& state, const models::ModelCatalogEntry& entry,
                             const fs::path& models_folder, std::shared_ptr<RunningDownload> running,
                             const models::DownloadClient& client) {
  // The first callback drops reports that forward_preview_progress does not translate. The second
  // holds its own share of the flag, which therefore outlives the clearing of the registry entry.
  const models::ProgressSink sink{
      [](const models::ProgressPayload& report) {
        if (auto payload = forward_preview_progress(report)) emit_preview_download(*payload);
      },
      [running] { return running->cancel.load(); }};
  const auto outcome = models::install_model_files(sink, entry, models_folder, client);
  // Cleared before the closing event goes out, so a listener that reacts by asking for the model's
  // state is not told that this download is still running.
  state.state<PreviewDownload>().set(nullptr);

  const std::uint64_t total = entry.size_bytes;
  PreviewDownloadPayload last;
  // Cancellation arrives as an error kind, so it is picked out first and reported under its own
  // status, with no reason attached.
  if (!outcome && outcome.error().kind == models::FailureKind::Cancelled) {
    log::info(target, "preview download: cancelled; nothing was kept");
    last = {"cancelled", 0, total, std::nullopt};
  } else if (outcome) {
    // A notice that cannot be written is logged and the result is still "done":
    // preview_model_installed does not look at the notice.
    if (auto written = write_notice(models_folder / entry.id / notice_file_name); !written) {
      log::warn(target, "preview download: the model is installed but its NOTICE could not be written ({})",
                io_error_kind_name(io_error_kind(written.error())));
    }
    // A finished download turns the switch on and saves it before "done" is sent.
    apply_show_live_preview(state, true);
    last = {"done", total, total, std::nullopt};
  } else {
    const models::DownloadFailure& f = outcome.error();
    log::error(target, "preview download failed on attempt {}: {}", f.attempt, f.display());
    // The event carries the coarse reason; the attempt number and the full description stay in the
    // log.
    last = {"failed", 0, total, std::string(failure_reason(f))};
  }
  emit_preview_download(last);
}

}  // namespace

nlohmann::ordered_json to_json(const PreviewModelView& view) {
  nlohmann::ordered_json out;
  out["offered"] = view.offered;
  out["installed"] = view.installed;
  out["downloading"] = view.downloading;
  out["size_bytes"] = view.size_bytes;
  return out;
}

nlohmann::ordered_json to_json(const PreviewDownloadPayload& payload) {
  nlohmann::ordered_json out;
  out["status"] = payload.status;
  out["received"] = payload.received;
  out["total"] = payload.total;
  // The key is present in each payload, as null when there is no reason.
  out["reason"] = payload.reason ? nlohmann::ordered_json(*payload.reason) : nlohmann::ordered_json(nullptr);
  return out;
}

void apply_show_live_preview(StateRegistry& state, bool enabled) {
  // Stored before the save, because persist_settings is handed just the registry and has to find
  // the new value there.
  state.state<settings::ShowLivePreview>().store(enabled);
  if (!enabled) empty_recognizer(state);
  settings::persist_settings(state);
  log::info(commands_target, "settings: show live preview = {}", enabled);
}

std::optional<fs::path> preview_model_folder(const transcribe::ModelHost& host, const PreviewModel& model) {
  const auto folder = transcribe::models_dir(host);
  if (!folder) return std::nullopt;
  return *folder / model.id;
}

// With a manifest that did not parse, the view keeps its defaults of not offered, not installed
// and size 0, but the running state is still read.
PreviewModelView get_preview_model_state(StateRegistry& state, const transcribe::ModelHost& host,
                                         const Manifest& manifest) {
  PreviewModelView view;
  if (manifest) {
    view.size_bytes = total_size(*manifest);
    view.offered = manifest->status == PreviewStatus::available;
    const auto folder = preview_model_folder(host, *manifest);
    // When there is no models folder, the model counts as not installed.
    view.installed = folder && preview_model_installed(*folder, *manifest);
  }
  view.downloading = state.state<PreviewDownload>().get() != nullptr;
  return view;
}

// Success means that the thread has started; how the download ended comes later by event. Refusals
// above the slot claim have nothing to undo, while each failure after a successful claim must
// release the slot.
std::expected<void, DownloadRefusal> download_preview_model(StateRegistry& state, const transcribe::ModelHost& host,
                                                            const Manifest& manifest,
                                                            const models::DownloadClient& client) {
  if (!manifest) return refused_before_start("the entry does not parse");
  if (manifest->status != PreviewStatus::available) return refused_before_start("the model is not published");
  const models::ModelCatalogEntry entry = download_entry(*manifest);
  if (!models::validate_catalog_entry(entry)) return refused_before_start("preflight");
  const auto models_folder = transcribe::models_dir(host);
  if (!models_folder) return refused_before_start("no models folder");
  const fs::path model_folder = *models_folder / entry.id;
  // This has a refusal kind of its own, so the caller can tell it from the early refusals.
  if (preview_model_installed(model_folder, *manifest)) {
    return std::unexpected(DownloadRefusal{DownloadRefusal::Kind::already_installed});
  }
  if (!models::claim_download_slot(entry.id).claimed) {
    // Read again: the slot may have changed hands, or emptied, meanwhile.
    const auto holder = models::download_slot_holder();
    // If the second look finds this id, the answer is this_one_downloading. Another id, or a slot
    // that has emptied since the failed claim, gives another_downloading.
    return std::unexpected(DownloadRefusal{holder && *holder == entry.id ? DownloadRefusal::Kind::this_one_downloading
                                                                         : DownloadRefusal::Kind::another_downloading});
  }
  models::HeldSlot held(entry.id);
  // A folder that is there but did not pass the installed check, for example with one file of the
  // wrong size, is cleared of the model's files before the new install.
  if (exists_at(model_folder) && !remove_preview_files(model_folder, manifest->files)) {
    held.release();
    return refused_before_start("an old copy could not be removed");
  }
  auto running = std::make_shared<RunningDownload>();
  // Published before the thread starts: a cancel that comes at once finds the flag, and the
  // thread's own clearing cannot be overtaken by a late set.
  state.state<PreviewDownload>().set(running);
  // The thread gets copies of the entry, folder, client and flag pointer, but a reference to the
  // registry, which must therefore outlive it.
  auto started = models::spawn_download_thread(
      std::string(preview_download_thread_name), held,
      [&state, entry, folder = *models_folder, running, client] {
        preview_download_thread(state, entry, folder, running, client);
      });
  if (!started) {
    // No thread will run to clear the entry, and left in place it would show a download that does
    // not exist.
    state.state<PreviewDownload>().set(nullptr);
    held.release();
    return refused_before_start("could not start the download thread");
  }
  return {};
}

// Raises the flag under the entry's lock and returns without waiting. With no download running it
// does nothing; otherwise the thread reports the end once the install has seen the flag.
void cancel_preview_model_download(StateRegistry& state) {
  state.state<PreviewDownload>().with([](std::shared_ptr<RunningDownload>& running) {
    if (running) running->cancel.store(true);
  });
}

std::expected<void, std::string> remove_preview_model(StateRegistry& state, const transcribe::ModelHost& host,
                                                      const Manifest& manifest) {
  if (!manifest) return std::unexpected(std::string("the preview model entry does not parse"));
  const auto models_folder = transcribe::models_dir(host);
  if (!models_folder) return std::unexpected(std::string("no models folder"));
  // The claim keeps a download from starting while files are being deleted, and fails when one
  // already holds the slot.
  if (!models::claim_download_slot(manifest->id).claimed) {
    log::info(target, "preview: remove refused while a download is running");
    return std::unexpected(std::string("A download is running. Try again when it has finished."));
  }
  // The recogniser is let go before the files it belongs to are deleted.
  empty_recognizer(state);
  const auto removed = remove_preview_files(*models_folder / manifest->id, manifest->files);
  // Released before the result is looked at, so both outcomes free the slot.
  models::release_download_slot(manifest->id);
  // On failure the switch keeps its value, and files deleted before the error stay deleted.
  if (!removed) {
    log::warn(target, "preview: the preview model could not be removed ({})",
              io_error_kind_name(io_error_kind(removed.error())));
    return std::unexpected(std::string("The preview model could not be removed. Close ZidiVar and try again."));
  }
  // The switch goes off only after the removal has succeeded, so the saved setting does not ask
  // for a model that is gone.
  apply_show_live_preview(state, false);
  log::info(target, "preview: the preview model was removed");
  return {};
}

std::string_view failure_reason(const models::DownloadFailure& failure) {
  using models::FailureKind;
  switch (failure.kind) {
    case FailureKind::Unreachable:
    case FailureKind::OutOfTime: return "connection";
    // These four statuses give "other", and the remaining ones count as connection trouble: 404
    // gives "other", 503 gives "connection".
    case FailureKind::HttpStatus:
      return failure.status == 401 || failure.status == 403 || failure.status == 404 || failure.status == 410
                 ? "other"
                 : "connection";
    case FailureKind::BadContent: return "files";
    case FailureKind::PreflightRefused:
    case FailureKind::BadSource:
    case FailureKind::LocalFile:
    case FailureKind::Finalize:
    case FailureKind::Cancelled: return "other";
  }
  return "other";
}

std::optional<PreviewDownloadPayload> forward_preview_progress(const models::ProgressPayload& report) {
  if (report.status == "downloading") return PreviewDownloadPayload{"downloading", report.received, report.total, {}};
  // Verification can be reported before all bytes are in, and such a report is shown as
  // downloading. With a total of 100, 60 received gives "downloading" and 100 gives "checking".
  if (report.status == "verifying") {
    return PreviewDownloadPayload{report.received < report.total ? "downloading" : "checking", report.received,
                                  report.total, {}};
  }
  // Other statuses are dropped; the download thread sends the closing payload itself.
  return std::nullopt;
}

void emit_preview_download(const PreviewDownloadPayload& payload) {
  (void)events::emit_to_all(preview_download_event, to_json(payload));
}

}  // namespace zidivar_lib::preview_download
