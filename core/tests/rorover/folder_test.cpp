// Moving the notes folder and opening it, on real folders.
#include "rorover/folder.h"

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "rorover/read.h"
#include "rorover/save.h"
#include "rorover/vault_fixture.h"

namespace zidivar_lib::rorover {
namespace {

namespace fs = std::filesystem;
using zidivar_test::names_in;
using zidivar_test::slurp;
using zidivar_test::spit;

// A fixture that counts as past its start-up read, so get_notes reads the folder instead of
// answering that nothing is loaded yet.
class NotesFolder : public zidivar_test::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    mark_loaded();
  }
  // The closing get_notes matters as much as the files: a move carries the notes held in the
  // cache, so files written without it would not be copied.
  void fill(int count) {
    for (int i = 0; i < count; ++i) put("Note " + std::to_string(i) + ".md", "text " + std::to_string(i) + "\n");
    get_notes(state);
  }
  fs::path elsewhere(std::string_view name) const { return temp.path() / name; }
};

// Every refusal has to leave the setting unset, so a rejected path never becomes the notes folder.
// The path below "a-file" fails because its parent is a regular file, and the data folder is
// recognised with or without a trailing slash.
TEST_F(NotesFolder, the_folder_must_be_absolute_usable_and_not_the_data_folder) {
  fill(1);
  fs::create_directories(data());
  spit(elsewhere("a-file"), "x");
  struct Case {
    std::string path, code;
  } cases[] = {
      {"relative/notes", "notes_dir_unusable"},
      {"-rf", "notes_dir_unusable"},
      {(elsewhere("a-file") / "sub").string(), "notes_dir_unusable"},
      {data().string(), "notes_dir_is_app_data"},
      {data().string() + "/", "notes_dir_is_app_data"},
  };
  for (const Case& c : cases) {
    auto moved = set_notes_dir(state, c.path);
    ASSERT_FALSE(moved) << c.path;
    EXPECT_EQ(moved.error(), c.code) << c.path;
    EXPECT_EQ(state.state<NotesDir>().get(), std::nullopt) << c.path;
  }
  // A folder inside the data folder is the user's to choose.
  auto inside = set_notes_dir(state, (data() / "mine").string());
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(inside->notes_dir, data() / "mine");
}

TEST_F(NotesFolder, an_empty_folder_receives_every_note_and_the_previous_one_is_left_alone) {
  fill(5);
  const auto before = names_in(vault());
  state.state<FailedNoteDeletions>().set({"Note 1.md"});
  // The spaces around the path are trimmed: both the reply and the stored setting hold the bare
  // path. The all-blank path further down trims to nothing and so selects the default folder.
  auto moved = set_notes_dir(state, "  " + elsewhere("new").string() + "  ");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->notes_dir, elsewhere("new"));
  EXPECT_EQ(state.state<NotesDir>().get(), elsewhere("new").string());
  EXPECT_EQ(names_in(vault()), before);
  EXPECT_EQ(slurp(elsewhere("new") / "Note 3.md"), "text 3\n");
  EXPECT_EQ(get_notes(state).notes.size(), 5u);
  // The mark for "Note 1.md" spoke of a file in the previous folder, so it does not survive the
  // move.
  EXPECT_TRUE(state.state<FailedNoteDeletions>().get().empty());

  // Back to the default, which holds notes: nothing is copied.
  auto back = set_notes_dir(state, "   ");
  ASSERT_TRUE(back);
  EXPECT_EQ(state.state<NotesDir>().get(), std::nullopt);
  EXPECT_EQ(names_in(vault()), before);
}

TEST_F(NotesFolder, a_folder_that_holds_notes_is_shown_as_it_is) {
  fill(3);
  fs::create_directories(elsewhere("full"));
  spit(elsewhere("full") / "Theirs.md", "t\n");
  auto moved = set_notes_dir(state, elsewhere("full").string());
  ASSERT_TRUE(moved);
  EXPECT_EQ(names_in(elsewhere("full")), (std::vector<std::string>{"Theirs.md"}));
  // The cache must have changed over to the new folder's single note; the three from the old
  // folder are neither copied nor still shown.
  const auto cached = state.state<Rorover>().get().notes;
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].title, "Theirs");
}

TEST_F(NotesFolder, notes_that_cannot_be_carried_are_counted_and_the_move_still_holds) {
  fill(3);
  // These two exist only in the cache, under ids that cannot serve as file names. The three real
  // notes are copied and these two are counted, which gives the ":2" at the end of the error.
  state.state<Rorover>().with([](ListingCache& c) {
    c.notes.push_back(note("bad/id", "Lost one", "x"));
    c.notes.push_back(note("ends.", "Lost two", "y"));
  });
  auto moved = set_notes_dir(state, elsewhere("partial").string());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "notes_dir_partial_copy:2");
  // The error reports an incomplete copy, not a refused move: the setting already points at the
  // new folder.
  EXPECT_EQ(state.state<NotesDir>().get(), elsewhere("partial").string());
  EXPECT_EQ(names_in(elsewhere("partial")).size(), 4u);  // three notes and the staging folder
  EXPECT_EQ(names_in(vault()).size(), 3u);
}

TEST_F(NotesFolder, a_move_before_the_first_read_carries_nothing) {
  // Emptying the cache undoes the fixture's loaded mark. A.md is in the old folder, but no listing
  // has seen it, so the move has nothing to carry.
  state.state<Rorover>().set({});
  put("A.md", "a");
  auto moved = set_notes_dir(state, elsewhere("early").string());
  ASSERT_TRUE(moved);
  EXPECT_TRUE(names_in(elsewhere("early")).empty());
}

TEST_F(NotesFolder, a_save_during_a_move_of_500_notes_lands_newest_in_the_new_folder) {
  fill(500);
  const fs::path target = elsewhere("moved");
  // Texts are held without the final line feed that the files end with, so the comparison at the
  // end adds it.
  std::map<int, std::string> newest;  // the text each note must end with
  for (int i = 0; i < 500; ++i) newest[i] = "text " + std::to_string(i);
  // Edits arrive once the move has switched the folder, for notes near both
  // ends of the list it carries in order.
  std::thread editor([&] {
    while (state.state<NotesDir>().get() != target.string()) std::this_thread::yield();
    // Note 499 is edited first because it is carried last and is the likeliest to be still
    // uncopied, so a late copy of the old text could land on top of the edit. An entry in newest
    // changes only when its save succeeded.
    for (int i : {499, 0, 250}) {
      const std::string name = "Note " + std::to_string(i);
      if (save_note(state, note(name + ".md", name, "edited while moving"))) newest[i] = "edited while moving";
    }
  });
  auto moved = set_notes_dir(state, target.string());
  // Joining comes before the assertion, since leaving the test with a joinable thread would end
  // the process, and before newest is read, since the editor thread writes to it.
  editor.join();
  ASSERT_TRUE(moved) << moved.error();

  EXPECT_EQ(get_notes(state).notes.size(), 500u);
  for (int i = 0; i < 500; ++i) {
    const std::string name = "Note " + std::to_string(i);
    ASSERT_TRUE(fs::exists(target / (name + ".md"))) << name;
    EXPECT_EQ(slurp(target / (name + ".md")), newest[i] + "\n") << name;
  }
  // Without this line the test would also pass if every edit had been refused, as newest would
  // then still hold the original texts.
  EXPECT_EQ(newest[499], "edited while moving");
}

// Notes down the folders it is asked to show and reports success, so no real file manager is
// needed.
class RecordingFileManager final : public platform::FileManager {
 public:
  std::expected<void, std::error_code> show_folder(const fs::path& folder) override {
    shown.push_back(folder);
    return {};
  }
  std::vector<fs::path> shown;
};

// The default folder is created again when missing, but a custom folder that has vanished is
// reported instead. The count stays at one because the file manager is not called for it.
TEST_F(NotesFolder, opening_the_folder_makes_the_default_but_not_a_lost_custom_one) {
  RecordingFileManager files;
  fs::remove_all(vault());
  EXPECT_TRUE(open_notes_dir(state, files));
  EXPECT_TRUE(fs::is_directory(vault()));
  EXPECT_EQ(files.shown, (std::vector<fs::path>{vault()}));

  state.state<NotesDir>().set(elsewhere("deleted").string());
  EXPECT_EQ(open_notes_dir(state, files), std::unexpected(std::string("the folder is not there")));
  EXPECT_EQ(files.shown.size(), 1u);
}

}  // namespace
}  // namespace zidivar_lib::rorover
