/*
 * Runs the updater's two GET transfers with libcurl: the release feed, parsed into an optional
 * newer release, and the installer body, gathered in memory. Both loop over hops on one reused
 * handle: start_hop sets the options afresh, a callback collects the body, and a redirect's target
 * must pass update_redirect_policy before the next hop starts. The feed body has a fixed cap,
 * while the installer's limits come from the caller as on_chunk and a deadline. A callback can do
 * no more than make curl abort, so it leaves the reason in a flag that is read once
 * curl_easy_perform returns.
 */
#include "updater/feed_client.h"

#include <curl/curl.h>

#include <memory>

#include <nlohmann/json.hpp>

namespace zidivar_lib::updater {
namespace {

// One hop of a transfer: verified TLS, no automatic redirects (every hop goes
// through the URL policy), and plain http only where the request allows it.
template <class CaFile>
void start_hop(CURL* c, const std::string& url, curl_slist* headers, bool allow_plain_http, const CaFile& extra_ca_file) {
  // Clears the previous hop's options, including pointers to a body object that has gone out of
  // scope, but keeps open connections for reuse. Callers must set their callbacks and time-outs
  // again after this.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // curl does not copy the header list, so the caller keeps it alive across the hops.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, allow_plain_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (extra_ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, extra_ca_file->c_str());
}

// A feed is a small document; anything bigger is not one.
constexpr std::size_t feed_body_cap = 4 * 1024 * 1024;

// One hop's feed body; over_cap records that on_body itself ended the transfer.
struct Body {
  std::string text;
  bool over_cap = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  // With 4,194,000 bytes held, a chunk of 1,000 would pass the cap of 4,194,304, so it is dropped
  // whole. Returning 0 for a non-empty chunk makes curl fail with CURLE_WRITE_ERROR.
  if (body->text.size() + n > feed_body_cap) {
    body->over_cap = true;
    return 0;
  }
  body->text.append(data, n);
  return n;
}

// Folds curl's codes into the kinds callers tell apart: failing to reach a verified server is
// connect, breaking off later is body_transfer. The redirect reason stays empty, because a refused
// redirect is reported by the hop loops and not by curl.
FeedError curl_error(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return {FeedErrorKind::timeout, {}};
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return {FeedErrorKind::connect, {}};
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
    case CURLE_GOT_NOTHING:
      return {FeedErrorKind::body_transfer, {}};
    case CURLE_BAD_CONTENT_ENCODING: return {FeedErrorKind::body_decode, {}};
    default: return {FeedErrorKind::http_other, {}};
  }
}

struct Response {
  long status = 0;
  std::string body;
};

std::expected<Response, FeedError> get_following_policy(const FeedRequest& request) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(FeedError{FeedErrorKind::io, {}});
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Accept: application/json"), curl_slist_free_all);
  const auto seconds = static_cast<long>(request.timeout.count());
  std::string url = request.endpoint.text;
  // Counts addresses including the endpoint itself, so the first redirect is judged with 1 and the
  // second with 2.
  std::size_t visited = 1;
  while (true) {
    Body body;
    CURL* c = curl.get();
    start_hop(c, url, headers.get(), request.allow_plain_http, request.extra_ca_file);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds);
    // Together with the time below, this ends a stalled transfer: at 15 seconds, one that stays
    // under 1 byte per second that long fails as a time-out, while a slow but steady one goes on.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    // Keeps curl from using signals for its time-outs, which a program with several threads cannot
    // have.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      if (body.over_cap) return std::unexpected(FeedError{FeedErrorKind::body_transfer, {}});
      return std::unexpected(curl_error(rc));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      // curl resolves a relative Location into an absolute URL here. The string belongs to the
      // handle, so the next hop uses the parsed target's own text.
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      // A 3xx that names no target, such as a 304, ends the loop as an ordinary answer; fetch_feed
      // then reports it as http_status.
      if (location == nullptr) return Response{status, std::move(body.text)};
      auto target = parse_url(location);
      if (!target) {
        return std::unexpected(FeedError{FeedErrorKind::redirect_refused, PolicyRefusal::host});
      }
      if (auto refusal = update_redirect_policy(*target, visited, *request.allowed_hosts, request.allow_plain_http)) {
        return std::unexpected(FeedError{FeedErrorKind::redirect_refused, *refusal});
      }
      url = target->text;
      ++visited;
      continue;
    }
    return Response{status, std::move(body.text)};
  }
}

// One hop's installer state, filled by position in fetch_installer, so the field order matters.
// The handle and the transfer are borrowed.
struct Download {
  CURL* curl = nullptr;
  const InstallerTransfer* transfer = nullptr;
  std::chrono::steady_clock::time_point deadline;
  std::string bytes;
  bool stopped = false;
  bool past_deadline = false;
};

bool final_success(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

std::size_t on_installer_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t n = size * count;
  // A redirect's or an error's body is not the installer.
  if (!final_success(d->curl)) return n;
  // Stays negative when the server announces no length, which on_chunk receives as an empty
  // optional.
  curl_off_t announced = -1;
  curl_easy_getinfo(d->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::optional<std::uint64_t> length;
  if (announced >= 0) length = static_cast<std::uint64_t>(announced);
  // Asked before the append, so a refused chunk is not stored.
  if (d->transfer->on_chunk && !d->transfer->on_chunk(n, length)) {
    d->stopped = true;
    return 0;
  }
  d->bytes.append(data, n);
  return n;
}

// curl calls this about once a second even while no data arrives, so the deadline also ends a
// connection attempt or a stall. A non-zero return aborts the transfer.
int on_installer_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* d = static_cast<Download*>(user);
  if (std::chrono::steady_clock::now() >= d->deadline) {
    d->past_deadline = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::expected<InstallerBody, FeedError> fetch_installer(const InstallerRequest& request,
                                                        const InstallerTransfer& transfer) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(FeedError{FeedErrorKind::io, {}});
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Accept: application/octet-stream"), curl_slist_free_all);
  const auto seconds = static_cast<long>(request.timeout.count());
  std::string url = request.url.text;
  std::size_t visited = 1;
  while (true) {
    // A new object per hop drops what the last one gathered. The deadline is a point in time, not
    // a duration, so a chain of redirects shares it.
    Download d{curl.get(), &transfer, request.deadline, {}, false, false};
    CURL* c = curl.get();
    start_hop(c, url, headers.get(), request.allow_plain_http, request.extra_ca_file);
    // The check's time-out bounds connecting and stalls; a transfer that keeps
    // receiving runs until the operation's deadline.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_installer_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
    // curl leaves the progress callback off by default, and without it the deadline would go
    // unchecked.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_installer_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &d);
    const CURLcode rc = curl_easy_perform(c);
    // The flags are read before the code, because both kinds of abort also make curl fail:
    // curl_error would turn a stop into body_transfer and a passed deadline into http_other.
    if (d.stopped) return InstallerBody{TransferEnd::stopped, {}};
    if (d.past_deadline) return InstallerBody{TransferEnd::deadline, {}};
    if (rc != CURLE_OK) return std::unexpected(curl_error(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      if (location == nullptr) return std::unexpected(FeedError{FeedErrorKind::http_status, {}});
      auto target = parse_url(location);
      if (!target) return std::unexpected(FeedError{FeedErrorKind::redirect_refused, PolicyRefusal::host});
      if (auto refusal = update_redirect_policy(*target, visited, *request.allowed_hosts, request.allow_plain_http)) {
        return std::unexpected(FeedError{FeedErrorKind::redirect_refused, *refusal});
      }
      url = target->text;
      ++visited;
      continue;
    }
    if (status < 200 || status >= 300) return std::unexpected(FeedError{FeedErrorKind::http_status, {}});
    // Reached after a complete 2xx response, so redirects, errors and early ends do not report a
    // finish.
    if (transfer.on_finish) transfer.on_finish();
    return InstallerBody{TransferEnd::completed, std::move(d.bytes)};
  }
}

std::expected<std::optional<ReleaseRecord>, FeedError> fetch_feed(const FeedRequest& request) {
  // Holds even when allow_plain_http is set; that setting then matters for redirect hops alone.
  if (request.endpoint.scheme != "https") return std::unexpected(FeedError{FeedErrorKind::endpoint_refused, {}});
  auto response = get_following_policy(request);
  if (!response) return std::unexpected(response.error());
  // Tested before the 2xx range, since a 204 has no body to parse and means no release.
  if (response->status == 204) return std::optional<ReleaseRecord>();
  if (response->status < 200 || response->status >= 300)
    return std::unexpected(FeedError{FeedErrorKind::http_status, {}});

  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  const auto doc = nlohmann::json::parse(response->body, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(FeedError{FeedErrorKind::manifest_unusable, {}});
  if (!doc.is_object()) return std::unexpected(FeedError{FeedErrorKind::no_release_document, {}});
  auto version_member = doc.find("version");
  if (version_member == doc.end() || !version_member->is_string())
    return std::unexpected(FeedError{FeedErrorKind::no_release_document, {}});
  ReleaseRecord record;
  record.version = version_member->get<std::string>();
  const auto release = parse_semver(record.version);
  const auto running = parse_semver(request.running_version);
  if (!release || !running) return std::unexpected(FeedError{FeedErrorKind::manifest_unusable, {}});
  // Compared before the platforms are read, so a feed with nothing newer is no error even if it
  // lacks a build for this target. The comparator must be set, as calling an empty std::function
  // throws.
  if (!request.comparator(*running, *release)) return std::optional<ReleaseRecord>();

  // Notes and date are optional: a missing or wrongly typed one is skipped and the release still
  // counts.
  if (auto notes = doc.find("notes"); notes != doc.end() && notes->is_string()) record.notes = notes->get<std::string>();
  if (auto date = doc.find("pub_date"); date != doc.end() && date->is_string()) record.pub_date = date->get<std::string>();
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return std::unexpected(FeedError{FeedErrorKind::no_release_document, {}});
  auto entry = platforms->find(request.target);
  if (entry == platforms->end()) return std::unexpected(FeedError{FeedErrorKind::no_target_entry, {}});
  if (!entry->is_object()) return std::unexpected(FeedError{FeedErrorKind::manifest_unusable, {}});
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
    return std::unexpected(FeedError{FeedErrorKind::manifest_unusable, {}});
  if (!parse_url(url->get<std::string>())) return std::unexpected(FeedError{FeedErrorKind::manifest_unusable, {}});
  record.url = url->get<std::string>();
  record.signature = signature->get<std::string>();
  return std::optional(std::move(record));
}

}  // namespace zidivar_lib::updater
