#include "driver/platform-windows/win32/frame_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr std::uint32_t kFrameHostPid = 900;

// The system's frame host (900), the same file in other ASCII case (901)
// and in another folder (902), a frame host that refuses the limited query
// (903) and one whose path holds an unpaired surrogate (904); applications
// 6120 to 6123 and a classic program (10).
Json frame_host_fixture() {
  return Json::parse(R"({
  "processes": [
    {"pid": 900, "image": "C:\\Windows\\System32\\ApplicationFrameHost.exe"},
    {"pid": 901, "image": "c:\\WINDOWS\\system32\\applicationframehost.EXE"},
    {"pid": 902, "image": "D:\\Other\\ApplicationFrameHost.exe"},
    {"pid": 903, "image": "C:\\Windows\\System32\\ApplicationFrameHost.exe", "deny_access": ["query_limited_information"]},
    {"pid": 904, "image_units": [67, 58, 92, 87, 105, 110, 100, 111, 119, 115, 92, 83, 121, 115, 116, 101, 109, 51, 50,
                                 92, 65, 112, 112, 108, 105, 99, 97, 116, 105, 111, 110, 70, 114, 97, 109, 101, 72,
                                 111, 115, 116, 55296, 46, 101, 120, 101]},
    {"pid": 6120, "image": "C:\\Program Files\\WindowsApps\\Calc\\CalculatorApp.exe"},
    {"pid": 6121, "image": "C:\\Program Files\\WindowsApps\\Photos\\Photos.exe"},
    {"pid": 6122, "image": "C:\\Program Files\\WindowsApps\\Mail\\Mail.exe"},
    {"pid": 6123, "image": "C:\\Program Files\\WindowsApps\\Maps\\Maps.exe"},
    {"pid": 10, "image": "C:\\Windows\\System32\\notepad.exe"}
  ],
  "windows": [
    {"id": "frame", "class": "ApplicationFrameWindow", "pid": 900,
     "children": [{"class": "ApplicationFrameTitleBarWindow", "pid": 900},
                  {"class": "Windows.UI.Core.CoreWindow", "pid": 6120}]},
    {"id": "frame-other-case", "class": "ApplicationFrameWindow", "pid": 901,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 6120}]},
    {"id": "frame-elsewhere", "class": "ApplicationFrameWindow", "pid": 902,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 6120}]},
    {"id": "frame-own-core", "class": "ApplicationFrameWindow", "pid": 900,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 900}]},
    {"id": "frame-longer-class", "class": "ApplicationFrameWindowX", "pid": 900,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 6120}]},
    {"id": "frame-lower-class", "class": "applicationframewindow", "pid": 900,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 6120}]},
    {"id": "frame-denied", "class": "ApplicationFrameWindow", "pid": 903,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 6120}]},
    {"id": "frame-surrogate", "class": "ApplicationFrameWindow", "pid": 904,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 6120}]},
    {"id": "frame-two", "class": "ApplicationFrameWindow", "pid": 900,
     "children": [{"class": "Windows.UI.Core.CoreWindowX", "pid": 6123},
                  {"class": "windows.ui.core.corewindow", "pid": 6123},
                  {"class": "Pane", "pid": 6122,
                   "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 6121}]},
                  {"class": "Windows.UI.Core.CoreWindow", "pid": 6120}]},
    {"id": "frame-empty", "class": "ApplicationFrameWindow", "pid": 900},
    {"id": "notepad", "class": "Notepad", "pid": 10,
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 6120}]}
  ]})");
}

std::unique_ptr<SimDesktop> load_frame_host_desktop(const Json& fixture) {
  auto loaded = SimDesktop::from_json(fixture);
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

class FrameHostOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = load_frame_host_desktop(frame_host_fixture());
    ASSERT_NE(desktop_, nullptr);
  }
  std::uint64_t id(const char* name) const { return desktop_->window(name).value; }
  std::optional<std::uint32_t> owner(std::uint64_t pid, const char* window) {
    return frame_host_window_owner(*desktop_, pid, id(window));
  }

  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(FrameHostOwner, AnswersOnlyForTheSystemsFrameHostHostingAnotherProcess) {
  struct Case {
    const char* name;
    std::uint64_t pid;
    const char* window;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"the system's frame host", kFrameHostPid, "frame", 6120},
      {"its path in other ASCII case", 901, "frame-other-case", 6120},
      {"the first qualifying descendant, depth first", kFrameHostPid, "frame-two", 6121},
      {"the frame asked with the application's pid", 6120, "frame", std::nullopt},
      {"the frame asked with another frame host's pid", 901, "frame", std::nullopt},
      {"the same file in another folder", 902, "frame-elsewhere", std::nullopt},
      {"a CoreWindow of the host's own pid", kFrameHostPid, "frame-own-core", std::nullopt},
      {"a frame with no CoreWindow", kFrameHostPid, "frame-empty", std::nullopt},
      {"a longer frame class", kFrameHostPid, "frame-longer-class", std::nullopt},
      {"the frame class in other case", kFrameHostPid, "frame-lower-class", std::nullopt},
      {"a pid above 32 bits", (std::uint64_t{1} << 32) | kFrameHostPid, "frame", std::nullopt},
      {"a process refusing the limited query", 903, "frame-denied", std::nullopt},
      {"an image path with an unpaired surrogate", 904, "frame-surrogate", std::nullopt},
      {"a normal application window", 10, "notepad", std::nullopt},
      {"no such process", 4000, "frame", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(owner(c.pid, c.window), c.expected);
    EXPECT_EQ(desktop_->open_handles(), 0u);
  }
  // A window id of nothing, and a frame that is gone.
  EXPECT_EQ(frame_host_window_owner(*desktop_, kFrameHostPid, 0), std::nullopt);
  const std::uint64_t gone = id("frame");
  ASSERT_TRUE(desktop_->destroy_window(desktop_->window("frame")));
  EXPECT_EQ(frame_host_window_owner(*desktop_, kFrameHostPid, gone), std::nullopt);
  EXPECT_EQ(desktop_->open_handles(), 0u);
}

TEST_F(FrameHostOwner, AnUnresolvedSystemDirectoryAnswersNothing) {
  // Answering 0: a null result, then a failure.
  const auto null_rule =
      desktop_->faults().add({Call::system_directory, std::nullopt, std::nullopt, FaultAction::null_result()});
  EXPECT_EQ(owner(kFrameHostPid, "frame"), std::nullopt);
  desktop_->faults().clear();
  desktop_->faults().add({Call::system_directory, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(owner(kFrameHostPid, "frame"), std::nullopt);
  EXPECT_EQ(desktop_->open_handles(), 0u);
  (void)null_rule;

  // A directory of 32,768 units answers the size it needs.
  Json fixture = frame_host_fixture();
  fixture["desktop"] = {{"system_directory", "C:\\" + std::string(32765, 'd')}};
  auto long_directory = load_frame_host_desktop(fixture);
  ASSERT_NE(long_directory, nullptr);
  EXPECT_EQ(frame_host_window_owner(*long_directory, kFrameHostPid, long_directory->window("frame").value), std::nullopt);
  EXPECT_EQ(long_directory->open_handles(), 0u);
}

TEST_F(FrameHostOwner, TheSystemDirectoryIsJoinedWithOneSeparator) {
  for (const char* directory : {"C:\\Windows\\System32", "C:\\Windows\\System32\\", "C:\\Windows\\System32\\\\",
                                "C:\\Windows\\System32/", "c:\\windows\\SYSTEM32"}) {
    SCOPED_TRACE(directory);
    Json fixture = frame_host_fixture();
    fixture["desktop"] = {{"system_directory", directory}};
    auto desktop = load_frame_host_desktop(fixture);
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(frame_host_window_owner(*desktop, kFrameHostPid, desktop->window("frame").value), 6120u);
  }
  EXPECT_EQ(join_frame_host_path(u"C:\\"), u"C:\\ApplicationFrameHost.exe");
  EXPECT_EQ(join_frame_host_path(u"D:\\Sys/\\"), u"D:\\Sys\\ApplicationFrameHost.exe");
  // A directory whose join leaves two separators is not the system's.
  Json fixture = frame_host_fixture();
  fixture["desktop"] = {{"system_directory", "C:\\Windows"}};
  auto desktop = load_frame_host_desktop(fixture);
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(frame_host_window_owner(*desktop, kFrameHostPid, desktop->window("frame").value), std::nullopt);
}

TEST_F(FrameHostOwner, APathThatIsNotUtf16IsRefusedBeforeItIsCompared) {
  // The system directory and the image path hold the same lone surrogate:
  // unit for unit they match, but the path is not valid UTF-16.
  std::u16string directory = u"C:\\Sys";
  directory.push_back(char16_t{0xD800});
  Json units = Json::array();
  for (char16_t unit : directory) units.push_back(static_cast<int>(unit));
  std::u16string image = join_frame_host_path(directory);
  Json image_units = Json::array();
  for (char16_t unit : image) image_units.push_back(static_cast<int>(unit));

  Json fixture = frame_host_fixture();
  fixture["desktop"] = {{"system_directory_units", units}};
  fixture["processes"].push_back({{"pid", 905}, {"image_units", image_units}});
  fixture["windows"].push_back({{"id", "frame-lone-surrogate"},
                                {"class", "ApplicationFrameWindow"},
                                {"pid", 905},
                                {"children", Json::array({{{"class", "Windows.UI.Core.CoreWindow"}, {"pid", 6120}}})}});
  auto desktop = load_frame_host_desktop(fixture);
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(frame_host_window_owner(*desktop, 905, desktop->window("frame-lone-surrogate").value), std::nullopt);
  EXPECT_EQ(desktop->open_handles(), 0u);
  // The same layout with a valid path answers.
  fixture["desktop"] = {{"system_directory", "C:\\Sys\u00e9"}};
  fixture["processes"].back()["image_units"] = Json::array();
  for (char16_t unit : join_frame_host_path(u"C:\\Sys\u00e9")) {
    fixture["processes"].back()["image_units"].push_back(static_cast<int>(unit));
  }
  desktop = load_frame_host_desktop(fixture);
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(frame_host_window_owner(*desktop, 905, desktop->window("frame-lone-surrogate").value), 6120u);
}

TEST(FrameHostPaths, FoldOnlyAsciiLetters) {
  EXPECT_TRUE(equal_ignoring_ascii_case(u"C:\\WINDOWS\\a.EXE", u"c:\\windows\\A.exe"));
  EXPECT_FALSE(equal_ignoring_ascii_case(u"C:\\Windows", u"C:\\Windows\\"));
  EXPECT_FALSE(equal_ignoring_ascii_case(u"C:\\Windows", u"C:/Windows"));
  EXPECT_FALSE(equal_ignoring_ascii_case(u"C:\\\u00c4", u"C:\\\u00e4"));  // not Unicode case folding
  EXPECT_FALSE(equal_ignoring_ascii_case(u"[", u"{"));                  // only letters fold
  EXPECT_FALSE(equal_ignoring_ascii_case(u"@", u"`"));
}

TEST_F(FrameHostOwner, HandlesAreClosedWhateverTheReadAnswers) {
  // The image read fails: the handle is closed all the same.
  desktop_->faults().add({Call::image_path, FaultTarget::process(kFrameHostPid), 1, FaultAction::fail(31)});
  EXPECT_EQ(owner(kFrameHostPid, "frame"), std::nullopt);
  EXPECT_EQ(desktop_->open_handles(), 0u);
  // A failed close is ignored: the answer stands.
  desktop_->faults().add({Call::close_handle, FaultTarget::process(kFrameHostPid), 1, FaultAction::fail(6)});
  EXPECT_EQ(owner(kFrameHostPid, "frame"), 6120u);
  // A read of a child that fails passes it over.
  desktop_->faults().clear();
  const WindowId photos_core = [&] {
    WindowId found;
    (void)desktop_->windows().enum_children(desktop_->window("frame-two"), [&](WindowId child) {
      const auto owner = desktop_->windows().thread_process(child);
      if (owner && owner->process == 6121) {
        found = child;
        return false;
      }
      return true;
    });
    return found;
  }();
  ASSERT_TRUE(photos_core);
  desktop_->faults().add({Call::class_name, FaultTarget::window(photos_core), std::nullopt, FaultAction::fail(1400)});
  EXPECT_EQ(owner(kFrameHostPid, "frame-two"), 6120u);
  desktop_->faults().add({Call::thread_process, FaultTarget::window(desktop_->window("frame")), std::nullopt,
                          FaultAction::fail(1400)});
  EXPECT_EQ(owner(kFrameHostPid, "frame"), std::nullopt);
}

}  // namespace
}  // namespace zor::driver::platform_windows::win32
