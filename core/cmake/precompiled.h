#pragma once
// The standard and library headers most of the modules' files include, parsed
// once for the modules and the assembly instead of once per file (the build
// names this file as their precompiled header; no source includes it). Only
// what the ground itself stands on belongs here, so a module sees nothing
// through it that its own includes could not reach; GTK, WebKit and Xlib stay
// out.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
