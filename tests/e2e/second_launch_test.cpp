// Starting the program while it runs brings the running copy forward; a copy
// killed outright never keeps the next one from starting.
#include <filesystem>
#include <string>

#include "launch_fixture.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;

// Both tests tell copies apart by how they end: one that finds a running copy hands over and exits
// with 0, while the copy that answers on the socket keeps running, so its poll() stays empty.
class SecondLaunchTest : public LaunchTest {
 protected:
  std::filesystem::path socket() const { return runtime_ / "in.tovu.zidivar.sock"; }
};

TEST_F(SecondLaunchTest, a_second_launch_shows_the_running_copys_main_window_and_exits_0) {
  Process first = launch({"--silent"});
  ASSERT_TRUE(eventually([&] { return main_window(false); })) << "the first copy made no main window";
  // main_window(false) also counts a hidden window, main_window(true) only a visible one.
  EXPECT_FALSE(main_window(true)) << "--silent keeps the main window hidden";

  // The window is checked only after both rounds, so neither launch alone is shown to raise it.
  for (const auto& args : {std::vector<std::string>{"--silent"}, std::vector<std::string>{}}) {
    Process second = launch(args);
    EXPECT_EQ(second.wait_for(generous()), 0) << "the second launch did not hand over and end";
  }
  EXPECT_TRUE(eventually([&] { return main_window(true); })) << "the running copy did not come forward";
  EXPECT_FALSE(first.poll()) << "the first copy ended";

  // Asked to end, the program ends its loop and exits cleanly.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_for(generous()), 0);
}

TEST_F(SecondLaunchTest, a_copy_killed_outright_does_not_block_the_next_start) {
  {
    Process killed = launch({"--silent"});
    // Killing before the socket file exists would leave nothing stale for the next copy to meet.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket()) && main_window(false); }));
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.wait_for(generous()));
  }
  ASSERT_TRUE(std::filesystem::exists(socket())) << "kill -9 leaves the socket behind";
  // With the old windows gone, the one found below can only be the next copy's.
  ASSERT_TRUE(eventually([&] { return !main_window(false); })) << "the killed copy's windows stayed";

  Process next = launch();
  ASSERT_TRUE(eventually([&] { return main_window(true); })) << "the next copy did not start";
  EXPECT_FALSE(next.poll()) << "the next copy took the stale socket for a running copy";
  // Exiting with 0 shows that this third copy reached the second through the socket path the
  // killed one left.
  Process again = launch();
  EXPECT_EQ(again.wait_for(generous()), 0) << "the new copy does not answer on the socket";
  EXPECT_FALSE(next.poll());
}

}  // namespace
}  // namespace zidivar_test
