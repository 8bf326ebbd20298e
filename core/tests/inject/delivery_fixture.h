/*
 * Gives the delivery tests in-memory doubles for the clipboard, the keystrokes and the history,
 * plus a registry to run them in. A test installs the two facilities through
 * set_delivery_facilities, delivers text, then compares the calls, keys and rows the doubles
 * logged. Callbacks such as on_paste and on_read let it act at an exact point of a delivery. A
 * paste's restore finishes on its own time after the paste has answered, so shared data sits
 * behind mutexes and tests poll with eventually. The paste state is process-wide, which is why
 * DeliveryRegistry empties it both when it is built and when it goes.
 */
#pragma once
// Stand-ins for the clipboard and keystroke facilities, a registry with the
// records delivery reads, and a history that records what was filed.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "handover/session_handover.h"
#include "inject/clipboard.h"
#include "inject/paste.h"
#include "lib/app_state.h"
#include "session_open/session_id.h"
#include "support/wait.h"
#include "verdict/history_seam.h"
#include "verdict/verdict.h"

namespace zidivar_test {

class FakeClipboard final : public zidivar_lib::platform::Clipboard {
 public:
  using Contents = zidivar_lib::platform::ClipboardContents;

  // Another application's content, as the user copied it.
  void hold(std::optional<std::vector<std::string>> types, Contents::Text state, std::string text = {}) {
    std::lock_guard guard(mutex);
    contents = Contents{std::move(types), state, std::move(text)};
    // Ownership passes to the other application, so hand_to_manager answers false until the next
    // write of ours.
    ours = false;
    // The count rises with each replacement of the contents, by either side, so equal counts mean
    // that nobody copied in between.
    ++changes;
  }
  void user_copies(std::string text) { hold(std::vector<std::string>{"UTF8_STRING", "TARGETS"}, Contents::Text::present, std::move(text)); }
  // The target fetched what we serve.
  void fetched() {
    std::lock_guard guard(mutex);
    ++served;
  }
  // Answers nullopt both for contents without text and for a text that failed to read, so a test
  // that must tell the two apart looks at contents itself.
  std::optional<std::string> text() {
    std::lock_guard guard(mutex);
    if (contents.text_state != Contents::Text::present) return std::nullopt;
    return contents.text;
  }
  // Counts down once per refused write: with 3, three writes fail and the fourth goes through.
  int failing_writes = 0;  // the next this many writes fail
  bool failing_clears = false;
  bool closed = false;
  std::vector<std::string> calls;
  std::function<void()> on_read;  // runs inside each reading, before it answers

  std::expected<void, std::string> open() override {
    if (closed) return std::unexpected("no X display could be opened for the clipboard");
    return {};
  }
  std::expected<void, std::string> write_text(const std::string& text) override {
    std::lock_guard guard(mutex);
    // Logged before the refusal below, so calls lists attempts and not only the writes that took
    // effect.
    calls.push_back("write " + text);
    if (failing_writes > 0) {
      --failing_writes;
      return std::unexpected("refused");
    }
    contents = Contents{std::vector<std::string>{"TARGETS", "UTF8_STRING", "x-kde-passwordManagerHint"},
                        Contents::Text::present, text};
    ours = true;
    ++changes;
    return {};
  }
  std::expected<void, std::string> write_png(const std::string& png) override {
    std::lock_guard guard(mutex);
    calls.push_back("write png");
    contents = Contents{std::vector<std::string>{"TARGETS", "image/png"}, Contents::Text::none, {}};
    ours = true;
    ++changes;
    return {};
  }
  std::expected<void, std::string> clear() override {
    std::lock_guard guard(mutex);
    calls.push_back("clear");
    // A refused clear leaves contents, owner and change count as they were, so a text written
    // earlier stays on the clipboard.
    if (failing_clears) return std::unexpected("refused");
    contents = Contents{std::vector<std::string>{}, Contents::Text::none, {}};
    ours = false;
    ++changes;
    return {};
  }
  Contents read(std::chrono::milliseconds) override {
    // Called before the mutex is taken: the mutex is not recursive, and a hook that locks it or
    // calls hold() would otherwise deadlock.
    if (on_read) on_read();
    std::lock_guard guard(mutex);
    return contents;
  }
  std::uint64_t change_count() override {
    std::lock_guard guard(mutex);
    return changes;
  }
  std::uint64_t served_count() override {
    std::lock_guard guard(mutex);
    return served;
  }
  bool hand_to_manager(std::chrono::steady_clock::time_point) override {
    std::lock_guard guard(mutex);
    calls.push_back("hand over");
    // True only while the latest contents came from write_text or write_png; a user's copy or a
    // clear makes it false.
    return ours;
  }

  std::mutex mutex;
  Contents contents{std::vector<std::string>{}, Contents::Text::none, {}};
  bool ours = false;
  std::uint64_t changes = 0;
  std::uint64_t served = 0;
};

// Writes every key event as a short word into one list shared by all sessions, so a test can
// compare the order of a whole delivery at once.
class FakeKeystrokes final : public zidivar_lib::platform::Keystrokes {
 public:
  struct Session final : zidivar_lib::platform::KeystrokeSession {
    explicit Session(FakeKeystrokes& owner) : owner(owner) {}
    // The closing of a session is logged like a key, which shows whether it came after the last
    // key event.
    ~Session() override { owner.record("end"); }
    std::expected<void, std::string> paste_modifier_down() override { return owner.record("ctrl down"); }
    std::expected<void, std::string> click_paste_key() override {
      auto done = owner.record("v");
      // The hook runs only after an accepted click and after record() has released the mutex, so
      // it may call taken() itself.
      if (done && owner.on_paste) owner.on_paste();
      return done;
    }
    std::expected<void, std::string> paste_modifier_up() override { return owner.record("ctrl up"); }
    std::expected<void, std::string> enter_text(std::string_view character) override {
      return owner.record("text " + std::string(character));
    }
    // A plain reference, so a session must not outlive the FakeKeystrokes that started it.
    FakeKeystrokes& owner;
  };

  std::expected<std::unique_ptr<zidivar_lib::platform::KeystrokeSession>, std::string> start() override {
    // A refused start creates no session, so neither a key nor an "end" is logged.
    if (refuse_start) return std::unexpected("the X server does not offer the XTEST extension");
    return std::make_unique<Session>(*this);
  }
  void put_back_bindings(bool for_good) override { record(for_good ? "put back for good" : "put back"); }
  std::expected<void, std::string> record(std::string what) {
    std::lock_guard guard(mutex);
    // Added before the failure check, so a refused key is in the list too: with failing set to
    // "v", the "v" still appears.
    keys.push_back(what);
    if (failing == what) return std::unexpected("the X server refused the synthetic key event");
    return {};
  }
  std::vector<std::string> taken() {
    std::lock_guard guard(mutex);
    return keys;
  }

  bool refuse_start = false;
  // Compared with the whole logged word, for example "text b", and in force until a test clears
  // it.
  std::string failing;             // the one key that fails
  std::function<void()> on_paste;  // the target reacting to the V click
  std::mutex mutex;
  std::vector<std::string> keys;
};

// What was filed in the history: error rows, and outcomes on transcript rows.
struct RecordedHistory {
  std::mutex mutex;
  std::vector<zidivar_lib::verdict::ErrorRow> rows;
  // Holds only the rows a test puts in; an empty optional is a row that has no outcome yet.
  std::map<std::string, std::optional<zidivar_lib::verdict::RowOutcome>> transcripts;
  int announced = 0;

  std::vector<zidivar_lib::verdict::ErrorRow> taken() {
    std::lock_guard guard(mutex);
    return rows;
  }

  // The callbacks capture this object, so it must stay alive until the filer is replaced, which
  // ~DeliveryRegistry does before its members go.
  void install() {
    zidivar_lib::verdict::set_history_filer({
        .push_error_row = [this](zidivar_lib::StateRegistry&,
                                 const zidivar_lib::verdict::ErrorRow& row) {
          std::lock_guard guard(mutex);
          rows.push_back(row);
        },
        .edit_row_outcome =
            [this](zidivar_lib::StateRegistry&, const std::string& id,
                   const std::function<void(std::optional<zidivar_lib::verdict::RowOutcome>&)>& edit) {
              std::lock_guard guard(mutex);
              auto it = transcripts.find(id);
              // An unknown id answers false and creates no row.
              if (it == transcripts.end()) return false;
              edit(it->second);
              return true;
            },
        .notify_history_changed =
            [this](zidivar_lib::StateRegistry&) {
              std::lock_guard guard(mutex);
              ++announced;
            },
    });
  }
};

// A registry with what delivery reads, the verdict on `session`, and an
// empty paste state.
struct DeliveryRegistry {
  // The records are managed first, because the session id and the verdict are fetched from the
  // registry right after. Both get the same session number, which is the one a test must deliver
  // under.
  explicit DeliveryRegistry(std::uint64_t session = 1) {
    state.manage<zidivar_lib::verdict::DeliveryVerdict>();
    state.manage<zidivar_lib::verdict::PendingReports>();
    state.manage<zidivar_lib::session_open::SessionId>();
    state.manage<zidivar_lib::InjectSettings>();
    state.manage<zidivar_lib::handover::SessionHandover>();
    state.state<zidivar_lib::session_open::SessionId>().store(session);
    zidivar_lib::verdict::begin_session(verdict(), session);
    history.install();
    settle_paste_state();
  }
  // The restore of a last paste may still file a row, so it is waited for while the history filer
  // is installed.
  ~DeliveryRegistry() {
    settle_paste_state();
    zidivar_lib::verdict::set_history_filer({});
  }
  zidivar_lib::verdict::DeliveryVerdict& verdict() { return state.state<zidivar_lib::verdict::DeliveryVerdict>(); }

  // Waits for the latest paste's restore, then forgets every paste.
  static void settle_paste_state() {
    auto& paste = zidivar_lib::inject::paste_state();
    // Each paste has a number in sequence, and restored catches up with it when the latest restore
    // is through; equal numbers mean none is pending.
    wait_until([&] { return paste.restored.load() == paste.sequence.load(); }, generous(),
               std::chrono::milliseconds(10));
    // Held during the reset so that no clipboard operation sees the paste state half emptied.
    auto held = zidivar_lib::inject::ClipboardLock::hold();
    // Makes the numbers equal even if the wait above ran out, so the next paste starts a new run.
    paste.restored.store(paste.sequence.load());
    // scoped_lock takes the four mutexes without risk of deadlock, whatever order other code locks
    // them in.
    std::scoped_lock all(paste.saved_mutex, paste.last_written_mutex, paste.previously_written_mutex,
                         paste.last_paste_mutex);
    paste.saved.reset();
    paste.last_written.reset();
    paste.previously_written.reset();
    paste.last_paste.reset();
    paste.last_track.reset();
    // These two flags keep a notice from being filed twice in one program run; resetting them lets
    // each test, or each case of a loop, see the notice again.
    paste.cannot_save_noticed.store(false);
    paste.could_not_tell_noticed.store(false);
  }

  zidivar_lib::StateRegistry state;
  RecordedHistory history;
};

// Waits, polling, until `done` holds or the (scaled) limit passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = generous()) {
  return wait_until(done, limit, std::chrono::milliseconds(10));
}

}  // namespace zidivar_test
