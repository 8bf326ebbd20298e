#pragma once
// The headers every test file starts with, parsed once per test executable
// (the build names this file as their precompiled header; no test includes
// it). Xlib stays out: its macros must come after these.
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../../src/lib/precompiled.h"
