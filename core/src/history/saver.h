#pragma once
// How every change of the ring reaches "history.json": the saver thread fed
// by a one-slot channel, the synchronous fallback, the lock around every
// write or deletion of the file, and the rule when transcripts are not kept.
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "history/state.h"
#include "lib/io_error.h"
#include "lib/threads.h"
#include "lib/state_registry.h"

namespace zidivar_lib::history {

inline constexpr std::string_view UNREADABLE_HELD =
    "ZidiVar could not read your existing saved history, so it has stopped writing to that file rather than replace "
    "it \u2014 use Clear History if you want to start fresh";
// What the History page adds to it: where the file is and how to keep what it holds.
inline constexpr std::string_view unreadable_recovery =
    "the file itself is left as it was, so its transcripts can still be recovered by hand \u2014 copy it out of the "
    "app data folder (Settings, Open data folder) first";
inline constexpr std::string_view no_data_folder_transcripts =
    "ZidiVar could not work out where it stores your data, so it cannot confirm your transcripts have been removed";

inline constexpr std::string_view no_data_folder_history =
    "ZidiVar could not work out where it stores your data, so it did not load your saved history and cannot save "
    "transcripts this run";

// Held around every write or deletion of the file and the switch of
// PersistHistory; always taken before the History lock, never after it.
Gate& history_file_lock();

// The data folder joined with "history.json"; none without a data folder.
std::optional<std::filesystem::path> history_file_path();

// One slot, no data: a message means "save the ring now". A post never waits.
class SaverChannel {
 public:
  enum class Post { accepted, full, gone };
  Post try_post();
  // Blocks for the next request; false once the channel is closed.
  bool receive();
  // The receiving side has ended: later posts answer gone.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool closed_ = false;
};

enum class GuardedWrite { written, not_kept };

// Refuses while the file on disk is unreadable; otherwise writes the ring.
std::expected<GuardedWrite, std::string> history_write_guarded(const std::filesystem::path& path, const History& history,
                                                             bool persist, bool unreadable, bool durable);

// True when the file was written or transcripts are not kept.
bool history_save(StateRegistry& state);

// Posts a save to the saver (or saves here when there is none), then tells the pages.
void notify_history_changed(StateRegistry& state);

// history_push, then notify_history_changed.
void push_history(StateRegistry& state, HistoryEntry row);

// With transcripts not kept: removes the file and its leftovers; the lines of
// what could not be removed, joined with "; ".
std::optional<std::string> enforce_persist_history(StateRegistry& state);

// The "history-saver" thread, as the set-up hook starts it.
Worker make_history_saver(StateRegistry& state);

// The set-up hook's history step.
void load_history_step(StateRegistry& state, bool persist_history);

}  // namespace zidivar_lib::history
