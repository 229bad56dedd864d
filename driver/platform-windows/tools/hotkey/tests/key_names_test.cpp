// Every reader of key names — the lookup, the deliveries built on it, the
// keyboard step and the keyboard tools of the contract catalog — either
// presses the key a name stands for or refuses the name before anything
// reaches the desktop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/input/keys.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/tools/hotkey/hotkey_tool.h"
#include "driver/platform-windows/tools/keyboard_steps.h"
#include "driver/platform-windows/tools/window_target_check.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools {
namespace {

using contract::ToolResult;
using platform::WindowId;
using platform::sim::SimDesktop;
namespace wm = platform::window_message;

// A classic application in front whose edit box (on a thread of its own)
// holds the focus, a window behind it, and a XAML application whose button
// advertises Ctrl+Plus. The driver types in US English.
constexpr const char* kKeyNamesDesktop = R"json({
  "desktop": {"foreground": "target", "cursor": [3, 4]},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Host.exe", "threads": [200, 220]},
    {"pid": 110, "image": "C:\\Apps\\other.exe", "threads": [210]},
    {"pid": 300, "image": "C:\\Apps\\Modern.exe", "threads": [310]}
  ],
  "windows": [
    {"id": "target", "hwnd": "0xA10", "class": "Host", "title": "Host", "pid": 100, "thread": 200,
     "rect": [0, 0, 400, 300], "focus": "edit",
     "children": [{"id": "edit", "hwnd": "0xA30", "class": "Edit", "thread": 220, "behaviour": "edit"}]},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210},
    {"id": "xaml", "hwnd": "0xC10", "class": "ApplicationFrameWindow", "title": "Modern", "pid": 300, "thread": 310,
     "rect": [0, 0, 800, 600],
     "uia": {"id": 1, "children": [
       {"id": 2, "control_type": "Button", "name": "Zoom in", "accelerator_key": "Ctrl+Plus",
        "patterns": ["Invoke"]}]}}
  ]
})json";

constexpr const char* kWindows[] = {"target", "edit", "other", "xaml"};

// A click that only records that it ran.
class RecordingClick final : public core::tool::Tool {
 public:
  const core::tool::ToolDefinition& definition() const override {
    static const core::tool::ToolDefinition definition{"click", "", Json::object(), {}};
    return definition;
  }
  ToolResult call(const core::tool::CallContext&, Json) const override {
    ++calls;
    return contract::tool_result_text("✅ Clicked.");
  }
  mutable int calls = 0;
};

// One desktop per case, so that whatever a case sent is all there is.
struct Bench {
  Bench() {
    auto loaded = SimDesktop::from_json(Json::parse(kKeyNamesDesktop), clock);
    EXPECT_TRUE(loaded) << loaded.error();
    if (!loaded) return;
    desktop = std::move(*loaded);
    auto owned_click = std::make_unique<RecordingClick>();
    click = owned_click.get();
    registry.register_tool(std::make_unique<WindowTargetCheckTool>(std::move(owned_click), *desktop));
    materials.state = std::make_shared<state::WindowsDriverState>();
    materials.state->cursor_registry = cursor::cursor_registry_new();
    materials.registry = &registry;
    materials.platform = desktop.get();
  }

  WindowId id(const char* name) const { return desktop->window(name); }

  // The key downs (WM_KEYDOWN, WM_SYSKEYDOWN) the edit box read, without the
  // sentinel key that proves foreground input was read. The input stream
  // reports Ctrl's side (left Ctrl, 0xA2), posted messages Ctrl (0x11): both
  // are read as 0x11.
  std::vector<std::uint64_t> edit_downs() const {
    std::vector<std::uint64_t> out;
    for (const auto& m : desktop->received(id("edit"))) {
      if ((m.message == wm::key_down || m.message == wm::sys_key_down) && m.wparam != input::kSentinelKey) {
        out.push_back(m.wparam == 0xA2 ? 0x11 : m.wparam);
      }
    }
    return out;
  }

  // Nothing of the case reached the desktop: no record in the input stream,
  // no message in any window, no element acted on, no click, no cursor
  // move, the foreground where it was.
  void expect_untouched() const {
    EXPECT_TRUE(desktop->input_log().empty());
    for (const char* window : kWindows) EXPECT_TRUE(desktop->received(id(window)).empty()) << window;
    EXPECT_TRUE(desktop->acts().empty());
    EXPECT_EQ(click->calls, 0);
    const auto cursor = materials.state->cursor_registry->get(kSession);
    EXPECT_TRUE(!cursor || !cursor->position);
    EXPECT_EQ(desktop->windows().foreground_window(), id("target"));
  }

  static constexpr const char* kSession = "agent-1";

  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  core::tool::ToolRegistry registry;
  RecordingClick* click = nullptr;
  state::ToolMaterials materials;
  core::tool::CallContext context;
};

// What a reader made of a name: its error text, or the key it pressed (for
// the lookup, the key it found; for a check, nothing).
struct Outcome {
  std::optional<std::string> error;
  std::optional<std::uint16_t> key;
};

// A reader of key names; every one is given the modifier "ctrl". What it
// shows of a name it accepts: the key downs the edit box read, the key it
// found, only that it accepted the name, or (a tool whose route posts its
// keys, which can hold no modifier) the background refusal of a key
// combination, with nothing sent.
enum class Shows { key_downs, found_key, acceptance, combination_refused };
struct Reader {
  std::string label;
  std::function<Outcome(Bench&, const std::string&)> read;
  Shows shows = Shows::key_downs;
};

Outcome delivered(const input::DeliveryResult& result) {
  if (!result) return {result.error().text(), std::nullopt};
  return {};
}

std::string result_text(const ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text == nullptr ? std::string() : text->text;
}

// An error result carries its one text and nothing else, as the tools'
// other argument failures do.
Outcome answered(const ToolResult& result) {
  if (!result.is_error.value_or(false)) return {};
  EXPECT_EQ(result.content.size(), 1u);
  EXPECT_FALSE(result.structured_content.has_value()) << compact(*result.structured_content);
  return {result_text(result), std::nullopt};
}

// What a tool answered, with the background refusal of a key combination
// read as this marker.
constexpr const char* kComboRefused = "<background_unavailable key_combo>";
Outcome answered_or_refused(const ToolResult& result) {
  if (result.is_error.value_or(false) && result.structured_content &&
      find_member(*result.structured_content, "code") != nullptr &&
      result.structured_content->at("code") == "background_unavailable" &&
      result.structured_content->at("event_kind") == "key_combo") {
    return {kComboRefused, std::nullopt};
  }
  return answered(result);
}

const std::vector<std::string> kCtrl{"ctrl"};

// The input module's readers.
std::vector<Reader> function_readers() {
  return {
      {"parse_key_name",
       [](Bench& b, const std::string& name) -> Outcome {
         const auto parsed = input::parse_key_name(*b.desktop, b.id("target"), name, 1);
         if (!parsed) return {parsed.error(), std::nullopt};
         const auto* key = std::get_if<input::KeyPress>(&*parsed);
         EXPECT_NE(key, nullptr) << "a character, not a key";
         return {std::nullopt, key != nullptr ? std::optional<std::uint16_t>(key->vk) : std::nullopt};
       },
       Shows::found_key},
      {"check_key_argument",
       [](Bench& b, const std::string& name) -> Outcome {
         const auto checked = check_key_argument(*b.desktop, b.id("target"), name, 1);
         return checked ? Outcome{} : answered(checked.error());
       },
       Shows::acceptance},
      {"post_message_key_events",
       [](Bench& b, const std::string& name) {
         return delivered(input::post_message_key_events(*b.desktop, b.id("edit"), name, kCtrl));
       }},
      {"deliver_foreground_keyboard_input",
       [](Bench& b, const std::string& name) {
         return delivered(input::deliver_foreground_keyboard_input(*b.desktop, b.id("target"), name, kCtrl));
       }},
      {"deliver_key_combination, background",
       [](Bench& b, const std::string& name) {
         return delivered(input::deliver_key_combination(
                                 *b.desktop, {b.id("target"), name, kCtrl, input::KeyDelivery::background, {}}));
       }},
      {"deliver_key_combination, foreground",
       [](Bench& b, const std::string& name) {
         return delivered(input::deliver_key_combination(
                                 *b.desktop, {b.id("target"), name, kCtrl, input::KeyDelivery::foreground, {}}));
       }},
  };
}

bool declares(const Json& properties, const char* name) { return properties.contains(name); }

// The arguments naming the key (and "ctrl") in the form the tool declares.
Json key_arguments(const Json& properties, const std::string& name) {
  Json arguments = Json::object();
  if (declares(properties, "keys")) {
    arguments["keys"] = {"ctrl", name};
  } else {
    arguments["key"] = name;
    if (declares(properties, "modifiers")) arguments["modifiers"] = kCtrl;
  }
  if (declares(properties, "session")) arguments["session"] = Bench::kSession;
  return arguments;
}

// Every keyboard tool of the catalog that is built for this platform, once
// for each route its declared arguments can choose: the focused window of
// a process in the background, in the foreground, after a px click, and
// the foreground application.
std::vector<Reader> tool_readers() {
  std::vector<Reader> readers;
  const auto& factories = state::windows_tool_factories();
  for (const contract::ToolContractEntry& entry : contract::contract_catalog().tools) {
    const Json* declared = find_member(entry.input_schema, "properties");
    if (declared == nullptr || !(declared->contains("keys") || declared->contains("key"))) continue;
    const auto factory = factories.find(entry.name);
    if (factory == factories.end()) continue;  // not built here: never registered

    Bench probe;
    const auto tool = factory->second(probe.materials);
    EXPECT_NE(tool, nullptr) << entry.name;
    if (tool == nullptr) continue;
    const Json properties = tool->definition().input_schema.at("properties");
    struct Route {
      const char* label;
      std::vector<const char*> needs;
      Json extra;
      Shows shows;
    };
    // The classic window's posted routes refuse the combination.
    const Route routes[] = {
        {"background", {"pid", "window_id"}, Json::object(), Shows::combination_refused},
        {"foreground", {"pid", "window_id", "delivery_mode"}, Json{{"delivery_mode", "foreground"}}, Shows::key_downs},
        {"px click", {"pid", "window_id", "x", "y"}, Json{{"x", 5}, {"y", 6}}, Shows::combination_refused},
        {"desktop", {"scope"}, Json{{"scope", "desktop"}}, Shows::key_downs},
    };
    std::size_t built = 0;
    for (const Route& route : routes) {
      if (!std::ranges::all_of(route.needs, [&](const char* name) { return declares(properties, name); })) continue;
      ++built;
      readers.push_back({entry.name + ", " + route.label,
                         [name = entry.name, factory = factory->second, extra = route.extra](
                             Bench& b, const std::string& key) -> Outcome {
                           const auto made = factory(b.materials);
                           EXPECT_NE(made, nullptr);
                           if (made == nullptr) return {"no tool", std::nullopt};
                           Json arguments = key_arguments(made->definition().input_schema.at("properties"), key);
                           if (!extra.contains("scope")) {
                             arguments["pid"] = 100;
                             arguments["window_id"] = b.id("target").value;
                           }
                           for (auto it = extra.begin(); it != extra.end(); ++it) arguments[it.key()] = it.value();
                           return answered_or_refused(made->call(b.context, arguments));
                         },
                         route.shows});
    }
    EXPECT_GT(built, 0u) << entry.name << " takes keys by arguments this test cannot build";
  }
  return readers;
}

struct NameRow {
  const char* label;
  std::string name;
  std::optional<std::uint16_t> key;  // pressed; else refused with `error`
  std::string error;
};

std::vector<NameRow> name_rows() {
  const std::string long_name(65536, 'x');
  return {
      // Names that press a key.
      {"a table name", "down", 0x28, ""},
      {"a table name in capitals", "ENTER", 0x0D, ""},
      {"an alias in mixed case", "PgDn", 0x22, ""},
      {"a function key", "F12", 0x7B, ""},
      {"full Unicode lower-casing: the Kelvin sign is a k", "BAC\u212ASPACE", 0x08, ""},
      {"a lower-case letter", "a", 0x41, ""},
      {"a capital letter", "Z", 0x5A, ""},
      {"a digit", "5", 0x35, ""},
      {"the space character", " ", 0x20, ""},
      {"a single character through the layout, shift dropped", "%", 0x35, ""},
      // Names that are refused.
      {"a browser's key name", "ArrowDown", std::nullopt, "Unknown key: ArrowDown"},
      {"a key outside the table", "PrintScreen", std::nullopt, "Unknown key: PrintScreen"},
      {"a word for a character", "plus", std::nullopt, "Unknown key: plus"},
      {"no key at all", "no_such_key", std::nullopt, "Unknown key: no_such_key"},
      {"a spelling only the argument rewriting knows", "page_down", std::nullopt, "Unknown key: page_down"},
      {"a modifier name that is no key", "option", std::nullopt, "Unknown key: option"},
      {"the longest table name and one letter more", "backspacex", std::nullopt, "Unknown key: backspacex"},
      {"a table name with a trailing space", "ENTER ", std::nullopt, "Unknown key: ENTER "},
      {"a letter and a combining accent", "e\u0301", std::nullopt, "Unknown key: e\u0301"},
      {"an over-long name", long_name, std::nullopt, "Unknown key: " + long_name},
      {"the empty name", "", std::nullopt, "Empty key name"},
      {"one two-byte character without a key", "\u00e9", std::nullopt, "Unknown key: \u00e9"},
      {"one character beyond 16 bits", "\U0001F600", std::nullopt, "Unknown key: \U0001F600"},
  };
}

TEST(KeyNames, EveryReaderPressesTheNamedKeyOrRefusesBeforeAnyInput) {
  std::vector<Reader> readers = function_readers();
  const std::vector<Reader> tools = tool_readers();
  ASSERT_FALSE(tools.empty()) << "no keyboard tool of the catalog is built for this platform";
  readers.insert(readers.end(), tools.begin(), tools.end());

  for (const NameRow& row : name_rows()) {
    for (const Reader& reader : readers) {
      SCOPED_TRACE(std::string(row.label) + " / " + reader.label);
      Bench bench;
      ASSERT_NE(bench.desktop, nullptr);
      const Outcome outcome = reader.read(bench, row.name);
      if (!row.key) {
        EXPECT_EQ(outcome.error, std::optional<std::string>(row.error));
        bench.expect_untouched();
        continue;
      }
      if (reader.shows == Shows::combination_refused) {
        EXPECT_EQ(outcome.error, std::optional<std::string>(kComboRefused));
        bench.expect_untouched();
        continue;
      }
      EXPECT_EQ(outcome.error, std::nullopt);
      switch (reader.shows) {
        case Shows::key_downs:
          EXPECT_EQ(bench.edit_downs(), (std::vector<std::uint64_t>{0x11, *row.key}));
          break;
        case Shows::found_key:
          EXPECT_EQ(outcome.key, std::optional<std::uint16_t>(*row.key));
          bench.expect_untouched();
          break;
        case Shows::acceptance:
        case Shows::combination_refused:
          bench.expect_untouched();
          break;
      }
    }
  }
}

// The accelerator route presses nothing by name: it invokes the element
// that advertises the combo as written, so "plus" is a name there, and one
// nothing advertises is its own refusal. The same names on a route that
// presses keys are unknown, before the click.
TEST(KeyNames, TheAcceleratorRouteMatchesNamesAsAdvertised) {
  Bench bench;
  ASSERT_NE(bench.desktop, nullptr);
  const auto tool = state::windows_tool_factories().at("hotkey")(bench.materials);
  ASSERT_NE(tool, nullptr);

  const ToolResult invoked = tool->call(bench.context, Json{{"pid", 300}, {"keys", {"ctrl", "plus"}}});
  EXPECT_EQ(result_text(invoked),
            "✅ Pressed ctrl+plus on pid 300 via UIA InvokePattern/TogglePattern (XAML / UWP target).");
  EXPECT_EQ(bench.desktop->acts(), (std::vector<platform::sim::ElementAct>{{platform::sim::Call::invoke, 2}}));

  const ToolResult unmatched = tool->call(bench.context, Json{{"pid", 300}, {"keys", {"ctrl", "no_such_key"}}});
  EXPECT_TRUE(unmatched.is_error.value_or(false));
  ASSERT_TRUE(unmatched.structured_content.has_value());
  EXPECT_EQ(unmatched.structured_content->at("code"), "background_unavailable");

  const ToolResult foreground =
      tool->call(bench.context, Json{{"pid", 300}, {"keys", {"ctrl", "plus"}}, {"delivery_mode", "foreground"}});
  EXPECT_EQ(result_text(foreground), "Unknown key: plus");
  const ToolResult px = tool->call(bench.context, Json{{"pid", 300}, {"keys", {"ctrl", "plus"}}, {"x", 1}, {"y", 2}});
  EXPECT_EQ(result_text(px), "Unknown key: plus");
  EXPECT_EQ(bench.click->calls, 0);
  EXPECT_EQ(bench.desktop->acts().size(), 1u);
  EXPECT_TRUE(bench.desktop->input_log().empty());
  EXPECT_TRUE(bench.desktop->received(bench.id("xaml")).empty());
  EXPECT_TRUE(uia::await_uia_workers_idle(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools
