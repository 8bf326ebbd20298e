/*
 * Downloads speech model files over HTTPS with libcurl, hashing each body as it streams to a
 * staging file, which gets its final name only once its size and SHA-256 agree with the catalog.
 * fetch_model_file tries the primary source and at most one backup through attempt_source, which
 * follows redirects itself and shares one Transfer with the curl callbacks on_header, on_body and
 * on_progress. The body passes in blocks from on_body to the file and then to a BlockHasher
 * thread. install_model_files repeats this per file inside a staging folder and then renames the
 * folder. A mutex-guarded slot names the one download that holds it, and a sweep removes staging
 * left by other process ids.
 */
#include "models/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/threads.h"
#include "models/preflight.h"
#include "redact/redact.h"

namespace zidivar_lib::models {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view target = "zidivar_lib::models";
constexpr std::size_t block_size = 64 * 1024;
// Counted in received bytes, so a fast connection does not flood the progress sink with a report
// per chunk.
constexpr std::uint64_t report_every = 2 * 1024 * 1024;
constexpr std::uint64_t writeback_every = 8 * 1024 * 1024;
// Five redirects are followed; the sixth raises hops to 6 and ends the attempt.
constexpr int max_redirects = 5;
constexpr auto connect_limit = std::chrono::seconds(15);
// Counted from the start of each hop, so it includes connecting and begins anew after a redirect.
constexpr auto head_limit = std::chrono::seconds(30);

std::string display_path(const fs::path& path) { return redact::elided_path(path); }
std::string system_text(int number) { return io_error_text(std::error_code(number, std::system_category())); }

// Status 0, the first source and attempt 1 are placeholders; fetch_model_file writes the real
// source and attempt over them before it returns the failure.
DownloadFailure failure(FailureKind kind, std::string text) { return DownloadFailure{kind, std::move(text), 0, {}, 1}; }

// Header values count only when made of visible ASCII and tabs.
bool visible_ascii(std::string_view value) {
  // Bytes from 0x80 up are refused whether char is signed or not: they are either negative and
  // below 0x20, or above 0x7e.
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// Changes A to Z only and ignores the locale, which is what header names and hex digests need.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Accepts one leading plus sign and then 1 to 20 digits. Anything else, overflow included, gives
// nullopt, which on_header treats like a missing length.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The short name of a broken connection, as the failure text shows it.
std::string_view interruption_kind(long os_errno, CURLcode rc) {
  switch (os_errno) {
    case ECONNRESET: return "connection reset";
    case ECONNABORTED: return "connection aborted";
    case EPIPE: return "broken pipe";
    case ETIMEDOUT: return "timed out";
    case ENETUNREACH: return "network unreachable";
    case EHOSTUNREACH: return "host unreachable";
    default: break;
  }
  // A body that ends early often leaves no errno behind, so curl's own code has to tell a short
  // body from the rest.
  return rc == CURLE_PARTIAL_FILE ? "unexpected end of file" : "other error";
}

// Where a redirect points, resolved against the address it came from.
std::expected<std::string, DownloadFailure> resolve_location(const std::string& current, std::string_view location) {
  // Returned as it stands, whatever its scheme; attempt_source runs check_model_url on the result
  // before it is used.
  if (location.find("://") != std::string_view::npos) return std::string(location);
  if (location.starts_with("//")) return "https://" + std::string(location.substr(2));
  // Keeps the authority and replaces the whole path: from host h with path /a/b, the location "/c"
  // leads to path /c on h.
  if (location.starts_with('/')) {
    constexpr std::string_view https = "https://";
    if (!current.starts_with(https)) {
      return std::unexpected(failure(FailureKind::BadSource, "refusing to resolve a redirect from a non-HTTPS URL"));
    }
    const std::string rest = current.substr(https.size());
    const std::string authority = rest.substr(0, rest.find('/'));
    return std::string(https) + authority + "/" + std::string(location.substr(1));
  }
  // The query goes first, since a slash inside it would be mistaken for a path separator: from
  // /a/b?x=1/2, the location "c" gives /a/c. When neither mark occurs both searches give npos, and
  // substr then keeps the whole string.
  const auto cut = std::min(current.find('?'), current.find('#'));
  const std::string before = current.substr(0, cut);
  const auto slash = before.rfind('/');
  const std::string base = slash == std::string::npos ? before : before.substr(0, slash);
  return base + "/" + std::string(location);
}

// A running SHA-256 over OpenSSL's digest context. hex() finalizes the context, so it is called
// once, after the last update().
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    std::string out;
    // Two digits per byte make 64 characters for the 32-byte digest, the length attempt_source
    // asks of the pinned hash.
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// The staging file's blocks of 64 KiB, each hashed once as it streams, on a
// thread of its own so that hashing overlaps receiving: the download thread
// fills a block, writes it whole and hands that very block on; the hasher
// takes the blocks in the order they were written and starts their write-back
// as it goes. Up to 2 MiB in flight rides out a hasher that a busy machine
// leaves unscheduled for a moment, and bounds the memory. Should no thread be
// available, every block is hashed as it is handed on.
class BlockHasher {
 public:
  // The thread starts in the constructor's body, when all members already exist, because run()
  // uses the mutex, the counters and the buffer at once. It is not detached, so that stop() can
  // wait for it.
  explicit BlockHasher(int fd) : fd_(fd), blocks_(in_flight * block_size) {
    auto started = spawn_thread("zidivar-model-hash", [this] { run(); }, {.detached = false});
    if (started) {
      thread_ = std::move(*started);
    } else {
      inline_ = true;
      log::warn(target, "model download: hashing on the download thread: {}", io_error_text(started.error()));
    }
  }
  // Waits for the thread, which still reads blocks_ and uses fd_; blocks already handed on are
  // hashed first, even when the download has failed.
  ~BlockHasher() { stop(); }
  BlockHasher(const BlockHasher&) = delete;
  BlockHasher& operator=(const BlockHasher&) = delete;

  // The block to fill next, once the hasher is done with what was in it.
  char* next_block() {
    std::unique_lock lock(mutex_);
    // Waits while all 32 slots are in use. With 40 blocks handed on and 8 hashed, 32 are in flight
    // and the caller waits; once the ninth is hashed, slot 40 % 32 = 8, which held that block, is
    // free. The caller then fills it without the lock, because the hasher does not look at a slot
    // until hand_on() has counted it.
    room_.wait(lock, [this] { return handed_ - hashed_ < in_flight; });
    return &blocks_[(handed_ % in_flight) * block_size];
  }
  // The block from next_block(), its first `n` bytes written to the file.
  void hand_on(std::size_t n) {
    // No second thread exists in this mode, so the counters move without the lock; both rise
    // together and next_block() never has to wait.
    if (inline_) {
      take(&blocks_[(handed_ % in_flight) * block_size], n);
      ++handed_;
      ++hashed_;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      // The size is stored before the count rises, under the same lock, so the hasher never sees a
      // block whose size is not yet set.
      sizes_[handed_ % in_flight] = n;
      ++handed_;
    }
    work_.notify_one();
  }
  // Once every block handed on is hashed: the digest in lower-case hex.
  std::string digest() {
    // Stopping first drains the queue and joins the thread, which makes it right to read hash_
    // from here. No block may be handed on afterwards.
    stop();
    return hash_.hex();
  }

 private:
  static constexpr std::uint64_t in_flight = 32;

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      // A stop request does not drop work. If stopping_ is set with 10 blocks handed on and 8
      // hashed, the loop takes two more and leaves only when the counts are equal.
      work_.wait(lock, [this] { return hashed_ < handed_ || stopping_; });
      if (hashed_ == handed_) return;
      const std::uint64_t index = hashed_ % in_flight;
      const std::size_t n = sizes_[index];
      // Hashing runs without the lock so the download thread can go on filling other slots.
      // hashed_ rises only afterwards, which keeps this slot from being refilled while it is read.
      lock.unlock();
      take(&blocks_[index * block_size], n);
      lock.lock();
      ++hashed_;
      room_.notify_one();
    }
  }
  // Runs on the hasher thread, or on the download thread in inline mode, but never on both; that
  // is why hash_, taken_ and flushed_from_ need no lock.
  void take(const char* data, std::size_t n) {
    hash_.update(data, n);
    taken_ += n;
    // Start writing back what is complete so far, so the flush at the end has
    // only the tail left to wait for; it changes nothing about when the file counts.
    if (taken_ - flushed_from_ >= writeback_every) {
      ::sync_file_range(fd_, static_cast<off_t>(flushed_from_), static_cast<off_t>(taken_ - flushed_from_),
                        SYNC_FILE_RANGE_WRITE);
      // With full blocks this moves on by 8 MiB after every 128th block. The result of the call
      // above is not looked at, since the fsync in attempt_source covers the whole file anyway.
      flushed_from_ = taken_;
    }
  }
  // Called by digest() and again by the destructor on a finished download, so whatever is added
  // here has to bear a second call.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
  }

  // Borrowed: Transfer holds the descriptor and closes it. The hasher must be gone before that, or
  // a late write-back could reach a number that has since been given to another file.
  const int fd_;
  std::vector<char> blocks_;
  std::size_t sizes_[in_flight] = {};
  Sha256 hash_;
  std::uint64_t taken_ = 0;  // the hasher's own count
  std::uint64_t flushed_from_ = 0;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  // Running totals that are never reset; a block's slot is its number modulo in_flight, and the
  // difference of the two is the number of blocks in flight. mutex_ guards both while a hasher
  // thread exists.
  std::uint64_t handed_ = 0;
  std::uint64_t hashed_ = 0;
  bool stopping_ = false;
  bool inline_ = false;
  JoinHandle thread_;
};

// One attempt's transfer: the headers of every answer, and once an answer of
// 200 has passed its checks, the staging file the body streams into.
struct Transfer {
  // Both pointers borrow arguments of attempt_source and are set anew for each hop, because the
  // Transfer is replaced at the start of every request.
  const ProgressSink* sink = nullptr;
  const ModelCatalogEntry* entry = nullptr;
  fs::path folder;
  Deadline deadline;
  DownloadSource source = DownloadSource::primary;
  int attempt = 1;
  CURL* curl = nullptr;
  std::chrono::steady_clock::time_point started;

  // The current answer's head.
  bool head_done = false;
  long status = 0;
  std::optional<std::string> location;
  bool location_seen = false;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> content_length;

  // The body.
  bool body_open = false;
  // Names a file of this attempt only while body_open is true.
  fs::path staging;
  int fd = -1;
  std::unique_ptr<BlockHasher> hash;
  char* block = nullptr;    // the block being filled
  std::size_t filled = 0;   // bytes in it
  // Counts bytes accepted into blocks, so up to one unfinished block of them may not be in the
  // file yet.
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::uint64_t reported = 0;

  std::optional<DownloadFailure> stopped;  // why a callback ended the transfer
  // curl reports a stop by the progress callback as an abort, so classify() needs this flag to
  // call it a timeout.
  bool head_timed_out = false;

  // Carries progress only, so its error stays empty; failures travel back as return values. It
  // runs on the thread that performs the transfer, and a slow sink holds up receiving.
  void report(std::string_view status_word) const {
    if (!sink->report) return;
    sink->report(ProgressPayload{entry->id, received, total, std::string(status_word), std::nullopt, source, attempt});
  }
};

// curl calls this once per header line, and the data is not null-terminated. Returning anything
// but n makes curl end the transfer with a write error, which is used below to stop without
// reading a body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  // A status line opens a new head, as when a final answer follows an interim one, so fields of
  // the earlier head must not carry over.
  if (line.starts_with("HTTP/")) {
    t->head_done = false;
    t->location.reset();
    t->location_seen = false;
    t->content_type.reset();
    t->content_length.reset();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
    if (t->status >= 100 && t->status < 200) return n;  // an interim answer; the real one follows
    // Set before the checks, because it ends the head time limit and tells attempt_source that the
    // status can be judged. For an answer other than 200 the transfer is then stopped on purpose,
    // and the write error curl reports for that is disregarded.
    t->head_done = true;
    // Only a 200 carries a body worth reading; anything else is judged from its head.
    if (t->status != 200) return 0;
    // Compares the start only, so a value with a charset parameter after the type matches too. An
    // answer without a content type passes.
    if (t->content_type && ascii_lower(*t->content_type).starts_with("text/html")) {
      t->stopped = failure(FailureKind::BadContent, "the host answered with a web page instead of a model file");
      return 0;
    }
    const auto exact = t->entry->exact_size_bytes;
    // Catches a wrong file before its first byte is stored; when either size is unknown, the
    // checks during and after the body have to do it.
    if (t->content_length && exact && *t->content_length != *exact) {
      t->stopped = failure(FailureKind::BadContent,
                           fmt::format("the host offers {} bytes; this model is {} bytes", *t->content_length, *exact));
      return 0;
    }
    // The announced length comes first, then the exact catalog size, then the approximate one. It
    // serves progress and log lines only; the size checks use exact_size_bytes.
    t->total = t->content_length ? *t->content_length : exact ? *exact : t->entry->size_bytes;
    t->staging = t->folder / staging_file_name(t->entry->id, t->attempt, next_staging_counter());
    // O_EXCL refuses a name that already exists, even as a symbolic link, so an attempt writes
    // only to a file it created itself.
    t->fd = ::open(t->staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (t->fd < 0) {
      t->stopped = failure(FailureKind::LocalFile,
                           fmt::format("create {} failed: {}", display_path(t->staging), system_text(errno)));
      return 0;
    }
    // Set only after the file was created, since discard_staging() unlinks the staging path
    // whenever this is true.
    t->body_open = true;
    t->hash = std::make_unique<BlockHasher>(t->fd);
    t->report("downloading");
    return n;
  }
  const auto colon = line.find(':');
  // The lines without a colon hold no field of interest and are passed over.
  if (colon == std::string_view::npos) return n;
  const std::string name = ascii_lower(std::string(line.substr(0, colon)));
  const std::string value = trim(line.substr(colon + 1));
  const bool readable = visible_ascii(value);
  if (name == "location") {
    t->location_seen = true;
    // An unreadable value counts as no value, so such a redirect is reported as lacking its
    // Location header. When a header is repeated, the last one wins.
    t->location = readable ? std::optional(value) : std::nullopt;
  } else if (name == "content-type") {
    t->content_type = readable ? std::optional(value) : std::nullopt;
  } else if (name == "content-length") {
    t->content_length = parse_length(value);
  }
  return n;
}

// Goes on after short writes: if 40000 of 65536 bytes are taken, the next call offers the
// remaining 25536. A write interrupted by a signal is repeated. `error` is set only when the
// result is false.
bool write_all(int fd, const char* data, std::size_t n, int& error) {
  while (n > 0) {
    const ssize_t written = ::write(fd, data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

// Writes the block being filled, whole, and hands it to the hasher.
bool write_block(Transfer& t) {
  int error = 0;
  // The write comes before the hand-over because the hasher starts write-back over the range it
  // has counted, and those bytes have to be in the file by then.
  if (!write_all(t.fd, t.block, t.filled, error)) {
    t.stopped = failure(FailureKind::LocalFile, fmt::format("write failed: {}", system_text(error)));
    return false;
  }
  t.hash->hand_on(t.filled);
  // Zero is the sign on which on_body asks for a new block.
  t.filled = 0;
  return true;
}

// Receives the body in chunks of whatever size curl delivers. A return of 0 ends the transfer with
// a general write error, so the real reason is left in `stopped` first.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->body_open) return 0;
  // A read that the deadline ends is out of time, whichever way it ends.
  if (std::chrono::steady_clock::now() >= t->deadline) {
    t->stopped = failure(FailureKind::OutOfTime, fmt::format("time budget exhausted after {} bytes", t->received));
    return 0;
  }
  if (t->sink->cancelled && t->sink->cancelled()) {
    t->stopped = failure(FailureKind::Cancelled, "");
    return 0;
  }
  // Checked before copying, so no more than the exact size ever reaches the disk: at 900 of 1000
  // bytes a chunk of 100 passes and one of 101 is refused.
  if (const auto exact = t->entry->exact_size_bytes; exact && t->received + n > *exact) {
    t->stopped = failure(FailureKind::BadContent, fmt::format("the host sent more than the {} bytes this model is", *exact));
    return 0;
  }
  // A chunk may straddle blocks. With 60 KiB in the block and 16 KiB arriving, the first turn
  // takes 4 KiB and writes the full block, and the second puts 12 KiB in the next one.
  for (std::size_t at = 0; at < n;) {
    // May wait for the hasher, which in turn holds back reading from the network and so keeps
    // memory bounded.
    if (t->filled == 0) t->block = t->hash->next_block();
    const std::size_t take = std::min(n - at, block_size - t->filled);
    std::memcpy(t->block + t->filled, data + at, take);
    t->filled += take;
    at += take;
    if (t->filled == block_size && !write_block(*t)) return 0;
  }
  t->received += n;
  if (t->received - t->reported >= report_every) {
    // Set to the count itself rather than raised by a fixed step, so two reports lie at least 2
    // MiB apart.
    t->reported = t->received;
    t->report("downloading");
  }
  return n;
}

// Ends a response head that is slow to come; the overall and connect limits
// are the client's own.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // curl calls this regularly even when no data arrives, which is what lets it act on a silent
  // connection. A result other than 0 aborts the transfer.
  auto* t = static_cast<Transfer*>(user);
  if (!t->head_done && std::chrono::steady_clock::now() - t->started >= head_limit) {
    t->head_timed_out = true;
    return 1;
  }
  // Also between blocks: a Cancel on a connection that has stalled ends it
  // now, not when the host sends again.
  if (t->body_open && t->sink->cancelled && t->sink->cancelled()) {
    t->stopped = failure(FailureKind::Cancelled, "");
    return 1;
  }
  return 0;
}

// Every failure of this kind lets fetch_model_file go on to the backup source, so it is kept for
// trouble in reaching or staying connected to a host.
DownloadFailure unreachable(std::string detail) { return failure(FailureKind::Unreachable, std::move(detail)); }

// A client failure before or after the body, as the download reports it.
DownloadFailure classify(CURLcode rc, const Transfer& t) {
  // Has to come first: curl's code for this case is an abort by callback, which would otherwise
  // fall through to "request failed".
  if (t.head_timed_out) return unreachable("timed out (RecvResponse)");
  // curl uses one code for the connect limit and the overall limit. Once the body is open the time
  // is simply spent, and the backup is not tried; before that it counts as an unreachable host.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    if (t.body_open) {
      log::warn(target, "model download: the time allowance ran out after {} of {} bytes", t.received, t.total);
      return failure(FailureKind::OutOfTime, "");
    }
    curl_off_t connected = 0;
    // Stays 0 until a connection is made, so a positive value means the wait was for the answer
    // and not for the connection.
    curl_easy_getinfo(t.curl, CURLINFO_CONNECT_TIME_T, &connected);
    return unreachable(connected > 0 ? "timed out (RecvResponse)" : "timed out (Connect)");
  }
  if (t.body_open && (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE || rc == CURLE_SEND_ERROR ||
                      rc == CURLE_GOT_NOTHING || rc == CURLE_SSL_CONNECT_ERROR)) {
    long os_errno = 0;
    curl_easy_getinfo(t.curl, CURLINFO_OS_ERRNO, &os_errno);
    return unreachable(
        fmt::format("connection interrupted after {} bytes ({})", t.received, interruption_kind(os_errno, rc)));
  }
  // The kind chosen here decides what follows: Unreachable allows the backup source, while
  // BadSource and BadContent end the download.
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return failure(FailureKind::BadSource, "malformed download URL");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING: return failure(FailureKind::BadContent, "malformed HTTP response");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return unreachable("connection interrupted");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return unreachable("host not found");
    case CURLE_TOO_MANY_REDIRECTS: return failure(FailureKind::BadSource, "unexpected redirect handling");
    case CURLE_COULDNT_CONNECT: return unreachable("connection failed");
    // A certificate that fails its check is final and does not lead to the backup source.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return failure(FailureKind::BadSource, "the download host's certificate did not validate");
    default: return unreachable("request failed");
  }
}

// Closes and removes an attempt's staging file; a removal that fails
// replaces the attempt's failure, so nothing half-written is left unsaid.
std::optional<DownloadFailure> discard_staging(Transfer& t) {
  t.hash.reset();  // it may still start write-back on the descriptor
  if (t.fd >= 0) {
    ::close(t.fd);
    // Together with clearing body_open this makes a second call do nothing.
    t.fd = -1;
  }
  if (!t.body_open) return std::nullopt;
  t.body_open = false;
  // A file that is already gone counts as removed.
  if (::unlink(t.staging.c_str()) != 0 && errno != ENOENT) {
    return failure(FailureKind::LocalFile, fmt::format("could not remove the partial download {}: {}",
                                                       display_path(t.staging), system_text(errno)));
  }
  return std::nullopt;
}

// The list belongs to the caller because curl keeps only a pointer to it; it must live until
// curl_easy_perform returns.
void apply_client(CURL* c, const DownloadClient& client, std::string& connect_to,
                  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>& connect_list) {
  // curl loads this file in place of its default certificate bundle.
  if (client.extra_ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, client.extra_ca_file->c_str());
  if (client.loopback_port) {
    connect_to = fmt::format("::127.0.0.1:{}", *client.loopback_port);
    connect_list.reset(curl_slist_append(nullptr, connect_to.c_str()));
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_list.get());
    // The asterisk turns proxies off for all hosts, so one set in the environment cannot take the
    // connection.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
}

// One source: the request, its redirects and the streamed body, up to the
// verified file at its final name.
std::expected<void, DownloadFailure> attempt_source(const ProgressSink& sink, const ModelCatalogEntry& entry,
                                                    const fs::path& destination, Deadline deadline,
                                                    const DownloadClient& client, const std::string& first_url,
                                                    DownloadSource source, int attempt) {
  // The deadline is shared by both sources, so a backup attempt gets only the time the primary
  // left over.
  if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(failure(FailureKind::OutOfTime, ""));
  log::info(target, "model download: GET {} ({}, attempt {})", redact_url(first_url), source_log_name(source), attempt);

  // One handle serves all hops: curl_easy_reset clears its options but keeps live connections for
  // reuse.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(unreachable("request failed"));
  std::string url = first_url;
  int hops = 0;
  // Lives outside the loop because the last hop's open file and hasher are still needed to verify
  // and install.
  Transfer t;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(failure(FailureKind::OutOfTime, ""));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Runs for every hop, so an address taken from a redirect is parsed under the same rules as
    // the first one.
    auto parsed = parse_model_url(url);
    if (!parsed) return std::unexpected(failure(FailureKind::BadSource, parsed.error()));

    // Starts each hop with clean fields. Nothing is lost, as only a 200 opens a file and a 200
    // does not come round the loop again.
    t = Transfer{};
    t.sink = &sink;
    t.entry = &entry;
    t.folder = destination;
    t.deadline = deadline;
    t.source = source;
    t.attempt = attempt;
    t.curl = curl.get();
    t.started = now;

    CURL* c = curl.get();
    curl_easy_reset(c);
    std::string connect_to;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_list(nullptr, curl_slist_free_all);
    // curl borrows the parsed address without copying it; `parsed` stays alive until this turn of
    // the loop ends.
    curl_easy_setopt(c, CURLOPT_CURLU, parsed->handle());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // every hop goes through the policy here
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // The smaller of the two: with 5 seconds left the connect limit is 5 seconds, with 600 left it
    // is 15.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<std::chrono::milliseconds>(left, connect_limit).count()));
    // Keeps curl from using signals for its timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(block_size));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Without this curl never calls on_progress, and the head limit and cancelling a stalled body
    // would stop working.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    apply_client(c, client, connect_to, connect_list);

    const CURLcode rc = curl_easy_perform(c);
    // A reason recorded by a callback outranks curl's code, which for such a stop says only that a
    // callback ended the transfer.
    std::optional<DownloadFailure> failed = t.stopped;
    if (!failed && t.head_done && t.status != 200 && !t.body_open) {
      failed.reset();  // judged below from the head
    } else if (!failed && rc != CURLE_OK) {
      failed = classify(rc, t);
    }
    if (failed) {
      if (auto kept = discard_staging(t)) return std::unexpected(*kept);
      return std::unexpected(*failed);
    }
    if (t.status >= 300 && t.status < 400) {
      if (!t.location) {
        return std::unexpected(failure(FailureKind::BadSource, fmt::format("redirect ({}) with no Location header", t.status)));
      }
      const std::string location = trim(*t.location);
      if (location.empty()) return std::unexpected(failure(FailureKind::BadSource, "redirect with an empty Location header"));
      // Resolved against the address of this hop, not against the first one.
      auto next = resolve_location(url, location);
      if (!next) return std::unexpected(next.error());
      // Refuses the target before it is logged or requested.
      if (auto allowed = check_model_url(*next); !allowed) {
        return std::unexpected(failure(FailureKind::BadSource, allowed.error()));
      }
      ++hops;
      log::info(target, "model download: redirected \u2192 {}", redact_url(*next));
      if (hops > max_redirects) {
        return std::unexpected(
            failure(FailureKind::BadSource, fmt::format("model download: more than {} redirects; giving up", max_redirects)));
      }
      url = *next;
      continue;
    }
    // Told apart from other statuses so that it is reported as bad content and not as an HTTP
    // error.
    if (t.status == 206) {
      return std::unexpected(
          failure(FailureKind::BadContent, "the host answered with partial content where a whole model was requested"));
    }
    // Keeps the status number, from which backup_may_run decides and display() builds its text.
    if (t.status != 200) return std::unexpected(DownloadFailure{FailureKind::HttpStatus, "", t.status, source, attempt});
    break;
  }

  // The whole body has arrived and was written block by block.
  auto fail_after_body = [&t](DownloadFailure f) -> std::unexpected<DownloadFailure> {
    if (auto kept = discard_staging(t)) return std::unexpected(*kept);
    return std::unexpected(std::move(f));
  };
  // The last block is seldom full: 150000 bytes are two blocks of 65536 and a tail of 18928, which
  // must be written and handed on before the digest is taken.
  if (t.filled > 0 && !write_block(t)) return fail_after_body(*t.stopped);
  // Without a Content-Length, a connection closed early can look like a normal end to curl. Too
  // many bytes were already refused in on_body, so this finds a short body.
  if (const auto exact = entry.exact_size_bytes; exact && t.received != *exact) {
    return fail_after_body(failure(FailureKind::BadContent,
                                   fmt::format("the download ended at {} bytes; this model is {} bytes", t.received, *exact)));
  }
  t.report("verifying");
  // Waits until the hasher has worked through every block still in flight.
  const std::string digest = t.hash->digest();
  // Ends the hasher before the descriptor it uses is closed further down.
  t.hash.reset();
  if (!entry.sha256) {
    return fail_after_body(
        failure(FailureKind::BadContent, "no sha256 pinned for this model; refusing to install an unverified download"));
  }
  // The computed digest is in lower case, so the pinned one is lowered as well; a hash pinned in
  // capitals still matches.
  if (entry.sha256->size() != 64 || ascii_lower(*entry.sha256) != digest) {
    return fail_after_body(failure(FailureKind::BadContent,
                                   fmt::format("checksum mismatch (expected {}, got {}); discarded", *entry.sha256, digest)));
  }
  log::info(target, "model download: {} sha256 verified ({})", entry.id, source_log_name(source));
  int rc = 0;
  // The data must be on disk before the final name exists, or a crash could leave an installed
  // model with missing contents.
  do {
    rc = ::fsync(t.fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail_after_body(failure(FailureKind::LocalFile, fmt::format("sync failed: {}", system_text(errno))));
  if (::close(t.fd) != 0) {
    // Linux gives the descriptor up even when close reports an error; closing it again could hit a
    // file another thread has just opened.
    t.fd = -1;
    return fail_after_body(failure(FailureKind::LocalFile, fmt::format("sync failed: {}", system_text(errno))));
  }
  t.fd = -1;

  // A hard link never replaces a file that already has the final name.
  const fs::path final_path = destination / entry.id;
  // Both names are in the destination folder and so on one file system, which a hard link
  // requires.
  if (::link(t.staging.c_str(), final_path.c_str()) != 0) {
    // Saved at once, because the unlink that follows may overwrite errno.
    const int error = errno;
    ::unlink(t.staging.c_str());
    t.body_open = false;
    if (error == EEXIST) {
      return std::unexpected(
          failure(FailureKind::Finalize, "this model is already installed; the existing file was left untouched"));
    }
    return std::unexpected(failure(FailureKind::Finalize, fmt::format("finalize failed: {}", system_text(error))));
  }
  // Only a warning, since the model already has its final name and the leftover is a second name
  // for the same file.
  if (::unlink(t.staging.c_str()) != 0) {
    log::warn(target, "model download: installed, but the staging file {} could not be removed: {}",
              display_path(t.staging), system_text(errno));
  }
  t.body_open = false;
  log::info(target, "model download: {} installed ({} bytes)", entry.id, t.received);
  t.report("done");
  return {};
}

// Allows the backup where another host may well do better: a 503 or 404 leads on, a 403 does not.
// Running out of time, cancelling, local file errors and bad content are final.
bool backup_may_run(const DownloadFailure& f) {
  if (f.kind == FailureKind::Unreachable) return true;
  if (f.kind != FailureKind::HttpStatus) return false;
  return f.status == 404 || f.status == 408 || f.status == 429 || (f.status >= 500 && f.status <= 599);
}

// Counts for the whole process, so two staging names made here differ even for the same id and
// attempt.
std::atomic<std::uint64_t> staging_counter{0};

// Holds the id of the download that has the slot, or nothing when it is free; the mutex guards
// every read and write of it.
struct Slot {
  std::mutex mutex;
  std::optional<std::string> holder;
};
Slot& slot() {
  static Slot s;
  return s;
}

// "{id}.{pid}-{attempt}-{counter}.part" or ".{id}.{pid}-{counter}.partdir": the pid, when the name is one of these.
std::optional<long> staging_pid(const std::string& name) {
  // An empty part fails too, so a name with two dashes in a row is not taken for staging.
  auto digits_run = [](std::string_view s) { return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }); };
  std::string_view rest;
  int dashes = 0;
  if (name.starts_with('.') && name.ends_with(".partdir")) {
    // Drops the leading dot and the eight characters of ".partdir", so ".base.412-7.partdir"
    // leaves "base.412-7".
    rest = std::string_view(name).substr(1, name.size() - 1 - 8);
    dashes = 1;
  } else if (!name.starts_with('.') && name.ends_with(".part")) {
    rest = std::string_view(name).substr(0, name.size() - 5);
    dashes = 2;
  } else {
    return std::nullopt;
  }
  // The last dot is the divider because an id may contain dots itself: "base.bin.412-1-7" splits
  // into "base.bin" and "412-1-7", and the pid is 412.
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A name whose id part could not have been a model id is someone else's file and is left alone
  // by the sweep.
  if (!check_plain_model_id(rest.substr(0, dot))) return std::nullopt;
  std::string_view tail = rest.substr(dot + 1);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dash = tail.find('-', start);
    parts.push_back(tail.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != static_cast<std::size_t>(dashes + 1)) return std::nullopt;
  if (!std::ranges::all_of(parts, digits_run)) return std::nullopt;
  // std::stol throws when a number does not fit; ten digits fit a 64-bit long.
  if (parts.front().size() > 10) return std::nullopt;
  return std::stol(std::string(parts.front()));
}

}  // namespace

// These words go out in the progress event through to_json, so changing them changes what its
// receivers see.
std::string_view source_event_name(DownloadSource source) {
  return source == DownloadSource::primary ? "primary" : "fallback";
}
std::string_view source_log_name(DownloadSource source) {
  return source == DownloadSource::primary ? "Primary" : "Fallback";
}

// OutOfTime and Cancelled ignore `text`, which is why they are often made with an empty one. The
// kinds in the default branch need `text` to be a full message by itself.
std::string DownloadFailure::display() const {
  switch (kind) {
    case FailureKind::Unreachable: return "could not reach the download host: " + text;
    case FailureKind::HttpStatus:
      if (status == 401 || status == 403) return "the download host refused access; this is a hosting problem, not a network one";
      return fmt::format("the download host answered HTTP {}", status);
    case FailureKind::OutOfTime: return "the download ran out of time";
    case FailureKind::Cancelled: return "the download was cancelled";
    default: return text;
  }
}

nlohmann::ordered_json to_json(const ProgressPayload& p) {
  nlohmann::ordered_json out;
  out["id"] = p.id;
  out["received"] = p.received;
  out["total"] = p.total;
  out["status"] = p.status;
  // The key is present with null when there is no error, so receivers find the same fields in
  // every event.
  out["error"] = p.error ? nlohmann::ordered_json(*p.error) : nlohmann::ordered_json(nullptr);
  out["source"] = source_event_name(p.source);
  out["attempt"] = p.attempt;
  return out;
}

// Half an hour plus one second per 125000 bytes, capped at three hours. 150000000 bytes add 1200
// seconds and give 3000; the cap is reached at 1125000000 bytes.
std::chrono::seconds time_allowance(std::uint64_t expected_bytes) {
  const std::uint64_t seconds = std::min<std::uint64_t>(1800 + expected_bytes / 125'000, 10'800);
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

Deadline deadline_for(const ModelCatalogEntry& entry) {
  return std::chrono::steady_clock::now() + time_allowance(entry.exact_size_bytes.value_or(entry.size_bytes));
}

// Worked out on the first call and kept for the life of the process.
const DownloadClient& program_download_client() {
  static const DownloadClient client = test_download_client().value_or(DownloadClient{});
  return client;
}

// The shape is read back by staging_pid, so the two have to change together; the pid is what lets
// the sweep tell this process's files from others.
std::string staging_file_name(std::string_view id, int attempt, std::uint64_t counter) {
  return fmt::format("{}.{}-{}-{}.part", id, ::getpid(), attempt, counter);
}
std::string staging_folder_name(std::string_view id, std::uint64_t counter) {
  return fmt::format(".{}.{}-{}.partdir", id, ::getpid(), counter);
}
// Relaxed order is enough, as only distinct numbers matter and no other data depends on them.
std::uint64_t next_staging_counter() { return staging_counter.fetch_add(1, std::memory_order_relaxed); }

std::expected<void, DownloadFailure> fetch_model_file(const ProgressSink& sink, const ModelCatalogEntry& entry,
                                                      const fs::path& destination, Deadline deadline,
                                                      const DownloadClient& client) {
  if (auto ok = validate_catalog_entry(entry); !ok) {
    return std::unexpected(DownloadFailure{FailureKind::PreflightRefused, ok.error(), 0, DownloadSource::primary, 1});
  }
  std::vector<std::pair<std::string, DownloadSource>> sources{{entry.url.value_or(""), DownloadSource::primary}};
  // Only the first backup address is used, so there are at most two attempts.
  if (!entry.fallback_urls.empty()) sources.emplace_back(entry.fallback_urls.front(), DownloadSource::fallback);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const int attempt = static_cast<int>(i) + 1;
    auto outcome = attempt_source(sink, entry, destination, deadline, client, sources[i].first, sources[i].second, attempt);
    if (outcome) return outcome;
    DownloadFailure f = outcome.error();
    // attempt_source mostly returns placeholder values here, so the true source and attempt are
    // filled in for the caller.
    f.source = sources[i].second;
    f.attempt = attempt;
    if (i + 1 < sources.size() && backup_may_run(f)) {
      log::warn(target, "model download {}: primary failed ({}); trying the backup source", entry.id, f.display());
      continue;
    }
    return std::unexpected(f);
  }
  // The last source always returns from inside the loop; this line only gives every path a result.
  return std::unexpected(unreachable("request failed"));
}

std::expected<void, DownloadFailure> install_model_files(const ProgressSink& sink, const ModelCatalogEntry& entry,
                                                         const fs::path& models_folder, const DownloadClient& client) {
  if (auto ok = validate_catalog_entry(entry); !ok) {
    return std::unexpected(DownloadFailure{FailureKind::PreflightRefused, ok.error(), 0, DownloadSource::primary, 1});
  }
  const fs::path final_folder = models_folder / entry.id;
  struct stat st{};
  // lstat also sees a symbolic link that leads nowhere, which would block the final rename just
  // the same. Checking now saves a download that could not be put in place.
  if (::lstat(final_folder.c_str(), &st) == 0) {
    return std::unexpected(
        failure(FailureKind::Finalize, "this model is already installed; the existing folder was left untouched"));
  }
  const fs::path staging = models_folder / staging_folder_name(entry.id, next_staging_counter());
  if (::mkdir(staging.c_str(), 0700) != 0) {
    return std::unexpected(failure(FailureKind::LocalFile, fmt::format("could not create the download folder {}: {}",
                                                                       display_path(staging), system_text(errno))));
  }
  // Removes only the files the entry names, and rmdir takes only an empty folder, so anything
  // unexpected stays and is logged. Files not fetched yet simply fail to unlink.
  auto remove_staging = [&] {
    for (const ModelFile& file : entry.files) ::unlink((staging / file.name).c_str());
    if (::rmdir(staging.c_str()) != 0) {
      log::warn(target, "model download: could not remove the download folder {}: {}", display_path(staging),
                system_text(errno));
    }
  };
  std::uint64_t total = 0;
  for (const ModelFile& file : entry.files) total += file.size_bytes;
  std::uint64_t before = 0;
  for (const ModelFile& file : entry.files) {
    // Each file is dressed as a single-file entry, so fetch_model_file gives it the same checks;
    // its id becomes the file's name inside the staging folder.
    ModelCatalogEntry one;
    one.id = file.name;
    one.label = file.name;
    one.url = file.url;
    one.fallback_urls = file.fallback_urls;
    one.sha256 = file.sha256;
    one.size_bytes = file.size_bytes;
    one.exact_size_bytes = file.size_bytes;
    ProgressSink adapter{
        [&](const ProgressPayload& p) {
          if (!sink.report) return;
          ProgressPayload whole = p;
          whole.id = entry.id;
          // Turns one file's progress into the model's: with files of 100 and 50 bytes, 20 bytes
          // into the second shows as 120 of 150.
          whole.received = before + p.received;
          whole.total = total;
          // One finished file is not a finished model; "done" goes out once, after the rename.
          if (whole.status == "done") whole.status = "downloading";
          sink.report(whole);
        },
        sink.cancelled};
    // Every file gets a fresh deadline from its own size, so the allowance for the whole model is
    // the sum of them.
    auto fetched = fetch_model_file(adapter, one, staging, deadline_for(one), client);
    if (!fetched) {
      remove_staging();
      return fetched;
    }
    before += file.size_bytes;
  }
  // Never over anything that appeared meanwhile, not even an empty folder.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final_folder.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved before the cleanup, whose calls may change errno.
    const int error = errno;
    remove_staging();
    return std::unexpected(failure(FailureKind::Finalize, fmt::format("finalize failed: {}", system_text(error))));
  }
  log::info(target, "model download: {} installed ({} files, {} bytes)", entry.id, entry.files.size(), total);
  if (sink.report) {
    // Source and attempt are fixed values here, since the files may have come from different
    // sources.
    sink.report(ProgressPayload{entry.id, total, total, "done", std::nullopt, DownloadSource::primary, 1});
  }
  return {};
}

// Looks only at entries directly in the models folder whose names staging_pid recognises. A folder
// that cannot be opened gives 0, as the error-code overloads do not throw.
std::size_t sweep_download_staging(const fs::path& models_folder) {
  std::size_t removed = 0;
  std::error_code error;
  const long own = ::getpid();
  for (fs::directory_iterator it(models_folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto pid = staging_pid(name);
    // A download of this process may be writing to its own staging right now, so its pid is passed
    // over.
    if (!pid || *pid == own) continue;
    std::error_code gone;
    const bool folder = name.ends_with(".partdir");
    // Only the folder's own name is trusted; a link in its place is removed as a link.
    const auto count = folder && it->is_directory(gone) && !it->is_symlink(gone) ? fs::remove_all(it->path(), gone)
                                                                                 : (fs::remove(it->path(), gone) ? 1u : 0u);
    // One entry that cannot be removed is logged and the sweep goes on with the next.
    if (gone) {
      log::warn(target, "model download: could not remove the interrupted download {}: {}", display_path(it->path()),
                io_error_text(gone));
    } else if (count > 0) {
      // Counts downloads and not files: a staging folder adds one however many files were in it.
      ++removed;
    }
  }
  if (removed > 0) log::info(target, "model download: removed {} interrupted download(s) from the models folder", removed);
  return removed;
}

// Looks and claims under one lock, so two callers cannot both win. On refusal the second value
// tells whether the holder is this same id, which separates "this one" from "another" download.
SlotClaim claim_download_slot(std::string_view id) {
  std::lock_guard guard(slot().mutex);
  if (!slot().holder) {
    slot().holder = std::string(id);
    return {true, true};
  }
  return {false, *slot().holder == id};
}

// Does nothing unless `id` is the holder, so a late or repeated release cannot free a slot that a
// different model has taken since.
void release_download_slot(std::string_view id) {
  std::lock_guard guard(slot().mutex);
  if (slot().holder && *slot().holder == id) slot().holder.reset();
}

// Returns a copy; the slot may change hands as soon as the lock is gone.
std::optional<std::string> download_slot_holder() {
  std::lock_guard guard(slot().mutex);
  return slot().holder;
}

std::expected<void, std::error_code> spawn_download_thread(std::string name, HeldSlot held,
                                                           std::function<void()> body) {
  // The claim moves into the thread's function and is released only after body() returns, so no
  // other download can take the slot while this one still works. If the thread cannot start, body
  // never runs and the error goes back to the caller.
  auto started = spawn_thread(name, [held = std::move(held), body = std::move(body)] {
    body();
    held.release();
  });
  if (!started) {
    log::error(target, "model download: could not spawn the download thread: {}", io_error_text(started.error()));
    return std::unexpected(started.error());
  }
  return {};
}

}  // namespace zidivar_lib::models
