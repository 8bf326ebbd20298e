// Paste delivery and its clipboard restore against stand-in facilities: the
// run of pastes, what can and cannot be saved, a newer copy of the user's,
// a target that moved, and the exit hook.
#include <gtest/gtest.h>

#include "inject/delivery_fixture.h"
#include "inject/paste.h"
#include "inject/typing.h"
#include "platform/log_capture.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using namespace std::chrono_literals;
using Text = platform::ClipboardContents::Text;
using inject::DeliveryStep;

// Runs each test against fresh doubles, with a target that fetches the text at once. Tests of a
// slow or absent target empty on_paste and call fetched() themselves, or not at all.
struct PasteTest : ::testing::Test {
  PasteTest() {
    inject::set_delivery_facilities({clipboard, keys});
    // The target fetches our text as soon as V goes down.
    keys->on_paste = [this] { clipboard->fetched(); };
  }
  ~PasteTest() override {
    DeliveryRegistry::settle_paste_state();
    inject::set_delivery_facilities({});
  }
  // Session 1 is the one DeliveryRegistry opens by default. An empty check leaves out the question
  // whether the target is still the same.
  DeliveryStep paste(const std::string& text, inject::TargetCheck check = {}) {
    return inject::paste_via_clipboard(registry.state, 1, text, check);
  }
  // The latest paste's restore has finished: the delivery activity it held is released last.
  bool restored() {
    auto& p = inject::paste_state();
    // Both conditions are needed: the restore numbers can already match while the delivery
    // activity is still open, and the verdict's outcome is only settled after that.
    return p.restored.load() == p.sequence.load() && undecided() == 0;
  }
  // Counts the activities on the session's verdict that have not ended; zero means the outcome can
  // be read.
  std::uint64_t undecided() { return registry.verdict().snapshot().undecided; }

  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeKeystrokes> keys = std::make_shared<FakeKeystrokes>();
  DeliveryRegistry registry;
};

// The plain case from end to end: the chord, the fetch, the user's text back on the clipboard, no
// history row and a delivered outcome.
TEST_F(PasteTest, APastePressesTheChordThenPutsTheUsersTextBackOnceTheTargetFetchedIt) {
  clipboard->user_copies("the user's own");
  EXPECT_EQ(paste("dictated"), DeliveryStep::done());
  // Control is released after the V click, and the session closes only after that release.
  EXPECT_EQ(keys->taken(), (std::vector<std::string>{"ctrl down", "v", "ctrl up", "end"}));
  // The activity stays open until the restore has run.
  ASSERT_TRUE(eventually([&] { return restored() && undecided() == 0; }));
  EXPECT_EQ(clipboard->text(), "the user's own");
  EXPECT_TRUE(registry.history.taken().empty());
  EXPECT_EQ(registry.verdict().snapshot().outcome, verdict::SessionOutcome::delivered);
}

// Restoring too early would make a slow target paste the user's old text, so the restore has to
// hold back until the served count moves.
TEST_F(PasteTest, TheRestoreWaitsForTheTargetToFetchTheText) {
  clipboard->user_copies("the user's own");
  keys->on_paste = {};  // a slow target: nothing fetched yet
  const auto chord = std::chrono::steady_clock::now();
  ASSERT_EQ(paste("dictated"), DeliveryStep::done());
  // Well inside the two seconds after which the restore would come without any fetch, so the
  // dictated text must still be there.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(clipboard->text(), "dictated") << "restored before the target asked";
  clipboard->fetched();
  ASSERT_TRUE(eventually([&] { return restored(); }));
  // The clock started before the paste, so this limit covers the chord, the 600 ms pause and the
  // restore together.
  EXPECT_LT(std::chrono::steady_clock::now() - chord, inject::restore_unasked + 1s);
  EXPECT_EQ(clipboard->text(), "the user's own");
}

// A target that never asks must not keep the user's text away for good, so the wait has an upper
// end.
TEST_F(PasteTest, WhenNothingAsksTheRestoreComesTwoSecondsAfterTheChord) {
  clipboard->user_copies("the user's own");
  keys->on_paste = {};
  // Read before the paste begins, so the measured time can only be longer than the wait after the
  // chord, and the lower bound below holds.
  const auto chord = std::chrono::steady_clock::now();
  ASSERT_EQ(paste("dictated"), DeliveryStep::done());
  ASSERT_TRUE(eventually([&] { return restored(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - chord, inject::restore_unasked);
  EXPECT_EQ(clipboard->text(), "the user's own");
}

// The second and third paste find our own text on the clipboard. Saving again there would make
// "one" or "two" the text that is put back.
TEST_F(PasteTest, ARunOfPastesSavesOnceAndRestoresOnceAfterTheLast) {
  clipboard->user_copies("the user's own");
  keys->on_paste = {};
  // The pauses of 200 ms are far below the two-second wait, so each paste arrives while the
  // restore of the one before is still pending.
  for (const char* chunk : {"one", "two", "three"}) {
    ASSERT_EQ(paste(chunk), DeliveryStep::done());
    EXPECT_FALSE(restored());
    std::this_thread::sleep_for(200ms);
  }
  // The last chunk is still there: the restores of the earlier pastes have not written over it.
  EXPECT_EQ(clipboard->text(), "three");
  clipboard->fetched();
  ASSERT_TRUE(eventually([&] { return restored() && undecided() == 0; }));
  EXPECT_EQ(clipboard->text(), "the user's own");
  // user_copies does not add to calls, so the one matching entry is the write of the restore.
  const auto writes = std::count(clipboard->calls.begin(), clipboard->calls.end(), "write the user's own");
  EXPECT_EQ(writes, 1);
}

// Putting the saved text back over something the user copied during the paste would destroy the
// newer copy, whether that is a text or a picture.
TEST_F(PasteTest, ANewerCopyOfTheUsersIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(FakeClipboard&)> copy;
    std::optional<std::string> left;
  };
  const std::vector<Case> cases = {
      {"a text", [](FakeClipboard& c) { c.user_copies("copied meanwhile"); }, "copied meanwhile"},
      {"a picture", [](FakeClipboard& c) { c.hold(std::vector<std::string>{"TARGETS", "image/png"}, Text::none); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the paste of the case before, so that this case saves the clipboard afresh.
    DeliveryRegistry::settle_paste_state();
    clipboard->user_copies("the user's own");
    // The copy happens at the V click, which is after our write and before the restore. It
    // replaces the usual hook, so the served count does not move.
    keys->on_paste = [&] { c.copy(*clipboard); };
    ASSERT_EQ(paste("dictated"), DeliveryStep::done());
    ASSERT_TRUE(eventually([&] { return restored(); }));
    EXPECT_EQ(clipboard->text(), c.left);
    // A picture reads as no text, just as a cleared clipboard would, so the type list has to prove
    // that it is still there.
    if (!c.left) EXPECT_EQ(clipboard->contents.types->back(), "image/png");
  }
}

// Only text can be put back. Other content leads to a notice if it was a picture, or if the
// clipboard could not be read well enough to tell; lost markup is accepted in silence.
TEST_F(PasteTest, WhatTheClipboardHeldDecidesTheNoticeAndTheRestore) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> types;
    Text text;
    std::string held;
    std::optional<std::string> notice;  // sentence filed, if any
    // Independent of the notice: the text with a picture gets both, because "caption" comes back
    // while the picture does not.
    std::optional<std::string> after;   // the clipboard's text after the restore
  };
  const std::string cannot(inject::cannot_save_sentence);
  const std::string unsure(inject::could_not_tell_sentence);
  const std::vector<Case> cases = {
      {"an empty clipboard", std::vector<std::string>{}, Text::none, "", std::nullopt, std::nullopt},
      {"a picture and no text", std::vector<std::string>{"TARGETS", "image/png"}, Text::none, "", cannot, std::nullopt},
      {"a text with a picture", std::vector<std::string>{"UTF8_STRING", "image/png"}, Text::present, "caption", cannot,
       "caption"},
      {"a text with markup", std::vector<std::string>{"UTF8_STRING", "text/html"}, Text::present, "plain", std::nullopt,
       "plain"},
      {"an owner that does not answer", std::nullopt, Text::none, "", unsure, std::nullopt},
      {"a text that could not be read", std::vector<std::string>{"UTF8_STRING"}, Text::failed, "", unsure,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryRegistry::settle_paste_state();
    registry.history.rows.clear();
    // Opens the verdict anew, or the problem outcome of one case would still stand in the next.
    verdict::begin_session(registry.verdict(), 1);
    clipboard->hold(c.types, c.text, c.held);
    ASSERT_EQ(paste("dictated"), DeliveryStep::done());
    ASSERT_TRUE(eventually([&] { return restored(); }));
    EXPECT_EQ(clipboard->text(), c.after);
    const auto rows = registry.history.taken();
    if (c.notice) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].sentence, *c.notice);
      // Something of the user's was overwritten, or may have been: a problem, though the words arrived.
      EXPECT_EQ(rows[0].severity, verdict::RowSeverity::problem);
      // The words did arrive, yet the filed problem decides the outcome of the session.
      EXPECT_EQ(registry.verdict().snapshot().outcome, verdict::SessionOutcome::problem);
    } else {
      EXPECT_TRUE(rows.empty());
      EXPECT_EQ(registry.verdict().snapshot().outcome, verdict::SessionOutcome::delivered);
    }
  }
}

// An owner that keeps changing would otherwise bring a notice with every dictation. The paste
// state is not settled between the two pastes, so the flag set by the first one silences the
// second.
TEST_F(PasteTest, TheCouldNotTellNoticeComesOncePerRunOfTheProgram) {
  clipboard->user_copies("the user's own");
  // The owner changes while it is being read.
  clipboard->on_read = [&] {
    std::lock_guard guard(clipboard->mutex);
    ++clipboard->changes;
  };
  ASSERT_EQ(paste("first"), DeliveryStep::done());
  ASSERT_TRUE(eventually([&] { return restored(); }));
  clipboard->user_copies("again");
  ASSERT_EQ(paste("second"), DeliveryStep::done());
  ASSERT_TRUE(eventually([&] { return restored(); }));
  const auto rows = registry.history.taken();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sentence, inject::could_not_tell_sentence);
}

// If the user's text cannot be written back, the dictated text should not stay behind, so the
// clipboard is cleared. If that fails too, a different sentence is filed.
TEST_F(PasteTest, ARestoreThatCannotWriteClearsAndFilesItsNotice) {
  struct Case {
    const char* name;
    bool clears_fail;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"cleared", false, std::string(inject::cleared_after_failed_restore_sentence)},
      {"stranded", true, std::string(inject::stranded_saved_sentence)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryRegistry::settle_paste_state();
    registry.history.rows.clear();
    clipboard->user_copies("the user's own");
    clipboard->failing_clears = c.clears_fail;
    ASSERT_EQ(paste("dictated"), DeliveryStep::done());
    // Set once the paste has answered, so the write of "dictated" has gone through and the
    // refusals fall on the restore.
    clipboard->failing_writes = 3;  // every write of the restore
    ASSERT_TRUE(eventually([&] { return restored(); }));
    const auto rows = registry.history.taken();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sentence, c.sentence);
    EXPECT_EQ(rows[0].severity, verdict::RowSeverity::problem);
    EXPECT_EQ(registry.verdict().snapshot().outcome, verdict::SessionOutcome::problem);
    // Turned off again so that later clipboard work is not refused.
    clipboard->failing_clears = false;
  }
}

// The check is asked after the clipboard write, so the user's text is already replaced when the
// delivery stops and has to be put back.
TEST_F(PasteTest, AMovedTargetIsNotPastedAndTheRestoreRunsAtOnce) {
  LogCapture::active();
  clipboard->user_copies("the user's own");
  EXPECT_EQ(paste("dictated", [] { return false; }), DeliveryStep::target_moved());
  EXPECT_TRUE(LogCapture::contains("inject: target changed after the clipboard write — not pasting"));
  // A keystroke session was started and closed, but no key was sent in it.
  EXPECT_EQ(keys->taken(), std::vector<std::string>{"end"});
  // Nothing fetched the text, so a restore that waited as usual would take two seconds; the limit
  // of one second shows that it did not.
  ASSERT_TRUE(eventually([&] { return restored(); }, 1s));
  EXPECT_EQ(clipboard->text(), "the user's own");
}

// The user reads plain words about what happened and where the words are;
// the step and the facility's own words go to the log only.
TEST_F(PasteTest, FailuresAnswerPlainWordsAndLogTheirOwn) {
  ASSERT_TRUE(LogCapture::active());
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string sentence;
    // The XTEST case leaves this empty, because there the reason is part of the sentence the user
    // reads.
    std::string logged;  // empty: the sentence names the facility's reason itself
  };
  const std::vector<Case> cases = {
      {"no display", [&] { clipboard->closed = true; },
       "ZidiVar could not reach the clipboard, so nothing was pasted — your words are saved in History.",
       "clipboard open failed: no X display could be opened for the clipboard"},
      {"a refused write", [&] { clipboard->failing_writes = 1; },
       "ZidiVar could not put your words on the clipboard, so nothing was pasted — they're saved in History.",
       "clipboard write failed: refused"},
      {"no XTEST", [&] { keys->refuse_start = true; },
       "ZidiVar could not paste your words (no keystrokes can be sent: the X server does not offer the XTEST "
       "extension), so nothing was pasted — they're saved in History.",
       ""},
      {"Control refused", [&] { keys->failing = "ctrl down"; },
       "ZidiVar could not press Ctrl+V to paste, so nothing was pasted — your words are saved in History.",
       "modifier down failed: the X server refused the synthetic key event"},
      {"V refused", [&] { keys->failing = "v"; },
       "ZidiVar could not press Ctrl+V to paste, so nothing was pasted — your words are saved in History.",
       "V click failed: the X server refused the synthetic key event"},
      {"release refused", [&] { keys->failing = "ctrl up"; },
       "ZidiVar pressed Ctrl+V but could not let go of Ctrl afterwards, so your words may have been pasted — check "
       "before pasting them again; they're saved in History.",
       "modifier release failed: the X server refused the synthetic key event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryRegistry::settle_paste_state();
    // Empties the log so that a line found below was written by this case.
    LogCapture::clear();
    clipboard->closed = false;
    clipboard->failing_writes = 0;
    keys->refuse_start = false;
    keys->failing.clear();
    clipboard->user_copies("the user's own");
    // Arranged after the switches are reset and the user's text is in place, so exactly one thing
    // goes wrong in each case.
    c.arrange();
    const DeliveryStep step = paste("dictated");
    // A refused release counts as an error as well, though V was clicked; its sentence says that
    // the words may have been pasted.
    EXPECT_EQ(step.kind, DeliveryStep::Kind::error);
    EXPECT_EQ(step.error, c.sentence);
    for (const char* internal : {"failed:", "facility", "X display", "synthetic"})
      EXPECT_EQ(step.error.find(internal), std::string::npos) << "internal words reached the user: " << internal;
    // The user's sentence hides the technical reason, so the log is the only place where it can be
    // found.
    if (!c.logged.empty()) EXPECT_TRUE(LogCapture::contains(c.logged)) << "the log lost the detail";
    clipboard->closed = false;
    ASSERT_TRUE(eventually([&] { return restored(); }));
    // Holds whichever step failed: either our text never reached the clipboard, or it did and the
    // restore took it away again.
    EXPECT_EQ(clipboard->text(), "the user's own");
  }
}

// At exit there is no time to wait for a fetch. The hook restores straight away, then offers the
// text to the clipboard manager.
TEST_F(PasteTest, TheExitHookRestoresAPendingPasteAndHandsTheTextToTheManager) {
  clipboard->user_copies("the user's own");
  keys->on_paste = {};  // nobody fetches: the restore would wait two seconds
  ASSERT_EQ(paste("dictated"), DeliveryStep::done());
  inject::restore_clipboard_before_exit(registry.state);
  // Checked without polling, because the hook has done the restore by the time it returns.
  EXPECT_EQ(clipboard->text(), "the user's own");
  // The handing over comes last, so what the manager receives is the user's text and not the
  // dictated one.
  EXPECT_EQ(clipboard->calls.back(), "hand over");
  // The restore thread that was waiting stands down.
  ASSERT_TRUE(eventually([&] { return undecided() == 0; }));
  // One write in all: the waiting restore thread must notice that the hook did its work and not
  // write the same text again.
  EXPECT_EQ(std::count(clipboard->calls.begin(), clipboard->calls.end(), "write the user's own"), 1);
}

// An exit must not hang behind a clipboard operation that is still running, so the hook leaves the
// clipboard as it is and logs that.
TEST_F(PasteTest, TheExitHookGivesUpWhenAClipboardOperationHoldsTheLock) {
  LogCapture::active();
  // Kept until the end of the test, so the lock is never free while the hook runs.
  auto held = inject::ClipboardLock::hold();
  // Runs on a second thread, since the hook has to compete with a holder other than itself. That
  // join() returns shows that it does not wait for ever.
  std::thread exiting([&] { inject::restore_clipboard_before_exit(registry.state); });
  exiting.join();
  EXPECT_TRUE(LogCapture::contains("inject: exiting without restoring the clipboard"));
}

// A further chunk written too early would replace the previous one before the target has read it,
// and that chunk would be lost.
TEST_F(PasteTest, AFurtherChunkWaitsUntilTheLastPasteWasFetched) {
  keys->on_paste = {};
  ASSERT_EQ(paste("first chunk"), DeliveryStep::done());
  // Plays a target that fetches the first chunk 300 ms later, while the main thread is waiting.
  std::thread target([&] {
    std::this_thread::sleep_for(300ms);
    clipboard->fetched();
  });
  const auto waited = inject::wait_for_paste_read(InjectMode::paste, 1);
  target.join();
  EXPECT_GE(waited, 300ms);
  // Ending before the two-second limit shows that the fetch ended the wait and not the timeout.
  EXPECT_LT(waited, inject::restore_unasked);
  // Typed text does not pass through the clipboard, so there is nothing to wait for.
  EXPECT_LT(inject::wait_for_paste_read(InjectMode::type, 1), 50ms);
}

// A copy button is a wish of the user's. The pending restore must treat that text like any newer
// copy, although this program wrote it.
TEST_F(PasteTest, CopyToClipboardWritesUnderTheLockAndCountsAsTheUsersOwnCopy) {
  clipboard->user_copies("the user's own");
  keys->on_paste = {};
  ASSERT_EQ(paste("dictated"), DeliveryStep::done());
  ASSERT_TRUE(inject::copy_to_clipboard("a copy button"));
  // Lets the pending restore go on; it then finds the newer copy and leaves it.
  clipboard->fetched();
  ASSERT_TRUE(eventually([&] { return restored(); }));
  EXPECT_EQ(clipboard->text(), "a copy button");
}

// ---- typed delivery ----

TEST_F(PasteTest, TypingEntersEachCharacterAndStopsWhenTheTargetMoves) {
  LogCapture::active();
  // Characters are counted, not bytes: the emoji takes four bytes in UTF-8 yet is one entry and
  // one of the three in the log.
  EXPECT_EQ(inject::type_text("a😀c", {}), DeliveryStep::done());
  EXPECT_EQ(keys->taken(), (std::vector<std::string>{"text a", "text 😀", "text c", "end"}));
  EXPECT_TRUE(LogCapture::contains("inject: typed 3 character(s) in"));
  EXPECT_TRUE(LogCapture::contains("ms achieved"));

  keys->keys.clear();
  int asked = 0;
  // What arrived and what did not travel with the answer.
  EXPECT_EQ(inject::type_text("abcde", [&] { return ++asked < 3; }),
            DeliveryStep::target_moved(verdict::PartlyTyped{.typed = 2, .total = 5, .rest = "cde"}));
  EXPECT_EQ(keys->taken(), (std::vector<std::string>{"text a", "text b", "end"}));
  EXPECT_TRUE(LogCapture::contains("inject: stopped after 2 of 5 character(s) in"));

  keys->keys.clear();
  EXPECT_EQ(inject::type_text("x", {}), DeliveryStep::done());
  const auto lines = LogCapture::taken();
  EXPECT_TRUE(lines.back().starts_with("inject: typed 1 character(s) in"));
  // The log gives the achieved pace for several characters; a single one has no interval to
  // measure.
  EXPECT_EQ(lines.back().find("achieved"), std::string::npos);
}

// The sentence has to fit what reached the target: nothing if no session could start, a count if
// typing broke off.
TEST_F(PasteTest, TypingFailuresSayInPlainWordsHowMuchArrived) {
  keys->refuse_start = true;
  auto refused = inject::type_text("abc", {});
  EXPECT_EQ(refused.error,
            "ZidiVar could not type your words (no keystrokes can be sent: the X server does not offer the XTEST "
            "extension), so nothing was typed — they're saved in History.");
  // Without a session no character was sent, so there is no partial result to report.
  EXPECT_FALSE(refused.partly);
  keys->refuse_start = false;
  keys->failing = "text b";
  auto failed = inject::type_text("a😀bc", {});
  // "text b" is listed because the double logs a key before refusing it; the "c" after it is not
  // tried.
  EXPECT_EQ(keys->taken(), (std::vector<std::string>{"text a", "text 😀", "text b", "end"}));
  EXPECT_EQ(failed.error,
            "ZidiVar could not type the rest of your words (the X server refused the synthetic key event), so only 2 "
            "of 4 characters arrived — the rest is saved in History.");
  // The refused character belongs to the rest, so "bc" is what remains after two of four.
  EXPECT_EQ(failed.partly, (verdict::PartlyTyped{.typed = 2, .total = 4, .rest = "bc"}));
}

}  // namespace
}  // namespace zidivar_test
