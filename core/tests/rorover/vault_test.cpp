// Titles, file names and the one routine that writes a note file, on real folders.
#include "rorover/vault.h"

#include <gtest/gtest.h>

#include "rorover/vault_fixture.h"

namespace zidivar_lib::rorover {
namespace {

namespace fs = std::filesystem;
using zidivar_test::names_in;
using zidivar_test::slurp;
using zidivar_test::spit;

// Each row is a title and the stem it must give. Trailing dots go in one pass and are not searched
// for again behind a space: "Report..." gives "Report", but "a. . ." loses only its last dot and
// then the space, leaving "a. .". A title of nothing but dots, spaces and refused characters gives
// an empty stem. The last row shows that the cut at 80 may itself leave a dot at the end, and that
// dot stays.
TEST(NoteTitles, a_title_becomes_a_plain_stem_of_at_most_80_characters) {
  const std::string letters100(100, 'x');
  // 85 letters of two bytes each; the expected stem is the first 160 bytes, so the limit of 80
  // counts characters, not bytes.
  const std::string e80 = [] {
    std::string s;
    for (int i = 0; i < 85; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string title, stem;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"\"*/:<>?\\|", ""},
      {"....", ""},
      {"././\v", ""},
      {". . .", ""},
      {" . .x", ". .x"},
      {"Plan: A/B <v2>?", "Plan A B v2"},
      {"  two   spaces\tand\ttabs ", "two spaces and tabs"},
      {"Report...", "Report"},
      {"a. . .", "a. ."},
      {"no\u00a0break\u3000wide", "no break wide"},
      {"del\x7fkept", "del\x7fkept"},
      {letters100, std::string(80, 'x')},
      {e80, e80.substr(0, 160)},
      {std::string(79, 'y') + ". more", std::string(79, 'y') + "."},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_note_title(c.title), c.stem) << c.title;
}

std::string times(int n, std::string_view piece) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// 80 emoji are 320 bytes: the stem stops at a whole character with room for
// ".md", the vault's largest " (100)" and the name of the copy staged beside it.
TEST(NoteTitles, a_stem_is_cut_at_a_character_so_any_numbered_name_fits_255_bytes) {
  // Each emoji is four bytes, and the rows pin the byte limit of a stem at 210. "ab" and 52 emoji
  // are 2 + 208 = 210 bytes and fit; "abc" and 52 would be 211, so one whole emoji is dropped. In
  // the fourth row the cut falls after the space, which is then trimmed, while the dot in the
  // fifth row is kept.
  const std::string smile = "\U0001F600";
  struct Case {
    std::string title, stem;
  } cases[] = {
      {times(80, smile), times(52, smile)},
      {"ab" + times(80, smile), "ab" + times(52, smile)},
      {"abc" + times(80, smile), "abc" + times(51, smile)},
      {times(52, smile) + " " + times(10, smile), times(52, smile)},
      {times(52, smile) + "." + times(10, smile), times(52, smile) + "."},
      {times(80, "\u00e9"), times(80, "\u00e9")},
  };
  for (const Case& c : cases) {
    const std::string stem = sanitize_note_title(c.title);
    EXPECT_EQ(stem, c.stem) << c.title;
    // The longest suffix, " (100).md", is 9 bytes, so a 210-byte stem leaves at most 36 for the
    // staging name. Raising that constant beyond this must come with a shorter stem.
    EXPECT_LE(stem.size() + std::string_view(" (100).md").size() + staging_name_extra_bytes, 255u) << c.title;
  }
}

TEST(NoteTitles, the_name_rule_takes_plain_file_names_only) {
  std::string long_name(255, 'a');
  std::string too_long(256, 'a');
  std::string astral;  // each scalar two UTF-16 units: 128 of them are 256 units
  for (int i = 0; i < 128; ++i) astral += "\U0001F600";
  // The embedded zero needs the explicit length 7, or the string would end at "nul". The last two
  // rows are both one past the limit of 255: 256 letters, and 128 emoji counted as 256 UTF-16
  // units.
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {"Groceries.md", true}, {"Meeting notes.md", true}, {long_name, true},
      {"", false}, {".", false}, {"..", false}, {"a/b.md", false}, {"notes/", false}, {"x.md\\", false},
      {"ends.", false}, {"ends ", false}, {"tab\there.md", false}, {std::string("nul\0.md", 7), false},
      {too_long, false}, {astral, false},
  };
  for (const Case& c : cases) {
    // The check returns the refusal text, so an empty optional means the name is accepted.
    const auto refusal = check_note_file_name(c.name);
    EXPECT_EQ(!refusal.has_value(), c.accepted) << c.name;
    if (refusal) {
      EXPECT_TRUE(refusal->starts_with("refusing note id that is not a plain filename: #")) << *refusal;
      // A refusal carries a tag after the # and must not repeat the name itself. The empty name is
      // left out because find("") matches at position 0 in any string.
      if (!c.name.empty()) EXPECT_EQ(refusal->find(c.name), std::string::npos);
    }
  }
}

// A name that could never be a file here gets a sentence of its own, not the
// plain-filename refusal nor the file system's error about the folder.
TEST(NoteTitles, a_name_longer_than_a_file_name_may_be_is_refused_with_its_own_sentence) {
  const std::string name = times(80, "\U0001F600") + ".md";  // 163 UTF-16 units, 323 bytes
  const auto refusal = check_note_file_name(name);
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->starts_with("refusing note id longer than the 255 bytes a file name may have on this computer: #"))
      << *refusal;
  // The boundary from the other side: 63 emoji are 252 bytes, and ".md" brings the whole name to
  // exactly 255.
  EXPECT_FALSE(check_note_file_name(times(63, "\U0001F600") + ".md")) << "252 bytes fit";
}

// A dot at the very start does not begin an extension, so ".md" is its own stem and is not a note.
// "a. ..md" gives back "a. .", the stem the title "a. . ." was saved under, so the name survives a
// round trip. The extension is compared without regard to case.
TEST(NoteTitles, stems_and_the_extension_test_follow_the_last_dot) {
  EXPECT_EQ(note_stem("Groceries.md"), "Groceries");
  EXPECT_EQ(note_stem(".md"), ".md");
  EXPECT_EQ(note_stem("a. ..md"), "a. .");
  EXPECT_EQ(note_stem("plain"), "plain");
  for (std::string_view name : {"A.md", "B.MD", "c.Md", "d.mD"}) EXPECT_TRUE(has_note_extension(name)) << name;
  for (std::string_view name : {".md", "..", "note.txt", "note.md.bak", "md", "x.mdx"})
    EXPECT_FALSE(has_note_extension(name)) << name;
}

// Gives these tests a suite name of their own. A new fixture object is made for each test, so a
// test starts with an empty notes folder and sees nothing another one wrote.
class VaultWrite : public zidivar_test::VaultTest {};

// A link is judged by what it points to: Link.md reaches a regular file and counts as a note.
// Dangling.md has a note's name but no target to look at, so it is reported as unexamined, which
// callers can tell apart from not_a_note. A folder is not a note whatever its extension.
TEST_F(VaultWrite, which_entries_are_notes) {
  put("A.MD", "a");
  put("note.txt", "t");
  put(".md", "hidden");
  fs::create_directory(vault() / "Folder.md");
  fs::create_symlink(vault() / "A.MD", vault() / "Link.md");
  fs::create_symlink(vault() / "gone.md", vault() / "Dangling.md");
  struct Case {
    std::string name;
    NoteName kind;
  } cases[] = {{"A.MD", NoteName::note},           {"Link.md", NoteName::note},
               {"note.txt", NoteName::not_a_note}, {".md", NoteName::not_a_note},
               {"Folder.md", NoteName::not_a_note}, {"Dangling.md", NoteName::unexamined}};
  for (const Case& c : cases) EXPECT_EQ(is_note_file_name(vault() / c.name), c.kind) << c.name;
}

TEST_F(VaultWrite, a_taken_name_gets_the_next_number_and_a_hundred_taken_names_refuse) {
  put("Groceries.md", "old");
  auto second = vault_write_note(vault(), note("n", "Groceries", "new"), std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->path, vault() / "Groceries (2).md");
  EXPECT_EQ(slurp(vault() / "Groceries.md"), "old");

  // The write above took number 2, so this fills 3 to 100. With the plain name that makes a
  // hundred taken names, and the next write has to give up. The listing is compared before and
  // after to show that the refusal leaves no new entry behind.
  for (int n = 3; n <= 100; ++n) put("Groceries (" + std::to_string(n) + ").md", "x");
  const auto before = names_in(vault());
  auto refused = vault_write_note(vault(), note("m", "Groceries", "lost?"), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not find a free filename in the vault");
  EXPECT_EQ(names_in(vault()), before);
}

TEST_F(VaultWrite, an_eighty_emoji_title_saves_under_a_name_the_file_system_takes_numbered_or_not) {
  const std::string title = times(80, "\U0001F600");
  // The three writes share one title and get no number, (2) and (3). The loop after them takes 4
  // to 99, so (100) is the only name left: 52 emoji and " (100).md" are 208 + 9 = 217 bytes.
  for (int n = 1; n <= 3; ++n) {
    auto written = vault_write_note(vault(), note("id" + std::to_string(n), title, "body"), std::nullopt);
    ASSERT_TRUE(written) << written.error();
    const std::string name = written->path.filename().native();
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_EQ(name, times(52, "\U0001F600") + (n == 1 ? ".md" : " (" + std::to_string(n) + ").md"));
    EXPECT_EQ(slurp(written->path), "body\n");
  }
  // The largest number the vault gives still fits.
  for (int n = 4; n <= 99; ++n) put(times(52, "\U0001F600") + " (" + std::to_string(n) + ").md", "x");
  auto last = vault_write_note(vault(), note("last", title, "b"), std::nullopt);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->path.filename().native(), times(52, "\U0001F600") + " (100).md");
  EXPECT_LE(last->path.filename().native().size(), 255u);
}

// A name made outside the program that leaves no room for the staged copy:
// refused with its own sentence, and the file is left as it was.
TEST_F(VaultWrite, a_kept_name_too_long_to_stage_is_refused_with_its_own_sentence) {
  const std::string stem = times(60, "\U0001F600");  // 243 bytes with ".md"
  put(stem + ".md", "as it was");
  // The title equals the stem of the note's present file, so the name is kept and not cut to 52
  // emoji. Its 243 bytes are a valid file name, but the staged copy needs a longer one, which
  // would pass 255.
  auto refused = vault_write_note(vault(), note("n", stem, "new"), vault() / (stem + ".md"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("that note's file name is too long for ZidiVar to save it safely (#"))
      << refused.error();
  EXPECT_EQ(slurp(vault() / (stem + ".md")), "as it was");
}

// "  ..." and "" both reduce to an empty stem, so both fall back to "Untitled" and the second is
// numbered. For Idea.md an existence test that follows links would find nothing there; the link
// itself must count as holding the name.
TEST_F(VaultWrite, empty_titles_are_untitled_and_a_dangling_link_holds_its_name) {
  auto first = vault_write_note(vault(), note("a", "  ...", ""), std::nullopt);
  auto second = vault_write_note(vault(), note("b", "", "x"), std::nullopt);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path.filename(), "Untitled.md");
  EXPECT_EQ(second->path.filename(), "Untitled (2).md");

  fs::create_symlink(vault() / "nowhere.md", vault() / "Idea.md");
  auto idea = vault_write_note(vault(), note("c", "Idea", "x"), std::nullopt);
  ASSERT_TRUE(idea);
  EXPECT_EQ(idea->path.filename(), "Idea (2).md");
}

TEST_F(VaultWrite, the_body_ends_with_one_line_feed_unless_it_is_empty) {
  struct Case {
    std::string body, file;
  } cases[] = {{"text", "text\n"}, {"text\n", "text\n"}, {"text\n\n\n", "text\n"},
               {"", ""},           {"\n\n", ""},         {"a\r\n", "a\r\n"}};
  for (const Case& c : cases) {
    // Body.md is passed as the note's present file, so each round writes over it and does not move
    // on to "Body (2).md". In the first round it does not exist yet, and the write must succeed
    // all the same. Only line feeds at the end are reduced to one; a carriage return before them
    // stays.
    auto written = vault_write_note(vault(), note("id", "Body", c.body), vault() / "Body.md");
    ASSERT_TRUE(written);
    EXPECT_EQ(slurp(vault() / "Body.md"), c.file) << c.body;
  }
}

// The last argument is the note's present file; a new title picks a new name and the old file
// goes. Removing first would leave the note with no file at all if the write then failed. A title
// another note holds gets a number, and that note's file is not touched.
TEST_F(VaultWrite, retitling_writes_the_new_file_before_removing_the_old_one) {
  put("Old.md", "words\n");
  put("Taken.md", "another note\n");
  auto renamed = vault_write_note(vault(), note("Old.md", "New", "words"), vault() / "Old.md");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->path, vault() / "New.md");
  EXPECT_TRUE(renamed->problems.empty());
  EXPECT_FALSE(fs::exists(vault() / "Old.md"));

  auto onto_taken = vault_write_note(vault(), note("New.md", "Taken", "words"), vault() / "New.md");
  ASSERT_TRUE(onto_taken);
  EXPECT_EQ(onto_taken->path.filename(), "Taken (2).md");
  EXPECT_EQ(slurp(vault() / "Taken.md"), "another note\n");
  EXPECT_FALSE(fs::exists(vault() / "New.md"));
}

TEST_F(VaultWrite, an_old_file_that_cannot_go_is_a_problem_line_not_a_failure) {
  // A folder cannot be unlinked: the removal fails the way a held file would.
  fs::create_directory(vault() / "Old.md");
  auto written = vault_write_note(vault(), note("Old.md", "New", "kept"), vault() / "Old.md");
  ASSERT_TRUE(written);
  EXPECT_EQ(slurp(vault() / "New.md"), "kept\n");
  // The new file is already in place when the removal fails, so the result is a success with one
  // problem line. That line names the old file by its tag.
  ASSERT_EQ(written->problems.size(), 1u);
  EXPECT_TRUE(written->problems[0].starts_with("the note's file under its previous title " +
                                               file_name_tag(vault() / "Old.md") + ": "))
      << written->problems[0];
}

// Made into a new name, "a:b" would lose its colon, but the title still matches the file's stem,
// so the name stays. The staging folder remains in the vault after a write and shows up in the
// listing. A backslash is refused even in a name that already exists, and the file keeps its old
// text.
TEST_F(VaultWrite, an_unchanged_title_keeps_a_name_made_outside_the_program) {
  put("a:b.md", "x\n");
  auto kept = vault_write_note(vault(), note("a:b.md", "a:b", "y"), vault() / "a:b.md");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->path, vault() / "a:b.md");
  EXPECT_EQ(names_in(vault()), (std::vector<std::string>{".zidivar-tmp", "a:b.md"}));

  put("back\\slash.md", "x\n");
  auto refused = vault_write_note(vault(), note("back\\slash.md", "back\\slash", "y"), vault() / "back\\slash.md");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "that title can't be used as a filename here (" +
                                 file_name_tag(vault() / "back\\slash.md") + "), so the note was not saved");
  EXPECT_EQ(slurp(vault() / "back\\slash.md"), "x\n");
}

TEST_F(VaultWrite, a_failed_write_says_why_without_naming_a_path) {
  // A file where the staging folder belongs makes every write fail.
  spit(vault() / ".zidivar-tmp", "in the way");
  auto failed = vault_write_note(vault(), note("n", "Secret plans", "body"), std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not write the note file: ")) << failed.error();
  // File system errors often quote the paths involved, and a note's path contains its title, so
  // neither a slash nor a word of the title may appear.
  EXPECT_EQ(failed.error().find('/'), std::string::npos) << failed.error();
  EXPECT_EQ(failed.error().find("Secret"), std::string::npos);
  EXPECT_FALSE(fs::exists(vault() / "Secret plans.md"));
}

// Blank means the default folder under the data folder, which the fixture has pointed into the
// temporary one. Otherwise the value is not trimmed: " lead" keeps its leading space. Nothing here
// creates that folder, so the last check shows that resolving the setting does.
TEST_F(VaultWrite, the_notes_folder_setting_is_used_as_stored_unless_blank) {
  state.state<NotesDir>().set("   ");
  EXPECT_EQ(resolve_notes_dir(state), vault());
  const fs::path spaced = temp.path() / " lead";
  state.state<NotesDir>().set(spaced.string());
  EXPECT_EQ(resolve_notes_dir(state), spaced);
  EXPECT_TRUE(fs::is_directory(spaced));
}

}  // namespace
}  // namespace zidivar_lib::rorover
