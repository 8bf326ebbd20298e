#pragma once
// The feed request: one GET of the manifest URL with libcurl, redirects
// followed by hand through the update policy, and the feed document read into
// an answer that tells an error, no newer release and a release apart.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "updater/service.h"
#include "updater/url_policy.h"
#include "updater/version.h"

namespace zidivar_lib::updater {

// This build's key in the feed's "platforms".
inline constexpr std::string_view default_feed_target = "linux-x86_64";

enum class FeedErrorKind {
  io,
  manifest_unusable,    // not JSON, version not a version, an address that does not parse
  no_target_entry,      // no build for the target
  no_release_document,  // the endpoint gave no valid release document
  redirect_refused,
  timeout,
  connect,
  body_transfer,
  body_decode,
  http_other,
  http_status,
  endpoint_refused,
  signature,               // the bytes do not verify against the release's signature
  signature_version,       // the signature names another version, or none where one is required
  not_installer,           // verified bytes that are not a release archive
};

struct FeedError {
  FeedErrorKind kind = FeedErrorKind::http_other;
  std::optional<PolicyRefusal> redirect_reason;
};

struct FeedRequest {
  ParsedUrl endpoint;
  HostList allowed_hosts;
  bool allow_plain_http = false;
  // Connect and idle time-out: a transfer that keeps receiving is not cut.
  std::chrono::seconds timeout{15};
  std::string target = std::string(default_feed_target);
  std::string running_version;
  // Called only with a release in hand; true when it is newer.
  std::function<bool(const SemVer& running, const SemVer& release)> comparator;
  std::optional<std::string> extra_ca_file;
};

// A release record when the feed names a newer release; nothing when it
// names none that is newer, or answered 204.
std::expected<std::optional<ReleaseRecord>, FeedError> fetch_feed(const FeedRequest& request);

// The installer request: the release's download address with the check's
// client settings, and the operation's limits.
struct InstallerRequest {
  ParsedUrl url;
  HostList allowed_hosts;
  bool allow_plain_http = false;
  std::chrono::seconds timeout{15};
  std::optional<std::string> extra_ca_file;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

struct InstallerTransfer {
  // Each chunk of the final response: its length and the announced Content-Length;
  // false stops the transfer (over the cap).
  std::function<bool(std::size_t chunk, std::optional<std::uint64_t> content_length)> on_chunk;
  // The whole body has arrived.
  std::function<void()> on_finish;
};

enum class TransferEnd { completed, stopped, deadline };
struct InstallerBody {
  TransferEnd end = TransferEnd::completed;
  std::string bytes;
};

// The installer's bytes, or how the transfer ended early, or the error.
std::expected<InstallerBody, FeedError> fetch_installer(const InstallerRequest& request,
                                                        const InstallerTransfer& transfer);

}  // namespace zidivar_lib::updater
