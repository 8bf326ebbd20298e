#pragma once
// What leaves this PC and the About page's open-source notices: the hosts the
// sending code uses, the rows of the notices list, and the folder that holds
// the full licence texts.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_manager.h"
#include "updater/service.h"

namespace zidivar_lib::notices {

struct NetworkHosts {
  std::string model;
  std::string model_backup;
  std::optional<std::string> update;
};
nlohmann::ordered_json to_json(const NetworkHosts& hosts);

NetworkHosts network_hosts(const updater::Feed& feed);
NetworkHosts get_network_hosts(updater::UpdaterService& updates);

struct Notice {
  std::string name;
  std::string by;
  std::vector<std::string> licences;
};
nlohmann::ordered_json to_json(const Notice& notice);

// The credit the live-caption model's manifest carries, without its label.
extern const std::string_view live_caption_attribution;

// The rows, with the live-caption model's only while it is offered.
std::vector<Notice> open_source_notices(bool live_caption_offered);

// Whether the built-in live-caption manifest offers its model. The live
// captions install the reader; until then (and for a manifest that does not
// read) the model counts as not offered.
void set_live_caption_offered(std::function<bool()> reader);
bool live_caption_offered_installed();
bool live_caption_offered();

std::vector<Notice> get_open_source_notices();

// The program's resources: the folder of the running executable, where the
// build and the installation put "notices".
std::optional<std::filesystem::path> resource_dir();

std::expected<void, std::string> open_notices_folder_in(
    const std::optional<std::filesystem::path>& resources,
    platform::FileManager& file_manager = platform::desktop_file_manager());
std::expected<void, std::string> open_notices_folder();

}  // namespace zidivar_lib::notices
