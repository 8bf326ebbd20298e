/*
 * Supplies plain lists for display: the hosts the program contacts and the open-source components
 * with their licences, each with a JSON form. The functions that take their inputs as arguments do
 * the work, and thin wrappers feed them the running program's updater, caption reader and resource
 * folder. One row depends on a callback installed at run time, which is shared behind a mutex and
 * counts as "no" until it is set. The folder opener reports failure as a message instead of
 * throwing.
 */
#include "notices/notices.h"

#include <mutex>
#include <system_error>

#include "platform/open_folder.h"
#include "models/preflight.h"

namespace zidivar_lib::notices {

nlohmann::ordered_json to_json(const NetworkHosts& hosts) {
  nlohmann::ordered_json out;
  out["model"] = hosts.model;
  out["model_backup"] = hosts.model_backup;
  // Written as null when there is no update host, so the key is present either way.
  out["update"] = hosts.update ? nlohmann::ordered_json(*hosts.update) : nlohmann::ordered_json(nullptr);
  return out;
}

NetworkHosts network_hosts(const updater::Feed& feed) {
  NetworkHosts hosts;
  hosts.model = std::string(models::model_download_host);
  hosts.model_backup = std::string(models::model_hub_hosts[0]);
  // A missing host and an empty one are treated alike: update stays unset, and the JSON shows null
  // instead of "".
  if (feed.manifest_url.host && !feed.manifest_url.host->empty()) hosts.update = *feed.manifest_url.host;
  return hosts;
}

NetworkHosts get_network_hosts(updater::UpdaterService& updates) { return network_hosts(updates.feed); }

nlohmann::ordered_json to_json(const Notice& notice) {
  nlohmann::ordered_json out;
  out["name"] = notice.name;
  out["by"] = notice.by;
  out["licences"] = notice.licences;
  return out;
}

const std::string_view live_caption_attribution =
    "\"STT En FastConformer Hybrid Transducer-CTC Large Streaming Multi\" by NVIDIA "
    "(https://huggingface.co/nvidia/stt_en_fastconformer_hybrid_large_streaming_multi, revision main), "
    "licensed under CC BY 4.0 (https://creativecommons.org/licenses/by/4.0/). Converted to ONNX and "
    "quantised to int8 by Tovu (transducer branch only, fixed to the 480 ms look-ahead). NVIDIA does not "
    "endorse ZidiVar.";

std::vector<Notice> open_source_notices(bool live_caption_offered) {
  std::vector<Notice> rows;
  rows.push_back({"Whisper speech model", "OpenAI", {"MIT"}});
  // The row goes in second, straight after the Whisper model, so the two models stay together in
  // the list.
  if (live_caption_offered) {
    rows.push_back({"Live-caption speech model", std::string(live_caption_attribution), {"CC BY 4.0"}});
  }
  rows.push_back({"whisper.cpp", "The ggml authors", {"MIT"}});
  rows.push_back({"sherpa-onnx and ONNX Runtime", "Next-gen Kaldi, Microsoft", {"Apache 2.0", "MIT"}});
  // The shell that hosts the windows here: WebKitGTK in GTK windows.
  rows.push_back({"WebKitGTK and GTK", "The WebKitGTK and GTK teams", {"LGPL 2.1", "BSD"}});
  rows.push_back({"Sora, DM Sans, JetBrains Mono and Noto Serif Devanagari fonts", "", {"OFL 1.1"}});
  return rows;
}

namespace {
std::mutex reader_mutex;
// The function-local static is built on first use, so installing a reader does not depend on the
// order in which globals are initialised. It returns a bare reference, so hold reader_mutex for as
// long as it is used.
std::function<bool()>& reader() {
  static std::function<bool()> installed;
  return installed;
}
}  // namespace

void set_live_caption_offered(std::function<bool()> offered) {
  std::lock_guard guard(reader_mutex);
  reader() = std::move(offered);
}

bool live_caption_offered() {
  std::function<bool()> read;
  {
    std::lock_guard guard(reader_mutex);
    // Copied under the lock and called after it is released: a slow reader blocks nobody, and one
    // that calls back into these functions cannot deadlock on the non-recursive mutex.
    read = reader();
  }
  // Calling an empty std::function throws, hence the test first.
  return read ? read() : false;
}

std::vector<Notice> get_open_source_notices() { return open_source_notices(live_caption_offered()); }

std::optional<std::filesystem::path> resource_dir() {
  std::error_code error;
  // Linux keeps this link pointing at the running executable, so the result does not depend on the
  // working directory or on how the program was started.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

std::expected<void, std::string> open_notices_folder_in(const std::optional<std::filesystem::path>& resources,
                                                        platform::FileManager& file_manager) {
  if (!resources) return std::unexpected(std::string("could not resolve the resource folder"));
  const auto folder = *resources / "notices";
  std::error_code error;
  // The error_code overload does not throw, so a missing folder, a plain file of that name and an
  // unreadable path all end in the same message.
  if (!std::filesystem::is_directory(folder, error) || error) {
    return std::unexpected(std::string("the folder is not there"));
  }
  return open_folder_in_file_manager(folder, "the open-source notices folder", file_manager);
}

std::expected<void, std::string> open_notices_folder() { return open_notices_folder_in(resource_dir()); }

bool live_caption_offered_installed() {
  std::lock_guard guard(reader_mutex);
  return static_cast<bool>(reader());
}

}  // namespace zidivar_lib::notices
