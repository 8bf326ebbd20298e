// How the program keeps GL out of its own process where GL could only draw in
// software, and keeps that choice from the processes it starts.
#include "platform/graphics.h"

#include <gtest/gtest.h>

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

TEST(ShellGl, the_three_variables_come_together_only_where_gl_is_software_and_the_user_chose_nothing) {
  const std::vector<std::string> all{"GDK_GL", "WEBKIT_DMABUF_RENDERER_FORCE_SHM", "__EGL_VENDOR_LIBRARY_FILENAMES"};
  struct Case {
    const char* name;
    bool software_only;
    bool (*is_set)(const char*);
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"software, nothing set", true, [](const char*) { return false; }, all},
      {"a graphics processor", false, [](const char*) { return false; }, {}},
      {"the user's GDK_GL", true, [](const char* n) { return std::string_view(n) == "GDK_GL"; }, {}},
      {"the user's renderer choice", true,
       [](const char* n) { return std::string_view(n) == "WEBKIT_DISABLE_DMABUF_RENDERER"; }, {}},
      {"the user's EGL vendors", true,
       [](const char* n) { return std::string_view(n) == "__EGL_VENDOR_LIBRARY_DIRS"; }, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(shell_gl_overrides(c.software_only, c.is_set)), c.expected) << c.name;
  }
  const auto overrides = shell_gl_overrides(true, [](const char*) { return false; });
  EXPECT_EQ(overrides[0].value, "disable");
  EXPECT_EQ(overrides[1].value, "1");
  // A list that names no vendor file, so EGL here finds no driver to load.
  EXPECT_EQ(overrides[2].value, "/dev/null");
}

// The process-wide steps, run once: the variables are there for GTK and WebKit
// to read, then gone before any web process or program for the user starts.
TEST(ShellGl, the_variables_are_set_then_taken_away_and_the_users_own_stay) {
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  for (const char* name : {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
                           "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_VENDOR_LIBRARY_DIRS"}) {
    ::unsetenv(name);
  }
  ::setenv("GDK_GL_NOTE", "kept", 1);
  ASSERT_TRUE(gl_draws_in_software());

  keep_gl_out_of_the_shell();
  EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
  EXPECT_STREQ(std::getenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM"), "1");
  EXPECT_STREQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), "/dev/null");

  EXPECT_TRUE(end_keeping_gl_out());
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
  EXPECT_EQ(std::getenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM"), nullptr);
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
  EXPECT_STREQ(std::getenv("GDK_GL_NOTE"), "kept");
  EXPECT_STREQ(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "1");
  EXPECT_FALSE(end_keeping_gl_out()) << "a second end has nothing to take away";

  // A user who set one of them keeps it, and nothing else is set or taken.
  ::setenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "0", 1);
  keep_gl_out_of_the_shell();
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
  EXPECT_FALSE(end_keeping_gl_out());
  EXPECT_STREQ(std::getenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM"), "0");

  for (const char* name : {"LIBGL_ALWAYS_SOFTWARE", "GDK_GL_NOTE", "WEBKIT_DMABUF_RENDERER_FORCE_SHM"}) {
    ::unsetenv(name);
  }
}

}  // namespace
}  // namespace zidivar_lib::platform
