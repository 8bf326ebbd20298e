// How the program keeps GL closed where it could only draw in software, and
// keeps that choice to itself.
#include "platform/graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib::platform {
namespace {

std::vector<std::string> names(const std::vector<DrawingOverride>& overrides) {
  std::vector<std::string> out;
  for (const auto& o : overrides) out.push_back(o.name);
  return out;
}

TEST(SoftwareDrawing, each_override_the_user_has_not_set_keeps_gl_closed) {
  const auto none = [](const char*) { return false; };
  const auto gdk_set = [](const char* name) { return std::string_view(name) == "GDK_GL"; };
  const auto all_set = [](const char*) { return true; };

  const std::vector<DrawingOverride> no_node = software_drawing_overrides(std::nullopt, none);
  EXPECT_EQ(names(no_node), (std::vector<std::string>{"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER",
                                                      "WEBKIT_WEB_RENDER_DEVICE_FILE"}));
  EXPECT_EQ(no_node[0].value, "disable");
  EXPECT_EQ(no_node[1].value, "1");
  // WebKit asks GL for a render node only when the variable is empty.
  EXPECT_EQ(no_node[2].value, "/dev/null");
  EXPECT_EQ(software_drawing_overrides("/dev/dri/renderD128", none)[2].value, "/dev/dri/renderD128");

  EXPECT_EQ(names(software_drawing_overrides(std::nullopt, gdk_set)),
            (std::vector<std::string>{"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"}));
  EXPECT_TRUE(software_drawing_overrides(std::nullopt, all_set).empty());
}

// The process-wide step, run once: a user's own value stays, the others are
// set, and programs started for the user get the environment without ours.
TEST(SoftwareDrawing, the_program_sets_what_is_missing_and_leaves_it_out_of_what_it_starts) {
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::setenv("GDK_GL", "always", 1);
  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  ::unsetenv("WEBKIT_WEB_RENDER_DEVICE_FILE");
  // A longer name that starts like one of ours is somebody else's.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER_NOTE", "kept", 1);
  ASSERT_TRUE(gl_draws_in_software());

  draw_without_gl_when_software();

  EXPECT_STREQ(std::getenv("GDK_GL"), "always");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_NE(std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);
  EXPECT_EQ(drawing_variables_set(),
            (std::vector<std::string>{"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"}));

  std::vector<std::string> passed;
  for (char* entry : environment_for_user_programs()) {
    if (entry != nullptr) passed.emplace_back(entry);
  }
  EXPECT_EQ(environment_for_user_programs().back(), nullptr);
  const auto has = [&](std::string_view prefix) {
    return std::ranges::any_of(passed, [&](const std::string& e) { return e.starts_with(prefix); });
  };
  EXPECT_TRUE(has("GDK_GL=always"));
  EXPECT_TRUE(has("LIBGL_ALWAYS_SOFTWARE=1"));
  EXPECT_TRUE(has("WEBKIT_DISABLE_DMABUF_RENDERER_NOTE=kept"));
  EXPECT_FALSE(has("WEBKIT_DISABLE_DMABUF_RENDERER="));
  EXPECT_FALSE(has("WEBKIT_WEB_RENDER_DEVICE_FILE="));

  for (const char* name : {"LIBGL_ALWAYS_SOFTWARE", "GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER",
                           "WEBKIT_WEB_RENDER_DEVICE_FILE", "WEBKIT_DISABLE_DMABUF_RENDERER_NOTE"}) {
    ::unsetenv(name);
  }
}

}  // namespace
}  // namespace zidivar_lib::platform
