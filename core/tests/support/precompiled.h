#pragma once
// The headers every test file starts with, parsed once per test executable
// (the build names this file as their precompiled header; no test includes
// it). Xlib stays out: its macros must come after these.
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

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
