// Saving, deleting and pinning notes in a real folder: the identity checks
// before anything is touched, and replies that say what stayed on disk.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "rorover/delete.h"
#include "rorover/read.h"
#include "rorover/save.h"
#include "rorover/vault.h"
#include "rorover/vault_fixture.h"
#include "sweep/staging_sweep.h"

namespace zidivar_lib::rorover {
namespace {

namespace fs = std::filesystem;
using zidivar_test::names_in;
using zidivar_test::slurp;
using zidivar_test::spit;

// Unlike the deletion fixture below, this one does not mark the start-up read as done, so the
// first save meets a cache that was never loaded.
class NoteSave : public zidivar_test::VaultTest {
 protected:
  // Each call reads the folder again, which also records its files in the index, so some tests
  // call it for that effect alone. The static listing keeps the returned pointer valid after the
  // return, but only until the next call replaces it.
  const Note* listed(std::string_view id) {
    static VaultListing last;
    last = vault_load(state).listing;
    for (const Note& n : last.notes)
      if (n.id == id) return &n;
    return nullptr;
  }
};

TEST_F(NoteSave, a_note_is_saved_listed_pinned_retitled_and_deleted) {
  // The id is a UUID while the file is named after the title, so the later steps show that the id
  // stays the same as the file name changes.
  const std::string id = "9a1f3c2e-5b4d-4e6f-8a7b-1c2d3e4f5a6b";
  auto created = save_note(state, note(id, "Groceries", "milk"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->note.id, id);
  EXPECT_EQ(created->note.title, "Groceries");
  EXPECT_FALSE(created->warning);
  EXPECT_EQ(slurp(vault() / "Groceries.md"), "milk\n");
  // Saved before the start-up read: the cache holds just this note.
  EXPECT_EQ(state.state<Rorover>().get().status, VaultStatus::ready);
  EXPECT_EQ(state.state<Rorover>().get().notes.size(), 1u);

  ASSERT_NE(listed(id), nullptr);
  EXPECT_EQ(listed(id)->body, "milk");

  auto pinned = set_note_pinned(state, id, true);
  ASSERT_TRUE(pinned) << pinned.error();
  EXPECT_TRUE(*pinned);
  EXPECT_TRUE(listed(id)->pinned);

  // This file takes the wanted title first, so the retitled note becomes "Shopping (2)" and the
  // stranger's text stays as it was.
  put("Shopping.md", "someone else's\n");
  auto retitled = save_note(state, note(id, "Shopping", "milk, eggs"));
  ASSERT_TRUE(retitled) << retitled.error();
  EXPECT_EQ(retitled->note.title, "Shopping (2)");
  EXPECT_TRUE(retitled->note.pinned);
  EXPECT_FALSE(fs::exists(vault() / "Groceries.md"));
  EXPECT_EQ(slurp(vault() / "Shopping.md"), "someone else's\n");
  // Pins are stored by file name, not by id, so the rename has to move the pin to the new name or
  // the note would come back unpinned.
  EXPECT_EQ(state.state<PinnedNotes>().get(), (std::set<std::string>{"Shopping (2).md"}));
  EXPECT_EQ(listed(id)->title, "Shopping (2)");

  // An empty reply means the deletion succeeded; any text in it says what went wrong or what
  // remained.
  EXPECT_EQ(delete_note(state, id), std::nullopt);
  EXPECT_FALSE(fs::exists(vault() / "Shopping (2).md"));
  EXPECT_TRUE(state.state<PinnedNotes>().get().empty());
  EXPECT_EQ(listed(id), nullptr);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "zidivar://note-deleted");
  EXPECT_EQ(events.back().second, (Json{{"id", id}}));
}

// Pin and failure marks come from the stored sets, not from the note the caller sends, so a stale
// copy cannot pin a note or mark it as failed.
TEST_F(NoteSave, the_flags_sent_are_ignored_and_the_cores_own_come_back) {
  put("Plain.md", "x");
  listed("Plain.md");
  Note sent = note("Plain.md", "Plain", "y");
  sent.pinned = true;
  sent.delete_failed = true;
  auto saved = save_note(state, sent);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->note.pinned);
  EXPECT_FALSE(saved->note.delete_failed);
  EXPECT_GT(saved->note.updated_ms, 2u);
}

// The name is unchanged but the file is another one, so both saving and deleting must refuse:
// either would destroy text the note never held. The refused deletion is remembered and sends no
// event.
TEST_F(NoteSave, a_file_swapped_behind_a_notes_back_is_refused_until_the_notes_are_re_read) {
  put("Plan.md", "mine\n");
  ASSERT_NE(listed("Plan.md"), nullptr);
  replace_behind(vault() / "Plan.md", "theirs\n");
  // Built once because the save returns the sentence as it is, while the deletion puts its own
  // words in front of it.
  const std::string sentence = "the file behind this note is not the one it was recorded as (" +
                               file_name_tag(vault() / "Plan.md") +
                               ") — refusing to save over it or report it deleted until the notes are re-read";

  auto saved = save_note(state, note("Plan.md", "Plan", "mine, edited"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), sentence);
  EXPECT_EQ(slurp(vault() / "Plan.md"), "theirs\n");
  // The refusal must also leave no second file or staging leftover in the folder.
  EXPECT_EQ(names_in(vault()), (std::vector<std::string>{"Plan.md"}));

  EXPECT_EQ(delete_note(state, "Plan.md"), "a note we could not look up: " + sentence);
  EXPECT_TRUE(fs::exists(vault() / "Plan.md"));
  EXPECT_TRUE(state.state<FailedNoteDeletions>().get().contains("Plan.md"));
  EXPECT_TRUE(events.empty());

  // The fresh read records the new file under an id of its own.
  const VaultListing reread = vault_load(state).listing;
  ASSERT_EQ(reread.notes.size(), 1u);
  // "Plan.md" was recorded for the earlier file, so the replacement gets a UUID instead of
  // inheriting that id. Saving under the new id is then accepted.
  EXPECT_TRUE(is_uuid_text(reread.notes[0].id));
  EXPECT_TRUE(save_note(state, note(reread.notes[0].id, "Plan", "merged")));
  EXPECT_EQ(slurp(vault() / "Plan.md"), "merged\n");
}

TEST_F(NoteSave, what_is_not_a_note_in_the_folder_is_refused_with_its_own_sentence) {
  put("Became.md", "x");
  listed("Became.md");
  // Recorded without a creation time, so only what is there now decides
  // (a folder made later would otherwise fail the time check first).
  state.state<NotesIndex>().with([&](auto& index) { index["Became.md"].created_ms.reset(); });
  fs::remove(vault() / "Became.md");
  fs::create_directory(vault() / "Became.md");
  const fs::path outside = temp.path() / "elsewhere.md";
  spit(outside, "outside\n");
  fs::create_symlink(outside, vault() / "Out.md");

  // Only the start of each sentence is compared, as a tag follows the "#". "Became.md" is a
  // recorded note that is now a folder, "Out.md" is a link leading out of the notes folder, and
  // the last two ids fail on their form alone, one for its separator and one for its trailing dot.
  struct Case {
    std::string id, starts;
  } cases[] = {
      {"Became.md", "the file behind this note has been replaced by something ZidiVar can't treat as a note (#"},
      {"Out.md", "there is something at #"},
      {"a/b.md", "refusing note id that is not a plain filename: #"},
      {"ends.", "refusing note id that is not a plain filename: #"},
  };
  for (const Case& c : cases) {
    auto saved = save_note(state, note(c.id, "Fresh title", "text"));
    ASSERT_FALSE(saved) << c.id;
    EXPECT_TRUE(saved.error().starts_with(c.starts)) << saved.error();
  }
  // The refusal comes before any writing, so the new title must not have produced a file.
  EXPECT_FALSE(fs::exists(vault() / "Fresh title.md"));
  EXPECT_EQ(slurp(outside), "outside\n");
}

// A missing file is not treated as a swapped one: there is nothing to overwrite, so the save goes
// ahead and creates it again.
TEST_F(NoteSave, a_file_deleted_outside_is_written_again_under_its_title) {
  put("Gone.md", "x");
  listed("Gone.md");
  fs::remove(vault() / "Gone.md");
  auto saved = save_note(state, note("Gone.md", "Gone", "back"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(slurp(vault() / "Gone.md"), "back\n");
}

// Marks a file immutable, so that not even its owner can remove it; false
// where the file system or the process's rights do not allow it.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Only the immutable bit changes; the other flags read above are written back as they were.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

TEST_F(NoteSave, an_old_file_that_stays_is_a_warning_and_a_leftover_line_but_the_save_holds) {
  put("Old.md", "words\n");
  listed("Old.md");
  if (!set_immutable(vault() / "Old.md", true)) GTEST_SKIP() << "no immutable files here";
  auto saved = save_note(state, note("Old.md", "New", "words"));
  // The flag is cleared before any assertion, because a failing ASSERT returns at once and would
  // leave a file that the temporary folder's clean-up could not remove.
  set_immutable(vault() / "Old.md", false);
  ASSERT_TRUE(saved) << saved.error();
  // The text is already safe in New.md when removing the old file fails, so the reply is a success
  // with a warning and both files exist.
  EXPECT_EQ(saved->warning, std::string(previous_file_kept_warning));
  EXPECT_EQ(slurp(vault() / "New.md"), "words\n");
  EXPECT_TRUE(fs::exists(vault() / "Old.md"));
  const std::string report = get_disk_leftovers(state.state<DiskLeftovers>())["warning"].get<std::string>();
  EXPECT_TRUE(report.starts_with("renamed note (notes vault): the note's file under its previous title #")) << report;
  // The leftover report names the file by its tag, so no part of a path may appear in it.
  EXPECT_EQ(report.find('/'), std::string::npos) << report;
  EXPECT_EQ(event_names(), (std::vector<std::string>{"zidivar://staging-leftovers"}));
}

class NoteDelete : public zidivar_test::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    mark_loaded();
  }
};

TEST_F(NoteDelete, a_note_with_no_file_yet_is_gone_at_once) {
  const std::string id = "0d6b8f1a-2c3e-4a5b-9c7d-8e9f0a1b2c3d";
  // The entry is placed by hand: a path where nothing was written and no creation time. With no
  // file to remove, the deletion only drops the entry and announces it.
  state.state<NotesIndex>().set({{id, {vault() / "Never written.md", std::nullopt}}});
  EXPECT_EQ(delete_note(state, id), std::nullopt);
  EXPECT_FALSE(state.state<NotesIndex>().get().contains(id));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"zidivar://note-deleted"}));
}

// Removing the name succeeds in both cases, yet the text survives, through a second hard link or
// at the link's target. The reply must say so, and the id stays marked as failed.
TEST_F(NoteDelete, text_that_another_name_still_reaches_is_reported_and_remembered) {
  const fs::path outside = temp.path() / "target.md";
  spit(outside, "t\n");
  put("Hard.md", "shared\n");
  fs::create_hard_link(vault() / "Hard.md", temp.path() / "second-name.md");
  put("Real.md", "real\n");
  fs::create_symlink(vault() / "Real.md", vault() / "Link.md");
  // The listing records both names in the index and cache before they are deleted.
  get_notes(state);

  struct Case {
    std::string id, remark;
  } cases[] = {
      {"Hard.md",
       "another name on this filesystem still points at the same file, so removing this one did not remove the note's "
       "text"},
      {"Link.md",
       "was a link into your vault, so only the link was removed — the note's text is still at whatever the link "
       "pointed to"},
  };
  for (const Case& c : cases) {
    const auto reply = delete_note(state, c.id);
    EXPECT_EQ(reply, "note " + file_name_tag(vault() / c.id) + ": " + c.remark);
    // symlink_status looks at the link itself. A plain exists would follow a leftover Link.md to
    // Real.md and could not tell a link from its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(vault() / c.id))) << c.id;
    EXPECT_TRUE(state.state<FailedNoteDeletions>().get().contains(c.id));
    const auto cached = state.state<Rorover>().get().notes;
    // The note stays in the cache although its file name is gone, and no deletion event is sent,
    // because the deletion is not counted as complete.
    EXPECT_TRUE(std::ranges::any_of(cached, [&](const Note& n) { return n.id == c.id; })) << c.id;
  }
  EXPECT_EQ(slurp(vault() / "Real.md"), "real\n");
  EXPECT_EQ(slurp(temp.path() / "second-name.md"), "shared\n");
  EXPECT_TRUE(events.empty());

  // The next listing marks the real note that is still there; a retry that
  // finds nothing left succeeds and clears the mark.
  EXPECT_EQ(delete_note(state, "Link.md"), std::nullopt);
  EXPECT_FALSE(state.state<FailedNoteDeletions>().get().contains("Link.md"));
}

TEST_F(NoteDelete, pins_need_a_note_whose_file_is_there) {
  put("Pin.md", "p");
  get_notes(state);
  EXPECT_EQ(set_note_pinned(state, "Missing.md", true), std::unexpected(std::string(pin_gone_sentence)));
  // The sentence up to the tag is 47 characters long, so the comparison stops just before the part
  // that varies with the id.
  EXPECT_EQ(set_note_pinned(state, "a/b", true).error().substr(0, 47),
            "refusing note id that is not a plain filename: ");
  EXPECT_EQ(set_note_pinned(state, "Pin.md", true), true);
  // The counter is read after the first pin, so pinning the same note again must leave it
  // unchanged.
  const int saves = settings_saves.load();
  EXPECT_EQ(set_note_pinned(state, "Pin.md", true), true);
  EXPECT_EQ(settings_saves.load(), saves);  // nothing changed, nothing saved
  EXPECT_EQ(state.state<PinnedNotes>().get(), (std::set<std::string>{"Pin.md"}));
  // The value returned is the note's new pin state, not a sign of success, so false here means it
  // was unpinned as asked.
  EXPECT_EQ(set_note_pinned(state, "Pin.md", false), false);
  EXPECT_TRUE(state.state<PinnedNotes>().get().empty());
}

}  // namespace
}  // namespace zidivar_lib::rorover
