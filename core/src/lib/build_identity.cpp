/*
 * Fills one BuildIdentity from the build_info constants on first use; the version and build texts
 * are read from that shared object, which stays unchanged for the life of the process.
 */
#include "lib/build_identity.h"

#include <string_view>

#include "build_info.h"

namespace zidivar_lib {

const BuildIdentity& build_identity() {
  static const BuildIdentity identity = [] {
    BuildIdentity id;
    id.version = build_info::version;
    id.commit = build_info::commit;
    const std::string_view tree = build_info::tree;
    // Text other than "clean" or "dirty" counts as unknown, so an unexpected value never passes
    // for a clean build.
    id.tree = tree == "clean" ? TreeState::clean : tree == "dirty" ? TreeState::dirty : TreeState::unknown;
    id.channel = "stable";
    id.platform = "linux";
    id.arch = "x86_64";
    return id;
  }();
  return identity;
}

std::string build_id_text(const BuildIdentity& identity) {
  // Checked before the tree state, because a suffix such as " + local changes" means nothing
  // without a commit.
  if (identity.commit.empty()) return "unknown";
  switch (identity.tree) {
    case TreeState::clean: return identity.commit;
    case TreeState::dirty: return identity.commit + " + local changes";
    case TreeState::unknown: return identity.commit + " (changes unknown)";
  }
  return "unknown";
}

nlohmann::ordered_json to_json(const BuildFeatures& features) { return {{"ai_run", features.ai_run}}; }

std::string get_app_version() { return build_identity().version; }

std::string get_build_id() { return "build " + build_id_text(build_identity()); }

BuildFeatures get_build_features() { return {}; }

}  // namespace zidivar_lib
