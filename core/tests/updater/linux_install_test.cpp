// The Linux install: a real tar archive unpacked beside a real install
// folder and swapped in by rename, and every way it can fail leaving the old
// install where it was.
#include "updater/linux_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib::updater {
namespace {

namespace fs = std::filesystem;
using zidivar_test::slurp;
using zidivar_test::spit;

// A release folder with its program, its program library, a bundled library and its marker.
void make_release(const fs::path& folder, std::string_view version) {
  fs::create_directories(folder / "lib");
  // Each file holds the version, so reading one back tells which release it came from. Only the
  // marker ends with a newline, which is why the tests compare it with "1.0.3\n" but a library
  // with "1.0.3".
  spit(folder / "zidivar", "#!/bin/sh\necho " + std::string(version) + "\n");
  ::chmod((folder / "zidivar").c_str(), 0755);
  spit(folder / "lib" / "libzidivar-program.so", std::string(version));
  spit(folder / "lib" / "libbundled.so", std::string(version));
  spit(folder / "zidivar.release", std::string(version) + "\n");
}

// Returns the archive's bytes. The file is written beside the folder rather than in it, so tar
// does not pack its own output.
std::string tar_of(const fs::path& folder) {
  const fs::path out = folder.parent_path() / (folder.filename().string() + ".tar.gz");
  // With -C and "." the members are named from the release root (./zidivar, ./lib/...), with no
  // top folder around them. The root folder is itself a member, so its mode travels in the archive
  // too.
  const std::string command = "tar -czf '" + out.string() + "' -C '" + folder.string() + "' .";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return slurp(out);
}

// Each test starts with 1.0.3 installed in opt/zidivar and an archive of 1.0.4. The builds live
// under build, so opt holds nothing but the install and what the updater puts there.
class LinuxInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    make_release(install_, "1.0.3");
    make_release(dir_.path() / "build" / "new", "1.0.4");
    archive_ = tar_of(dir_.path() / "build" / "new");
  }
  std::string installed_version() { return slurp(install_ / "zidivar.release"); }
  std::vector<std::string> beside_install() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(install_.parent_path())) names.push_back(e.path().filename().string());
    // A directory iterator gives names in no fixed order, and the tests compare whole lists.
    std::ranges::sort(names);
    return names;
  }

  // Must stay above install_: members are initialised in the order they are declared, and install_
  // takes its path from this one.
  zidivar_test::TempDir dir_;
  fs::path install_ = dir_.path() / "opt" / "zidivar";
  std::string archive_;
};

TEST_F(LinuxInstall, the_release_is_swapped_in_and_the_old_install_kept_beside_it) {
  auto installed = install_release_archive(install_, archive_, "1.0.4");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed_version(), "1.0.4\n");
  EXPECT_EQ(slurp(install_ / "lib" / "libbundled.so"), "1.0.4");
  EXPECT_EQ(slurp(installed->previous / "zidivar.release"), "1.0.3\n");
  // The exact list also proves that no staging folder or archive file stays behind after a
  // successful install.
  EXPECT_EQ(beside_install(), (std::vector<std::string>{".zidivar-previous", "zidivar"}));

  // When the new program cannot start, the old one goes back.
  ASSERT_TRUE(restore_previous_install(*installed));
  EXPECT_EQ(installed_version(), "1.0.3\n");
  // Restoring uses up the kept copy, and the release that was swapped out is removed rather than
  // parked beside the install.
  EXPECT_EQ(beside_install(), (std::vector<std::string>{"zidivar"}));
}

TEST_F(LinuxInstall, an_archive_that_is_not_the_release_it_claims_leaves_the_old_install) {
  const fs::path empty = dir_.path() / "build" / "empty";
  fs::create_directories(empty);
  spit(empty / "readme", "no program here");
  // The executable alone would not start once swapped in.
  const fs::path no_library = dir_.path() / "build" / "no-library";
  make_release(no_library, "1.0.4");
  // The program, the marker and the version are still right, so the missing library is the only
  // ground for refusal.
  fs::remove(no_library / "lib" / "libzidivar-program.so");
  struct Case {
    const char* name;
    std::string archive;
    const char* version;
    const char* why;
  };
  // The first archive is sound and differs only in the version asked for: its marker says 1.0.4
  // while the caller expects 1.0.5. The last one starts with the two gzip magic bytes, so a look
  // at the header alone would not reject it.
  const Case cases[] = {
      {"another version's archive", archive_, "1.0.5", "the archive is a release of another version"},
      {"no program inside", tar_of(empty), "1.0.4", "the archive holds no program"},
      {"no program library inside", tar_of(no_library), "1.0.4", "the archive holds no program"},
      {"not an archive", "\x1f\x8b not really", "1.0.4", "the archive did not unpack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = install_release_archive(install_, c.archive, c.version);
    // The cases share one install, so the test stops at the first archive that gets in; later
    // cases would no longer start from 1.0.3.
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.why);
    EXPECT_EQ(installed_version(), "1.0.3\n");
    EXPECT_EQ(beside_install(), (std::vector<std::string>{"zidivar"})) << "staging or archive left behind";
  }
}

// Members a signed archive could still hold: each is refused before the swap,
// the running install untouched and nothing outside the install changed.
// Device nodes need root to be made, and the root as CI runs it makes them.
TEST_F(LinuxInstall, an_archive_member_that_is_no_plain_file_or_folder_of_the_release_is_refused) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  // The name matches the program library on purpose. When lib is replaced by a link to this
  // folder, the library can still be found through it, so only the link check can refuse that
  // archive. The contents are compared after each case to show nothing was written through a link.
  spit(outside / "libzidivar-program.so", "elsewhere");
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    // Adds one forbidden member to a fresh release. A failed ASSERT in here returns from the
    // lambda only, not from the test.
    std::function<void(const fs::path&)> craft;
    const char* why;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "notices").c_str(), 0644), 0); },
       "the archive holds a device, FIFO or socket"},
      {"a device node",
       [](const fs::path& r) { ASSERT_EQ(::mknod((r / "lib" / "mem").c_str(), S_IFCHR | 0666, makedev(1, 1)), 0); },
       "the archive holds a device, FIFO or socket"},
      {"the library folder linked outside",
       [&](const fs::path& r) {
         fs::remove_all(r / "lib");
         fs::create_directory_symlink(outside, r / "lib");
       },
       "the archive holds a link that leads out of the release or nowhere"},
      {"an absolute link", [](const fs::path& r) { fs::create_directory_symlink("/etc", r / "notices"); },
       "the archive holds a link that leads out of the release or nowhere"},
      {"an absolute link into the unpacked release itself",
       [&](const fs::path& r) {
         // Rebuilds the path the installer unpacks to: for zidivar it is .zidivar-update-staging
         // in the same parent. If the installer's name changes, change it here too; otherwise the
         // link points nowhere and the case passes with the same message for another reason.
         const fs::path staging = install_.parent_path() / ("." + install_.filename().string() + "-update-staging");
         fs::create_symlink(staging / "zidivar.release", r / "lib" / "release");
       },
       "the archive holds a link that leads out of the release or nowhere"},
      {"a relative link that climbs out",
       [](const fs::path& r) { fs::create_symlink("../../../outside/libzidivar-program.so", r / "lib" / "extra.so"); },
       "the archive holds a link that leads out of the release or nowhere"},
      {"a link that climbs out through another link",
       [](const fs::path& r) {
         // Read as text, "up/.." seems to stay inside a/b. Followed on disk, up leads from a/b to
         // the release root, and ".." from there leads to the root's parent. A check that only
         // counts ".." parts would miss it.
         fs::create_directories(r / "a" / "b");
         fs::create_directory_symlink("../..", r / "a" / "b" / "up");
         fs::create_symlink("up/..", r / "a" / "b" / "out");
       },
       "the archive holds a link that leads out of the release or nowhere"},
      {"a hard link", [](const fs::path& r) { fs::create_hard_link(r / "zidivar.release", r / "lib" / "second"); },
       "the archive holds a hard link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "a device node" && !root) continue;
    const fs::path folder = dir_.path() / "build" / "hostile";
    // Clears the previous case's member, so each archive holds just one kind of fault.
    fs::remove_all(folder);
    make_release(folder, "1.0.4");
    c.craft(folder);
    auto installed = install_release_archive(install_, tar_of(folder), "1.0.4");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.why);
    EXPECT_EQ(installed_version(), "1.0.3\n");
    EXPECT_EQ(beside_install(), (std::vector<std::string>{"zidivar"})) << "staging or archive left behind";
    EXPECT_EQ(slurp(outside / "libzidivar-program.so"), "elsewhere");
  }
}

// Modes are the archive's only as far as a 022 umask allows, whoever unpacks
// it; a mode the umask cannot tame refuses the archive.
TEST_F(LinuxInstall, an_unpacked_release_is_never_writable_by_others_nor_setuid) {
  const fs::path folder = dir_.path() / "build" / "modes";
  make_release(folder, "1.0.4");
  fs::create_symlink("libbundled.so", folder / "lib" / "libalias.so");  // a link that stays inside is fine
  // The umask turns 0777 into 0755 and 0666 into 0644, so the checks below look for cleared group
  // and other write bits.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((folder / "lib").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((folder / "lib" / "libbundled.so").c_str(), 0666), 0);
  auto installed = install_release_archive(install_, tar_of(folder), "1.0.4");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(zidivar_test::mode_of(install_) & 0022, 0u);
  EXPECT_EQ(zidivar_test::mode_of(install_ / "lib") & 0022, 0u);
  EXPECT_EQ(zidivar_test::mode_of(install_ / "lib" / "libbundled.so"), 0644u);
  EXPECT_EQ(slurp(install_ / "lib" / "libalias.so"), "1.0.4");
  struct stat st{};
  ASSERT_EQ(::stat(install_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // A setuid program: unpacked without the bit, or refused; never installed with it.
  ASSERT_TRUE(restore_previous_install(*installed));
  // The old install went back first, so this second round also starts from 1.0.3, as the refusal
  // branch expects. 06777 sets both setuid and setgid and opens writing to everyone.
  ASSERT_EQ(::chmod((folder / "zidivar").c_str(), 06777), 0);
  auto setuid = install_release_archive(install_, tar_of(folder), "1.0.4");
  if (setuid) {
    // 07022 covers setuid, setgid, sticky and the write bits of group and others; none may
    // survive.
    EXPECT_EQ(zidivar_test::mode_of(install_ / "zidivar") & 07022, 0u);
  } else {
    EXPECT_EQ(setuid.error(), "the archive holds a file or folder with unsafe permissions");
    EXPECT_EQ(installed_version(), "1.0.3\n");
  }
}

TEST_F(LinuxInstall, a_swap_that_fails_half_way_puts_the_old_install_back) {
  // A file system without the atomic exchange, where moving the new release in fails.
  int renames = 0;
  SwapOps ops = real_swap_ops();
  ops.exchange = [](const fs::path&, const fs::path&) {
    errno = EINVAL;
    return -1;
  };
  // Copied before the member is replaced, since calling ops.rename from inside the new function
  // would call itself.
  const auto real_rename = ops.rename;
  ops.rename = [&](const fs::path& a, const fs::path& b) {
    // Only the second rename fails: the first moves the old install aside, and those after the
    // failure work, so it can be moved back.
    if (++renames == 2) {
      errno = EIO;
      return -1;
    }
    return real_rename(a, b);
  };
  auto installed = install_release_archive(install_, archive_, "1.0.4", ops);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed_version(), "1.0.3\n");
  EXPECT_EQ(slurp(install_ / "lib" / "libbundled.so"), "1.0.3");
  EXPECT_EQ(beside_install(), (std::vector<std::string>{"zidivar"}));

  // Without the exchange but with working renames, the install still goes through.
  renames = 10;
  ASSERT_TRUE(install_release_archive(install_, archive_, "1.0.4", ops));
  EXPECT_EQ(installed_version(), "1.0.4\n");
}

TEST_F(LinuxInstall, only_an_unpacked_release_in_a_writable_place_can_replace_itself) {
  EXPECT_EQ(install_location_problem(install_), std::nullopt);
  fs::remove(install_ / "zidivar.release");
  EXPECT_EQ(install_location_problem(install_), "the program's folder is not an unpacked release");
  // With the marker back, the folder's permissions are the only thing left to object to.
  spit(install_ / "zidivar.release", "1.0.3\n");
  // Replacing the install renames entries in its parent, so it is the parent that loses its write
  // bits. They are given back afterwards so the temporary folder can be cleaned up.
  if (::geteuid() != 0) {  // root writes anywhere
    ::chmod(install_.parent_path().c_str(), 0555);
    EXPECT_EQ(install_location_problem(install_), "the program's folder cannot be changed by this user");
    ::chmod(install_.parent_path().c_str(), 0755);
  }
}

}  // namespace
}  // namespace zidivar_lib::updater
