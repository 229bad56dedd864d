// The shell's services around the windows: opening links on the desktop,
// the tray icon, the global shortcut and the dialogs.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"
#include "platform/sim/file_dialog.h"
#include "src/shell/dialogs.h"
#include "src/shell/shell.h"
#include "src/shell/shortcut.h"
#include "src/shell/tray.h"

namespace zor::app::shell {
namespace {

namespace pf = ::zor::platform;
using namespace std::chrono_literals;

struct Running {
  std::unique_ptr<pf::sim::SimDesktop> desktop = *pf::sim::SimDesktop::from_text(pf::sim::demo_fixture_text());
  boost::asio::thread_pool runtime{1};
  std::unique_ptr<Shell> shell;
  std::thread main;

  Running() {
    Shell::Options options;
    options.platform = desktop.get();
    options.runtime = runtime.get_executor();
    options.context = app::app_context();
    options.context.windows.clear();
    options.record_lifecycle = true;
    shell = std::make_unique<Shell>(std::move(options));
    std::promise<void> ready;
    shell->set_setup([&ready](Shell&) { ready.set_value(); });
    auto started = ready.get_future();
    main = std::thread([this] { (void)shell->run(); });
    if (started.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the shell did not start");
  }
  // Waits until everything posted to the main thread so far has run.
  bool settle() {
    std::promise<void> done;
    if (!shell->run_on_main_thread([&done] { done.set_value(); })) return false;
    return done.get_future().wait_for(10s) == std::future_status::ready;
  }
  ~Running() {
    shell->exit(0);
    main.join();
    runtime.join();
  }
};

TEST(OpenWithSystemHandler, StartsRundll32WithTheTwoArguments) {
  Running r;
  const std::string address = "https://vorn.zor.dev/sign-in?code=a b&x=\"1\"";
  ASSERT_TRUE(r.shell->open_with_system_handler(address));
  const auto runs = r.desktop->program_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].path, u"C:\\Windows\\System32\\rundll32.exe");
  EXPECT_EQ(runs[0].arguments,
            (std::vector<std::u16string>{u"url.dll,FileProtocolHandler", u"https://vorn.zor.dev/sign-in?code=a b&x=\"1\""}));
}

TEST(OpenWithSystemHandler, AFailureAnswersTheSeamsText) {
  Running r;
  r.desktop->faults().add(
      pf::sim::FaultRule{pf::sim::Call::create_process, std::nullopt, std::nullopt, pf::sim::FaultAction::fail(5)});
  EXPECT_EQ(r.shell->open_with_system_handler("https://example.com/").error(), "[WinError 5] Access is denied.");
}

TEST(TrayIcon, TheProgramsPictureDecodesTo36By36Rgba) {
  const auto image = decode_png_rgba(tray_icon_png());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 36u);
  EXPECT_EQ(image->height, 36u);
  ASSERT_EQ(image->rgba.size(), 36u * 36u * 4u);
  // Transparent in the corner, opaque in the middle (drawn so with ImageMagick).
  EXPECT_EQ(image->rgba[3], 0);
  EXPECT_EQ(image->rgba[(18u * 36u + 18u) * 4u + 3u], 255);
}

TEST(TrayIcon, DamagedPicturesFailWithLibpngsText) {
  const auto good = tray_icon_png();
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  std::vector<std::uint8_t> bad_signature(good.begin(), good.end());
  bad_signature[1] = 'X';
  std::vector<std::uint8_t> cut(good.begin(), good.begin() + 60);
  std::vector<std::uint8_t> bad_crc(good.begin(), good.end());
  bad_crc[29] ^= 0xFF;  // the header chunk's CRC
  const Case cases[] = {
      {{}, "png_image_begin_read_from_memory: invalid argument"},
      {bad_signature, "Not a PNG file"},
      {cut, "read beyond end of data"},
      {bad_crc, "IHDR: CRC error"},
  };
  for (const Case& c : cases) {
    const auto image = decode_png_rgba(c.bytes);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.text);
  }
}

TEST(TrayIcon, EventsReachTheHandlerOnTheMainThread) {
  Running r;
  Tray tray(*r.shell);
  std::vector<std::string> seen;  // main thread only
  bool on_main = true;
  ASSERT_TRUE(tray.create(TrayIcon{"main", "Vorn", *decode_png_rgba(tray_icon_png()),
                                   [&](Shell& s, const TrayEvent& e) {
                                     on_main = on_main && s.on_main_thread();
                                     seen.push_back(std::to_string(static_cast<int>(e.kind)) + " " +
                                                    std::to_string(static_cast<int>(e.button)) + (e.up ? " up " : " down ") +
                                                    std::to_string(e.rect.position.x) + "," +
                                                    std::to_string(e.rect.size.width) +
                                                    (e.units == TrayEvent::Units::logical ? " logical" : " physical"));
                                   }}));
  EXPECT_EQ(tray.create(TrayIcon{"main", "again", {}, nullptr}).error(), "a tray icon with the id main is up already");
  EXPECT_TRUE(tray.deliver({TrayEvent::Kind::click, TrayEvent::Button::left, false, TrayEvent::Units::physical,
                            {{1800, 1040}, {36, 36}}}));
  EXPECT_TRUE(tray.deliver({TrayEvent::Kind::click, TrayEvent::Button::left, true, TrayEvent::Units::physical,
                            {{1800, 1040}, {36, 36}}}));
  EXPECT_TRUE(tray.deliver({TrayEvent::Kind::click, TrayEvent::Button::right, true, TrayEvent::Units::logical,
                            {{1200, 693}, {24, 24}}}));
  ASSERT_TRUE(r.settle());
  EXPECT_TRUE(on_main);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 0 down 1800,36 physical", "0 0 up 1800,36 physical",
                                            "0 1 up 1200,24 logical"}));
  tray.set_tooltip("Vorn: paused");
  EXPECT_EQ(tray.tooltip(), "Vorn: paused");
}

TEST(GlobalShortcut, RegisteredKeysReachTheOneHandler) {
  Running r;
  GlobalShortcuts shortcuts(*r.shell);
  const Shortcut esc{0, "Escape"};
  const Shortcut ctrl_esc{modifier::control, "Escape"};
  EXPECT_EQ(shortcuts.register_shortcut(esc).error(), "no shortcut handler is installed");
  std::vector<std::string> seen;
  ASSERT_TRUE(shortcuts.install([&](Shell&, const Shortcut& s, KeyState state) {
    seen.push_back(std::to_string(s.modifiers) + s.key + (state == KeyState::down ? " down" : " up"));
  }));
  EXPECT_FALSE(shortcuts.install([](Shell&, const Shortcut&, KeyState) {}));
  // Installed with nothing registered: keys pass by.
  EXPECT_FALSE(shortcuts.deliver(esc, KeyState::down));
  ASSERT_TRUE(shortcuts.register_shortcut(esc));
  EXPECT_EQ(shortcuts.register_shortcut(esc).error(), "Escape is registered already");
  EXPECT_TRUE(shortcuts.deliver(esc, KeyState::down));
  EXPECT_FALSE(shortcuts.deliver(ctrl_esc, KeyState::down));  // other modifiers: another shortcut
  EXPECT_TRUE(shortcuts.deliver(esc, KeyState::up));
  ASSERT_TRUE(shortcuts.unregister(esc));
  EXPECT_EQ(shortcuts.unregister(esc).error(), "Escape is not registered");
  EXPECT_FALSE(shortcuts.deliver(esc, KeyState::down));
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(seen, (std::vector<std::string>{"0Escape down", "0Escape up"}));
}

// A message box that answers what the test scripted.
struct ScriptedMessages final : pf::FileDialog {
  std::vector<pf::MessageDialog> shown;
  pf::MessageAnswer answer = pf::MessageAnswer::none;
  void open_file(pf::OpenFileDialog, pf::DialogReply reply) override { reply.send({}); }
  void show_message(pf::MessageDialog dialog, std::function<void(pf::MessageAnswer)> reply) override {
    shown.push_back(std::move(dialog));
    reply(answer);
  }
};

TEST(Dialogs, PicksFilesAndFoldersOnTheMainThread) {
  Running r;
  pf::sim::SimFileDialog& files = r.desktop->file_dialog();
  Dialogs dialogs(*r.shell, files);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Answer<std::vector<std::string>>> answers;
  const auto record = [&](Answer<std::vector<std::string>> a) {
    // Under the lock: the test may end (and these go) once it sees the answer.
    std::lock_guard lock(mutex);
    answers.push_back(std::move(a));
    arrived.notify_all();
  };
  const auto answered = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return answers.size() >= count; });
  };
  using A = pf::sim::SimDialogAnswer;
  files.script(A::with_paths({u"C:\\Users\\Ana\\a.txt", u"C:\\Users\\Ana\\b.txt"}));
  files.script(A::with_path(u"C:\\Users\\Ana\\Pictures"));
  files.script(A::with_url("file:///C:/Users/Ana/c%20d.txt"));
  files.script(A::with_url("https://example.com/x.txt"));
  files.script(A::cancel());
  files.script(A::dropped());
  pf::OpenFileDialog several{u"Add files", {u"Text", {u"txt"}}, true, false};
  pf::OpenFileDialog folder{u"Add a folder", {}, false, true};
  // Each dialog answers on a thread of its own: the next opens once the
  // answer before it has come back.
  for (std::size_t i = 0; i < 6; ++i) {
    dialogs.pick(i == 1 ? folder : several, record);
    ASSERT_TRUE(files.await_opened(i + 1));
    ASSERT_TRUE(answered(i + 1));
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0].value(), (std::vector<std::string>{"C:\\Users\\Ana\\a.txt", "C:\\Users\\Ana\\b.txt"}));
  EXPECT_EQ(answers[1].value(), (std::vector<std::string>{"C:\\Users\\Ana\\Pictures"}));
  EXPECT_EQ(answers[2].value(), (std::vector<std::string>{"C:\\Users\\Ana\\c d.txt"}));
  EXPECT_EQ(answers[3].error(), "the picked file is not on this computer");
  EXPECT_EQ(answers[4].value(), std::vector<std::string>{});
  EXPECT_EQ(answers[5].error(), "the dialog closed without an answer");
  const auto opened = files.opened();
  EXPECT_TRUE(opened[0].multiple);
  EXPECT_FALSE(opened[0].folders);
  EXPECT_TRUE(opened[1].folders);
}

TEST(Dialogs, MessagesAndTheProgramsNothingPicked) {
  Running r;
  ScriptedMessages messages;
  messages.answer = pf::MessageAnswer::yes;
  Dialogs dialogs(*r.shell, messages);
  std::vector<pf::MessageAnswer> got;
  dialogs.message({u"Vorn", u"Quit Vorn?", pf::MessageDialog::Level::warning, pf::MessageDialog::Buttons::yes_no},
                  [&](pf::MessageAnswer a) { got.push_back(a); });
  Dialogs program(*r.shell, nothing_picked_dialog());
  std::vector<Answer<std::vector<std::string>>> picked;
  program.pick({u"Add files", {}, true, false}, [&](Answer<std::vector<std::string>> a) { picked.push_back(a); });
  program.message({u"Vorn", u"Hello"}, [&](pf::MessageAnswer a) { got.push_back(a); });
  ASSERT_TRUE(r.settle());
  EXPECT_EQ(got, (std::vector<pf::MessageAnswer>{pf::MessageAnswer::yes, pf::MessageAnswer::none}));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, u"Quit Vorn?");
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].value(), std::vector<std::string>{});
}

// The seam the page tests script the simulated desktop's dialog with: each
// dialog picks the file's list as it is when the dialog opens; no file, or
// anything but a list of non-empty strings, picks nothing.
TEST(Dialogs, AScriptFilePicksWhatItHoldsWhenTheDialogOpens) {
  Running r;
  const std::filesystem::path script =
      std::filesystem::temp_directory_path() / ("zor-dialog-script-" + std::to_string(::getpid()));
  auto scripted = scripted_picks_dialog(script);
  Dialogs dialogs(*r.shell, *scripted);
  using Paths = std::vector<std::string>;
  const auto pick = [&](const char* holds, bool multiple = true) -> Paths {
    if (holds != nullptr) std::ofstream(script, std::ios::trunc) << holds;
    std::vector<Answer<Paths>> answers;
    dialogs.pick({u"Pick", {}, multiple, false}, [&](Answer<Paths> a) { answers.push_back(a); });
    EXPECT_TRUE(r.settle());
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Paths{"(none)"} : answers[0].value();
  };
  EXPECT_EQ(pick(nullptr), Paths{});  // no file yet
  EXPECT_EQ(pick("[\"C:\\\\Users\\\\Ana\\\\a.txt\", \"/home/ana/b \u00e9.txt\"]"),
            (Paths{"C:\\Users\\Ana\\a.txt", "/home/ana/b \u00e9.txt"}));
  // The same list again: the file is read at each dialog, not taken.
  EXPECT_EQ(pick(nullptr, false), (Paths{"C:\\Users\\Ana\\a.txt"}));
  for (const char* nothing : {"[]", "{\"paths\": [\"/x\"]}", "[\"/x\", 7]", "[\"\"]", "[[\"/deep\"]]", "[[[\"/x\"]]]",
                              "not json", ""}) {
    EXPECT_EQ(pick(nothing), Paths{}) << nothing;
  }
  std::ofstream(script, std::ios::trunc) << "[\"/" << std::string(1u << 20, 'a') << "\"]";
  EXPECT_EQ(pick(nullptr), Paths{});  // past 1 MiB
  std::filesystem::remove(script);
  EXPECT_EQ(pick(nullptr), Paths{});
}

}  // namespace
}  // namespace zor::app::shell
