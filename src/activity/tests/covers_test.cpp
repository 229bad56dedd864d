// The covers step: holes, the "covers" events, the sequence numbers and the
// "aura.log" lines with their rotation.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "src/activity/covers.h"
#include "src/activity/tests/shell_on_desktop.h"
#include "tests/support/temp_folder.h"

namespace zor::app::activity {
namespace {

using testing::ShellOnDesktop;
namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// 2026-01-01T00:00:00.042Z
constexpr std::uint64_t kWallMs = 1767225600042;

struct Covers {
  ShellOnDesktop s;
  ManualClock clock{Clock::System{std::chrono::milliseconds(kWallMs)}};
  std::mutex lock;
  AuraState state;
  AuraHost host{*s.shell, lock, state, clock};

  explicit Covers(std::optional<fs::path> log_folder, std::vector<std::string> without = {})
      : s(testing::demo_fixture(), std::move(log_folder), std::move(without)) {}

  std::vector<testing::PageEvent> covers_events() {
    std::vector<testing::PageEvent> found;
    for (auto& e : s.take_events()) {
      if (e.event == "covers") found.push_back(std::move(e));
    }
    return found;
  }
};

TEST(CoversHoles, StrictOverlapInPagePixels) {
  const WindowFrame p{100, 200, 800, 600, 1.0};
  const struct {
    const char* what;
    WindowFrame covering;
    std::vector<Hole> holes;
  } cases[] = {
      {"touching on the left", {0, 300, 100, 50, 1}, {}},
      {"touching on the right", {900, 300, 100, 50, 1}, {}},
      {"touching on the top", {300, 100, 50, 100, 1}, {}},
      {"touching at the bottom", {300, 800, 50, 100, 1}, {}},
      {"one pixel over on the left", {0, 300, 101, 50, 1}, {{-100, 100, 101, 50}}},
      {"one pixel over at the bottom", {300, 799, 50, 100, 1}, {{200, 599, 50, 100}}},
      {"larger than the window: not clipped", {0, 0, 2000, 2000, 1}, {{-100, -200, 2000, 2000}}},
      {"inside", {150, 250, 10, 20, 1}, {{50, 50, 10, 20}}},
  };
  for (const auto& c : cases) EXPECT_EQ(covers_holes(p, {c.covering}), c.holes) << c.what;

  // At scale 1.5: 150 px right of the placement and 300 wide gives x 100, w 200.
  EXPECT_EQ(covers_holes({100, 200, 800, 600, 1.5}, {{250, 200, 300, 150, 1.0}}),
            (std::vector<Hole>{{100, 0, 200, 100}}));
  // Several: in list order, overlapping ones kept apart, misses left out.
  EXPECT_EQ(covers_holes(p, {{120, 220, 10, 10, 1}, {2000, 2000, 5, 5, 1}, {125, 225, 10, 10, 1}}),
            (std::vector<Hole>{{20, 20, 10, 10}, {25, 25, 10, 10}}));
  EXPECT_TRUE(covers_holes(p, {}).empty());
}

TEST(CoversLog, TheLineExactly) {
  EXPECT_EQ(covers_log_line(7, target_description(AuraTarget::window("4242", "Notepad")),
                            WindowFrame{100, 200, 800, 600, 1.5}, WindowFrame{246, 224, 672, 168, 1.5},
                            {{120, 80, 300, 200, 1.0}, {0, 0, 10, 10, 1.0}}),
            "covers #7 on window 4242 (Notepad): ring 100,200 800x600 k1.5 card 246,224 672x168 k1.5 masked "
            "[120,80 300x200 k1; 0,0 10x10 k1]");
  EXPECT_EQ(covers_log_line(1, target_description(AuraTarget::screen()), std::nullopt,
                            WindowFrame{1370, -10, 560, 140, 1.25}, {}),
            "covers #1 on the screen: ring - card 1370,-10 560x140 k1.25 masked []");
  EXPECT_EQ(covers_log_line(18446744073709551615ull, target_description(AuraTarget::none()), std::nullopt,
                            std::nullopt, {}),
            "covers #18446744073709551615 on -: ring - card - masked []");
  // Numbers to no decimal places; the scale in its shortest form.
  EXPECT_EQ(covers_log_line(2, "-", WindowFrame{-0.4, 10.6, 99.5, 100.5, 1.0 / 3}, std::nullopt, {}),
            "covers #2 on -: ring -0,11 100x100 k0.3333333333333333 card - masked []");
  // A line break in an application's name cannot start a line of its own.
  EXPECT_EQ(target_description(AuraTarget::window("-5", " a\nb\r ")), "window -5 ( a\\nb\\r )");
}

TEST(Covers, EventsAndTheLogOfOneStep) {
  zor::testing_support::TempFolder folder{"zor-covers"};
  Covers c(folder.path / "logs");
  c.state.target = AuraTarget::window("4242", "Notepad");
  const WindowFrame ring{100, 200, 800, 600, 1.5};
  const WindowFrame card{246, 224, 672, 168, 1.5};
  const std::vector<WindowFrame> covering = {{250, 200, 300, 150, 1.0}, {0, 0, 10, 10, 1.0}};
  const std::uint64_t seq = aura_covers(c.host, ring, card, covering);

  const auto events = c.covers_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].label, "ring");
  EXPECT_EQ(compact(events[0].payload),
            "{\"seq\":" + std::to_string(seq) + ",\"holes\":[{\"x\":100.0,\"y\":0.0,\"w\":200.0,\"h\":100.0}]}");
  EXPECT_EQ(events[1].label, "card");
  EXPECT_EQ(compact(events[1].payload),
            "{\"seq\":" + std::to_string(seq) + ",\"holes\":[{\"x\":2.6666666666666665,\"y\":-16.0,\"w\":200.0,"
            "\"h\":100.0}]}");

  // The log folder was made; the line is stamped with the wall time.
  EXPECT_EQ(read_file(folder.path / "logs" / "aura.log"),
            std::to_string(kWallMs) + " covers #" + std::to_string(seq) +
                " on window 4242 (Notepad): ring 100,200 800x600 k1.5 card 246,224 672x168 k1.5 masked "
                "[250,200 300x150 k1; 0,0 10x10 k1]\n");

  // The next step takes the next number.
  EXPECT_EQ(aura_covers(c.host, std::nullopt, std::nullopt, {}), seq + 1);
}

TEST(Covers, NoHolesIsAnEmptyList) {
  Covers c(std::nullopt);
  c.state.target = AuraTarget::screen();
  const std::uint64_t seq = aura_covers(c.host, std::nullopt, WindowFrame{1370, -10, 560, 140, 1.25}, {});
  const auto events = c.covers_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "card");
  EXPECT_EQ(compact(events[0].payload), "{\"seq\":" + std::to_string(seq) + ",\"holes\":[]}");
}

TEST(Covers, TheRingGetsItsCoversWhileHiddenAndAMissingCardCostsNothing) {
  Covers c(std::nullopt, {"card"});
  ASSERT_FALSE(c.s.shell->is_visible("ring").value());
  const std::size_t from = c.s.request_count();
  (void)aura_covers(c.host, WindowFrame{0, 0, 10, 10, 1.0}, WindowFrame{0, 0, 10, 10, 1.0}, {});
  const auto events = c.covers_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "ring");
  // The step makes no window request of its own.
  EXPECT_EQ(c.s.requests_since(from), std::vector<std::string>{});
}

TEST(Covers, TheFirstStepAfterStartIsNumberOneAndAStepWithNoPlacementStillLogs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zor::testing_support::TempFolder folder{"zor-covers"};
  EXPECT_EXIT(
      {
        Covers c(folder.path);
        if (aura_covers(c.host, std::nullopt, std::nullopt, {{1, 2, 3, 4, 1.0}}) != 1) std::_Exit(2);
        if (!c.covers_events().empty()) std::_Exit(3);
        const std::string expected = std::to_string(kWallMs) + " covers #1 on -: ring - card - masked [1,2 3x4 k1]\n";
        const int code = read_file(folder.path / "aura.log") == expected ? 0 : 4;
        std::error_code ignored;
        fs::remove_all(folder.path, ignored);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CoversLog, RotatedOncePastAMillionBytes) {
  zor::testing_support::TempFolder folder{"zor-covers"};
  const fs::path log = folder.path / "aura.log";
  const fs::path old = folder.path / "aura.1.log";
  // Exactly 1,000,000 bytes: appended to.
  std::ofstream(log, std::ios::binary) << std::string(1'000'000, 'a');
  std::ofstream(old, std::ios::binary) << "older";
  append_aura_log(folder.path, 5, "one");
  EXPECT_EQ(fs::file_size(log), 1'000'000u + 6);
  EXPECT_EQ(read_file(old), "older");

  // 1,000,001 bytes: moved over the old "aura.1.log" first.
  std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(1'000'001, 'b');
  append_aura_log(folder.path, 6, "two");
  EXPECT_EQ(read_file(log), "6 two\n");
  EXPECT_EQ(fs::file_size(old), 1'000'001u);
  EXPECT_EQ(read_file(old), std::string(1'000'001, 'b'));
}

TEST(CoversLog, AnUnwritableLogFolderStillSendsTheEvents) {
  zor::testing_support::TempFolder folder{"zor-covers"};
  // A file where the folder would be: nothing can be made or written there.
  const fs::path blocked = folder.path / "blocked";
  std::ofstream(blocked) << "x";
  Covers c(blocked / "logs");
  (void)aura_covers(c.host, WindowFrame{0, 0, 10, 10, 1.0}, WindowFrame{0, 0, 10, 10, 1.0}, {});
  EXPECT_EQ(c.covers_events().size(), 2u);
  EXPECT_EQ(read_file(blocked), "x");

  // An aura.log that is a folder cannot be opened (nor rotated onto).
  fs::create_directories(folder.path / "logs2" / "aura.log");
  append_aura_log(folder.path / "logs2", 1, "line");
  EXPECT_TRUE(fs::is_directory(folder.path / "logs2" / "aura.log"));
}

TEST(Covers, EightThreadsTakeDistinctNumbersAndWriteWholeLines) {
  zor::testing_support::TempFolder folder{"zor-covers"};
  Covers c(folder.path);
  c.state.target = AuraTarget::window("77", "Editor");
  constexpr int kThreads = 8;
  constexpr int kSteps = 1000;
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kSteps; ++i) {
          taken[t].push_back(aura_covers(c.host, WindowFrame{0, 0, 10, 10, 1.0}, std::nullopt, {}));
        }
      });
    }
    // A writer changing the target meanwhile, under the lock.
    for (int i = 0; i < 200; ++i) {
      std::lock_guard lock(c.lock);
      c.state.target = i % 2 ? AuraTarget::screen() : AuraTarget::window("77", "Editor");
    }
  }
  std::set<std::uint64_t> all;
  for (const auto& list : taken) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kSteps));
  EXPECT_EQ(c.covers_events().size(), static_cast<std::size_t>(kThreads * kSteps));

  // One whole line per step.
  const auto lines = lines_of(read_file(folder.path / "aura.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kSteps));
  std::set<std::uint64_t> logged;
  for (const std::string& line : lines) {
    const std::string head = std::to_string(kWallMs) + " covers #";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    const std::size_t end = line.find(' ', head.size());
    logged.insert(std::stoull(line.substr(head.size(), end - head.size())));
    const bool window = line.ends_with(" on window 77 (Editor): ring 0,0 10x10 k1 card - masked []");
    const bool screen = line.ends_with(" on the screen: ring 0,0 10x10 k1 card - masked []");
    EXPECT_TRUE(window || screen) << line;
  }
  EXPECT_EQ(logged, all);
}

}  // namespace
}  // namespace zor::app::activity
