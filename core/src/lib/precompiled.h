#pragma once
// The headers nearly every file of the program starts with, parsed once per
// library when it is built instead of once per file (the build names this
// file as the libraries' precompiled header; no source includes it).
#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
