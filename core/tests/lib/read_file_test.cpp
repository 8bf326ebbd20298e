/*
 * Checks the size cap, the kinds of entry and the handling of links when a file is read. The tests
 * build real entries in a temporary folder and pass them to `read_file`, `read_text_file` and
 * `ChunkedFile::open`, then compare the error kind. The three are held to the same answers, so a
 * change to one that lets a device or a link through fails here.
 */
#include "lib/read_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, AFileOverItsReadersCapIsRefusedAsTooLarge) {
  zidivar_test::TempDir dir;
  const fs::path file = dir.path() / "data.json";
  zidivar_test::spit(file, "0123456789");
  // The cap is inclusive: ten bytes pass a cap of 10, and the same ten are refused at 9.
  EXPECT_EQ(read_file(file, 10).value(), "0123456789");
  const auto over = read_text_file(file, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, IoErrorKind::file_too_large);
  // The cap here is 9 bytes, yet the sentence says 1 MB, so its figure is not the exact cap the
  // caller passed.
  EXPECT_EQ(over.error().text(), "the file is larger than ZidiVar reads (1 MB)");
  // A file that reports no size (a pipe, /proc) is still stopped at the cap.
  EXPECT_EQ(read_file("/proc/self/status", 16).error().kind, IoErrorKind::file_too_large);
}

// Each entry that is not a regular file is refused at once, without waiting
// for a writer, by every way a file is read. A FIFO with no writer would block
// an open without O_NONBLOCK for good, which gtest's deadline would show.
TEST(ReadFile, OnlyARegularFileIsRead) {
  zidivar_test::TempDir dir;
  const fs::path fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = dir.path() / "socket.json";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct starts zeroed and one byte less than the array is copied, so the path stays
  // terminated. A longer path would be cut and bind another name, so the temporary folder's path
  // has to be short.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  // Binding is what creates the socket's entry in the folder; nobody needs to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const fs::path device_link = dir.path() / "zero.json";
  fs::create_symlink("/dev/zero", device_link);
  const fs::path fifo_link = dir.path() / "fifo-link.json";
  fs::create_symlink(fifo, fifo_link);
  const fs::path folder = dir.path() / "folder.json";
  fs::create_directory(folder);

  const struct {
    fs::path path;
    IoErrorKind kind;
  } cases[] = {
      {fifo, IoErrorKind::invalid_input},         {socket_path, IoErrorKind::invalid_input},
      {"/dev/urandom", IoErrorKind::invalid_input}, {device_link, IoErrorKind::invalid_input},
      {fifo_link, IoErrorKind::invalid_input},    {folder, IoErrorKind::is_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native());
    const auto whole = read_file(c.path, 1024);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().kind, c.kind);
    // A folder has a kind of its own, so this sentence is checked just for the other entries.
    if (c.kind == IoErrorKind::invalid_input) EXPECT_EQ(whole.error().text(), "the file is not a regular file");
    EXPECT_EQ(read_text_file(c.path).error().kind, c.kind);
    // The refusal has to come from `open` itself, before a first chunk is asked for.
    const auto chunked = ChunkedFile::open(c.path, 1024);
    ASSERT_FALSE(chunked);
    EXPECT_EQ(chunked.error().kind, c.kind);
  }
  ::close(sock);
}

TEST(ReadFile, AReaderThatRefusesLinksReadsOnlyTheFileItself) {
  zidivar_test::TempDir dir;
  const fs::path file = dir.path() / "real.json";
  zidivar_test::spit(file, "{}");
  const fs::path link = dir.path() / "link.json";
  fs::create_symlink(file, link);
  // Links are followed by default. With `Links::refuse` the same link fails as `filesystem_loop`,
  // which tells it apart from a device or a pipe, reported as `invalid_input`.
  EXPECT_EQ(read_file(link).value(), "{}");
  EXPECT_EQ(read_file(file, no_read_limit, Links::refuse).value(), "{}");
  EXPECT_EQ(read_file(link, no_read_limit, Links::refuse).error().kind, IoErrorKind::filesystem_loop);
  EXPECT_EQ(ChunkedFile::open(link, no_read_limit, Links::refuse).error().kind, IoErrorKind::filesystem_loop);
}

}  // namespace
}  // namespace zidivar_lib
