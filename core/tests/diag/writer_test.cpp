/*
 * Exercises the diagnostic log's writer through real files in temporary folders. A test creates a
 * log, may give it a small cap or its own way to spawn the thread, starts it on a folder, sends
 * lines and drains before reading the file back. Draining matters because lines pass through a
 * queue to a writer thread, and the file is settled only once the queue is empty. The tests check
 * the exact layout, the trimming at the cap, the counts of lost lines, and what happens when the
 * disk stalls or the thread cannot start.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "diag/diag.h"
#include "diag/layout.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zidivar_lib::diag {
namespace {

namespace fs = std::filesystem;
using zidivar_test::slurp;
using zidivar_test::spit;
using zidivar_test::TempDir;

constexpr std::uint64_t mib = 1024 * 1024;

// Six padded digits keep lines with the same word equally long, and the cap and trim sums below
// depend on that. With "old" a line is 54 bytes plus its newline.
std::string numbered(std::string_view what, int n) {
  return fmt::format("[2024-06-01 09:00:00] INFO  zidivar_lib — {} {:06}\n", what, n);
}

// diag_header yields views into the text, and callers pass a temporary from slurp, so the entries
// are copied out before that text is gone. They come back without their final newline, hence
// without_end in the comparisons.
std::vector<std::string> entries_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view e : diag_header(text)) out.emplace_back(e);
  return out;
}

std::string without_end(std::string s) {
  if (s.ends_with('\n')) s.pop_back();
  return s;
}

// A log text as the writer lays it out: the header, then entries one empty line apart.
std::string log_text(std::string_view header, const std::vector<std::string>& entries) {
  std::string text(header);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += '\n';
    text += entries[i];
  }
  return text;
}

struct Fixture {
  TempDir dir;
  fs::path file = dir.path() / "zidivar-diagnostic.log";
};

TEST(DiagWriter, lines_held_before_the_start_come_first_after_the_count_of_those_dropped) {
  Fixture f;
  DiagnosticLog log;
  // Before the start 512 lines are held, so the 513th, number 512, is the one refused: the oldest
  // lines win. The file then has 514 entries: the notice of one dropped line, early 0 to 511, and
  // the late line.
  for (int i = 0; i < 513; ++i) log.send(numbered("early", i));
  EXPECT_EQ(log.counters().dropped, 1u);
  log.start(f.dir.path());
  log.send(numbered("late", 0));
  ASSERT_TRUE(log.drain());

  const std::string text = slurp(f.file);
  EXPECT_TRUE(text.starts_with(release_header));
  const std::vector<std::string> entries = entries_of(text);
  ASSERT_EQ(entries.size(), 514u);
  EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(\[[-0-9: ]{19}\] 1 diagnostic line\(s\) were dropped — .*)")))
      << entries[0];
  EXPECT_EQ(entries[1], without_end(numbered("early", 0)));
  EXPECT_EQ(entries[512], without_end(numbered("early", 511)));
  EXPECT_EQ(entries[513], without_end(numbered("late", 0)));
  // The log may be read and written by its owner and by nobody else.
  EXPECT_EQ(zidivar_test::mode_of(f.file), 0600u);
}

TEST(DiagWriter, the_first_entry_follows_the_header_and_the_next_one_empty_line_later) {
  Fixture f;
  DiagnosticLog log;
  log.start(f.dir.path());
  log.send(numbered("a", 1));
  log.send(numbered("b", 2));
  ASSERT_TRUE(log.drain());
  EXPECT_EQ(slurp(f.file), std::string(release_header) + numbered("a", 1) + "\n" + numbered("b", 2));
}

TEST(DiagWriter, the_legacy_trailer_is_removed_only_when_it_is_exact) {
  for (const bool exact : {true, false}) {
    Fixture f;
    std::string trailer(legacy_trailer);
    // Flips one bit and keeps the length, so a check by size or by opening words alone would
    // wrongly remove this trailer. The index needs a trailer longer than 200 bytes.
    if (!exact) trailer[200] ^= 1;
    const std::string before = std::string(release_header) + numbered("old", 1);
    spit(f.file, before + trailer);
    DiagnosticLog log;
    log.start(f.dir.path());
    log.send(numbered("new", 2));
    ASSERT_TRUE(log.drain());
    // An inexact trailer counts as content: it stays, and the new entry goes after it. An exact
    // one is cut, so the new entry follows the old one directly.
    EXPECT_EQ(slurp(f.file), (exact ? before : before + trailer) + "\n" + numbered("new", 2)) << exact;
  }
}

TEST(DiagWriter, an_append_that_reaches_the_cap_exactly_appends_and_one_byte_more_trims) {
  for (const int spare : {0, -1}) {
    Fixture f;
    std::vector<std::string> old;
    for (int i = 0; i < 20; ++i) old.push_back(numbered("old", i));
    const std::string before = log_text(release_header, old);
    spit(f.file, before);
    const std::string line = numbered("new", 0);
    // The added 1 is the newline that makes the empty line between entries. A spare of 0 lets the
    // append end exactly on the cap; -1 wraps in unsigned arithmetic to one byte less, which
    // forces a trim.
    const std::uint64_t cap = before.size() + 1 + line.size() + spare;
    DiagnosticLog log({.cap = cap, .trim_target = cap / 2});
    log.start(f.dir.path());
    log.send(line);
    ASSERT_TRUE(log.drain());
    const std::string text = slurp(f.file);
    if (spare == 0) {
      EXPECT_EQ(text, before + "\n" + line);
      EXPECT_EQ(text.size(), cap);
    } else {
      // A trimmed file has the removal notice as its first entry, directly after the header.
      EXPECT_TRUE(text.substr(release_header.size()).starts_with("*** ")) << text;
      EXPECT_LT(text.size(), cap);
    }
  }
}

TEST(DiagWriter, a_trim_keeps_the_newest_entries_that_fit_and_counts_every_removal) {
  struct Case {
    std::uint64_t carried;  // removed by earlier trims, per the file's notice
    int old_entries;
    int kept;
    std::string notice_head;
  };
  // Removals add up across trims: 12 from an earlier notice plus 35 - 5 = 30 now gives 42. The
  // earlier notice is replaced, not counted as an entry, so keeping ten of ten still says 12. One
  // removal takes the singular and none takes the plural.
  const Case cases[] = {
      {12, 35, 5, "*** 42 EARLIER ENTRIES REMOVED to keep this file under "},
      {0, 6, 5, "*** 1 EARLIER ENTRY REMOVED to keep this file under "},
      {0, 10, 10, "*** 0 EARLIER ENTRIES REMOVED to keep this file under "},
      {12, 10, 10, "*** 12 EARLIER ENTRIES REMOVED to keep this file under "},
  };
  for (const Case& c : cases) {
    Fixture f;
    std::vector<std::string> old;
    // The earlier notice names a 4 MiB cap, while the check below expects the current cap, so the
    // notice must be written anew and not edited.
    if (c.carried > 0) old.push_back(removal_notice(c.carried, 4 * mib, "2024-05-01 08:00:00"));
    for (int i = 0; i < c.old_entries; ++i) old.push_back(numbered("old", i));
    const std::string before = log_text(release_header, old);
    spit(f.file, before);

    const std::string line = numbered("new", 0);
    // A kept entry costs its length plus two newlines, its own and the one for the empty line.
    // That is 54 + 2 = 56 bytes here, so five kept entries need 280.
    const std::uint64_t entry_length = without_end(numbered("old", 0)).size();
    // Room for exactly `kept` old entries.
    const std::uint64_t trim_target = line.size() + release_header.size() + 201 + c.kept * (entry_length + 2);
    // With the cap equal to the present size, an append of one line must pass it, so the trim is
    // certain to run.
    DiagnosticLog log({.cap = before.size(), .trim_target = trim_target});
    log.start(f.dir.path());
    log.send(line);
    ASSERT_TRUE(log.drain());

    const std::string text = slurp(f.file);
    ASSERT_TRUE(text.starts_with(release_header));
    // The notice is taken from the file itself because its full wording is not fixed here; its
    // opening is checked first, and then everything around it is compared byte for byte.
    const std::string notice = text.substr(release_header.size(), text.find('\n', release_header.size()) + 1 -
                                                                      release_header.size());
    EXPECT_TRUE(notice.starts_with(c.notice_head + size_cap_text(before.size()) + " — ")) << notice;
    std::string expected = std::string(release_header) + notice;
    for (int i = c.old_entries - c.kept; i < c.old_entries; ++i) expected += "\n" + numbered("old", i);
    expected += "\n" + line;
    EXPECT_EQ(text, expected) << c.old_entries << " entries, " << c.kept << " kept";
  }
}

TEST(DiagWriter, a_log_from_a_testing_build_keeps_the_testing_header_when_trimmed) {
  Fixture f;
  // The banner is in the oldest entry, under a release header. The trim has to notice it and write
  // the testing header in place of the old one.
  std::vector<std::string> old = {"[T] " + std::string(testing_banner) + " from here on.\n"};
  for (int i = 0; i < 20; ++i) old.push_back(numbered("old", i));
  const std::string before = log_text(release_header, old);
  spit(f.file, before);
  DiagnosticLog log({.cap = before.size()});
  log.start(f.dir.path());
  log.send(numbered("new", 2));
  ASSERT_TRUE(log.drain());
  EXPECT_TRUE(slurp(f.file).starts_with(testing_header));
}

// Lines sent in batches that the queue holds whole, so none is dropped.
void send_batches(DiagnosticLog& log, const fs::path& file, int total, std::uint64_t cap) {
  // The inner loop advances i, so the outer one has no step of its own. Batches of 200 stay below
  // the queue's 256, and the drain empties it before the next batch. A failed ASSERT leaves this
  // helper but not the calling test.
  for (int i = 0; i < total;) {
    for (int end = std::min(total, i + 200); i < end; ++i) log.send(numbered("line", i));
    ASSERT_TRUE(log.drain(std::chrono::seconds(10)));
    ASSERT_LE(fs::file_size(file), cap);
  }
}

TEST(DiagWriter, the_file_never_passes_its_cap_and_every_entry_is_kept_or_counted) {
  Fixture f;
  const std::uint64_t cap = 64 * 1024;
  DiagnosticLog log({.cap = cap, .trim_target = 32 * 1024});
  log.start(f.dir.path());
  send_batches(log, f.file, 3000, cap);
  EXPECT_EQ(log.counters().dropped, 0u);

  const std::vector<std::string> entries = entries_of(slurp(f.file));
  const auto removed = removal_notice_count(entries.front());
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed + entries.size() - 1, 3000u);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i], without_end(numbered("line", static_cast<int>(*removed + i - 1))));
  }
}

TEST(DiagWriter, a_full_four_mebibyte_log_is_cut_back_to_two_keeping_the_newest) {
  Fixture f;
  std::vector<std::string> old;
  std::string before(release_header);
  // Full: the next line cannot be appended.
  for (int i = 0; before.size() + 1 + numbered("line", 0).size() <= 4 * mib; ++i) {
    old.push_back(numbered("old", i));
    before += (i > 0 ? "\n" : "") + old.back();
  }
  spit(f.file, before);
  // No limits are given, so this test also pins the default cap of 4 MiB and the default target of
  // 2 MiB.
  DiagnosticLog log;
  log.start(f.dir.path());
  send_batches(log, f.file, 1, 4 * mib);

  const std::string text = slurp(f.file);
  EXPECT_LE(text.size(), 2 * mib);
  EXPECT_GT(text.size(), 2 * mib - 1024);
  const std::vector<std::string> entries = entries_of(text);
  const auto removed = removal_notice_count(entries.front());
  ASSERT_TRUE(removed);
  // The added 1 is the line sent above. Since entries go from the old end, the number removed is
  // also the index of the oldest survivor in old.
  EXPECT_EQ(*removed + entries.size() - 1, old.size() + 1);
  EXPECT_EQ(entries[1], without_end(old[*removed]));
  EXPECT_EQ(entries.back(), without_end(numbered("line", 0)));
}

TEST(DiagWriter, a_log_that_is_not_text_is_started_afresh_and_logging_goes_on) {
  Fixture f;
  const std::string before = std::string(release_header) + "binary \xff\xfe junk" + std::string(400, 'x') + "\n";
  spit(f.file, before);
  // The cap equals the file's size, so the new line forces a trim, and a trim has to read the old
  // entries. They cannot be kept, but the new line must still arrive, after a notice of the loss.
  DiagnosticLog log({.cap = before.size()});
  log.start(f.dir.path());
  log.send(numbered("new", 1));
  ASSERT_TRUE(log.drain());
  const std::vector<std::string> entries = entries_of(slurp(f.file));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].ends_with("could not be read as text, so ZidiVar started it afresh — those entries are gone"));
  EXPECT_EQ(entries[1], without_end(numbered("new", 1)));
}

TEST(DiagWriter, drain_answers_at_once_when_idle_or_not_started) {
  Fixture f;
  DiagnosticLog log;
  // Before the start there is no writer to wait for, so the answer is false; a started log with
  // nothing queued is already drained, so it is true.
  EXPECT_FALSE(log.drain());
  log.start(f.dir.path());
  EXPECT_TRUE(log.drain());
}

// Reads a named pipe in the background, keeping what arrives.
class PipeReader {
 public:
  // O_NONBLOCK lets the open succeed before a writer is there and makes read return at once when
  // the pipe is empty, so the loop can notice stop_. The thread starts in the constructor's body,
  // when the members declared after fd_ are ready for it.
  explicit PipeReader(const fs::path& fifo) : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)) {
    thread_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard guard(mutex_);
          text_.append(buf, static_cast<std::size_t>(n));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
  }
  ~PipeReader() {
    // The order matters: the flag ends the loop, the join waits for it, and the descriptor is
    // closed only when no read can still be using it.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string text() {
    std::lock_guard guard(mutex_);
    return text_;
  }
  // What the writer put into the pipe may still be on its way to this reader.
  std::string text_once_it_holds(std::string_view needle) {
    std::string now;
    zidivar_test::wait_until([&] { return (now = text()).find(needle) != std::string::npos; },
                             zidivar_test::generous(), std::chrono::milliseconds(5));
    return now;
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

// SIGPIPE is ignored because a write to a pipe whose reader has gone would otherwise end the
// process. That can happen here: the reader is declared after the log and so is destroyed first.
TEST(DiagWriter, senders_never_wait_for_a_stalled_disk_and_what_they_lose_is_reported) {
  ::signal(SIGPIPE, SIG_IGN);
  Fixture f;
  // Opening a pipe that nobody reads blocks: the writer hangs as on a stuck disk.
  ASSERT_EQ(::mkfifo(f.file.c_str(), 0600), 0);
  std::string collected;
  {
    DiagnosticLog log;
    log.start(f.dir.path());
    for (int i = 0; i < 1000; ++i) log.send(numbered("line", i));
    // The writer is stuck opening the pipe, so the drain must give up after its 300 ms and say so,
    // rather than hang.
    EXPECT_FALSE(log.drain(std::chrono::milliseconds(300)));
    // The queue holds 256; the writer holds the one it is stuck on.
    EXPECT_LE(log.counters().sent, 257u);

    // Opening the reading end releases the writer's blocked open, and the queue can then empty.
    PipeReader reader(f.file);
    ASSERT_TRUE(log.drain(std::chrono::seconds(10)));
    // A marker to wait for: once this line has arrived, what was written to the pipe before it has
    // arrived too.
    log.send(numbered("after", 0));
    ASSERT_TRUE(log.drain(std::chrono::seconds(10)));
    collected = reader.text_once_it_holds("after 000000");
  }
  std::uint64_t lines = 0, reported_dropped = 0;
  for (const std::string& entry : entries_of(collected)) {
    std::smatch m;
    if (std::regex_match(entry, m, std::regex(R"(\[.{19}\] (\d+) diagnostic line\(s\) were dropped — .*)"))) {
      reported_dropped += std::stoull(m[1]);
    } else if (entry.find("— line ") != std::string::npos) {
      ++lines;
    }
  }
  // What was lost must be exactly what was reported, with lines written and lines dropped adding
  // up to the 1000 sent. The marker line is left out because it says "after", not "line".
  EXPECT_EQ(lines + reported_dropped, 1000u);
  EXPECT_GT(reported_dropped, 0u);
}

TEST(DiagWriter, starting_twice_changes_nothing_even_after_the_thread_was_refused) {
  Fixture first, second;
  {
    DiagnosticLog log;
    log.start(first.dir.path());
    log.start(second.dir.path());
    log.send(numbered("a", 1));
    ASSERT_TRUE(log.drain());
    EXPECT_TRUE(fs::exists(first.file));
    EXPECT_FALSE(fs::exists(second.file));
  }
  int spawns = 0;
  // Stands in for a system that refuses a new thread. The second start must not try again, so the
  // spawn count stays at 1. Both the line held before and the one sent afterwards are discarded
  // without entering either counter.
  DiagnosticLog refused({.spawn = [&](std::function<void()>) -> std::expected<void, std::error_code> {
    ++spawns;
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  }});
  refused.send(numbered("held", 1));
  refused.start(first.dir.path());
  refused.start(first.dir.path());
  refused.send(numbered("discarded", 2));
  EXPECT_EQ(spawns, 1);
  EXPECT_FALSE(refused.drain());
  EXPECT_EQ(refused.counters().sent, 0u);
  EXPECT_EQ(refused.counters().dropped, 0u);
}

TEST(DiagWriter, a_report_block_is_written_whole_or_replaced_by_one_withheld_line) {
  Fixture f;
  DiagnosticLog log;
  log.start(f.dir.path());
  log.write_report("App version   : 1.0.3\nBuild         : sha 4334bcc tree clean\n");
  // The block's second line quotes a value, and that takes the harmless first line with it: a
  // report is not written in part.
  log.write_report("first line\ntitle \"Shopping\"\n");
  ASSERT_TRUE(log.drain());
  const std::vector<std::string> entries = entries_of(slurp(f.file));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "App version   : 1.0.3\nBuild         : sha 4334bcc tree clean");
  EXPECT_TRUE(std::regex_match(entries[1], std::regex(R"(\[.{19}\] REPORT WITHHELD, it quoted a value)"))) << entries[1];
}

TEST(DiagWriter, a_line_sent_from_a_writer_thread_never_reaches_a_log) {
  Fixture f, other;
  DiagnosticLog receiving;
  receiving.start(other.dir.path());
  std::atomic<bool> sent{false};
  {
    // The writer's body returns once its log closes; the same thread then sends.
    DiagnosticLog writing({.spawn = [&](std::function<void()> body) -> std::expected<void, std::error_code> {
      // The detached thread uses receiving and sent by reference, so both are declared outside the
      // block, and the test waits for sent before they go out of scope. The flag is set last,
      // after the send, so the counters are final when they are read.
      std::thread([body = std::move(body), &receiving, &sent] {
        body();
        receiving.send(numbered("from the writer thread", 1));
        sent = true;
      }).detach();
      return {};
    }});
    writing.start(f.dir.path());
  }
  ASSERT_TRUE(zidivar_test::wait_until([&] { return sent.load(); }));
  // Both counters stay at zero: the line is ignored because of the thread it came from, although
  // it was sent to a different log, and it does not count as dropped.
  EXPECT_EQ(receiving.counters().sent, 0u);
  EXPECT_EQ(receiving.counters().dropped, 0u);
}

}  // namespace
}  // namespace zidivar_lib::diag
