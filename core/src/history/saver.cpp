/*
 * Carries changes of the ring to the history file and removes that file when transcripts are not
 * kept. A change posts to a one-slot channel, whose receiving thread saves the whole ring; without
 * a receiver the changing thread saves by itself. Saving and deleting share one file lock, and the
 * persist flag is read again inside it, so a save that waited behind a deletion does not bring the
 * file back. At start-up the same setting chooses between restoring the file and removing it.
 */
#include "history/saver.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "history/file_format.h"
#include "history/loader.h"
#include "history/ring.h"
#include "lib/app_state.h"
#include "lib/atomic_write.h"
#include "lib/events.h"
#include "lib/log.h"
#include "sweep/staging_sweep.h"
#include "platform/paths.h"
#include "redact/redact.h"
#include "rorover/state.h"

namespace zidivar_lib::history {
namespace {

constexpr std::string_view target = "zidivar_lib::history";

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

}  // namespace

Gate& history_file_lock() {
  static Gate gate;
  return gate;
}

std::optional<std::filesystem::path> history_file_path() {
  auto data = platform::data_dir_from_environment();
  if (!data) return std::nullopt;
  return *data / history_file_name;
}

SaverChannel::Post SaverChannel::try_post() {
  std::lock_guard guard(mutex_);
  // Tested before the slot, so a post after close answers gone even while an earlier request is
  // still waiting.
  if (closed_) return Post::gone;
  if (pending_) return Post::full;
  pending_ = true;
  wake_.notify_one();
  return Post::accepted;
}

bool SaverChannel::receive() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return pending_ || closed_; });
  // A request pending at close is still delivered: this call answers true and the next one false.
  if (closed_ && !pending_) return false;
  // Cleared before the caller saves, so a change made during the save can post again. Three posts
  // during one save answer accepted, full, full and lead to one more save.
  pending_ = false;
  return true;
}

void SaverChannel::close() {
  std::lock_guard guard(mutex_);
  closed_ = true;
  wake_.notify_all();
}

std::expected<GuardedWrite, std::string> history_write_guarded(const std::filesystem::path& path, const History& history,
                                                             bool persist, bool unreadable, bool durable) {
  // Comes ahead of the unreadable check, so with transcripts not kept an unreadable file is no
  // error.
  if (!persist) return GuardedWrite::not_kept;
  if (unreadable) return std::unexpected(fmt::format("{}: {}", history_file_name, UNREADABLE_HELD));
  if (path.has_parent_path()) {
    if (const std::error_code error = platform::create_private_folders(path.parent_path()))
      return std::unexpected(io_error_text(error));
  }
  if (auto written = history_write(path, history, durable); !written) return std::unexpected(written.error().text());
  return GuardedWrite::written;
}

bool history_save(StateRegistry& state) {
  const PersistHistory& persist = state.state<PersistHistory>();
  if (!persist.load()) return true;
  const auto path = history_file_path();
  if (!path) {
    log::warn(target, "history: save skipped \u2014 no app_local_data_dir");
    return false;
  }
  std::expected<GuardedWrite, std::string> written;
  {
    auto held = history_file_lock().hold();
    // The flag may have changed while this thread waited for the lock; if it is now off, the
    // answer is not_kept, nothing is written and the save counts as successful.
    written = history_write_guarded(*path, state.state<History>(), persist.load(),
                                    state.state<HistoryUnreadable>().load(), false);
  }
  if (!written) {
    log::warn(target, "history: write {} failed: {}", redact::elided_path(*path), written.error());
    return false;
  }
  return true;
}

void notify_history_changed(StateRegistry& state) {
  std::shared_ptr<SaverChannel> channel;
  if (auto* saver = state.try_state<HistorySaver>()) channel = saver->get();
  // A full slot means a save is already waiting, and it will read the ring as it is by then.
  if (!channel || channel->try_post() == SaverChannel::Post::gone) history_save(state);
  (void)events::emit_to_all(events::history_changed);
}

void push_history(StateRegistry& state, HistoryEntry row) {
  // history_push is done with the ring before the notify, which may save on this thread and must
  // take the file lock ahead of the History lock.
  history_push(state.state<History>(), std::move(row));
  notify_history_changed(state);
}

std::optional<std::string> enforce_persist_history(StateRegistry& state) {
  std::optional<std::string> result;
  {
    // Held from the flag check to the end of the deletion, so no save can slip in between.
    auto held = history_file_lock().hold();
    if (state.state<PersistHistory>().load()) {
      state.state<HistoryOnDisk>().set(std::nullopt);
      return std::nullopt;
    }
    const auto path = history_file_path();
    if (!path) {
      // Without a folder nothing can be looked for, so this is reported as a failure rather than
      // as nothing left.
      result = fmt::format("{}: {}", history_file_name, no_data_folder_transcripts);
    } else {
      const std::filesystem::path folder = path->parent_path();
      // Leftover staging files can hold transcripts too, so what the sweeps could not remove joins
      // the same answer as the file itself.
      std::vector<std::string> lines = staging_sweep(folder, history_file_name).left;
      const bool notes_here = state.state<rorover::NotesDir>().get().has_value();
      for (std::string& line : legacy_staging_sweep(folder, notes_here, history_file_name).left) lines.push_back(std::move(line));
      std::error_code error;
      bool gone = true;
      // remove answers false without an error when the file does not exist; that counts as gone.
      if (std::filesystem::remove(*path, error)) {
        log::info(target, "history: deleted {}", redact::elided_path(*path));
      } else if (!error) {
        log::debug(target, "history: delete skipped \u2014 file not present");
      } else {
        gone = false;
        lines.push_back(fmt::format("{}: {}", redact::elided_path(*path), io_error_text(error)));
      }
      // While this flag is set history_write_guarded refuses to write, so it is cleared once the
      // file has gone, even if staging leftovers remain.
      if (gone && state.state<HistoryUnreadable>().load()) {
        state.state<HistoryUnreadable>().store(false);
        log::info(target, "history: the unreadable file is gone, so persistence is usable again");
      }
      if (!lines.empty()) result = joined(lines);
    }
  }
  state.state<HistoryOnDisk>().set(result);
  return result;
}

Worker make_history_saver(StateRegistry& state) {
  // Shared by both lambdas, so it lives as long as either needs it. `state` is captured by
  // reference and must outlive the worker.
  auto channel = std::make_shared<SaverChannel>();
  Worker worker;
  worker.body = [&state, channel] {
    while (channel->receive()) history_save(state);
  };
  worker.started = [&state, channel] {
    // Until the channel is published here, notify_history_changed finds none and saves on its own
    // thread.
    state.manage_late<HistorySaver>();
    state.state<HistorySaver>().set(channel);
  };
  return worker;
}

void load_history_step(StateRegistry& state, bool persist_history) {
  if (persist_history) {
    restore_history(state);
    return;
  }
  if (auto left = enforce_persist_history(state)) {
    log::warn("zidivar_lib", "history: leftover history file could not be removed: {}", *left);
  }
}

}  // namespace zidivar_lib::history
