/*
 * Runs the sweeps that clear leftover staging files against real folders in temporary directories,
 * and checks the record of what they had to leave behind. A typical test plants files, calls a
 * sweep, then compares the count removed, the lines reported and the names still on disk. Owned
 * staging folders come from a real atomic_write, so the ownership marker is the library's own and
 * not a copy made here. The startup tests go one level up: they pass a DiskLeftovers through the
 * sweep, read the warning back as JSON, and in two cases catch the emitted events with an
 * EventRecorder.
 */
#include "sweep/staging_sweep.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "lib/atomic_write.h"
#include "lib/events.h"
#include "redact/redact.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib {
namespace {

namespace fs = std::filesystem;
using zidivar_test::names_in;
using zidivar_test::spit;
using zidivar_test::TempDir;

// A staging folder the program made: created by a real write.
fs::path owned_staging(const fs::path& folder) {
  // The write is done for its side effect: it leaves .zidivar-tmp behind, holding nothing but the
  // .zidivar-owned marker. The target folder has to exist already. EXPECT is used because ASSERT
  // cannot appear in a function that returns a value.
  EXPECT_TRUE(atomic_write(folder / "stats.json", "{}"));
  return folder / ".zidivar-tmp";
}

// The whole line a sweep reports for a staging folder without a marker, compared word for word, so
// a change of wording in the sweep has to be made here too.
constexpr std::string_view foreign_reason =
    ".zidivar-tmp: this folder was not created by this version of ZidiVar, so its contents cannot be told apart "
    "from your own files — anything ZidiVar left there has been kept; delete the folder yourself once you are sure "
    "you do not need it";

// Records the events sent while it lives.
class EventRecorder {
 public:
  // The emitter is shared by the whole program and the lambda holds this, so the recorder has to
  // stay at one address and outlive any event sent through it.
  EventRecorder() {
    events::set_emitter([this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard guard(mutex_);
      sent_.emplace_back(name, payload);
      return std::expected<void, std::string>();
    });
  }
  // Without this reset, an event sent by a later test would write into a recorder that no longer
  // exists.
  ~EventRecorder() { events::set_emitter(nullptr); }
  // Also checks that the events carried no payload, so a test that asks for the names fails if an
  // event starts to send data.
  std::vector<std::string> names() {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : sent_) {
      EXPECT_TRUE(payload.is_null());
      out.push_back(name);
    }
    return out;
  }

 private:
  // Lets an event be recorded on one thread while names() reads on another.
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> sent_;
};

TEST(StagingSweep, an_owned_folder_loses_the_programs_staging_files_only) {
  TempDir dir;
  const fs::path staging = owned_staging(dir.path());
  // Twelve names, eight of them removable. The four kept are a photo, a clip whose stem is not of
  // the recorded form, a settings backup without a time stamp, and history.json, which lacks the
  // staging suffix.
  for (const char* name : {"history.json.9-1.tmp", "Shopping.MD.9-2.tmp", "photo.jpg.9-3.tmp",
                           "0001700000000000-0a1b2c3d.wav.9-4.tmp", "zidivar-1.2.0.installer.9-5.tmp",
                           "pending-update.json.9-6.tmp", "zidivar-diagnostic.log.9-7.tmp", "not-a-clip.wav.9-8.tmp",
                           "settings.20261216T101500123Z.bak.json.9-9.tmp", "settings.20261216T101500123Z-2.bak.json.9-10.tmp",
                           "settings.yesterday.bak.json.9-11.tmp", "history.json"}) {
    spit(staging / name, "user text");
  }
  const SweepOutcome outcome = staging_sweep(dir.path());
  EXPECT_EQ(outcome.removed, 8u);
  // Files the sweep does not recognise are kept without a word; a line in left is for something it
  // would have removed but could not.
  EXPECT_TRUE(outcome.left.empty());
  EXPECT_EQ(names_in(staging),
            (std::vector<std::string>{".zidivar-owned", "history.json", "not-a-clip.wav.9-8.tmp", "photo.jpg.9-3.tmp",
                                      "settings.yesterday.bak.json.9-11.tmp"}));
}

TEST(StagingSweep, a_target_filter_touches_only_that_name) {
  TempDir dir;
  const fs::path staging = owned_staging(dir.path());
  spit(staging / "history.json.9-1.tmp", "");
  spit(staging / "stats.json.9-2.tmp", "");
  // Both files would go in an unfiltered sweep, so the survivor shows that the filter alone spared
  // it.
  const SweepOutcome outcome = staging_sweep(dir.path(), "history.json");
  EXPECT_EQ(outcome.removed, 1u);
  EXPECT_EQ(names_in(staging), (std::vector<std::string>{".zidivar-owned", "stats.json.9-2.tmp"}));
}

TEST(StagingSweep, folders_it_cannot_vouch_for_are_reported_and_left_whole) {
  struct Case {
    const char* name;
    // Builds the staging folder in its bad state inside a fresh directory; captureless lambdas
    // convert to this plain function pointer.
    void (*arrange)(const fs::path& folder);
    std::string line;
  };
  const Case cases[] = {
      {"no marker",
       [](const fs::path& f) {
         fs::create_directory(f / ".zidivar-tmp");
         spit(f / ".zidivar-tmp" / "history.json.9-1.tmp", "");
       },
       std::string(foreign_reason)},
      {"marker not text",
       [](const fs::path& f) {
         fs::create_directory(f / ".zidivar-tmp");
         // The byte 0xff cannot occur in UTF-8, so the marker exists but cannot be read as text.
         // That gets its own line, different from the one for a missing marker.
         spit(f / ".zidivar-tmp" / ".zidivar-owned", "\xff");
         spit(f / ".zidivar-tmp" / "history.json.9-1.tmp", "");
       },
       ".zidivar-tmp: ZidiVar could not check whether it created this folder, so it left everything in it alone — "
       "files it wrote there may still hold your text"},
      {"a link",
       [](const fs::path& f) {
         // The link leads to a folder that is owned and holds a removable file, so the link itself
         // is the one reason left to refuse.
         const fs::path real = owned_staging(f / "real");
         spit(real / "history.json.9-1.tmp", "");
         fs::create_directory_symlink(real, f / ".zidivar-tmp");
       },
       ".zidivar-tmp: refused: not the plain directory ZidiVar creates (a link or a file)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Made for all cases, though just the link case uses it: owned_staging writes into it and
    // needs it to exist.
    fs::create_directory(dir.path() / "real");
    c.arrange(dir.path());
    const SweepOutcome outcome = staging_sweep(dir.path());
    EXPECT_EQ(outcome.removed, 0u) << c.name;
    EXPECT_EQ(outcome.left, std::vector<std::string>{c.line}) << c.name;
    // fs::exists follows links, so in the link case this looks at the file in the real folder.
    EXPECT_TRUE(fs::exists(dir.path() / ".zidivar-tmp" / "history.json.9-1.tmp")) << c.name;
  }
  // A folder with no staging folder at all is nothing to report.
  TempDir empty;
  EXPECT_TRUE(staging_sweep(empty.path()).left.empty());
}

TEST(StagingSweep, entries_it_may_not_remove_are_named_by_description) {
  TempDir dir;
  const fs::path staging = owned_staging(dir.path());
  // Both directories carry names that would be removed if they were regular files. One is empty
  // and one is not, so neither may be deleted just because it could be.
  fs::create_directory(staging / "history.json.9-1.tmp");
  fs::create_directory(staging / "Diary.md.9-2.tmp");
  spit(staging / "Diary.md.9-2.tmp" / "inside", "");
  const SweepOutcome outcome = staging_sweep(dir.path());
  EXPECT_EQ(outcome.removed, 0u);
  // Directory listing order is not fixed, so the lines are sorted before they are compared.
  std::vector<std::string> left = outcome.left;
  std::sort(left.begin(), left.end());
  const std::vector<std::string> expected = {
      "a staging copy of note " + redact::tag("Diary.md") +
          " in .zidivar-tmp: left alone: not a regular file (a link or a directory)",
      "history.json.9-1.tmp: left alone: not a regular file (a link or a directory)",
  };
  EXPECT_EQ(left, expected);
}

// Makes removals inside `folder` fail: read-only for a user, immutable for root.
class RemovalsRefused {
 public:
  // The descriptor is opened before the folder is locked and kept, so the destructor can undo the
  // change on the same folder.
  explicit RemovalsRefused(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
    if (::geteuid() != 0) {
      // Mode 0500 still allows listing and entering the folder, but taking a name out of it needs
      // write permission. Root ignores these bits, hence the other branch.
      armed_ = ::fchmod(fd_, 0500) == 0;
    } else {
      int flags = 0;
      // The middle term is there to set the bit within the chain: it is nonzero whatever the flags
      // were, and it keeps those already set. A file system without these flags fails an ioctl and
      // leaves armed_ false.
      armed_ = ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL) &&
               ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  // The immutable flag has to go first, since the mode of an immutable folder cannot be changed.
  // Both have to be undone before TempDir deletes the folder.
  ~RemovalsRefused() {
    int flags = 0;
    if (::geteuid() == 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    ::fchmod(fd_, 0700);
    ::close(fd_);
  }
  bool armed() const { return armed_; }

 private:
  int fd_;
  bool armed_ = false;
};

TEST(StagingSweep, a_failed_removal_of_a_notes_copy_names_its_tag_and_the_error) {
  TempDir dir;
  const fs::path staging = owned_staging(dir.path());
  spit(staging / "Diary.md.9-2.tmp", "dear diary");
  SweepOutcome outcome;
  {
    // The inner scope ends the refusal before dir is destroyed; otherwise the temporary folder
    // could not be removed. The skip below returns from the test, and the destructors still run.
    RemovalsRefused refused(staging);
    if (!refused.armed()) GTEST_SKIP() << "this file system cannot refuse a removal here";
    outcome = staging_sweep(dir.path());
  }
  ASSERT_EQ(outcome.left.size(), 1u);
  const std::string head = "a staging copy of note " + redact::tag("Diary.md") + " in .zidivar-tmp: ";
  EXPECT_TRUE(outcome.left[0].starts_with(head)) << outcome.left[0];
  // Linux answers EPERM (1) for an immutable folder and EACCES (13) for a missing write
  // permission.
  EXPECT_TRUE(outcome.left[0].ends_with(::geteuid() == 0 ? "(os error 1)" : "(os error 13)")) << outcome.left[0];
  // A note's file name is the user's own text, so the report may carry its tag but not the name.
  EXPECT_EQ(outcome.left[0].find("Diary"), std::string::npos);
}

TEST(LegacySweep, removes_old_staging_files_beside_the_data_files_unless_notes_live_there) {
  for (const bool notes_here : {false, true}) {
    TempDir dir;
    // Two of the four are old staging files of known data files. Diary.md.tmp could be a user's
    // file and settings.json is live data, so neither is removed or reported in either round.
    for (const char* name : {"settings.json.tmp", "history.json.5-6.tmp", "Diary.md.tmp", "settings.json"})
      spit(dir.path() / name, "text");
    const SweepOutcome outcome = legacy_staging_sweep(dir.path(), notes_here);
    if (notes_here) {
      EXPECT_EQ(outcome.removed, 0u);
      // With notes in the same folder the two candidates are kept, and each is reported with the
      // reason.
      std::vector<std::string> left = outcome.left;
      std::sort(left.begin(), left.end());
      const std::string why =
          ": left alone: your notes folder is ZidiVar's own data folder, so a file with this name cannot be proven "
          "to be ZidiVar's";
      EXPECT_EQ(left, (std::vector<std::string>{"history.json.5-6.tmp" + why, "settings.json.tmp" + why}));
    } else {
      EXPECT_EQ(outcome.removed, 2u);
      EXPECT_TRUE(outcome.left.empty());
    }
    EXPECT_EQ(names_in(dir.path()).size(), notes_here ? 4u : 2u);
  }
  TempDir dir;
  // A folder that does not exist gives an empty outcome, not an error line.
  EXPECT_TRUE(legacy_staging_sweep(dir.path() / "missing", false).left.empty());
}

TEST(SameFolder, resolves_links_before_comparing) {
  TempDir dir;
  fs::create_directory(dir.path() / "data");
  fs::create_directory(dir.path() / "notes");
  fs::create_directory_symlink(dir.path() / "data", dir.path() / "link");
  EXPECT_EQ(same_folder(dir.path() / "data", dir.path() / "link"), SameFolder::same);
  EXPECT_EQ(same_folder(dir.path() / "data", dir.path() / "notes"), SameFolder::different);
  // A path that does not resolve is not called different, because a caller would then feel free to
  // delete.
  EXPECT_EQ(same_folder(dir.path() / "data", dir.path() / "gone"), SameFolder::cannot_tell);
}

TEST(DiskLeftovers, each_source_replaces_its_own_lines_and_every_recording_raises_the_generation) {
  DiskLeftovers leftovers;
  EXPECT_EQ(get_disk_leftovers(leftovers).dump(), R"({"generation":0,"warning":null})");

  // The outcome is given as the lines left, then the count removed. Each line gets its source in
  // front when the warning is put together.
  record_sweep_outcome(leftovers, {{"a: one", "b: two"}, 0}, "first source");
  record_sweep_outcome(leftovers, {{"c: three"}, 1}, "second source");
  EXPECT_EQ(get_disk_leftovers(leftovers).dump(),
            R"({"generation":2,"warning":"first source: a: one; first source: b: two; second source: c: three"})");

  // Recording a source again drops its old lines and puts the new ones at the end, so the first
  // source now comes second.
  record_sweep_outcome(leftovers, {{"d: four"}, 0}, "first source");
  EXPECT_EQ(get_disk_leftovers(leftovers)["warning"], "second source: c: three; first source: d: four");

  // An outcome without lines clears its source. It still counts as a recording, which brings the
  // generation to five after five calls.
  record_sweep_outcome(leftovers, {}, "first source");
  record_sweep_outcome(leftovers, {}, "second source");
  EXPECT_EQ(get_disk_leftovers(leftovers).dump(), R"({"generation":5,"warning":null})");
}

TEST(StartupSweeps, the_data_folder_sweep_reports_the_kept_notes_backup) {
  TempDir dir;
  // This file is swept silently, so the warning below holds just the line about the backup.
  spit(owned_staging(dir.path()) / "history.json.1-2.tmp", "");
  spit(dir.path() / "rorover.json.migrated", "old notes");
  DiskLeftovers leftovers;
  startup_data_sweep(leftovers, dir.path());
  EXPECT_EQ(get_disk_leftovers(leftovers)["warning"],
            "startup sweep (app data): …/rorover.json.migrated: a pre-1.0 backup of your notes, kept deliberately — "
            "delete it yourself if you no longer want that copy");
  EXPECT_EQ(names_in(dir.path() / ".zidivar-tmp"), std::vector<std::string>{".zidivar-owned"});
}

TEST(StartupSweeps, the_vault_sweep_cleans_both_folders_loads_the_vault_and_pokes_the_windows) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path notes = dir.path() / "notes";
  fs::create_directories(data);
  fs::create_directories(notes);
  spit(owned_staging(notes) / "Diary.md.1-2.tmp", "");
  spit(data / "settings.json.tmp", "");
  EventRecorder events;
  std::vector<fs::path> loaded;
  DiskLeftovers leftovers;
  // The callbacks stand in for finding the data folder and loading the notes, so the test decides
  // the first and observes the second.
  startup_disk_sweep(leftovers, notes,
                     {.data_dir = [&] { return std::optional(data); },
                      .load_vault = [&](const fs::path& folder) { loaded.push_back(folder); }});
  EXPECT_FALSE(fs::exists(notes / ".zidivar-tmp" / "Diary.md.1-2.tmp"));
  EXPECT_FALSE(fs::exists(data / "settings.json.tmp"));
  // Two outcomes were recorded and neither had lines, so the generation is 2 and the warning stays
  // null.
  EXPECT_EQ(get_disk_leftovers(leftovers).dump(), R"({"generation":2,"warning":null})");
  EXPECT_EQ(loaded, std::vector<fs::path>{notes});
  // The order matters here: the vault is announced before the windows are told to fetch the
  // leftovers.
  EXPECT_EQ(events.names(), (std::vector<std::string>{"zidivar://vault-loaded", "zidivar://staging-leftovers"}));
}

TEST(StartupSweeps, the_vault_sweep_leaves_the_data_folder_alone_when_it_may_hold_the_notes) {
  struct Case {
    const char* name;
    bool notes_in_data;  // else: the notes folder does not resolve
    std::string reason;
  };
  const Case cases[] = {
      {"same folder", true,
       "your notes folder resolves to ZidiVar's own data folder, so files here cannot be told apart from yours — "
       "point Settings → Data & storage at a different folder and this clears"},
      {"cannot tell", false,
       "ZidiVar could not work out whether your notes folder is its own data folder — an unreachable drive or share "
       "will do this — so it left these files alone rather than risk deleting yours"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    spit(dir.path() / "settings.json.tmp", "");
    // The second path is never created, so it cannot be resolved and the comparison with the data
    // folder has no answer.
    const fs::path notes = c.notes_in_data ? dir.path() : dir.path() / "unreachable";
    DiskLeftovers leftovers;
    startup_disk_sweep(leftovers, notes, {.data_dir = [&] { return std::optional(dir.path()); }});
    // The conversion to a string throws if the warning is null, so a sweep that reports nothing
    // fails here.
    const std::string warning = get_disk_leftovers(leftovers)["warning"];
    EXPECT_TRUE(fs::exists(dir.path() / "settings.json.tmp")) << c.name;
    // Matching the end leaves room for lines from another source in front.
    EXPECT_TRUE(warning.ends_with("legacy cleanup (app data): ZidiVar's data folder: " + c.reason)) << warning;
  }
}

TEST(StartupSweeps, a_data_folder_that_cannot_be_named_is_reported_and_the_notes_still_load) {
  TempDir notes;
  EventRecorder events;
  bool loaded = false;
  DiskLeftovers leftovers;
  // The empty optional says the data folder is unknown. That stops the cleanup there, but must not
  // keep the user from their notes.
  startup_disk_sweep(leftovers, notes.path(),
                     {.data_dir = [] { return std::optional<fs::path>(); }, .load_vault = [&](const fs::path&) {
                        loaded = true;
                      }});
  EXPECT_EQ(get_disk_leftovers(leftovers)["warning"],
            "legacy cleanup (app data): ZidiVar's data folder: ZidiVar could not work out where it stores your data, "
            "so it could not clean up files that may still hold your text");
  EXPECT_TRUE(loaded);
  EXPECT_EQ(events.names().back(), "zidivar://staging-leftovers");
}

}  // namespace
}  // namespace zidivar_lib
