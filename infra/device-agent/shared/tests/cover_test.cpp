#include "infra/device-agent/shared/cover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json_text.h"
#include "lib/image/image_file.h"
#include "infra/device-agent/shared/files.h"
#include "infra/device-agent/shared/resample.h"
#include "infra/device-agent/tests/fake_accessibility_backend.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "infra/device-agent/tests/vault_test_support.h"

namespace zor::infra::device_agent::shared {
namespace {

using namespace std::chrono_literals;
using platform::AccessibleNode;
using platform::NodeExtents;
using testing_support::FakeDesktopPlatform;

// One node of a scripted accessibility tree.
struct TreeNode final : platform::AccessibleNodeState {
  std::string role = "filler";
  std::optional<std::string> name = std::string();
  std::uint32_t states = platform::node_state::showing;
  std::uint32_t interfaces = 0;
  std::optional<std::string> text;  // with the text interface
  std::optional<NodeExtents> extents = NodeExtents{0, 0, 10, 10};
  std::vector<AccessibleNode> children;
  // Runs when the node's role is read (the walk's first read of a node).
  std::function<void()> on_visit;
};

std::shared_ptr<TreeNode> make_node(std::string role = "filler") {
  auto node = std::make_shared<TreeNode>();
  node->role = std::move(role);
  return node;
}

AccessibleNode handle(const std::shared_ptr<TreeNode>& node) { return AccessibleNode(node); }

// A backend over scripted trees: the window with id `window_id` has the
// tree `root`; other windows have none.
class TreeBackend final : public testing_support::EmptyAccessibilityBackend {
 public:
  std::string window_id;
  std::shared_ptr<TreeNode> root;
  int visits = 0;

  static TreeNode& of(const AccessibleNode& node) { return *static_cast<TreeNode*>(node.state()); }

  std::optional<platform::AccessiblePair> app_and_window(const platform::WindowRecord& window) override {
    if (root == nullptr || window.id != window_id) {
      return std::nullopt;
    }
    return platform::AccessiblePair{AccessibleNode(make_node("application")), handle(root)};
  }
  std::string node_role(const Node& node) override {
    ++visits;
    if (of(node).on_visit) of(node).on_visit();
    return of(node).role;
  }
  Result<std::string> node_name(const Node& node) override {
    if (!of(node).name) return std::unexpected(AgentError::py("UIAError", "gone"));
    return *of(node).name;
  }
  std::uint32_t node_states(const Node& node) override { return of(node).states; }
  std::uint32_t node_interfaces(const Node& node) override { return of(node).interfaces; }
  Result<std::int64_t> char_count(const Node& node) override {
    if (!of(node).text) return std::unexpected(AgentError::py("UIAError", "no text"));
    return static_cast<std::int64_t>(of(node).text->size());  // ASCII in these tests
  }
  Result<std::string> text_range(const Node& node, std::int32_t start, std::int32_t end) override {
    if (!of(node).text) return std::unexpected(AgentError::py("UIAError", "no text"));
    return of(node).text->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  }
  Result<NodeExtents> node_extents(const Node& node) override {
    if (!of(node).extents) return std::unexpected(AgentError::py("UIAError", "no extents"));
    return *of(node).extents;
  }
  Result<std::int32_t> child_count(const Node& node) override {
    return static_cast<std::int32_t>(of(node).children.size());
  }
  Result<std::optional<Node>> child_at(const Node& node, std::int32_t index) override {
    const auto& children = of(node).children;
    if (index < 0 || static_cast<std::size_t>(index) >= children.size()) return std::optional<Node>{};
    return std::optional<Node>{children[static_cast<std::size_t>(index)]};
  }
};

platform::WindowRecord window_record(std::string id, std::int64_t x, std::int64_t y, std::int64_t width,
                                     std::int64_t height, bool hidden = false) {
  platform::WindowRecord window;
  window.id = std::move(id);
  window.app = "Bank";
  window.pid = 40;
  window.x = x;
  window.y = y;
  window.width = width;
  window.height = height;
  window.hidden = hidden;
  return window;
}

// An agent's desktop with the window "7" at (100, 100, 800 × 600) on the
// vault's on-screen set and the secret "4931-77" held.
struct CoverFixture {
  ManualClock clock;
  AgentVault vault;
  FakeDesktopPlatform desktop;
  TreeBackend backend;

  CoverFixture() {
    desktop.set_windows({window_record("7", 100, 100, 800, 600), window_record("8", 0, 0, 50, 50, true)});
    desktop.set_accessibility(&backend);
    backend.window_id = "7";
    EXPECT_TRUE(testing_support::hold_secret(vault, clock, "card_pin", "4931-77"));
    on_screen("7");
  }
  void on_screen(std::string_view id) {
    std::lock_guard lock(vault.lock);
    vault_note_typed_surface(vault.state, id);
  }
  std::optional<ScreenCover> cover() { return cover_screen(desktop, vault, clock); }
};

std::string rects_text(const std::optional<ScreenCover>& cover) {
  if (!cover) return "none";
  std::string text = cover->whole ? "whole" : "";
  for (const CoverRect& r : cover->rects) {
    text += "(" + std::to_string(static_cast<long long>(r.x)) + "," + std::to_string(static_cast<long long>(r.y)) +
            "," + std::to_string(static_cast<long long>(r.width)) + "," +
            std::to_string(static_cast<long long>(r.height)) + ")";
  }
  return text;
}

std::shared_ptr<TreeNode> password_at(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  auto field = make_node("password text");
  field->extents = NodeExtents{x, y, width, height};
  return field;
}

std::shared_ptr<TreeNode> window_with(std::vector<std::shared_ptr<TreeNode>> children) {
  auto root = make_node("frame");
  for (auto& child : children) root->children.push_back(handle(child));
  return root;
}

TEST(CoverScreen, NothingWithoutAWindowOnTheOnScreenSet) {
  ManualClock clock;
  AgentVault vault;
  FakeDesktopPlatform desktop;
  desktop.set_windows({window_record("7", 100, 100, 800, 600)});
  EXPECT_EQ(rects_text(cover_screen(desktop, vault, clock)), "none") << "nothing held";
  ASSERT_TRUE(testing_support::hold_secret(vault, clock, "card_pin", "4931-77"));
  EXPECT_EQ(rects_text(cover_screen(desktop, vault, clock)), "none") << "held, but put into no window";
  EXPECT_EQ(desktop.list_calls(), 0) << "no window is listed for an empty set";

  CoverFixture fx;
  EXPECT_EQ(rects_text(fx.cover()), "(100,100,800,600)") << "no tree: the whole window";
  fx.clock.advance(301s);
  EXPECT_EQ(rects_text(fx.cover()), "none") << "the hold expired, and the window with it";
}

// Each row is a tree for the window "7" and the cover it gives.
TEST(CoverScreen, WalksTheWindowsTreeForSecretShowingNodes) {
  struct Row {
    const char* label;
    std::function<std::shared_ptr<TreeNode>(CoverFixture&)> tree;
    std::string cover;
  };
  const auto named = [](std::string name) {
    auto node = make_node("label");
    node->name = std::move(name);
    node->extents = NodeExtents{300, 200, 40, 10};
    return node;
  };
  const auto texted = [](std::string text) {
    auto node = make_node("text");
    node->interfaces = platform::node_interface::text;
    node->text = std::move(text);
    node->extents = NodeExtents{300, 400, 200, 30};
    return node;
  };
  const auto flat = [](std::size_t count, std::uint32_t states) {
    auto root = make_node("list");
    root->states |= states;
    for (std::size_t i = 0; i < count; ++i) root->children.push_back(handle(make_node("list item")));
    return root;
  };
  const Row rows[] = {
      {"a password field", [](CoverFixture&) { return window_with({password_at(200, 150, 100, 20)}); },
       "(200,150,100,20)"},
      {"a tree without secrets", [](CoverFixture&) { return window_with({make_node("push button")}); }, ""},
      {"a name showing the secret", [&](CoverFixture&) { return window_with({named("pin 4931-77")}); },
       "(300,200,40,10)"},
      {"a name that fails to read shows nothing",
       [&](CoverFixture&) {
         auto node = named("x");
         node->name.reset();
         return window_with({node});
       },
       ""},
      {"a text showing the secret", [&](CoverFixture&) { return window_with({texted("your pin is 4931-77.")}); },
       "(300,400,200,30)"},
      {"a text's secret within its first 20000 characters",
       [&](CoverFixture&) { return window_with({texted(std::string(19993, 'a') + "4931-77")}); }, "(300,400,200,30)"},
      {"a text's secret past its first 20000 characters",
       [&](CoverFixture&) { return window_with({texted(std::string(19994, 'a') + "4931-77")}); }, ""},
      {"a text without the text interface",
       [&](CoverFixture&) {
         auto node = texted("4931-77");
         node->interfaces = 0;
         return window_with({node});
       },
       ""},
      {"a password field not showing is not visited",
       [](CoverFixture&) {
         auto field = password_at(200, 150, 100, 20);
         field->states = 0;
         return window_with({field});
       },
       ""},
      {"two fields, in the order visited",
       [](CoverFixture&) {
         auto inner = window_with({password_at(10, 20, 30, 40)});
         return window_with({inner, password_at(200, 150, 100, 20)});
       },
       "(10,20,30,40)(200,150,100,20)"},
      {"a secret node with zero extents: the whole window",
       [](CoverFixture&) { return window_with({password_at(200, 150, 0, 20), password_at(1, 1, 5, 5)}); },
       "(100,100,800,600)"},
      {"a secret node whose extents fail: the whole window",
       [](CoverFixture&) {
         auto field = password_at(200, 150, 10, 20);
         field->extents.reset();
         return window_with({field});
       },
       "(100,100,800,600)"},
      {"8000 visits are walked", [&](CoverFixture&) { return flat(7999, 0); }, ""},
      {"an 8001st visit: the whole window", [&](CoverFixture&) { return flat(8000, 0); }, "(100,100,800,600)"},
      {"the walk's deadline: the whole window",
       [](CoverFixture& fx) {
         auto slow = make_node("pane");
         slow->on_visit = [&fx] { fx.clock.advance(10s); };
         return window_with({slow, make_node("pane")});
       },
       "(100,100,800,600)"},
      {"just before the deadline the walk goes on",
       [](CoverFixture& fx) {
         auto slow = make_node("pane");
         slow->on_visit = [&fx] { fx.clock.advance(10s - 1ns); };
         return window_with({slow, password_at(200, 150, 100, 20)});
       },
       "(200,150,100,20)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CoverFixture fx;
    fx.backend.root = row.tree(fx);
    EXPECT_EQ(rects_text(fx.cover()), row.cover);
  }
}

TEST(CoverScreen, ANodeManagingManyChildrenIsLookedAtInItsFirst300) {
  for (const bool many : {false, true}) {
    for (const std::size_t at : {299u, 300u}) {
      SCOPED_TRACE(std::string(many ? "bit 12, " : "no bit 12, ") + "the field at " + std::to_string(at));
      CoverFixture fx;
      auto list = make_node("table");
      if (many) list->states |= kCoverManyChildrenState;
      for (std::size_t i = 0; i < 400; ++i) {
        list->children.push_back(handle(i == at ? password_at(5, 5, 5, 5) : make_node("cell")));
      }
      fx.backend.root = window_with({list});
      EXPECT_EQ(rects_text(fx.cover()), many && at == 300 ? "" : "(5,5,5,5)");
      EXPECT_EQ(fx.backend.visits, many ? 2 + 300 : 2 + 400);
    }
  }
}

TEST(CoverScreen, WindowsListedHiddenUnlistedOrFailing) {
  CoverFixture fx;
  fx.backend.root = window_with({password_at(200, 150, 100, 20)});
  fx.on_screen("8");   // hidden
  fx.on_screen("99");  // not listed
  EXPECT_EQ(rects_text(fx.cover()), "(200,150,100,20)");
  fx.desktop.fail_listing(AgentError::py("OSError", "no list"));
  EXPECT_EQ(rects_text(fx.cover()), "whole") << "a failing list covers everything";
}

TEST(CoverScreen, TheVaultLockIsFreeWhileTheTreeIsWalked) {
  CoverFixture fx;
  auto stalling = make_node("pane");
  bool free_while_walked = false;
  stalling->on_visit = [&] {
    free_while_walked = testing_support::vault_lock_free(fx.vault);
    fx.clock.advance(3s);  // a slow provider
  };
  stalling->name = "4931-77";
  fx.backend.root = window_with({stalling});
  EXPECT_EQ(rects_text(fx.cover()), "(0,0,10,10)");
  EXPECT_TRUE(free_while_walked);
}

// Pictures for the result shaping.

std::string encoded(std::uint32_t width, std::uint32_t height, bool jpeg, std::uint8_t value = 0xFF) {
  platform::ScreenPicture picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.assign(std::size_t{width} * height * 3, value);
  const auto answer = scale_screen_picture(picture, 1.0, jpeg);
  EXPECT_TRUE(answer);
  if (!answer) return {};
  return (*answer)["data"].get<std::string>();
}

// The item's picture as RGBA, decoded as `format`.
image::Image decoded(const Json& item, image::ImageFileFormat format) {
  const auto bytes = py_b64decode(item.at("data").get<std::string>());
  EXPECT_TRUE(bytes);
  image::DecodeMemory memory;
  const auto& data = bytes.value();
  auto image = image::decode_image(
      std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), format, memory);
  EXPECT_TRUE(image) << (image ? "" : image.error());
  return std::move(image).value();
}

Json image_item(std::string_view mime, const std::string& data) {
  Json item = Json{{"type", "image"}};
  if (!mime.empty()) item["mimeType"] = mime;
  item["data"] = data;
  return item;
}

Json json_of(std::string_view text) { return *read_json_text(text); }

TEST(DriverToolResultJson, TheExampleWindowPictureIsBlackedWhereTheFieldIs) {
  for (const bool jpeg : {false, true}) {
    SCOPED_TRACE(jpeg ? "JPEG" : "PNG");
    Json result = Json::object();
    result["content"] = Json::array({Json{{"type", "text"}, {"text", "state"}},
                                     image_item(jpeg ? "image/jpeg" : "", encoded(400, 300, jpeg))});
    result["structuredContent"] = json_of(R"({"window_bounds":{"x":100,"y":100,"width":800,"height":600}})");
    result["isError"] = false;
    const ScreenCover cover{{{200, 150, 100, 20}}, false};
    const Json shaped = driver_tool_result_json(result, "get_window_state", std::nullopt, std::nullopt, cover);
    ASSERT_EQ(shaped["content"].size(), 2u);
    EXPECT_EQ(shaped["content"][0], result["content"][0]);
    EXPECT_EQ(shaped["structuredContent"], result["structuredContent"]);
    EXPECT_EQ(shaped["isError"], false);
    const Json& item = shaped["content"][1];
    EXPECT_EQ(item["mimeType"], jpeg ? "image/jpeg" : "image/png");
    const auto image = decoded(item, jpeg ? image::ImageFileFormat::jpeg
                                          : image::ImageFileFormat::png);
    ASSERT_EQ(image.width, 400u);
    ASSERT_EQ(image.height, 300u);
    int wrong = 0;
    for (std::uint32_t y = 0; y < 300; ++y) {
      for (std::uint32_t x = 0; x < 400; ++x) {
        const bool black = x >= 47 && x <= 102 && y >= 22 && y <= 37;
        const std::uint8_t value = image.pixels[(std::size_t{y} * 400 + x) * 4];
        // JPEG rings near the edges: pixels within four of one are not
        // checked.
        const bool edge = x >= 43 && x <= 106 && y >= 18 && y <= 41 && !(x >= 51 && x <= 98 && y >= 26 && y <= 33);
        if (jpeg && edge) continue;
        if (jpeg ? (black ? value > 24 : value < 231) : value != (black ? 0 : 255)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(DriverToolResultJson, PicturesWithoutAnAreaOrUndecodableAreWithheld) {
  const Json withheld = Json{{"type", "text"}, {"text", kPictureWithheldText}};
  const std::string png = encoded(8, 6, false);
  struct Row {
    const char* label;
    std::string tool;
    Json item;
    std::string structured;
    std::optional<platform::WindowRecord> target;
    std::optional<platform::ScreenSize> screen;
    bool kept;
  };
  const Row rows[] = {
      {"a click's picture", "click", image_item("image/png", png), "{}", window_record("7", 0, 0, 8, 6), {}, false},
      {"window state with its bounds", "get_window_state", image_item("image/png", png),
       R"({"window_bounds":{"x":0,"y":0,"width":8,"height":6}})", {}, {}, true},
      {"bounds with a text", "get_window_state", image_item("image/png", png),
       R"({"window_bounds":{"x":0,"y":"0","width":8,"height":6}})", window_record("7", 0, 0, 8, 6), {}, false},
      {"no bounds: the target window", "get_window_state", image_item("image/png", png), "{}",
       window_record("7", 0, 0, 8, 6), {}, true},
      {"no bounds, no target", "get_window_state", image_item("image/png", png), "{}", {}, {}, false},
      {"desktop state's size", "get_desktop_state", image_item("image/png", png),
       R"({"screen_width":8,"screen_height":6})", {}, {}, true},
      {"desktop state: the screen's size", "get_desktop_state", image_item("image/png", png), "{}", {},
       platform::ScreenSize{8, 6}, true},
      {"desktop state without a size", "get_desktop_state", image_item("image/png", png), "{}", {}, {}, false},
      {"data that is not base64 of a picture", "get_desktop_state", image_item("image/png", "AAAA"), "{}", {},
       platform::ScreenSize{8, 6}, false},
      {"a JPEG said to be a PNG", "get_desktop_state", image_item("image/png", encoded(8, 6, true)), "{}", {},
       platform::ScreenSize{8, 6}, false},
      {"data not a text", "get_desktop_state", Json{{"type", "image"}, {"data", 5}}, "{}", {},
       platform::ScreenSize{8, 6}, false},
  };
  const ScreenCover cover{{{2, 2, 1, 1}}, false};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Json result = Json::object();
    result["content"] = Json::array({row.item, Json{{"type", "text"}, {"text", "t"}}});
    result["structuredContent"] = json_of(row.structured);
    const Json shaped = driver_tool_result_json(result, row.tool, row.target, row.screen, cover);
    EXPECT_EQ(shaped["content"][1], result["content"][1]);
    if (row.kept) {
      EXPECT_EQ(shaped["content"][0]["type"], "image");
      EXPECT_EQ(shaped["content"][0]["mimeType"], "image/png");
      // 8 × 6 for 8 × 6 screen pixels: everything within 6 of (2, 2) is black.
      const auto image = decoded(shaped["content"][0], image::ImageFileFormat::png);
      EXPECT_EQ(image.pixels[0], 0);
      EXPECT_EQ(image.pixels[(5 * 8 + 7) * 4], 0);
    } else {
      EXPECT_EQ(shaped["content"][0], withheld);
    }
  }
}

TEST(DriverToolResultJson, APictureOfAnotherShapeThanItsAreaIsBlackedWhole) {
  Json result = Json::object();
  result["content"] = Json::array({image_item("image/png", encoded(1920, 1080, false))});
  result["structuredContent"] = json_of(R"({"screen_width":1920,"screen_height":1200})");
  const Json shaped = driver_tool_result_json(result, "get_desktop_state", std::nullopt, std::nullopt,
                                              ScreenCover{{{0, 0, 1, 1}}, false});
  const auto image = decoded(shaped["content"][0], image::ImageFileFormat::png);
  ASSERT_EQ(image.width, 1920u);
  bool all_black = true;
  for (std::size_t i = 0; i < image.size(); i += 4) {
    all_black = all_black && image.pixels[i] == 0 && image.pixels[i + 1] == 0 && image.pixels[i + 2] == 0;
  }
  EXPECT_TRUE(all_black);
}

TEST(FilterListedApps, KeepsTheAllowedEntriesAndShowsThemPretty) {
  OwnerLimits limits;
  limits.apps = std::vector<std::string>{"Notepad"};
  const Json result = json_of(
      R"({"content":[{"type":"text","text":"old"}],"structuredContent":{"windows":[)"
      R"({"app_name":"Notepad","window_id":1,"bounds":{"x":0,"y":-2.5}},{"app_name":"Paint"},)"
      R"({"name":"Paint","app":"Notepad"},{},"x",{"app_name":5,"name":"Notepad","tags":[]},)"
      R"({"app":"Notepad","title":"caf\u00e9 \"q\"\t\u0001"}],)"
      R"("apps":[{"app":"Calc"},{"name":"Notepad","pids":[10,11],"x":{}}],"count":2},"isError":false})");
  const Json filtered = filter_listed_apps(result, limits);
  // Python: json.dumps(value, indent=2, ensure_ascii=False).
  const std::string pretty =
      "{\n  \"windows\": [\n    {\n      \"app_name\": \"Notepad\",\n      \"window_id\": 1,\n      \"bounds\": "
      "{\n        \"x\": 0,\n        \"y\": -2.5\n      }\n    },\n    {\n      \"app_name\": 5,\n      "
      "\"name\": \"Notepad\",\n      \"tags\": []\n    },\n    {\n      \"app\": \"Notepad\",\n      \"title\": "
      "\"caf\u00e9 \\\"q\\\"\\t\\u0001\"\n    }\n  ],\n  \"apps\": [\n    {\n      \"name\": \"Notepad\",\n      "
      "\"pids\": [\n        10,\n        11\n      ],\n      \"x\": {}\n    }\n  ],\n  \"count\": 2\n}";
  ASSERT_EQ(filtered["content"].size(), 1u);
  EXPECT_EQ(filtered["content"][0]["type"], "text");
  EXPECT_EQ(filtered["content"][0]["text"].get<std::string>(), pretty);
  EXPECT_EQ(filtered["structuredContent"]["windows"].size(), 3u);
  EXPECT_EQ(filtered["isError"], false);
  EXPECT_EQ(filtered.begin().key(), "content") << "content stays in its place";

  for (const char* raw : {R"({"content":[]})", R"({"content":[],"structuredContent":[1]})", "[1]"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(filter_listed_apps(json_of(raw), limits),
              json_of(R"({"content":[{"type":"text","text":"nothing here Vorn may use"}],"isError":false})"));
  }
}

TEST(ResultHasImage, OnlyImageItemsOfTheContentArray) {
  EXPECT_TRUE(result_has_image(json_of(R"({"content":[{"type":"text"},{"type":"image"}]})")));
  EXPECT_FALSE(result_has_image(json_of(R"({"content":[{"type":"text","text":"image"}]})")));
  EXPECT_FALSE(result_has_image(json_of(R"({"content":{"type":"image"}})")));
  EXPECT_FALSE(result_has_image(json_of(R"([{"type":"image"}])")));
}

TEST(EmbeddedPictures, TextsCarryingAPictureAreFoundAndWithheld) {
  struct Row {
    const char* text;
    bool carries;
  };
  // The base64 forms come from `base64` over the files' first bytes.
  const Row rows[] = {
      {"iVBORw0KGgoAAAANSUhEUg==", true},                  // PNG
      {"return value: \"/9j/4AAQSkZJRgABAQ\"", true},       // JPEG inside a longer text
      {"R0lGODlhAQABAIAAAA==", true},                      // GIF
      {"UklGRiQAAABXRUJQVlA4", true},                      // WebP
      {"<img src=\"data:image/png;base64,AAAA\">", true},  // an image address
      {"iVBORw0KGg", false},                               // one letter short of the PNG form
      {"a text about images and /9 things", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(text_carries_picture(row.text), row.carries);
  }
  const Json result = Json::parse(
      R"({"content":[{"type":"text","text":"shot: iVBORw0KGgoAAAANSUhEUg=="},{"type":"text","text":"plain"},)"
      R"({"type":"image","data":"AAAA","mimeType":"image/png"}],)"
      R"("structuredContent":{"value":[{"deep":{"png":"iVBORw0KGgo"}},"keep",3]}})");
  EXPECT_TRUE(result_has_embedded_picture(result));
  EXPECT_FALSE(result_has_embedded_picture(Json::parse(R"({"content":[{"type":"text","text":"plain"}]})")));
  const Json withheld = withhold_embedded_pictures(result);
  const std::string shown(kPictureWithheldText);
  EXPECT_EQ(withheld["content"][0]["text"], shown);
  EXPECT_EQ(withheld["content"][1]["text"], "plain");
  EXPECT_EQ(withheld["content"][2]["data"], "AAAA");  // image items are the cover's
  EXPECT_EQ(withheld["structuredContent"]["value"][0]["deep"]["png"], shown);
  EXPECT_EQ(withheld["structuredContent"]["value"][1], "keep");
  EXPECT_EQ(withheld["structuredContent"]["value"][2], 3);
  // Deeper than 64 levels counts as carrying one, and is withheld.
  Json deep = "x";
  for (int i = 0; i < 70; ++i) deep = Json::array({deep});
  EXPECT_TRUE(result_has_embedded_picture(Json{{"structuredContent", deep}}));
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
