/*
 * Checks how a stored microphone name leads to a device to open, how the device list and its JSON
 * form come about, and which stream formats and packet sizes are accepted. Each device test fills
 * a FakeMicrophones table, passes it to the function under test and compares the value that comes
 * back. Devices are told apart by uid, while the stored choice and the default mark go by name,
 * which is why the shared table holds two devices of one name. The command tests add a
 * StateRegistry with SelectedMic and hooks that catch what goes to the tray or the settings.
 */
#include "audio/devices.h"

#include <gtest/gtest.h>

#include "audio/fake_microphones.h"
#include "audio/mic_commands.h"
#include "lib/app_state.h"

namespace zidivar_lib::audio {
namespace {

using zidivar_test::FakeDevice;
using zidivar_test::FakeMicrophones;

// The default sits between the two devices called USB Mic, so a fallback to it cannot be mistaken
// for taking the first or last entry.
FakeMicrophones three_devices() {
  FakeMicrophones m;
  m.devices = {{"USB Mic", "usb"}, {"Built-in Microphone", "builtin"}, {"USB Mic", "usb-2"}};
  m.default_uid = "builtin";
  return m;
}

TEST(DeviceChoice, TheStoredNameIsMatchedExactlyElseTheDefaultOpensAsAFallback) {
  struct Case {
    std::optional<std::string> stored;
    std::string uid;
    // Empty when the stored device opens or when nothing was stored; otherwise the stored name,
    // then the name of the default that opens instead.
    std::optional<MicFallback> fallback;
  };
  const Case cases[] = {
      {std::nullopt, "builtin", std::nullopt},
      {"Built-in Microphone", "builtin", std::nullopt},
      // Two devices of one name: the first listed opens.
      {"USB Mic", "usb", std::nullopt},
      // Letter case counts.
      {"usb mic", "builtin", MicFallback{"usb mic", "Built-in Microphone"}},
      {"Unplugged Headset", "builtin", MicFallback{"Unplugged Headset", "Built-in Microphone"}},
  };
  for (const Case& c : cases) {
    FakeMicrophones m = three_devices();
    auto choice = choose_input_device(m, c.stored);
    ASSERT_TRUE(choice) << c.stored.value_or("(none)");
    EXPECT_EQ(choice->uid, c.uid) << c.stored.value_or("(none)");
    EXPECT_EQ(choice->fallback, c.fallback) << c.stored.value_or("(none)");
  }
}

TEST(DeviceChoice, ADefaultTheListLacksOpensUnpinnedAndKeepsAnyFallback) {
  FakeMicrophones m = three_devices();
  // find() looks here too, so default_input() returns Aggregate while input_devices() still gives
  // just the three table entries.
  m.unlisted_default = FakeDevice{"Aggregate", "aggregate"};
  m.default_uid = "aggregate";

  auto plain = choose_input_device(m, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->uid, "aggregate");
  EXPECT_FALSE(plain->fallback);

  auto missing = choose_input_device(m, "Gone");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->uid, "aggregate");
  EXPECT_EQ(missing->fallback, (MicFallback{"Gone", "Aggregate"}));

  // A device list that cannot be read leaves only the default.
  m.list_fails = true;
  // USB Mic is still in the table, but with list_fails set its name cannot be matched, so the
  // default opens and the fallback is filled in.
  auto unlisted = choose_input_device(m, "USB Mic");
  ASSERT_TRUE(unlisted);
  EXPECT_EQ(unlisted->uid, "aggregate");
  EXPECT_TRUE(unlisted->fallback);
}

TEST(DeviceChoice, NoDefaultAndNoMatchFailsTheOpening) {
  FakeMicrophones m = three_devices();
  m.default_uid.reset();
  EXPECT_EQ(choose_input_device(m, std::nullopt).error(), "no default input device");
  // A stored name without a match needs the default as well, so it fails with the same message as
  // no stored name.
  EXPECT_EQ(choose_input_device(m, "Nothing").error(), "no default input device");
  // The stored device still opens.
  EXPECT_EQ(choose_input_device(m, "USB Mic")->uid, "usb");
}

TEST(DeviceChoice, AFallbackToADeviceWithoutANameSaysSo) {
  FakeMicrophones m;
  m.devices = {{std::nullopt, "nameless"}};
  m.default_uid = "nameless";
  auto choice = choose_input_device(m, "Headset");
  ASSERT_TRUE(choice);
  // The second name is the default's own, and it stays absent rather than turning into an empty
  // string.
  EXPECT_EQ(choice->fallback, (MicFallback{"Headset", std::nullopt}));
}

TEST(DeviceList, MarksEveryEntryNamedLikeTheDefaultAndLeavesOutNamelessDevices) {
  FakeMicrophones m = three_devices();
  m.devices.push_back({std::nullopt, "nameless"});
  // The default is usb-2, yet the entry for usb is marked as well, because the mark compares
  // names.
  m.default_uid = "usb-2";
  EXPECT_EQ(enumerate_input_devices(m), (std::vector<InputDeviceEntry>{
                                            {"USB Mic", true, false},
                                            {"Built-in Microphone", false, false},
                                            {"USB Mic", true, false},
                                        }));

  // With the default unreadable there is no name to compare with, so no entry may be marked.
  m.default_fails = true;
  for (const InputDeviceEntry& e : enumerate_input_devices(m)) EXPECT_FALSE(e.is_default) << e.name;
  m.list_fails = true;
  EXPECT_TRUE(enumerate_input_devices(m).empty());
}

TEST(StreamFormat, OnlyPacked32BitFloatAnd16BitSignedIntegerAreCaptured) {
  const std::string unsupported = "Sample format is not supported; supported formats are F32 and I16";
  auto format = [](bool linear, bool is_float, bool is_signed, bool packed, std::uint32_t bits) {
    platform::StreamFormat f;
    f.linear_pcm = linear;
    f.is_float = is_float;
    f.is_signed_integer = is_signed;
    f.packed = packed;
    f.bits_per_channel = bits;
    return f;
  };
  struct Case {
    platform::StreamFormat format;
    std::expected<platform::SampleType, std::string> want;
  };
  // After the two accepted formats each case spoils one property: 64-bit float, unpacked float,
  // 24-bit integer, unsigned 16-bit, and last a format that is not linear, which gets a message of
  // its own.
  const Case cases[] = {
      {format(true, true, false, true, 32), platform::SampleType::f32},
      {format(true, false, true, true, 16), platform::SampleType::i16},
      {format(true, true, false, true, 64), std::unexpected(unsupported)},
      {format(true, true, false, false, 32), std::unexpected(unsupported)},
      {format(true, false, true, true, 24), std::unexpected(unsupported)},
      {format(true, false, false, true, 16), std::unexpected(unsupported)},
      {format(false, false, true, true, 16), std::unexpected(std::string("Audio format is not linear PCM"))},
  };
  for (const Case& c : cases) EXPECT_EQ(sample_type_of(c.format), c.want) << c.format.bits_per_channel;
}

TEST(StreamFormat, PacketsHoldTheLargestDeviceBufferWithin2048To8192Frames) {
  // The value is cut to whole frames and then held to the range: 4096.9 gives 4096, 16384 gives
  // 8192, and -1 gives 2048.
  const std::pair<double, std::uint32_t> cases[] = {
      {512, 2048}, {2048, 2048}, {4096.9, 4096}, {8192, 8192}, {16384, 8192}, {-1, 2048}, {1e12, 8192},
  };
  for (auto [largest, frames] : cases) EXPECT_EQ(packet_frames_for(largest), frames) << largest;
  EXPECT_EQ(whole_u32(44100.7), 44100u);
  // Beyond the 32-bit range the result stops at the largest value, and NaN becomes 0; a plain cast
  // of either would be undefined behaviour.
  EXPECT_EQ(whole_u32(1e20), 4294967295u);
  EXPECT_EQ(whole_u32(std::nan("")), 0u);
}

TEST(MicCommands, TheListMarksTheFirstEntryTheStoredChoiceOpensAndFeedsTheTray) {
  StateRegistry state;
  state.manage<SelectedMic>();
  FakeMicrophones m = three_devices();
  std::vector<InputDeviceEntry> tray;
  MicCommandHooks hooks{&m, [&](std::vector<InputDeviceEntry> e) { tray = std::move(e); }, nullptr};

  state.state<SelectedMic>().set("USB Mic");
  // The chosen mark goes to the first USB Mic alone, the one choose_input_device() opens for that
  // name, whereas is_default follows the default's name.
  EXPECT_EQ(list_input_devices(state, hooks).dump(),
            R"([{"name":"USB Mic","is_default":false,"chosen":true},)"
            R"({"name":"Built-in Microphone","is_default":true,"chosen":false},)"
            R"({"name":"USB Mic","is_default":false,"chosen":false}])");
  ASSERT_EQ(tray.size(), 3u);
  EXPECT_FALSE(tray[0].chosen);  // the tray marks its own choice

  state.state<SelectedMic>().set("Unplugged");
  // The default would open as a fallback here, but it is not the stored choice, so no entry is
  // marked as chosen.
  for (const auto& entry : list_input_devices(state, hooks)) EXPECT_FALSE(entry["chosen"].get<bool>());

  m.list_fails = true;
  EXPECT_EQ(list_input_devices(state, hooks).dump(), "[]");
  EXPECT_EQ(list_input_devices_failed("the task was cancelled").dump(), "[]");
}

TEST(MicCommands, SettingTheDeviceStoresAnyNameAndAnEmptyOneAsTheDefault) {
  StateRegistry state;
  state.manage<SelectedMic>();
  std::vector<std::optional<std::string>> applied;
  // With the settings hook given, the name goes to it, an empty string already turned into no
  // value; without the hook, the calls further down read the name back from SelectedMic.
  MicCommandHooks through_settings{nullptr, nullptr, [&](std::optional<std::string> n) { applied.push_back(n); }};

  set_input_device(state, "Not Listed Anywhere", through_settings);
  set_input_device(state, "", through_settings);
  EXPECT_EQ(applied, (std::vector<std::optional<std::string>>{"Not Listed Anywhere", std::nullopt}));

  set_input_device(state, "USB Mic");
  EXPECT_EQ(state.state<SelectedMic>().get(), "USB Mic");
  set_input_device(state, "");
  EXPECT_EQ(state.state<SelectedMic>().get(), std::nullopt);
}

}  // namespace
}  // namespace zidivar_lib::audio
