// The crash marker file and the memory figures the model choice weighs.
#include "memcheck/memcheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace zidivar_lib::memcheck {
namespace {

TEST(CrashMarker, IsWrittenOwnerOnlyReadBackAndRemoved) {
  zidivar_test::TempDir dir;
  const auto marker = crash_marker_path(dir.path());
  EXPECT_EQ(marker.filename(), "model-load.inflight");
  // A missing file is a successful read that holds no name, not an error.
  EXPECT_EQ(read_crash_marker(marker).value(), std::nullopt);

  // The longer name goes first so that leftovers would show: writing over it without truncating
  // would read back as "b.binh-longer-name.bin".
  ASSERT_TRUE(write_crash_marker(marker, "a-much-longer-name.bin"));
  ASSERT_TRUE(write_crash_marker(marker, "b.bin"));  // replaces, no line end
  EXPECT_EQ(read_crash_marker(marker).value(), "b.bin");
  // The mode also carries the file type, so the mask keeps just the permission bits.
  struct stat st{};
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(remove_crash_marker(marker));
  EXPECT_TRUE(remove_crash_marker(marker));  // already gone counts as gone
  EXPECT_EQ(read_crash_marker(marker).value(), std::nullopt);
}

TEST(AvailableMemory, IsReadFromTheMemAvailableLine) {
  // The kB figure is divided by 1024: 23147520 / 1024 = 22605 exactly. Neither the total nor the
  // free figure may be picked up instead.
  EXPECT_EQ(parse_available_mb("MemTotal:       24681234 kB\nMemFree:  100 kB\nMemAvailable:   23147520 kB\n"),
            22605u);
  EXPECT_EQ(parse_available_mb("MemTotal: 1000 kB\n"), std::nullopt);
  EXPECT_EQ(parse_available_mb("MemAvailable: lots\n"), std::nullopt);
  // Another unit is refused; read as kB, this line would pass for 2 MB.
  EXPECT_EQ(parse_available_mb("MemAvailable: 2048 MB\n"), std::nullopt);
  EXPECT_TRUE(available_memory_mb().has_value());  // this machine has the file
}

TEST(MemoryVerdict, ComparesOnlyWhenBothFiguresAreKnown) {
  // The need comes first, then what is available; an exact match still fits, and one less is
  // tight.
  EXPECT_EQ(memory_verdict(487, 488), MemoryVerdict::fits);
  EXPECT_EQ(memory_verdict(487, 487), MemoryVerdict::fits);
  EXPECT_EQ(memory_verdict(487, 486), MemoryVerdict::tight);
  EXPECT_EQ(memory_verdict(std::nullopt, 4000), MemoryVerdict::cannot_tell);
  EXPECT_EQ(memory_verdict(487, std::nullopt), MemoryVerdict::cannot_tell);
  EXPECT_EQ(verdict_name(MemoryVerdict::cannot_tell), "cannot-tell");
}

}  // namespace
}  // namespace zidivar_lib::memcheck
