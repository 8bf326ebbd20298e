/*
 * Checks how a kept update installer and the JSON record naming it are read, judged against what
 * the feed has found, and then kept or removed. The fixture writes both files into a temporary
 * updates folder, and reconcile_kept_installer() gives a verdict that each test compares with what
 * is left on disk. Removals that fail show up as lines in DiskLeftovers, which shares a registry
 * with the updater state. The launch tidy uses the same folder, but may show a kept version only
 * while that state is idle.
 */
#include "updater/cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/app_state.h"
#include "support/temp_dir.h"
#include "updater/service.h"

namespace zidivar_lib::updater {
namespace {

namespace fs = std::filesystem;
using V = KeptInstallerVerdict;

// Binary mode keeps the byte counts exact for the size cases. The temporary stream closes at the
// end of the statement, so the file is complete before the next call reads it. The parent folder
// has to exist.
void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The values are pasted in without escaping, so callers must not pass quotes or backslashes.
std::string record_json(std::string_view version, std::string_view signature = "c2lnbmF0dXJl") {
  return R"({"version":")" + std::string(version) + R"(","signature":")" + std::string(signature) + "\"}";
}

class UpdateCache : public ::testing::Test {
 public:
  void SetUp() override {
    state_.manage<UpdaterService>(Feed{});
    state_.manage<DiskLeftovers>();
  }
  fs::path folder() const { return dir_.path() / "updates"; }
  // The tests treat 1.0.3 as the running version and 1000 bytes as the largest installer accepted.
  // The paths and versions below are chosen around these two values.
  CacheContext context(bool key = true) const { return {folder(), "1.0.3", false, key, 1000}; }
  // Writes a record and an installer that belong together, both named after the same version. The
  // default installer is 5 bytes, well below the cap.
  void keep(std::string_view version, std::string_view installer = "bytes", std::string_view signature = "c2lnbmF0dXJl") {
    fs::create_directories(folder());
    write(folder() / "pending-update.json", record_json(version, signature));
    write(folder() / kept_installer_file_name(version), installer);
  }
  std::vector<std::string> leftovers() { return state_.state<DiskLeftovers>().get().lines; }

  zidivar_test::TempDir dir_;
  StateRegistry state_;
};

TEST_F(UpdateCache, the_record_reader_takes_one_object_with_each_member_once) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> error;  // nothing: read
  };
  const Case cases[] = {
      {"in order", record_json("1.0.4"), std::nullopt},
      {"another order, white space around, an extra member",
       " \n{\"signature\":\"s\",\"extra\":[1,{\"version\":2}],\"version\":\"1.0.4\"}\n ", std::nullopt},
      {"version twice", R"({"version":"1.0.4","version":"1.0.5","signature":"s"})", "the record is not valid"},
      {"a number as version", R"({"version":104,"signature":"s"})", "the record is not valid"},
      {"no signature", R"({"version":"1.0.4"})", "the record is not valid"},
      {"something after the object", record_json("1.0.4") + "x", "the record is not valid"},
      {"not JSON", "{", "the record is not valid"},
      {"a signature of spaces", record_json("1.0.4", "   "), "the record names no usable version"},
      {"a version with a slash", record_json("1.0/4"), "the record names no usable version"},
      {"65,536 bytes", "", std::nullopt},
      {"65,537 bytes", "", "the record is too large"},
  };
  fs::create_directories(folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    // Only the two size cases have no text. Their size is chosen by the start of the case name, so
    // renaming them changes what they test.
    if (text.empty()) {
      text = record_json("1.0.4");
      const std::size_t size = std::string_view(c.name).starts_with("65,536") ? 65536 : 65537;
      // Padding in front is white space, which the reader accepts, so the size alone decides:
      // 65,536 bytes are read and one more is refused.
      text.insert(0, size - text.size(), ' ');
    }
    write(folder() / "pending-update.json", text);
    auto read = read_pending_update_record(folder());
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *c.error);
    } else {
      // The result has two layers: an error for a bad record, and inside a success an optional
      // that is empty when there is no record file.
      ASSERT_TRUE(read && *read);
      EXPECT_EQ((*read)->version, "1.0.4");
    }
  }
  fs::remove(folder() / "pending-update.json");
  auto absent = read_pending_update_record(folder());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST_F(UpdateCache, reconcile_matrix) {
  // One state of the folder, one finding from the feed, and what has to come out: the verdict, and
  // whether each of the two files survives.
  struct Case {
    const char* name;
    std::function<void(UpdateCache&)> disk;
    FeedFinding finding;
    bool key;
    V::Kind verdict;
    bool record_stays;
    bool installer_stays;
  };
  const Offered same{"1.0.4", "c2lnbmF0dXJl", "https://x/y"};
  // With no decision from the feed, a plain three-part version above 1.0.3 is kept and the other
  // versions tried are removed. A matching offer needs the same version and signature, and an
  // installer that is a regular file within the cap: 1000 bytes pass and 1001 do not. Without a
  // key both files stay although the installer has 2000 bytes, so that answer does not depend on
  // the size.
  const Case cases[] = {
      {"no folder", [](UpdateCache&) {}, NoDecision{}, true, V::NoKeptInstaller, false, false},
      {"newer, no decision", [](UpdateCache& t) { t.keep("1.0.4"); }, NoDecision{}, true, V::KeptVersion, true, true},
      {"this very version", [](UpdateCache& t) { t.keep("1.0.3"); }, NoDecision{}, true, V::NoKeptInstaller, false,
       false},
      {"a leading v", [](UpdateCache& t) { t.keep("v1.0.4"); }, NoDecision{}, true, V::NoKeptInstaller, false, false},
      {"two parts", [](UpdateCache& t) { t.keep("1.1"); }, NoDecision{}, true, V::NoKeptInstaller, false, false},
      {"a pre-release", [](UpdateCache& t) { t.keep("1.0.4-rc.1"); }, NoDecision{}, true, V::NoKeptInstaller, false,
       false},
      {"no longer offered", [](UpdateCache& t) { t.keep("1.0.4"); }, NothingOffered{}, true, V::NoKeptInstaller, false,
       false},
      {"another signature", [](UpdateCache& t) { t.keep("1.0.4", "bytes", "b3RoZXI="); }, same, true,
       V::NoKeptInstaller, false, false},
      {"another version", [](UpdateCache& t) { t.keep("1.0.5"); }, same, true, V::NoKeptInstaller, false, false},
      {"the same release", [](UpdateCache& t) { t.keep("1.0.4"); }, same, true, V::KeptUsable, true, true},
      {"the same release without a key", [](UpdateCache& t) { t.keep("1.0.4", std::string(2000, 'x')); }, same, false,
       V::NoKeptInstaller, true, true},
      {"installer removed by hand",
       [](UpdateCache& t) {
         t.keep("1.0.4");
         fs::remove(t.folder() / "zidivar-1.0.4.installer");
       },
       same, true, V::NoKeptInstaller, false, false},
      {"installer over the size cap", [](UpdateCache& t) { t.keep("1.0.4", std::string(1001, 'x')); }, same, true,
       V::KeptCopyFailed, false, false},
      {"installer of exactly the cap", [](UpdateCache& t) { t.keep("1.0.4", std::string(1000, 'x')); }, same, true,
       V::KeptUsable, true, true},
      {"installer is a link",
       [](UpdateCache& t) {
         t.keep("1.0.4");
         fs::remove(t.folder() / "zidivar-1.0.4.installer");
         write(t.folder() / "elsewhere", "bytes");
         fs::create_symlink(t.folder() / "elsewhere", t.folder() / "zidivar-1.0.4.installer");
       },
       same, true, V::KeptCopyFailed, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    c.disk(*this);
    std::string version;
    // Read before reconciling, which may delete the record. The version is needed afterwards to
    // know which installer file to look for, and without a record that check is skipped.
    if (auto read = read_pending_update_record(folder()); read && *read) version = (*read)->version;
    const V verdict = reconcile_kept_installer(state_, context(c.key), c.finding);
    EXPECT_EQ(verdict.kind, c.verdict);
    if (verdict.kind == V::KeptVersion) EXPECT_EQ(verdict.version, "1.0.4");
    EXPECT_EQ(fs::exists(folder() / "pending-update.json"), c.record_stays);
    if (!version.empty()) {
      // Looks at the name itself and does not follow a link, so a link left behind counts as still
      // being there.
      EXPECT_EQ(fs::symlink_status(folder() / kept_installer_file_name(version)).type() != fs::file_type::not_found,
                c.installer_stays);
    }
    // The registry is shared by the cases, so this also shows that no earlier case has left a
    // line.
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(UpdateCache, an_unreadable_record_is_removed_with_every_kept_installer_file_but_not_a_folder_of_that_name) {
  keep("1.0.4");
  // Naming the version twice is invalid even though both values agree. With no usable record, the
  // installers have to be found by their file names.
  write(folder() / "pending-update.json", R"({"version":"1.0.4","version":"1.0.4","signature":"s"})");
  write(folder() / "zidivar-0.9.0.installer", "old");
  // Begins like an installer but ends differently, so the clean-up must pass over it.
  write(folder() / "zidivar-1.0.4.installer.zidivar-tmp", "staging name");
  fs::create_directory(folder() / "zidivar-2.0.0.installer");
  EXPECT_EQ(reconcile_kept_installer(state_, context(), NoDecision{}).kind, V::NoKeptInstaller);
  EXPECT_FALSE(fs::exists(folder() / "pending-update.json"));
  EXPECT_FALSE(fs::exists(folder() / "zidivar-1.0.4.installer"));
  EXPECT_FALSE(fs::exists(folder() / "zidivar-0.9.0.installer"));
  EXPECT_TRUE(fs::exists(folder() / "zidivar-1.0.4.installer.zidivar-tmp"));
  EXPECT_TRUE(fs::is_directory(folder() / "zidivar-2.0.0.installer"));
}

TEST_F(UpdateCache, an_updates_folder_that_is_a_link_is_refused_and_nothing_behind_it_is_touched) {
  const fs::path real = dir_.path() / "real";
  fs::create_directories(real);
  // The version equals the running one, so in a real folder both files would be removed. That they
  // survive shows that the link stopped the work.
  write(real / "pending-update.json", record_json("1.0.3"));
  write(real / "zidivar-1.0.3.installer", "bytes");
  fs::create_directory_symlink(real, folder());
  EXPECT_EQ(check_updates_folder(folder()), "refused: the updates folder is a link, not the folder ZidiVar creates");
  EXPECT_EQ(reconcile_kept_installer(state_, context(), NoDecision{}).kind, V::NoKeptInstaller);
  update_cache_launch_tidy(state_, context());
  EXPECT_TRUE(fs::exists(real / "pending-update.json"));
  EXPECT_TRUE(fs::exists(real / "zidivar-1.0.3.installer"));
  // Exactly one line, although both the reconcile and the tidy have met the link.
  ASSERT_EQ(leftovers().size(), 1u);
  EXPECT_EQ(leftovers()[0], "update download (app data): updates: refused: the updates folder is a link, not the "
                            "folder ZidiVar creates");
  // Removes the link and not the folder behind it, which frees the name for a plain file.
  fs::remove(folder());
  write(folder(), "a file");
  EXPECT_EQ(check_updates_folder(folder()), "refused: the updates folder is not a folder");
}

TEST_F(UpdateCache, a_kept_installer_that_cannot_be_removed_keeps_its_record_and_is_reported) {
  // A folder where the installer should be: not a file, and unlink cannot take it.
  fs::create_directories(folder() / "zidivar-1.0.4.installer" / "inside");
  // The record and the offer agree, so only the folder in the installer's place stands in the way.
  // Keeping the record lets a later run find what is still to be removed.
  write(folder() / "pending-update.json", record_json("1.0.4"));
  EXPECT_EQ(reconcile_kept_installer(state_, context(), Offered{"1.0.4", "c2lnbmF0dXJl", "https://x/y"}).kind,
            V::NoKeptInstaller);
  EXPECT_TRUE(fs::exists(folder() / "pending-update.json")) << "the record still names what is left";
  ASSERT_EQ(leftovers().size(), 1u);
  EXPECT_TRUE(leftovers()[0].starts_with("update download (app data): zidivar-1.0.4.installer in the updates folder: "))
      << leftovers()[0];

  // The next clean removal from this source clears the line.
  fs::remove_all(folder() / "zidivar-1.0.4.installer");
  // The record from the first run is still on disk, so a removable file under the same name is
  // enough for the second run to succeed.
  write(folder() / "zidivar-1.0.4.installer", "bytes");
  EXPECT_EQ(reconcile_kept_installer(state_, context(), NothingOffered{}).kind, V::NoKeptInstaller);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateCache, the_launch_tidy_shows_a_newer_kept_version_only_while_the_state_is_still_idle) {
  keep("1.0.4");
  update_cache_launch_tidy(state_, context());
  auto view = current_update_view(state_);
  // The tidy has stored exactly one new state, an idle one that carries the kept version.
  EXPECT_EQ(view.revision, 1u);
  EXPECT_EQ(std::get<snapshot::Idle>(view.snapshot).kept_version, "1.0.4");
  EXPECT_TRUE(fs::exists(folder() / "zidivar-1.0.4.installer"));

  // Leaves the idle state and raises the revision to 2. The kept files are still there, so only
  // the state can stop the second tidy from storing.
  state_.state<UpdaterService>().state.with([](UpdateLocked& l) { set_update_state(l, snapshot::Checking{1}); });
  update_cache_launch_tidy(state_, context());
  EXPECT_EQ(current_update_view(state_).revision, 2u) << "a check started first: the tidy stores nothing";

  fs::remove_all(folder());
  StateRegistry fresh;
  fresh.manage<UpdaterService>(Feed{});
  update_cache_launch_tidy(fresh, context());
  // Zero means that no state was stored, since without a folder there is no kept version to show.
  EXPECT_EQ(current_update_view(fresh).revision, 0u);
  EXPECT_FALSE(fs::exists(folder())) << "the tidy never creates the folder";
}

}  // namespace
}  // namespace zidivar_lib::updater
