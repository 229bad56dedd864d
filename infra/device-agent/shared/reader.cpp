#include "infra/device-agent/shared/reader.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "infra/device-agent/shared/app_label.h"
#include "infra/device-agent/shared/py_json.h"

namespace zor::infra::device_agent::shared {
namespace {

using platform::AccessibilityBackend;
using platform::AccessibleNode;
using platform::AccessiblePair;
using platform::WindowRecord;

// The role sets of the node lines.
const std::unordered_set<std::string_view>& interactive_roles() {
  static const std::unordered_set<std::string_view> set{
      "push button", "toggle button", "check box",   "radio button", "menu item", "check menu item",
      "radio menu item", "combo box", "entry",      "password text", "text",     "spin button",
      "slider",      "link",          "page tab",    "list item",    "tree item", "table cell",
      "menu",        "scroll bar",    "toggle",      "switch"};
  return set;
}
const std::unordered_set<std::string_view>& filler_roles() {
  static const std::unordered_set<std::string_view> set{"filler",      "panel",        "unknown",    "redundant object",
                                                        "invalid",     "layered pane", "scroll pane", "viewport",
                                                        "split pane",  "grouping"};
  return set;
}
const std::unordered_set<std::string_view>& container_roles() {
  static const std::unordered_set<std::string_view> set{
      "section",          "table",           "table row",         "table cell", "paragraph",      "list",
      "list item",        "form",            "article",           "landmark",   "block quote",    "description list",
      "description term", "description value", "static",         "tool bar",   "status bar",     "document frame",
      "internal frame",   "frame",           "footer",            "header",     "log"};
  return set;
}
const std::unordered_set<std::string_view>& routine_actions() {
  static const std::unordered_set<std::string_view> set{
      "doDefault",      "showContextMenu", "show-context-menu", "clickAncestor", "scrollBackward",
      "scrollForward",  "scrollDown",      "scrollUp",          "scrollLeft",    "scrollRight"};
  return set;
}
const std::unordered_set<std::string_view>& text_roles() {
  static const std::unordered_set<std::string_view> set{"static", "label", "caption", "heading", "paragraph"};
  return set;
}

constexpr std::array<std::string_view, 8> kStateWords{"focused",  "checked",  "selected", "pressed",
                                                     "expanded", "editable", "required", "invalid"};

constexpr std::size_t kNameChars = 120;
constexpr std::size_t kTextChars = 2000;
constexpr std::int64_t kTextReadChars = 2100;
constexpr std::size_t kTipChars = 200;
constexpr int kLocationDepth = 12;

bool python_space(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points of UTF-8 text; a malformed byte stands as U+FFFD.
template <class Visit>
void each_code_point(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    if (!visit(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)))) return;
  }
}

bool has_letter_or_digit(std::string_view text) {
  bool found = false;
  each_code_point(text, [&](UChar32 c, std::string_view) {
    switch (u_charType(c)) {
      case U_UPPERCASE_LETTER:
      case U_LOWERCASE_LETTER:
      case U_TITLECASE_LETTER:
      case U_MODIFIER_LETTER:
      case U_OTHER_LETTER:
      case U_DECIMAL_DIGIT_NUMBER:
      case U_LETTER_NUMBER:
      case U_OTHER_NUMBER:
        found = true;
        return false;
      default:
        return true;
    }
  });
  return found;
}

// A text between double quotes with quotes, backslashes and control
// characters escaped.
std::string escaped_in_quotes(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", u);
      out += buffer;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string name_or_empty(AccessibilityBackend& backend, const AccessibleNode& node) {
  return backend.node_name(node).value_or(std::string());
}

// The identity of a node whose line was made from `line`'s role and name.
NodeIdentity node_identity(AccessibilityBackend& backend, const AccessibleNode& node, const NodeLine& line) {
  NodeIdentity identity;
  identity.role = line.role;
  if (auto id = backend.automation_id(node); id && !id->empty()) {
    identity.automation_id = std::move(*id);
  } else {
    identity.name = line.read_name;
  }
  return identity;
}

// "after": number ":" path, the path's parts signed 32-bit decimals.
struct Token {
  std::uint64_t number = 0;
  std::vector<std::int32_t> path;
};

std::optional<Token> parse_token(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view number = text.substr(0, colon);
  std::string_view path = text.substr(colon + 1);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  Token token;
  if (number.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), token.number);
  if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  if (path.empty()) return std::nullopt;
  while (true) {
    const std::size_t dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty() || part.front() == '+') return std::nullopt;
    std::int32_t value = 0;
    const auto [at, failed] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (failed != std::errc{} || at != part.data() + part.size()) return std::nullopt;
    token.path.push_back(value);
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return token;
}

std::string path_text(const std::vector<std::int32_t>& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += std::to_string(path[i]);
  }
  return out;
}

// One page of a reading.
struct Walk {
  AccessibilityBackend& backend;
  const Clock& clock;
  Reading& reading;
  std::vector<std::string> lines;
  std::vector<std::int32_t> current;
  std::optional<std::vector<std::int32_t>> resume;
  bool truncated = false;
  bool slow = false;
  std::int64_t budget = 0;
  Clock::Steady deadline;
  std::int64_t origin_x = 0;
  std::int64_t origin_y = 0;
  std::int64_t nodes = 0;

  // Iterative over an explicit stack: a tree of any depth costs no stack.
  void walk(const AccessibleNode& root, std::size_t depth, std::string parent, std::vector<std::int32_t> path);
};

void Walk::walk(const AccessibleNode& root, std::size_t root_depth, std::string root_parent,
                std::vector<std::int32_t> root_path) {
  struct Frame {
    AccessibleNode node;
    std::size_t depth;
    std::string parent;
    std::vector<std::int32_t> path;
    std::int32_t count;
    std::int32_t start;
    std::int32_t next;
    bool pushed_index;  // this frame's child index is on `current`
  };
  std::vector<Frame> frames;
  const auto open = [&](const AccessibleNode& node, std::size_t depth, std::string parent,
                        std::vector<std::int32_t> path, bool pushed) -> bool {
    const auto count = backend.child_count(node);
    if (!count) return false;
    const std::int32_t start = path.empty() ? 0 : std::max(path[0], 0);
    frames.push_back(Frame{node, depth, std::move(parent), std::move(path), *count, start, start, pushed});
    return true;
  };
  // Leaves a frame: its own index comes off the path.
  const auto close = [&] {
    const bool pushed = frames.back().pushed_index;
    frames.pop_back();
    if (pushed) current.pop_back();
  };
  open(root, root_depth, std::move(root_parent), std::move(root_path), false);
  while (!frames.empty()) {
    if (resume) {
      close();
      continue;
    }
    Frame& frame = frames.back();
    if (frame.next >= frame.count) {
      close();
      continue;
    }
    const std::int32_t i = frame.next;
    if (budget < 1 || clock.now() >= deadline) {
      if (budget >= 1) slow = true;
      std::vector<std::int32_t> point = current;
      point.push_back(i);
      resume = std::move(point);
      truncated = true;
      continue;
    }
    frame.next = i + 1;
    auto child = backend.child_at(frame.node, i);
    if (!child || !*child) continue;
    const std::uint32_t state = backend.node_states(**child);
    if ((state & platform::node_state::showing) == 0) continue;
    current.push_back(i);
    const bool resume_here = frame.path.size() >= 2 && i == frame.start;
    std::vector<std::int32_t> sub;
    if (resume_here) sub.assign(frame.path.begin() + 1, frame.path.end());
    const std::size_t depth = frame.depth;
    const std::string parent = frame.parent;
    auto line = reader_node_line(backend, **child, state, parent, origin_x, origin_y);
    bool opened = false;
    if (!line) {
      opened = open(**child, depth, parent, std::move(sub), true);
    } else {
      if (sub.empty()) {
        const std::uint64_t address = reader_assign_address(reading, node_identity(backend, **child, *line));
        --budget;
        ++nodes;
        lines.push_back(std::string(2 * depth, ' ') + "[" + std::to_string(address) + "] " + line->line);
      }
      opened = open(**child, depth + 1, line->name, std::move(sub), true);
    }
    if (!opened) current.pop_back();
  }
}

}  // namespace

std::string py_collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  each_code_point(text, [&](UChar32 c, std::string_view bytes) {
    if (c == 0xFFFC || python_space(c)) {
      pending_space = !out.empty();
      return true;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    if (c == 0xFFFD && bytes != "\xEF\xBF\xBD") {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes);
    }
    return true;
  });
  return out;
}

std::string truncate_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  std::size_t cut = text.size();
  each_code_point(text, [&, offset = std::size_t{0}](UChar32, std::string_view bytes) mutable {
    if (seen == count) {
      cut = offset;
      return false;
    }
    ++seen;
    offset += bytes.size();
    return true;
  });
  return std::string(text.substr(0, cut));
}

std::string strip_trailing_zeros(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return std::string(text);
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '0') --end;
  while (end > 0 && text[end - 1] == '.') --end;
  return std::string(text.substr(0, end));
}

std::string py_format_g(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char scientific[64];
  std::snprintf(scientific, sizeof scientific, "%.5e", value);
  const std::string_view sci(scientific);
  const std::size_t e = sci.find('e');
  const int exponent = std::atoi(scientific + e + 1);
  if (exponent < -4 || exponent >= 6) {
    std::string out = strip_trailing_zeros(sci.substr(0, e));
    out += exponent >= 0 ? "e+" : "e-";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
    return out;
  }
  char fixed[512];
  std::snprintf(fixed, sizeof fixed, "%.*f", 5 - exponent, value);
  return strip_trailing_zeros(fixed);
}

std::optional<NodeLine> reader_node_line(AccessibilityBackend& backend, const AccessibleNode& node,
                                         std::uint32_t state, std::string_view parent, std::int64_t origin_x,
                                         std::int64_t origin_y) {
  const std::string role = backend.node_role(node);
  std::string name = py_collapse_whitespace(name_or_empty(backend, node));
  const std::string read_name = name;
  const std::uint32_t interfaces = backend.node_interfaces(node);
  std::string text;
  if ((interfaces & platform::node_interface::text) != 0) {
    if (const auto count = backend.char_count(node); count && *count > 0) {
      const auto wanted = static_cast<std::int32_t>(std::min<std::int64_t>(*count, kTextReadChars));
      if (auto read = backend.text_range(node, 0, wanted)) text = py_collapse_whitespace(*read);
    }
  }
  std::optional<double> value;
  if ((interfaces & platform::node_interface::value) != 0) {
    if (auto read = backend.numeric_value(node)) value = *read;
  }
  std::vector<std::string> actions;
  if ((interfaces & platform::node_interface::action) != 0) {
    const std::int32_t count = backend.action_count(node);
    for (std::int32_t i = 0; i < count; ++i) {
      if (auto action = backend.action_name(node, i); action && !action->empty()) actions.push_back(std::move(*action));
    }
  }
  const bool focusable = (state & platform::node_state::focusable) != 0;
  const bool interactive =
      focusable || interactive_roles().contains(role) ||
      std::any_of(actions.begin(), actions.end(), [](const std::string& a) { return !routine_actions().contains(a); });
  if (!has_letter_or_digit(text)) text.clear();
  const bool text_node = text_roles().contains(role);
  if (text_node && !has_letter_or_digit(name)) name.clear();
  if (filler_roles().contains(role) && name.empty()) return std::nullopt;
  if (container_roles().contains(role) && !interactive && !text_node) return std::nullopt;
  if (text_node) {
    std::string shown = name.empty() ? text : name;
    if (shown.empty()) return std::nullopt;
    if (parent.find(shown) != std::string_view::npos) return std::nullopt;
    name = std::move(shown);
    text.clear();
  } else {
    if (text == name) text.clear();
    if (!text.empty() && !name.empty() && name.find(text) != std::string::npos) text.clear();
    if (name.empty() && text.empty() && !value && !interactive) return std::nullopt;
  }
  std::string line = role;
  if (!name.empty()) line += " " + py_json_string(truncate_chars(name, kNameChars));
  if (!text.empty()) line += " text=" + py_json_string(truncate_chars(text, kTextChars));
  if (value) line += " value=" + py_format_g(*value);
  if (auto tip = backend.node_description(node)) {
    const std::string cleaned = py_collapse_whitespace(*tip);
    if (has_letter_or_digit(cleaned) && cleaned != name && cleaned != text) {
      line += " tip=" + py_json_string(truncate_chars(cleaned, kTipChars));
    }
  }
  std::vector<std::string_view> words;
  for (std::size_t bit = 0; bit < kStateWords.size(); ++bit) {
    if ((state & (1u << bit)) != 0) words.push_back(kStateWords[bit]);
  }
  if ((state & platform::node_state::enabled) == 0 && (focusable || !actions.empty())) words.push_back("disabled");
  if (!words.empty()) {
    line += " {";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) line.push_back(',');
      line.append(words[i]);
    }
    line.push_back('}');
  }
  if (auto bounds = backend.node_extents(node); bounds && bounds->width > 0 && bounds->height > 0) {
    line += " @" + std::to_string(bounds->x - origin_x) + "," + std::to_string(bounds->y - origin_y) + " " +
            std::to_string(bounds->width) + "x" + std::to_string(bounds->height);
  }
  return NodeLine{std::move(line), std::move(name), role, read_name};
}

std::uint64_t reader_assign_address(Reading& reading, const NodeIdentity& identity) {
  const std::uint64_t occurrence = reading.occurrences[identity]++;
  std::uint64_t h = 14695981039346656037ull;
  const auto feed = [&](std::string_view bytes) {
    for (const char c : bytes) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
  };
  const std::string_view separator("\xFF", 1);
  feed(identity.role);
  feed(separator);
  if (identity.automation_id) {
    feed(*identity.automation_id);
  } else {
    feed(std::string_view("\0", 1));
  }
  feed(separator);
  feed(identity.name);
  feed(separator);
  feed(std::to_string(occurrence));
  feed(separator);
  std::uint64_t m = 100000;
  std::uint64_t candidate = m / 10 + h % (m - m / 10);
  while (reading.used_addresses.contains(candidate)) {
    if (m > UINT64_MAX / 10) {
      ++candidate;  // every width is taken: the next free number
      continue;
    }
    m *= 10;
    candidate = m / 10 + h % (m - m / 10);
  }
  reading.used_addresses.insert(candidate);
  return candidate;
}

Json reader_window_json(const WindowRecord& window) {
  Json out = Json::object();
  out["id"] = window.id;
  out["app"] = window.app;
  out["label"] = app_label(window.app);
  out["name"] = window.name;
  out["title"] = !window.name.empty() ? window.app + " - " + window.name : window.app;
  out["x"] = window.x;
  out["y"] = window.y;
  out["width"] = window.width;
  out["height"] = window.height;
  out["active"] = window.active;
  out["hidden"] = window.hidden;
  return out;
}

std::expected<std::optional<AccessiblePair>, AgentError> reader_front_window(AccessibilityBackend& backend) {
  const std::string title = backend.foreground_title();
  auto pairs = backend.app_windows();
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  std::optional<AccessiblePair> by_title;
  std::optional<AccessiblePair> active;
  std::optional<AccessiblePair> named;
  for (const AccessiblePair& pair : *pairs) {
    auto name = backend.node_name(pair.second);
    if (!name) continue;
    const std::uint32_t state = backend.node_states(pair.second);
    if ((state & platform::node_state::showing) == 0) continue;
    if (!by_title && !title.empty() && *name == title) by_title = pair;
    if ((state & platform::node_state::active) != 0) active = pair;
    if (!named && !name->empty()) named = pair;
  }
  if (by_title) return by_title;
  if (active) return active;
  return named;
}

std::expected<Json, AgentError> reader_collect_tree(const ReaderHost& host, const std::optional<WindowRecord>& window,
                                                    Json windows, std::vector<AccessiblePair> pairs,
                                                    std::int64_t max_nodes, const std::optional<std::string>& after) {
  AccessibilityBackend& backend = host.backend;
  const std::string place = window ? window->id : std::string();
  Reading reading;
  std::vector<std::int32_t> path;
  if (after) {
    const auto token = parse_token(*after);
    if (!token) {
      return std::unexpected(AgentError::bad_request("after: " + escaped_in_quotes(*after) + " isn't a page a reading ended with"));
    }
    {
      std::lock_guard lock(host.store.mutex);
      const auto it = host.store.places.find(place);
      if (it == host.store.places.end() || it->second.number != token->number) {
        return std::unexpected(AgentError::bad_request(
            std::string("that page's reading isn't the last one of this place any more; ") +
            (window ? "read the window again" : "read the screen again")));
      }
      reading = it->second;
    }
    pairs = reading.windows;
    path = token->path;
  } else {
    reading.number = host.store.counter.fetch_add(1) + 1;
    reading.windows = pairs;
  }
  Walk walk{backend, host.clock, reading};
  walk.budget = max_nodes;
  walk.deadline = host.clock.now() + kReadingDeadline;
  if (window) {
    walk.origin_x = window->x;
    walk.origin_y = window->y;
  }
  for (std::size_t w = 0; w < pairs.size(); ++w) {
    const auto index = static_cast<std::int32_t>(w);
    std::vector<std::int32_t> remaining;
    if (!path.empty()) {
      if (index < path[0]) continue;
      if (index == path[0]) remaining.assign(path.begin() + 1, path.end());
    }
    std::string line = "window \"" + name_or_empty(backend, pairs[w].second) + "\" (app: " +
                       name_or_empty(backend, pairs[w].first) + ")";
    if (!remaining.empty()) line += ", going on";
    walk.lines.push_back(std::move(line));
    walk.current = {index};
    walk.walk(pairs[w].second, 1, std::string(), std::move(remaining));
    if (walk.resume) break;
  }
  {
    std::lock_guard lock(host.store.mutex);
    host.store.places[place] = reading;
  }
  Json answer = Json::object();
  answer["windows"] = std::move(windows);
  if (walk.lines.empty()) {
    answer["tree"] = "(no window is showing)";
  } else {
    std::string tree;
    for (std::size_t i = 0; i < walk.lines.size(); ++i) {
      if (i > 0) tree.push_back('\n');
      tree += walk.lines[i];
    }
    answer["tree"] = std::move(tree);
  }
  answer["nodes"] = walk.nodes;
  answer["truncated"] = walk.truncated;
  answer["slow"] = walk.slow;
  answer["next"] = walk.resume ? Json(std::to_string(reading.number) + ":" + path_text(*walk.resume)) : Json(nullptr);
  return answer;
}

std::expected<Json, AgentError> reader_read_screen(const ReaderHost& host, const WindowRecord& window,
                                                   std::int64_t max_nodes, const std::optional<std::string>& after) {
  auto turn = stop_wait_turn(host.turns, TurnKey::process(window.pid));
  if (!turn) return std::unexpected(std::move(turn.error()));
  AccessibilityBackend& backend = host.backend;
  backend.wake_window(window);
  auto pair = backend.app_and_window(window);
  if (!pair) {
    return std::unexpected(AgentError::bad_request(
        window.app + "'s window " + escaped_in_quotes(window.name) +
        " can't be read by the screen reader; a screenshot of it shows what's there (a Mac's Save or Open panel "
        "takes keys and typing as ever: its name field has the keyboard)"));
  }
  if (auto count = backend.child_count(pair->second); !count || *count == 0) {
    return std::unexpected(AgentError::bad_request(
        window.app + "'s window tells the screen reader nothing about what's in it; a screenshot of it shows what's "
                     "there"));
  }
  Json windows = Json::array({reader_window_json(window)});
  return reader_collect_tree(host, window, std::move(windows), {std::move(*pair)}, max_nodes, after);
}

std::expected<Json, AgentError> reader_read_front(const ReaderHost& host, std::int64_t max_nodes,
                                                  const std::optional<std::string>& after) {
  auto turn = stop_wait_turn(host.turns, TurnKey::screen());
  if (!turn) return std::unexpected(std::move(turn.error()));
  AccessibilityBackend& backend = host.backend;
  auto listed = host.desktop.list_windows();
  Json windows = Json::array();
  if (listed) {
    for (const WindowRecord& window : *listed) windows.push_back(reader_window_json(window));
  }
  auto front = reader_front_window(backend);
  if (!front) return std::unexpected(std::move(front.error()));
  if (!*front) return reader_collect_tree(host, std::nullopt, std::move(windows), {}, max_nodes, after);
  if (!listed) {
    Json only = Json::object();
    only["app"] = name_or_empty(backend, (*front)->first);
    only["title"] = name_or_empty(backend, (*front)->second);
    only["active"] = true;
    windows = Json::array({std::move(only)});
  }
  return reader_collect_tree(host, std::nullopt, std::move(windows), {std::move(**front)}, max_nodes, after);
}

std::expected<Json, AgentError> reader_locate(platform::DesktopPlatform&, AccessibilityBackend& backend,
                                             const TurnAccess& turns) {
  auto turn = stop_wait_turn(turns, TurnKey::screen());
  if (!turn) return std::unexpected(std::move(turn.error()));
  auto front = reader_front_window(backend);
  if (!front) return std::unexpected(std::move(front.error()));
  Json answer = Json::object();
  if (!*front) {
    answer["window"] = nullptr;
    answer["address"] = nullptr;
    return answer;
  }
  answer["window"] = name_or_empty(backend, (*front)->second);
  Json address = nullptr;
  std::vector<std::pair<AccessibleNode, int>> stack{{(*front)->second, 0}};
  while (!stack.empty()) {
    auto [node, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth > kLocationDepth) continue;
    const std::string role = backend.node_role(node);
    if (role == "document web") continue;
    if (role == "entry" && backend.is_address_bar(role, name_or_empty(backend, node))) {
      const auto count = backend.char_count(node);
      const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(count.value_or(0), INT32_MAX));
      if (auto text = backend.text_range(node, 0, end)) address = std::move(*text);
      break;
    }
    const auto count = backend.child_count(node);
    if (!count) continue;
    for (std::int32_t i = 0; i < *count; ++i) {
      if (auto child = backend.child_at(node, i); child && *child) stack.emplace_back(std::move(**child), depth + 1);
    }
  }
  answer["address"] = std::move(address);
  return answer;
}

}  // namespace zor::infra::device_agent::shared
