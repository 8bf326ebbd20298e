#pragma once
#include <atomic>
#include <memory>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::preview_download {

// The cancel flag of a running download, shared by the command that sets it
// and the download thread that reads it.
struct RunningDownload {
  std::atomic<bool> cancel{false};
};

// The running live-caption model download and its cancel flag.
struct PreviewDownload : Locked<std::shared_ptr<RunningDownload>> {
  static constexpr std::string_view type_name = "zidivar_lib::preview_download::PreviewDownload";
};

}  // namespace zidivar_lib::preview_download
