// The pending notice: its read rule, the clear that only takes its own row,
// and the commands that offer the words back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "failwin/card.h"
#include "failwin/presented.h"
#include "history/state.h"
#include "inject/delivery_fixture.h"
#include "lib/app_handle.h"
#include "lib/app_state.h"
#include "lib/runtime.h"
#include "notice/pending.h"
#include "notice/texts.h"
#include "platform/fake_app.h"
#include "route/pending_route.h"
#include "settings/state.h"
#include "state/state_holder.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::notice {
namespace {

// The registry holds the notice, history, route and window state, and both the fake app and the
// command context are built on it. A notice raised through the app is therefore the one the
// commands read and clear.
class PendingNoticeTest : public ::testing::Test {
 protected:
  PendingNoticeTest() {
    // Another test's program may have left its tray behind.
    tray::set_menu_refresher({});
    state.manage<PendingNotice>();
    state.manage<history::History>();
    state.manage<failwin::Presented>();
    state.manage<failwin::ReportedCardHeight>();
    state.manage<failwin::MeasuredCard>();
    state.manage<failwin::Shown>();
    state.manage<state::StateHolder>();
    state.manage<route::PendingRoute>();
    state.manage<settings::MainWindowModeState>();
    state.manage_late<AppHandle>(app);
    // Facilities are set for the whole process, outside the registry. The null keystrokes leave
    // the clipboard as the one way out for the words.
    inject::set_delivery_facilities({.clipboard = clipboard, .keystrokes = nullptr});
  }
  // Takes the fake clipboard out of the process-wide slot, so the next test does not deliver into
  // this one's.
  ~PendingNoticeTest() override { inject::set_delivery_facilities({}); }

  // Writes straight into the ring, and the text follows from the id: "r1" holds "the words of r1",
  // which the copy test looks for on the clipboard.
  void row(const std::string& id, history::HistoryEntryKind kind = history::HistoryEntryKind::transcription) {
    state.state<history::History>().with([&](history::HistoryRing& ring) {
      history::HistoryEntry entry;
      entry.id = id;
      entry.kind = kind;
      entry.text = "the words of " + id;
      ring.rows.push_back(entry);
    });
  }
  // Both texts are dereferenced unchecked, so pass a kind that has a sentence and a headline. The
  // notice is tied to the id whether or not such a row exists, so call row() first unless its
  // absence is the point.
  void raise(const std::string& id, verdict::FailureKind kind = verdict::FailureKind::TargetMoved) {
    verdict::DictationFailure failure{};
    failure.kind = kind;
    set_pending_notice(app, *delivery_notice_text(failure), *notice_headline(failure), id);
  }
  // Reads the stored notice directly, not through pending(), whose read clears a notice with no
  // row. Using pending() here could change what the test is checking.
  std::optional<std::string> pending_row() {
    const auto held = state.state<PendingNotice>().get();
    return held ? std::optional(held->row) : std::nullopt;
  }

  // Must stay above app and context: members are built in declaration order, and both take a
  // reference to this registry.
  StateRegistry state;
  zidivar_test::FakeApp app{state};
  std::shared_ptr<zidivar_test::FakeClipboard> clipboard = std::make_shared<zidivar_test::FakeClipboard>();
  Runtime runtime;
  CommandContext context{state, runtime, "main"};
};

TEST_F(PendingNoticeTest, the_reply_carries_the_notice_in_its_order_and_a_later_failure_replaces_it) {
  EXPECT_TRUE(get_pending_notice(context).is_null());
  row("r1");
  row("r2");
  raise("r1");
  // Compares the whole dump, so the order of the keys counts, as do the absent values sent as null
  // rather than left out.
  EXPECT_EQ(get_pending_notice(context).dump(),
            "{\"message\":\"That text finished transcribing after you had switched to another application, so it "
            "wasn't typed — it's saved in History.\",\"headline\":\"Not typed — you'd switched applications\","
            "\"detail\":null,\"fault\":false,\"row\":\"r1\",\"not_typed\":null}");
  EXPECT_EQ(pending_row(), "r1") << "reading consumed the notice";
  raise("r2", verdict::FailureKind::NoTextField);
  // The held row is now "r2", so a clear naming "r1" does not match and changes nothing.
  clear_pending_notice(context, "r1");
  EXPECT_EQ(pending_row(), "r2") << "a press about the older notice cleared the newer one";
  clear_pending_notice(context, "r2");
  EXPECT_EQ(pending_row(), std::nullopt);
}

TEST_F(PendingNoticeTest, a_notice_whose_row_has_gone_is_cleared_by_the_first_read) {
  row("r1");
  raise("r1");
  // Empties the history behind the notice's back; the notice itself still names "r1" until
  // something reads it.
  state.state<history::History>().with([](history::HistoryRing& ring) { ring.rows.clear(); });
  // The first read finds no row for "r1", drops the notice and says so. The second then finds no
  // notice at all, which is a different answer.
  EXPECT_EQ(pending(app).kind, PendingKind::cleared);
  EXPECT_EQ(pending(app).kind, PendingKind::nothing);
  EXPECT_EQ(pending_row(), std::nullopt);
}

TEST_F(PendingNoticeTest, copy_puts_the_rows_words_on_the_clipboard_and_only_then_clears_the_notice) {
  row("r1");
  row("err", history::HistoryEntryKind::error);
  raise("r1");
  // The card shows the refusal as it is: plain words, never the clipboard's own.
  struct Case {
    const char* row;
    int failing_writes;
    bool no_display;
    std::string refusal;
  };
  // "gone" has no row and "err" has one of the error kind, and both get the same sentence. The
  // last two name a good row and fail at the clipboard instead. The notice for "r1" must outlive
  // all four.
  for (const Case& c : {Case{"gone", 0, false, std::string(words_gone_sentence)},
                        Case{"err", 0, false, std::string(words_gone_sentence)},
                        Case{"r1", 1, false, "Couldn't copy — the clipboard did not take the words."},
                        Case{"r1", 0, true, "Couldn't copy — ZidiVar could not reach the clipboard."}}) {
    SCOPED_TRACE(c.refusal);
    // Both switches are set on each pass, so a failure from one case does not carry into the next.
    clipboard->failing_writes = c.failing_writes;
    clipboard->closed = c.no_display;
    const auto copied = copy_notice_text(context, c.row);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), c.refusal);
    EXPECT_EQ(pending_row(), "r1") << "a failed copy took the notice down";
  }
  // The last case left the clipboard closed; without this the copy that should succeed would be
  // refused too.
  clipboard->closed = false;
  ASSERT_TRUE(copy_notice_text(context, "r1").has_value());
  EXPECT_EQ(clipboard->text(), "the words of r1");
  EXPECT_EQ(pending_row(), std::nullopt);
  // The reason passed in does not reach the answer: "cancelled" is replaced by the fixed sentence.
  EXPECT_EQ(copy_notice_text_failed("cancelled").error(), "the clipboard write could not be scheduled");
}

// A text typed part-way: the words say how much arrived, and Copy gives only
// the rest, so pasting it does not repeat what is already there.
TEST_F(PendingNoticeTest, a_text_typed_part_way_says_how_much_arrived_and_copy_gives_the_rest) {
  using verdict::FailureKind;
  struct Case {
    FailureKind kind;
    std::string text;  // InjectFailed: the typing's own sentence
    std::string sentence;
    std::string headline;
  };
  const std::string typing_failed =
      "ZidiVar could not type the rest of your words (the X server refused the synthetic key event), so only 88 of "
      "2002 characters arrived — the rest is saved in History.";
  const std::vector<Case> cases = {
      {FailureKind::TargetMoved, "",
       "The window you dictated into was no longer in front while ZidiVar was typing, so only 88 of 2002 characters "
       "arrived — the rest is saved in History.",
       "Partly typed — 88 of 2002 characters arrived"},
      {FailureKind::InjectFailed, typing_failed, typing_failed, "Typing failed"},
  };
  // This row's own text is "the words of r1", not "the rest.", so the clipboard shows which of the
  // two Copy chose.
  row("r1");
  for (const Case& c : cases) {
    const verdict::DictationFailure failure{
        .kind = c.kind, .text = c.text, .partly = verdict::PartlyTyped{.typed = 88, .total = 2002, .rest = "the rest."}};
    const auto sentence = delivery_notice_text(failure);
    const auto card = notice_headline(failure);
    // Both are optional and are dereferenced below, so the test has to stop here if either is
    // missing.
    ASSERT_TRUE(sentence && card);
    EXPECT_EQ(*sentence, c.sentence);
    EXPECT_EQ(card->headline, c.headline);
    EXPECT_EQ(sentence->find("facility"), std::string::npos) << "internal words reached the user";
    set_pending_notice(app, *sentence, *card, "r1");
    // The untyped part travels with the notice, by way of the headline value given to
    // set_pending_notice, and not through the history row.
    EXPECT_EQ(get_pending_notice(context).value("not_typed", ""), "the rest.");
    ASSERT_TRUE(copy_notice_text(context, "r1").has_value());
    EXPECT_EQ(clipboard->text(), "the rest.");
  }
}

TEST_F(PendingNoticeTest, show_routes_the_main_window_to_history_and_clears_the_notice) {
  auto& main = app.add_window("main");
  row("r1");
  raise("r1");
  show_notice_row(context, "r1");
  // The window work is posted rather than done inside the command, so the checks on the window
  // come after the queue has run.
  app.run_posted();
  EXPECT_EQ(state.state<route::PendingRoute>().get(), "history");
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(pending_row(), std::nullopt);
  // Looks for the one event among whatever was sent; null means the event carries no route, which
  // the page fetches from PendingRoute.
  EXPECT_THAT(app.events, ::testing::Contains("*|zidivar://navigate|null"));
}

}  // namespace
}  // namespace zidivar_lib::notice
