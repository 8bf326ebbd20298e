#pragma once
// The checks a catalog entry passes before anything is downloaded, the policy
// every model address passes (the entry's own and every redirect target), and
// the form in which an address may appear in logs and failure texts. Pure text
// checking: nothing is read, fetched or logged; each check answers ok or one
// refusal sentence, and the first failing check wins.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "models/catalog.h"

namespace zidivar_lib::models {

// The hosts model downloads may come from: the program's own model server,
// matched exactly, and the public model hub's two names, matched exactly or as
// a dot-separated suffix.
inline constexpr std::string_view model_download_host = "models.zidivar.app";
inline constexpr std::string_view model_hub_hosts[] = {"huggingface.co", "hf.co"};

using Check = std::expected<void, std::string>;

// 1 to 128 bytes of ASCII letters, digits, "-", "." and "_", not starting with ".".
Check check_plain_model_id(std::string_view id);

// An address that passed the policy, as the download client parsed it. The
// download hands this very handle to the client (CURLOPT_CURLU), so the host
// the policy judged is the host the request goes to.
class ModelUrl {
 public:
  explicit ModelUrl(CURLU* handle) : handle_(handle, curl_url_cleanup) {}
  CURLU* handle() const { return handle_.get(); }

 private:
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle_;
};

// The policy, answering the parsed address when it passes.
std::expected<ModelUrl, std::string> parse_model_url(std::string_view url);

Check check_model_url(std::string_view url);

// Scheme, host and "/…/" with the last path segment only: a query, a
// fragment, user information and the inner path never reach a log line.
std::string redact_url(std::string_view url);

// The whole pre-flight of a catalog entry.
Check validate_catalog_entry(const ModelCatalogEntry& entry);

// The live-caption model's four files: one encoder, decoder and joiner
// ".onnx" and one tokens ".txt", and nothing else.
Check check_preview_file_names(const std::vector<ModelFile>& files);

// The rules for an entry whose model is several files.
Check validate_multi_file_entry(const ModelCatalogEntry& entry);

}  // namespace zidivar_lib::models
