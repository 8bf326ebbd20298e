// Playing and saving a clip against a real store in a temporary data folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "commands/recording_commands.h"
#include "history/fixtures.h"
#include "platform/log_capture.h"
#include "recordings/clip_id.h"
#include "recordings/store.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib::commands {
namespace {

namespace fs = std::filesystem;
using zidivar_test::LogCapture;

// Answers every save with what the test set, and keeps what it was asked.
class ScriptedSaveDialog final : public platform::SaveDialog {
 public:
  // Three outcomes fit in here: a path is the user's choice, an empty optional is a cancel, and an
  // error means the dialog did not work. The starting value is a cancel.
  std::expected<std::optional<std::string>, std::string> answer = std::optional<std::string>();
  // Lets a test check the proposed name and filter, and also that no dialog was opened at all.
  std::vector<platform::SaveFileRequest> asked;
  std::expected<std::optional<std::string>, std::string> choose_save_path(
      const platform::SaveFileRequest& request) override {
    asked.push_back(request);
    return answer;
  }
};

class RecordingCommands : public testing::Test {
 protected:
  // Everything lives under a fresh temporary folder, so no test touches the recordings of the
  // person running it. This is SetUp and not a constructor because ASSERT_TRUE needs a function it
  // can return from.
  void SetUp() override {
    ASSERT_TRUE(LogCapture::active());
    LogCapture::clear();
    zidivar_test::use_data_home(home.path());
    // Must be the same place the commands work out from the data home, or each clip would look
    // missing.
    store = home.path() / "in.tovu.zidivar" / "recordings" / "history";
    fs::create_directories(store);
  }
  // A clip of `bytes` bytes without writing them: a sparse file.
  fs::path sparse_clip(const std::string& id, off_t bytes) {
    const fs::path file = store / (id + ".wav");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    // Sets the length without writing data. The gap reads back as zeros, so a clip of over 64 MiB
    // costs almost no disk space or time.
    EXPECT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
    return file;
  }
  zidivar_test::TempDir home;
  fs::path store;
};

// Takes both sides of the limit: 64 * 1024 * 1024 = 67108864 bytes are played, 67108865 are not.
TEST_F(RecordingCommands, playback_hands_over_up_to_64_mib_whole_and_refuses_one_byte_more) {
  sparse_clip("0000000000001-00000001", 67108864);
  sparse_clip("0000000000001-00000002", 67108865);
  // Ten bytes that are no valid WAV file. Playback does not judge the content; that is left to the
  // page.
  zidivar_test::spit(store / "0000000000001-00000003.wav", "RIFF short");
  auto whole = read_recording("0000000000001-00000001");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 67108864u);
  EXPECT_EQ(read_recording("0000000000001-00000002").error(), recordings::too_long_to_play);
  auto damaged = read_recording("0000000000001-00000003");  // handed over as it is
  ASSERT_TRUE(damaged);
  EXPECT_EQ(std::string(damaged->begin(), damaged->end()), "RIFF short");
}

TEST_F(RecordingCommands, a_reader_stops_one_byte_past_the_cap_whatever_the_file_holds) {
  const fs::path file = sparse_clip("0000000000001-00000001", 100);
  // The cap is a parameter here, so the edge can be tested with a small file: 100 bytes fit a cap
  // of 100 and exceed one of 99.
  EXPECT_EQ(recordings::read_clip_whole(file, 100)->size(), 100u);
  EXPECT_EQ(recordings::read_clip_whole(file, 99).error(), recordings::too_long_to_play);
}

TEST_F(RecordingCommands, ids_outside_the_rule_missing_clips_links_and_no_data_folder_each_get_their_sentence) {
  // Files where the refused ids would lead if they were used as names.
  zidivar_test::spit(store.parent_path() / "x.wav", "outside");
  // The file exists, so the refusal of "ABC-1" must come from the rule for ids and not from a
  // failed lookup.
  zidivar_test::spit(store / "ABC-1.wav", "upper case");
  zidivar_test::spit(home.path() / "elsewhere.wav", "not yours");
  // The link has a valid clip name and leads to a readable file outside the store. Following it
  // would hand out that file, so it gets the same answer as a missing clip.
  fs::create_symlink(home.path() / "elsewhere.wav", store / "0000000000001-00000002.wav");
  ScriptedSaveDialog dialog;
  // The dialog would give a usable path if asked, so an export that went too far would leave
  // out.wav behind.
  dialog.answer = std::optional<std::string>((home.path() / "out.wav").string());
  struct Case {
    const char* id;
    std::string_view sentence;
  };
  const Case cases[] = {
      {"../x", recordings::clip_id_refusal},
      {"ABC-1", recordings::clip_id_refusal},
      {"", recordings::clip_id_refusal},
      {"0000000000001-00000009", recordings::no_longer_on_disk},
      {"0000000000001-00000002", recordings::no_longer_on_disk},  // a link planted under a clip name
  };
  // Playing and exporting must apply the same checks and give the same sentence for each id.
  for (const Case& c : cases) {
    EXPECT_EQ(read_recording(c.id).error(), c.sentence) << c.id;
    EXPECT_EQ(export_recording(dialog, c.id).error(), c.sentence) << c.id;
  }
  EXPECT_TRUE(dialog.asked.empty()) << "no dialog opens for a clip that cannot be handed out";
  EXPECT_FALSE(fs::exists(home.path() / "out.wav"));

  zidivar_test::lose_data_home();
  EXPECT_EQ(read_recording("0000000000001-00000001").error(), recordings::no_data_folder_find);
  EXPECT_EQ(export_recording(dialog, "0000000000001-00000001").error(), recordings::no_data_folder_find);
  // A bad id gets its own sentence even with no data folder, which shows that the rule is applied
  // before the folder is looked up.
  EXPECT_EQ(read_recording("../x").error(), recordings::clip_id_refusal) << "the id is checked first";
}

TEST_F(RecordingCommands, export_replaces_the_chosen_file_whole_and_logs_only_the_clip_id) {
  const std::string id = "0000000000001-00000001";
  // 67112960 bytes in all, 4096 over what playback accepts, to show that the cap does not apply to
  // exports.
  sparse_clip(id, 67108864 + 4096);  // longer than playback allows
  {
    const int fd = ::open((store / (id + ".wav")).c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "RIFF", 4, 0), 4);
    // The last four bytes start at 67108864 + 4092. Marking both ends of the file means a copy
    // that stops early or starts late is noticed.
    ASSERT_EQ(::pwrite(fd, "tail", 4, 67108864 + 4092), 4);
    ::close(fd);
  }
  const fs::path chosen = home.path() / "My clip.wav";
  zidivar_test::spit(chosen, "an older file of the user's");
  ScriptedSaveDialog dialog;
  dialog.answer = std::optional<std::string>(chosen.string());
  // A successful export answers with the path the user chose.
  EXPECT_EQ(export_recording(dialog, id).value(), std::optional<std::string>(chosen.string()));
  ASSERT_EQ(dialog.asked.size(), 1u);
  EXPECT_EQ(dialog.asked[0].filter_name, "WAV audio");
  EXPECT_EQ(dialog.asked[0].extensions, std::vector<std::string>{"wav"});
  // The proposed name is built from the clip id, so two clips do not suggest the same file.
  EXPECT_EQ(dialog.asked[0].proposed_name, "zidivar-0000000000001-00000001.wav");
  const std::string copied = zidivar_test::slurp(chosen);
  EXPECT_EQ(copied.size(), 67108864u + 4096);
  EXPECT_EQ(copied.substr(0, 4), "RIFF");
  EXPECT_EQ(copied.substr(copied.size() - 4), "tail");
  // The two names are the data folder and the exported file. A leftover from the copying would be
  // a third.
  EXPECT_EQ(zidivar_test::names_in(home.path()).size(), 2u) << "no temporary file stays behind";
  EXPECT_TRUE(LogCapture::contains("recordings: exported 0000000000001-00000001"));
  // The name the user picked is private and must stay out of the log.
  EXPECT_FALSE(LogCapture::contains("My clip"));

  // A link at the chosen name is replaced itself; what it pointed at is left alone.
  const fs::path target = home.path() / "target.txt";
  zidivar_test::spit(target, "keep me");
  fs::remove(chosen);
  fs::create_symlink(target, chosen);
  EXPECT_TRUE(export_recording(dialog, id));
  // The path now holds a regular file. Writing through the link would have kept the link and
  // overwritten target.txt.
  EXPECT_FALSE(fs::is_symlink(chosen));
  EXPECT_EQ(zidivar_test::slurp(target), "keep me");
}

TEST_F(RecordingCommands, a_cancelled_dialog_answers_null_and_a_failed_copy_keeps_what_was_there) {
  const std::string id = "0000000000001-00000001";
  zidivar_test::spit(store / (id + ".wav"), std::string(32044, 'x'));
  ScriptedSaveDialog dialog;
  // A cancel is a success without a path, not an error, so the page has nothing to report.
  EXPECT_EQ(export_recording(dialog, id).value(), std::optional<std::string>());
  EXPECT_EQ(LogCapture::taken().size(), 0u) << "a cancel logs nothing";

  struct Case {
    const char* what;
    std::expected<std::optional<std::string>, std::string> answer;
    // The start of the expected log line. Two rows stop at the opening bracket and leave the
    // reason after it open.
    const char* log;
  };
  const fs::path folder_in_the_way = home.path() / "taken.wav";
  // The folder is not empty, so a replacement that got through would destroy something the check
  // below can see.
  fs::create_directories(folder_in_the_way / "inside");
  const Case cases[] = {
      {"a folder at the chosen name", std::optional<std::string>(folder_in_the_way.string()),
       "recordings: exporting 0000000000001-00000001 failed ("},
      {"a folder that does not exist", std::optional<std::string>((home.path() / "nowhere" / "a.wav").string()),
       "recordings: exporting 0000000000001-00000001 failed (no such file or directory)"},
      {"a relative location", std::optional<std::string>("a.wav"), "recordings: the chosen save path would not resolve ("},
      {"the dialog could not be shown", std::unexpected(std::string("the dialog could not be shown")),
       "recordings: the save dialog task failed (the dialog could not be shown)"},
  };
  for (const Case& c : cases) {
    // Three rows log much the same line, so the log is emptied first to keep one row from passing
    // on the line of another.
    LogCapture::clear();
    dialog.answer = c.answer;
    // The user reads one sentence whatever went wrong; only the log tells the causes apart.
    EXPECT_EQ(export_recording(dialog, id).error(), export_failed_sentence) << c.what;
    EXPECT_TRUE(LogCapture::contains(c.log)) << c.what;
  }
  EXPECT_TRUE(fs::is_directory(folder_in_the_way / "inside"));
  // The data folder and taken.wav. The missing "nowhere" folder must not have been created either.
  EXPECT_EQ(zidivar_test::names_in(home.path()).size(), 2u) << "no temporary file stays behind";
  // The answers for a task that broke off before its command could return are called directly
  // here, as no real task fails in this test.
  EXPECT_EQ(export_recording_failed("the task was cancelled").error(), export_failed_sentence);
  EXPECT_EQ(read_recording_failed("the task was cancelled").error(), recordings::could_not_play);
  EXPECT_TRUE(LogCapture::contains("recordings: the playback read task failed (the task was cancelled)"));
}

}  // namespace
}  // namespace zidivar_lib::commands
