/*
 * Carries finished log lines from many threads into one file with a size cap. Lines go through
 * send, which holds them in memory until start is called and afterwards puts them in a bounded
 * queue; when either is full the line is dropped and counted. The writer thread takes lines from
 * the queue, appends them, and rolls the file when the next entry would pass the cap. Both sides
 * share one Shared record: sink_mutex guards the state, the buffer and the queue pointer,
 * done_mutex guards the writer's end, and the counters are atomic. The state never returns to
 * buffering once it has left it.
 */
#include "diag/diag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "diag/layout.h"
#include "diag/line.h"
#include "lib/atomic_write.h"
#include "lib/io_error.h"
#include "lib/read_file.h"
#include "lib/threads.h"
#include "redact/redact.h"

namespace zidivar_lib::diag {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = "zidivar_lib::diag";

// Set only on a writer thread: what the writer logs itself (its own warnings,
// those of atomic_write while trimming) reaches the console only and can
// never feed back into the file.
thread_local bool t_diag_writer = false;

// A bounded queue with many senders and one receiver.
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  // Refuses at once when the queue is closed or full, so a sender never waits for the disk. The
  // line is moved from only on success: with a capacity of 256, the 257th waiting line is refused
  // and stays in the caller's string.
  bool try_send(std::string& line) {
    {
      std::lock_guard guard(mutex_);
      if (closed_ || lines_.size() >= capacity_) return false;
      lines_.push_back(std::move(line));
    }
    ready_.notify_one();
    return true;
  }

  // The next line, or nothing once the queue is closed and empty.
  std::optional<std::string> receive() {
    std::unique_lock lock(mutex_);
    // Closing ends the wait but discards nothing: lines still come out until the queue is empty,
    // and only then does the writer get nothing and stop.
    ready_.wait(lock, [&] { return closed_ || !lines_.empty(); });
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  void close() {
    {
      std::lock_guard guard(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  std::size_t capacity_;
  bool closed_ = false;
};

// Unsigned addition wraps, so a sum below a means overflow: UINT64_MAX + 1 wraps to 0 and is
// answered as UINT64_MAX. Without this a huge size could wrap round and pass the cap test.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

}  // namespace

struct DiagnosticLog::Shared {
  enum class State { buffering, running, off };

  std::mutex sink_mutex;
  State state = State::buffering;
  std::vector<std::string> buffered;
  // Changes together with state under sink_mutex and is set whenever state is running, so send
  // uses it there without a null check.
  std::shared_ptr<Channel> sender;

  std::atomic<std::uint64_t> dropped_lines{0};
  std::atomic<std::uint64_t> sent_lines{0};
  std::atomic<std::uint64_t> written_lines{0};

  std::mutex done_mutex;
  std::condition_variable done_signal;
  bool writer_done = false;
};

namespace {

using Shared = DiagnosticLog::Shared;

// Lives on the writer thread alone, so size_ and banner_pending_ need no lock. It holds Shared by
// reference, which the shared_ptr of diag_writer_thread keeps alive.
class DiagWriter {
 public:
  DiagWriter(fs::path path, const DiagOptions& options, Shared& shared)
      : path_(std::move(path)), cap_(options.cap), trim_target_(options.trim_target), testing_(options.testing),
        shared_(shared) {}

  // Cuts the trailer off only when the last bytes of a regular file match it exactly. The open has
  // no O_CREAT, so a file that does not exist is not created here.
  void remove_legacy_trailer() {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st{};
    const auto n = static_cast<off_t>(legacy_trailer.size());
    std::string tail(legacy_trailer.size(), '\0');
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= n &&
        ::pread(fd, tail.data(), tail.size(), st.st_size - n) == n && tail == legacy_trailer) {
      (void)::ftruncate(fd, st.st_size - n);
    }
    ::close(fd);
  }

  void start() {
    // Must come before the size is read, or size_ would still count the bytes just cut off. A
    // missing file counts as size 0, which makes the first append write the header.
    remove_legacy_trailer();
    struct stat st{};
    size_ = ::stat(path_.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    banner_pending_ = testing_;
  }

  void write_entry(const std::string& line) {
    // The count is taken and zeroed in one step, so drops that happen meanwhile start a new count.
    // If the notice cannot be written, the number is added back rather than stored, which keeps
    // those newer drops.
    if (const std::uint64_t n = shared_.dropped_lines.exchange(0); n > 0) {
      if (!append_or_roll(dropped_lines_notice(n, diag_timestamp()))) shared_.dropped_lines.fetch_add(n);
    }
    if (banner_pending_ && append_or_roll(testing_banner_line(diag_timestamp()))) banner_pending_ = false;
    if (!append_or_roll(line)) shared_.dropped_lines.fetch_add(1);
  }

 private:
  std::string_view header_for(bool testing) const { return testing ? testing_header : release_header; }

  bool append_or_roll(const std::string& entry) {
    if (size_ == 0) {
      banner_pending_ = false;
      return append_file(std::string(header_for(testing_)) + entry);
    }
    // The extra byte is the line feed put before the entry; as entries end with one too, a blank
    // line separates them. With a cap of 4194304 and a size of 4194000, an entry of 303 bytes is
    // still appended and one of 304 rolls the file.
    if (saturating_add(size_, entry.size() + 1) <= cap_) return append_file(fmt::format("\n{}", entry));
    return roll(entry);
  }

  // Rewrites the file with the newest entries that fit near the trim target.
  bool roll(const std::string& entry) {
    // A log far past its own cap was not grown by this program: it starts afresh like a damaged one.
    const std::uint64_t most = std::max<std::uint64_t>(cap_ * 4, 64u * 1024 * 1024);
    // With the default cap of 4 MiB, four caps are 16 MiB, so the 64 MiB floor sets the read
    // limit.
    auto text = read_text_file(path_, static_cast<std::size_t>(std::min<std::uint64_t>(most, SIZE_MAX)));
    if (!text && (text.error().kind == IoErrorKind::invalid_data || text.error().kind == IoErrorKind::file_too_large))
      return start_afresh(entry);
    if (!text) {
      log::warn(target, "diagnostic log: could not read {} to roll it ({}) — one entry dropped", redact::elided_path(path_),
                text.error().text());
      return false;
    }
    // The entries are views into text, which must stay alive and unchanged until fresh has been
    // built from them.
    std::vector<std::string_view> entries = diag_header(*text);
    std::uint64_t carried = 0;
    std::size_t oldest = 0;
    if (!entries.empty()) {
      // An earlier roll left its notice as the first entry. Its count is carried into the new
      // notice and the old one is skipped, so notices do not pile up.
      if (auto count = removal_notice_count(entries.front())) {
        carried = *count;
        oldest = 1;
      }
    }
    // A file that holds testing entries keeps the testing header even when a release build rolls
    // it, because the release header would misdescribe what is in it.
    const std::string_view header = header_for(testing_ || written_by_testing_build(*text));

    const std::uint64_t reserved = saturating_add(saturating_add(entry.size(), header.size()), 201);
    std::uint64_t budget = trim_target_ > reserved ? trim_target_ - reserved : 0;
    std::size_t first_kept = entries.size();
    // Walks from the newest entry back and stops at the first that does not fit; the 2 bytes are
    // the line feeds around each entry. With a budget of 1000 and entries of 300, 500 and 400
    // bytes, newest first, 698 and then 196 are left, so two are kept. A budget of 0 keeps none.
    while (first_kept > oldest && budget >= entries[first_kept - 1].size() + 2) {
      budget -= entries[first_kept - 1].size() + 2;
      --first_kept;
    }
    // If the old notice said 5 and first_kept is 4, entries 1 to 3 go now and the new total is 5 +
    // (4 - 1) = 8.
    const std::uint64_t total_removed = carried + (first_kept - oldest);

    const std::string notice = removal_notice(total_removed, cap_, diag_timestamp());
    if (!fits_alone(header, notice, entry)) return false;
    std::string fresh(header);
    fresh += notice;
    for (std::size_t i = first_kept; i < entries.size(); ++i) {
      fresh += '\n';
      fresh += entries[i];
      fresh += '\n';
    }
    fresh += '\n';
    fresh += entry;
    return replace_file(fresh);
  }

  // An entry that would pass the cap even in a file of its own is dropped rather than break the cap.
  bool fits_alone(std::string_view header, std::string_view notice, const std::string& entry) const {
    if (header.size() + notice.size() + 1 + entry.size() <= cap_) return true;
    log::warn(target, "diagnostic log: an entry of {} bytes does not fit under the {} cap — dropped", entry.size(),
              size_cap_text(cap_));
    return false;
  }

  // A file that is not text cannot be split into entries, and would refuse
  // every later trim: it is replaced, so that logging goes on.
  bool start_afresh(const std::string& entry) {
    const std::string_view header = header_for(testing_);
    const std::string notice = fmt::format(
        "[{}] The earlier contents of this file could not be read as text, so ZidiVar started it afresh — those "
        "entries are gone\n",
        diag_timestamp());
    if (!fits_alone(header, notice, entry)) return false;
    std::string fresh(header);
    fresh += notice;
    fresh += '\n';
    fresh += entry;
    return replace_file(fresh);
  }

  bool replace_file(const std::string& fresh) {
    if (auto written = atomic_write(path_, fresh); !written) {
      log::warn(target, "diagnostic log: could not roll {} ({}) — the file is unchanged and one entry was dropped",
                redact::elided_path(path_), written.error().text());
      return false;
    }
    // Set only after the replacement succeeded; on failure the old file stays, and so does its
    // size.
    size_ = fresh.size();
    return true;
  }

  bool append_file(std::string_view bytes) {
    // O_CREAT brings back a file the user has deleted, readable and writable by its owner only.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      log::warn(target, "diagnostic log: could not open {} — not recorded ({})", redact::elided_path(path_),
                IoError::from_errno(errno).text());
      reread_size();
      return false;
    }
    std::string_view rest = bytes;
    std::optional<IoError> error;
    // A write may take only part of the bytes, so the loop goes on with the rest. An interrupted
    // call is repeated, and a result of 0 is made an error so that the loop cannot spin forever.
    while (!rest.empty() && !error) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = IoError::from_errno(errno);
      if (n == 0) error = IoError::made(IoErrorKind::write_zero, "failed to write whole buffer");
      if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!error) {
      size_ += bytes.size();
      ::close(fd);
      return true;
    }
    log::warn(target, "diagnostic log: could not write {} ({})", redact::elided_path(path_), error->text());
    ::close(fd);
    // Some bytes may have reached the file before the error, so the size is taken from the disk
    // instead of being added up.
    reread_size();
    return false;
  }

  // Accounts for a partly written entry, or for a file that was removed meanwhile.
  void reread_size() {
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }

  fs::path path_;
  std::uint64_t size_ = 0;
  std::uint64_t cap_;
  std::uint64_t trim_target_;
  bool testing_;
  bool banner_pending_ = false;
  Shared& shared_;
};

// Writes the lines held before start first and then those of the queue, which keeps them in the
// order they were sent. Only queue lines are counted as written, matching sent_lines, which leaves
// out buffered lines too.
void diag_writer_thread(const std::shared_ptr<Shared>& shared, fs::path path, std::vector<std::string> buffered,
                        const std::shared_ptr<Channel>& channel, DiagOptions options) {
  t_diag_writer = true;
  DiagWriter writer(std::move(path), options, *shared);
  writer.start();
  for (const std::string& line : buffered) writer.write_entry(line);
  while (auto line = channel->receive()) {
    writer.write_entry(*line);
    // Counted even when the entry could not be stored, so a failing disk does not keep drain
    // waiting until its timeout.
    shared->written_lines.fetch_add(1);
  }
  {
    // The flag is set under the mutex so that the destructor cannot miss the signal between
    // testing it and going to sleep.
    std::lock_guard guard(shared->done_mutex);
    shared->writer_done = true;
  }
  shared->done_signal.notify_all();
}

std::expected<void, std::error_code> spawn_writer(std::function<void()> body) {
  auto started = spawn_thread("zemo-diagnostic", std::move(body));
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace

DiagnosticLog::DiagnosticLog(DiagOptions options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

// Turns the log off under the lock, then closes the queue outside it. There is no sender when the
// writer was never started or failed to start, and then there is nothing to wait for. The writer
// owns a share of Shared, so it may outlive this object.
DiagnosticLog::~DiagnosticLog() {
  std::shared_ptr<Channel> sender;
  bool running;
  {
    std::lock_guard guard(shared_->sink_mutex);
    running = shared_->state == Shared::State::running;
    sender = std::move(shared_->sender);
    shared_->state = Shared::State::off;
  }
  if (!sender) return;
  sender->close();
  // Bounded: a writer stuck on the disk is left to finish by itself.
  std::unique_lock lock(shared_->done_mutex);
  if (running) shared_->done_signal.wait_for(lock, std::chrono::seconds(5), [&] { return shared_->writer_done; });
}

void DiagnosticLog::send(std::string line) {
  if (t_diag_writer) return;
  // Held across the state test and the hand-over, so start and the destructor cannot change the
  // state in between.
  std::lock_guard guard(shared_->sink_mutex);
  switch (shared_->state) {
    case Shared::State::buffering:
      if (shared_->buffered.size() < options_.buffer_limit) {
        shared_->buffered.push_back(std::move(line));
      } else {
        shared_->dropped_lines.fetch_add(1);
      }
      break;
    case Shared::State::running:
      if (shared_->sender->try_send(line)) {
        shared_->sent_lines.fetch_add(1);
      } else {
        shared_->dropped_lines.fetch_add(1);
      }
      break;
    case Shared::State::off: break;
  }
}

// One failing line withholds the whole block; the reason goes out in its place, so the log shows
// that a report existed.
void DiagnosticLog::write_report(std::string_view block) {
  const std::string stamp = diag_timestamp();
  if (const auto found = check_diag_block(block)) {
    send(fmt::format("[{}] REPORT WITHHELD, {}\n", stamp, *found));
  } else {
    send(std::string(block));
  }
}

void DiagnosticLog::start(const fs::path& data_dir) {
  fs::path path = data_dir / diagnostic_log_file_name;
  auto channel = std::make_shared<Channel>(options_.channel_capacity);
  std::vector<std::string> buffered;
  {
    // The buffer is taken and the state switched under one lock, so each line lands either in the
    // buffer or in the queue. A second call finds another state and does nothing.
    std::lock_guard guard(shared_->sink_mutex);
    if (shared_->state != Shared::State::buffering) return;
    buffered = std::move(shared_->buffered);
    shared_->buffered.clear();
    shared_->state = Shared::State::running;
    shared_->sender = channel;
  }
  auto body = [shared = shared_, path = std::move(path), buffered = std::move(buffered), channel,
               options = options_]() mutable {
    diag_writer_thread(shared, std::move(path), std::move(buffered), channel, options);
  };
  const auto started = options_.spawn ? options_.spawn(std::move(body)) : spawn_writer(std::move(body));
  if (started) return;
  // Logged before the lock is taken, since the logger may pass this warning back to send, which
  // locks the same mutex.
  log::warn(target, "diagnostic log: could not start its writer thread; not recording");
  std::lock_guard guard(shared_->sink_mutex);
  shared_->state = Shared::State::off;
  shared_->sender.reset();
  shared_->buffered.clear();
}

bool DiagnosticLog::drain(std::chrono::milliseconds timeout) {
  {
    std::lock_guard guard(shared_->sink_mutex);
    if (shared_->state != Shared::State::running) return false;
  }
  // The goal is fixed here, so lines sent later do not prolong the wait. The count is polled every
  // 10 ms: with a timeout of 25 ms the last look comes at about 30 ms.
  const std::uint64_t goal = shared_->sent_lines.load();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (shared_->written_lines.load() >= goal) return true;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (shared_->written_lines.load() >= goal) return true;
  }
}

// Three separate loads, not one snapshot: while lines are flowing the numbers may belong to
// slightly different moments.
DiagCounters DiagnosticLog::counters() const {
  return {shared_->dropped_lines.load(), shared_->sent_lines.load(), shared_->written_lines.load()};
}

DiagnosticLog& process_diagnostic_log() {
  // Never destroyed: threads log until the very end of the process.
  static DiagnosticLog* const instance = std::make_unique<DiagnosticLog>().release();
  return *instance;
}

void accept_log_line(log::Level level, std::string_view module_path, std::string_view message) {
  // send would discard the line as well; testing here saves the writer from formatting it first.
  if (t_diag_writer) return;
  send_diag_line(diag_line(diag_timestamp(), level, module_path, message));
}

void send_diag_line(std::string line) { process_diagnostic_log().send(std::move(line)); }

void write_diag_report(std::string_view block) { process_diagnostic_log().write_report(block); }

void start_diagnostic_log(const fs::path& data_dir) { process_diagnostic_log().start(data_dir); }

bool drain_diagnostic_log(std::chrono::milliseconds timeout) { return process_diagnostic_log().drain(timeout); }

logging::DiagnosticIntake log_intake() {
  return {.accept = &accept_log_line, .drain = [](std::chrono::milliseconds timeout) {
            return drain_diagnostic_log(timeout);
          }};
}

}  // namespace zidivar_lib::diag
