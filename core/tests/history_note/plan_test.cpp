// Which History rows make a note, how their words are joined and what the
// note is called; and the notes written into a real vault folder.
#include "history_note/plan.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "history/state.h"
#include "history_note/write.h"
#include "platform/log_capture.h"
#include "rorover/vault_fixture.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using namespace zidivar_lib::history_note;

// The braces follow the struct's field order, where the name comes before the session, the reverse
// of the parameters here. Rows share one timestamp, so their order in a test comes from their
// place in the list.
HistoryNoteRow row(std::string id, std::string text, std::optional<std::string> session = {},
                   std::optional<std::string> name = {}, bool usable = true) {
  return {std::move(id), std::move(text), std::move(name), std::move(session), 1'700'000'000'000, usable};
}

// The ids are given out of order, repeated or unknown, and the notes still follow the order of
// `rows`.
TEST(HistoryNotePlan, SelectsOldestFirstCountsWhatIsLeftOutAndJoinsWholeNamedDictations) {
  const std::vector<HistoryNoteRow> rows = {
      row("a1", "Body one.", "s#1", "Meeting"), row("a2", "More.", "s#1"),
      row("e", "error", {}, {}, false),
      row("b1", "Body two", "s#2", "Ideas"),
      row("c1", "Part one", "s#3", "Half"), row("c2", "part two", "s#3"),
  };
  struct Case {
    std::string label;
    std::vector<std::string> ids;
    bool together;
    std::vector<std::string> titles, texts;
    // Counts distinct ids that gave no text: asking for "e", "e" and "x" makes 2, not 3.
    std::size_t left_out;
  };
  // A name is used only when every row of its dictation is chosen: "a1" alone is titled from its
  // text, while "b1" is all of s#2 and becomes "Ideas". With several dictations in a note the
  // names become headings and the first is also the title; with one, the name is the title and is
  // not repeated in the body.
  const std::vector<Case> cases = {
      {"two whole named dictations", {"b1", "a2", "a1"}, true, {"Meeting"}, {"Meeting\nBody one. More.\n\nIdeas\nBody two"}, 0},
      {"part of a named dictation takes no name", {"c2"}, true, {"part two"}, {"part two"}, 0},
      {"an error row and a gone row are left out", {"e", "b1", "zz"}, true, {"Ideas"}, {"Body two"}, 2},
      {"the same id twice is one row", {"b1", "b1"}, true, {"Ideas"}, {"Body two"}, 0},
      {"a note each, oldest first", {"c1", "b1", "a1"}, false, {"Body one", "Ideas", "Part one"}, {"Body one.", "Body two", "Part one"}, 0},
      {"nothing usable makes no note", {"e", "e", "x"}, true, {}, {}, 2},
  };
  for (const Case& c : cases) {
    const NotePlan plan = plan_history_notes(rows, c.ids, c.together);
    std::vector<std::string> titles, texts;
    for (const PlannedNote& note : plan.notes) {
      titles.push_back(note.title);
      texts.push_back(note.text);
    }
    EXPECT_EQ(titles, c.titles) << c.label;
    EXPECT_EQ(texts, c.texts) << c.label;
    EXPECT_EQ(plan.left_out, c.left_out) << c.label;
  }
}

// Line feeds at the end of one segment and the start of the next are added up and kept, so 1 + 1
// gives a blank line. With none between them the segments are joined by a single space, and white
// space at the outer ends is trimmed.
TEST(HistoryNotePlan, SegmentsOfOneDictationAreJoinedByTheLineFeedsBetweenThem) {
  struct Case {
    std::string first, second, body;
  };
  const std::vector<Case> cases = {
      {"one\n", "\ntwo", "one\n\ntwo"},
      {"one\n", "two", "one\ntwo"},
      {"one", "two ", "one two"},
      {"  one", "\n", "one"},
  };
  for (const Case& c : cases) {
    const HistoryNoteRow a = row("a", c.first, "s"), b = row("b", c.second, "s");
    // The renderer takes pointers to rows, so both rows are named locals that live through the
    // call.
    EXPECT_EQ(render_history_note_body({&a, &b}, true).body, c.body) << c.first << "|" << c.second;
  }
  const HistoryNoteRow a = row("a", "one\n", "s"), gap = row("g", " \n "), b = row("b", "two", "s");
  EXPECT_EQ(render_history_note_body({&a, &gap, &b}, true).body, "one\n\ntwo") << "white space rows carry their line feeds";
}

// The zone is fixed because the last title shows local time: 1,700,000,000 seconds is 22:13 on 14
// November 2023 in UTC.
TEST(HistoryNotePlan, TitlesComeFromTheFirstSentenceTheFirstEightWordsOrTheTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Case {
    std::string text, title;
  };
  // The dot inside "3.5" does not end a sentence, the closing mark is dropped, and a line feed
  // ends the title too. Dashes standing alone are not words, and text with no words at all falls
  // back to the time.
  const std::vector<Case> cases = {
      {"Buy milk. Then eggs", "Buy milk"},
      {"Version 3.5 is out! Yes", "Version 3.5 is out"},
      {"one two three four five six seven eight nine ten eleven twelve", "one two three four five six seven eight"},
      {"  first line\nsecond line", "first line"},
      {"— hello — world —", "hello world"},
      {"... !!! ???", "Dictation 14 Nov 2023, 22.13"},
  };
  for (const Case& c : cases) {
    // The piece has no name, since a name would be used ahead of the text.
    const NotePiece piece{c.text, {"a"}, std::nullopt, 1'700'000'000'000};
    EXPECT_EQ(render_history_note({piece}).title, c.title) << c.text;
  }
}

class HistoryNotesSaved : public VaultTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, as it prepares the vault and the state that the next line adds
    // to.
    VaultTest::SetUp();
    state.manage<history::History>();
    LogCapture::active();
    LogCapture::clear();
  }
  void add(std::string id, std::string text, std::optional<std::string> session = {}) {
    // Rows go straight into the ring instead of through history_push, so the id, text and
    // timestamp are exactly those given here.
    state.state<history::History>().with([&](history::HistoryRing& ring) {
      history::HistoryEntry entry;
      entry.id = std::move(id);
      entry.text = std::move(text);
      entry.session = std::move(session);
      entry.timestamp_ms = 1'700'000'000'000;
      ring.rows.push_back(std::move(entry));
    });
  }
};

// The ids arrive as c, a, b, b, but the note holds a, b, c once each. The rows have no session, so
// each is a dictation of its own and a blank line separates them. The log's rows=4 counts the ids
// as passed.
TEST_F(HistoryNotesSaved, ThreeRowsBecomeOneNoteInTheVaultAndTheWindowsAreTold) {
  add("a", "Plan the trip.");
  add("b", "Book a hotel.");
  add("c", "Pack the bags.");
  const NoteSaveReply reply = write_history_notes(state, {"c", "a", "b", "b"}, true);
  ASSERT_EQ(reply.saved.size(), 1u);
  EXPECT_EQ(reply.saved[0].title, "Plan the trip");
  EXPECT_EQ(reply.saved[0].rows, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(reply.failed, 0u);
  EXPECT_EQ(slurp(vault() / "Plan the trip.md"), "Plan the trip.\n\nBook a hotel.\n\nPack the bags.\n");
  EXPECT_TRUE(LogCapture::contains("save_history_as_notes: rows=4 together=true notes=1 saved=1 failed=0 left_out=0"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "zidivar://vault-loaded");
  // The first note already holds this title, so the second save must report the name it really
  // got.
  const NoteSaveReply again = write_history_notes(state, {"a"}, true);
  ASSERT_EQ(again.saved.size(), 1u);
  EXPECT_NE(again.saved[0].title, "Plan the trip") << "the vault numbers a taken name";
  EXPECT_EQ(to_json(again).begin().key(), "saved");
}

// With a plain file where the vault folder should be, no write can succeed. Asking for separate
// notes makes two failures, the ids of their rows are returned, and no event is sent because the
// vault did not change.
TEST_F(HistoryNotesSaved, ANoteThatCannotBeWrittenIsCountedWithItsRowsAndNothingIsAnnounced) {
  add("a", "One.");
  add("b", "Two.");
  std::filesystem::remove_all(vault());
  spit(vault(), "a file where the folder should be");
  const NoteSaveReply reply = write_history_notes(state, {"a", "b"}, false);
  EXPECT_TRUE(reply.saved.empty());
  EXPECT_EQ(reply.failed, 2u);
  EXPECT_EQ(reply.failed_rows, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace zidivar_test
