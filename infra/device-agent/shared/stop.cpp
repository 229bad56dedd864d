#include "infra/device-agent/shared/stop.h"

#include "infra/vault-crypto/secret.h"

#include <unicode/utf8.h>

#include <utility>

#include "common/json_text.h"
#include "common/utf8.h"
#include "infra/device-agent/screen/front.h"
#include "infra/device-agent/shared/app_label.h"
#include "infra/device-agent/shared/py_args.h"
#include "infra/device-agent/shared/py_repr.h"
#include "infra/device-agent/shared/web_page.h"
#include "infra/device-agent/shared/driver_bridge/mcp.h"

namespace zor::infra::device_agent::shared {

namespace {

namespace routes = server::routes;
using platform::WindowRecord;
using server::AgentRoute;
using server::DispatchResult;

constexpr std::string_view kPausedRefusal = "the person has paused Vorn on this computer";

// One action counted as in progress, uncounted when the guard goes (also
// while an exception unwinds).
class BusyMark {
 public:
  BusyMark() = default;
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  ~BusyMark() {
    if (agent_ != nullptr) {
      agent_busy_end(*agent_);
    }
  }
  void raise(AgentState& agent) {
    agent_busy_begin(agent);
    agent_ = &agent;
  }

 private:
  AgentState* agent_ = nullptr;
};

std::expected<std::vector<WindowRecord>, AgentError> listed_windows(AgentState& agent) {
  if (!agent.platform) {
    return std::unexpected(AgentError::py("RuntimeError", "the agent has no desktop"));
  }
  return agent.platform->list_windows();
}

void focus_dropping_errors(AgentState& agent, const WindowRecord& window) {
  if (agent.platform) {
    (void)agent.platform->focus_app_window(window);
  }
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += items[i];
  }
  return out;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* member = find_member(object, key);
  if (member == nullptr || !member->is_string()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

bool is_integer_two(const Json* value) {
  if (value == nullptr) {
    return false;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>() == 2;
  }
  return value->is_number_integer() && value->get<std::int64_t>() == 2;
}

// A window title inside the double quotes of the aimed-window refusal.
void append_quoted_title(std::string& out, std::string_view title) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(title.data());
  const auto length = static_cast<std::int32_t>(title.size());
  out.push_back('"');
  for (std::int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, at, length, c);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    if (py_printable(static_cast<char32_t>(c))) {
      append_utf8(out, static_cast<char32_t>(c));
      continue;
    }
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
      const auto digit = (static_cast<std::uint32_t>(c) >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHexDigits[digit]);
        started = true;
      }
    }
    out.push_back('}');
  }
  out.push_back('"');
}

// The first listed window named by the tool call's window id (its decimal
// text), else by its process id.
std::optional<WindowRecord> tool_call_target(AgentState& agent, const Json& arguments) {
  const TargetIds ids = read_target_ids(arguments);
  if (!ids.window_id && !ids.pid) {
    return std::nullopt;
  }
  auto windows = listed_windows(agent);
  if (!windows) {
    return std::nullopt;
  }
  for (WindowRecord& window : *windows) {
    if (ids.window_id ? window.id == std::to_string(*ids.window_id) : window.pid == *ids.pid) {
      return std::move(window);
    }
  }
  return std::nullopt;
}

bool tool_only_reads(AgentState& agent, std::string_view tool) {
  const auto hint = tool_read_only_hint(agent, tool);
  return hint && hint->value_or(false);
}

DispatchResult use_answer(const AgentState& agent) {
  return Json{{"use", agent_use_state(agent) == UseState::person ? "person" : "vorn"},
              {"unattended", agent.unattended.load()}};
}

// A request's tree, emptied container by container when it goes. The
// library's own teardown first moves every element of a container into a
// list of its own: for a body of a million values, a second copy of them.
class ReleasedTree {
 public:
  ReleasedTree() = default;
  ReleasedTree(const ReleasedTree&) = delete;
  ReleasedTree& operator=(const ReleasedTree&) = delete;
  ~ReleasedTree() {
    std::vector<Json> emptied;
    const auto take_nested = [&emptied](Json& node) {
      if (node.is_array()) {
        auto& items = node.get_ref<Json::array_t&>();
        for (Json& item : items) {
          if (item.is_structured() && !item.empty()) {
            emptied.push_back(std::move(item));
          }
        }
        items.clear();
      } else if (node.is_object()) {
        auto& members = static_cast<Json::object_t::Container&>(node.get_ref<Json::object_t&>());
        for (auto& member : members) {
          if (member.second.is_structured() && !member.second.empty()) {
            emptied.push_back(std::move(member.second));
          }
        }
        members.clear();
      }
    };
    take_nested(tree);
    while (!emptied.empty()) {
      Json node = std::move(emptied.back());
      emptied.pop_back();
      take_nested(node);
    }
  }

  Json tree = Json::object();
};

// Every route but the use routes and "/mcp" tool calls.
DispatchResult run_route(AgentState& agent, AgentRoute route, const Json& body, const RequestContext& context,
                         const server::RouteDispatcher& dispatch) {
  std::optional<std::string> summary;
  std::optional<WindowRecord> window;
  bool acts = false;
  if (route == routes::screen_screenshot || route == routes::screen_read) {
    auto aimed = resolve_aimed_window(agent, body);
    if (!aimed) {
      return std::unexpected(std::move(aimed.error()));
    }
    window = std::move(*aimed);
    agent_note_target_window(agent, window);
    if (window) {
      summary = "looking";
    }
  } else if (route == routes::windows_focus) {
    summary = "bringing a window forward";
    acts = true;
  }

  BusyMark busy;
  if (summary || window) {
    busy.raise(agent);
  }
  screen::agent_settle_handback(agent);
  if (route == routes::windows_focus) {
    screen::agent_take_front(agent);
  }
  if (!summary) {
    return dispatch(agent, route, body, std::nullopt, context);
  }
  ActivityGuard record = activity_begin(
      agent.activity_sender,
      AgentActivity{
          .summary = std::move(*summary), .window = window, .id = agent.next_activity_id.fetch_add(1), .acts = acts});
  DispatchResult answer = agent.paused.load()
                              ? DispatchResult(std::unexpected(AgentError::locked(std::string(kPausedRefusal))))
                              : dispatch(agent, route, body, window, context);
  if (answer) {
    record.set_outcome(kActivityDone);
  }
  activity_finish(record);
  return answer;
}

// A "/mcp" request that calls a tool.
DispatchResult run_tool_call(AgentState& agent, const Json& body, const McpToolCall& call,
                             const RequestContext& context, const server::RouteDispatcher& dispatch) {
  const Json* acts_member = find_member(body, "acts");
  const bool acts = acts_member != nullptr && acts_member->is_boolean() && acts_member->get<bool>() &&
                    !tool_only_reads(agent, call.name);
  const Json& arguments = call.arguments_or_null();
  std::optional<WindowRecord> window = tool_call_target(agent, arguments);
  std::string summary = mcp_tool_summary(call.name, arguments);
  if (window) {
    agent_note_target_window(agent, window);
  }
  BusyMark busy;
  if (acts) {
    busy.raise(agent);
  }
  screen::agent_settle_handback(agent);
  bool focused = false;
  if (acts) {
    if (read_target_ids(arguments).foreground) {
      screen::agent_take_front(agent);
    }
    if (agent_use_state(agent) != UseState::person && window) {
      focus_dropping_errors(agent, *window);
      focused = true;
    }
  }
  ActivityGuard record = activity_begin(
      agent.activity_sender,
      AgentActivity{
          .summary = std::move(summary), .window = window, .id = agent.next_activity_id.fetch_add(1), .acts = acts});
  DispatchResult answer = dispatch(agent, routes::mcp, body, window, context);
  if (focused) {
    focus_dropping_errors(agent, *window);
  }
  if (answer) {
    record.set_outcome(kActivityDone);
  }
  activity_finish(record);
  return answer;
}

}  // namespace

ActivityGuard::ActivityGuard(Broadcast<AgentActivity>& sender, AgentActivity record)
    : sender_(&sender), record_(std::move(record)) {
  AgentActivity start = record_;
  start.phase = kActivityStarted;
  sender_->send(start);
}

ActivityGuard::~ActivityGuard() {
  if (!finished_) {
    activity_finish(*this);
  }
}

ActivityGuard activity_begin(Broadcast<AgentActivity>& sender, AgentActivity record) {
  return ActivityGuard(sender, std::move(record));
}

void activity_finish(ActivityGuard& guard) {
  if (guard.finished_) {
    return;
  }
  guard.finished_ = true;
  guard.record_.phase = guard.outcome_;
  guard.sender_->send(guard.record_);
}

McpToolCall mcp_tool_call_of_body(const Json& body) {
  McpToolCall call;
  const auto message = py_args_get(body, "message");
  if (!message || *message == nullptr) {
    return call;
  }
  const Json& value = **message;
  const Json* method = find_member(value, "method");
  if (method == nullptr || !method->is_string() || method->get_ref<const std::string&>() != "tools/call") {
    return call;
  }
  const Json* params = find_member(value, "params");
  call.name = params != nullptr ? text_member(*params, "name").value_or("") : "";
  call.arguments = find_member(params, "arguments");
  return call;
}

const Json& McpToolCall::arguments_or_null() const {
  static const Json null;
  return arguments != nullptr ? *arguments : null;
}

std::optional<std::string> key_member_text(const Json& value) { return text_member(value, "key"); }

std::vector<std::string> collect_text_items(std::span<const Json> leading, const Json* array,
                                            std::span<const Json> trailing) {
  std::vector<std::string> texts;
  const auto take = [&texts](const Json& item) {
    if (item.is_string()) {
      texts.push_back(item.get<std::string>());
    }
  };
  for (const Json& item : leading) {
    take(item);
  }
  if (array != nullptr && array->is_array()) {
    for (const Json& item : *array) {
      take(item);
    }
  }
  for (const Json& item : trailing) {
    take(item);
  }
  return texts;
}

std::string web_page_summary(const Json& arguments) {
  const std::string action = text_member(arguments, "action").value_or("");
  for (std::string_view browsing : {"goto", "reload", "go_back", "go_forward"}) {
    if (action == browsing) {
      return "browsing";
    }
  }
  for (std::string_view click : {"click", "dblclick", "check", "uncheck"}) {
    if (action == click) {
      return "click";
    }
  }
  for (std::string_view typing : {"fill", "press", "select_option"}) {
    if (action == typing) {
      return "typing";
    }
  }
  for (std::string_view reading : {"text", "count", "inner_text", "all_inner_texts", "text_content", "input_value",
                                   "get_attribute", "is_visible", "is_checked", "screenshot"}) {
    if (action == reading) {
      return "reading the page";
    }
  }
  if (action == "close") {
    return "closing a tab";
  }
  return "working on the page";
}

std::string mcp_tool_summary(std::string_view tool, const Json& arguments) {
  const auto one_of = [tool](std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
      if (tool == name) {
        return true;
      }
    }
    return false;
  };
  if (tool == "drag") {
    return "dragging";
  }
  if (tool == "click") {
    return is_integer_two(find_member(arguments, "count")) ? "double click" : "click";
  }
  if (tool == "hotkey") {
    return "pressing " + joined(collect_text_items({}, find_member(arguments, "keys"), {}), "+");
  }
  if (tool == "scroll") {
    return "scrolling";
  }
  if (tool == "web_page") {
    return web_page_summary(arguments);
  }
  if (one_of({"list_apps", "list_windows", "verify_state", "get_window_state", "get_desktop_state",
              "get_browser_state"})) {
    return "looking";
  }
  if (one_of({"type_text", "set_value", "type_text_chars"})) {
    return "typing";
  }
  if (tool == "press_key") {
    return "pressing " + key_member_text(arguments).value_or("");
  }
  if (one_of({"run_steps", "run_script"})) {
    return "working";
  }
  if (tool == "launch_app") {
    if (auto name = text_member(arguments, "name")) {
      return "opening " + *name;
    }
    if (auto bundle = text_member(arguments, "bundle_id")) {
      return "opening " + *bundle;
    }
    return "opening an app";
  }
  if (tool == "invoke_menu") {
    return "menu " + joined(collect_text_items({}, find_member(arguments, "path"), {}), " > ");
  }
  std::string spoken(tool);
  for (char& c : spoken) {
    if (c == '_') {
      c = ' ';
    }
  }
  return spoken;
}

std::expected<std::optional<WindowRecord>, AgentError> resolve_aimed_window(AgentState& agent, const Json& body) {
  auto wanted = py_value_as_path(body, "window");
  if (!wanted) {
    return std::unexpected(std::move(wanted.error()));
  }
  if (!*wanted) {
    return std::optional<WindowRecord>();
  }
  auto app = py_value_as_path(body, "app");
  if (!app) {
    return std::unexpected(std::move(app.error()));
  }
  auto windows = listed_windows(agent);
  if (!windows) {
    return std::unexpected(std::move(windows.error()));
  }
  for (WindowRecord& window : *windows) {
    if (window.id == **wanted && (!*app || app_label(window.app) == **app)) {
      return std::optional<WindowRecord>(std::move(window));
    }
  }
  // The refusal lists what the agent could aim at instead: only windows of
  // the applications the owner allows, while the owner limits them.
  const OwnerLimits limits = owner_limits_snapshot(agent);
  std::string list;
  for (const WindowRecord& window : *windows) {
    if (!limits_apps_refusal(limits, window.app)) {
      continue;
    }
    if (!list.empty()) {
      list += "; ";
    }
    list += app_label(window.app) + ":" + window.id + " ";
    append_quoted_title(list, window.name);
    list += " (" + window.app + ")";
  }
  const std::string label = *app ? **app + ":" + **wanted : **wanted;
  return std::unexpected(
      AgentError::not_found("window " + label + " isn't open any more. Open now: " + (list.empty() ? "none" : list)));
}

void wipe_json_texts(Json& value) {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      std::string& text = node->get_ref<std::string&>();
      vault_crypto::secure_wipe(text.data(), text.size());
    } else if (node->is_structured()) {
      for (Json& item : *node) pending.push_back(&item);
    }
  }
}

DispatchResult agent_dispatch_blocking_task(const RequestContext& context, std::string body,
                                            const std::shared_ptr<AgentState>& agent, AgentRoute route,
                                            const server::RouteDispatcher& dispatch) {
  return agent_dispatch_blocking_task_in_place(context, body, agent, route, dispatch);
}

DispatchResult agent_dispatch_blocking_task_in_place(const RequestContext& context, std::string& body,
                                                     const std::shared_ptr<AgentState>& agent, AgentRoute route,
                                                     const server::RouteDispatcher& dispatch) {
  // The body is read once, here; everything after works on this tree, by
  // reference, and frees it at the end.
  ReleasedTree parsed;
  // A secret's request leaves nothing of the secret behind it: the body
  // once read, the tree once answered.
  const bool secret = route == server::routes::vault_secret;
  struct WipedTree {
    Json* tree = nullptr;
    ~WipedTree() {
      if (tree != nullptr) wipe_json_texts(*tree);
    }
  } wiped_tree{secret ? &parsed.tree : nullptr};
  // The MCP surface refuses a message that named a member twice, which the
  // tree no longer shows: the reading notes where repeats were, and the
  // text of the message's id, which goes back as it came.
  RequestContext routed = context;
  if (!body.empty()) {
    std::shared_ptr<RepeatedMembers> repeated;
    std::shared_ptr<NumberTexts> ids;
    if (route == routes::mcp) {
      repeated = std::make_shared<RepeatedMembers>();
      ids = std::make_shared<NumberTexts>(
          NumberTexts{.wanted = {std::string(kMcpIdPointer), std::string(kMcpArrayIdPointer)}});
    }
    auto read = read_json_text(
        body, {.max_values = kMaxRequestValues, .number_texts = ids.get(), .repeated_members = repeated.get()});
    if (!read) {
      if (secret) vault_crypto::secure_wipe(body.data(), body.size());
      return std::unexpected(AgentError::py("JSONDecodeError", read.error().text()));
    }
    parsed.tree = std::move(*read);
    routed.repeated_members = std::move(repeated);
    routed.number_texts = std::move(ids);
  }
  if (secret) {
    vault_crypto::secure_wipe(body.data(), body.size());
  } else {
    body = std::string();
  }
  if (route >= server::kAgentRouteCount) {
    return std::unexpected(AgentError::not_found("no route"));
  }
  if (route == routes::use_release) {
    screen::agent_release_to_person(*agent, kUseReleased);
    screen::agent_settle_handback(*agent);
  }
  if (route == routes::use || route == routes::use_release) {
    return use_answer(*agent);
  }
  if (route == routes::mcp) {
    const McpToolCall call = mcp_tool_call_of_body(parsed.tree);
    // A message the handler refuses outright runs no tool: nothing is
    // announced and the computer is not taken for it.
    if (!call.name.empty() && !mcp_message_repeated_a_member(routed.repeated_members.get())) {
      return run_tool_call(*agent, parsed.tree, call, routed, dispatch);
    }
    screen::agent_settle_handback(*agent);
    return dispatch(*agent, route, parsed.tree, std::nullopt, routed);
  }
  return run_route(*agent, route, parsed.tree, context, dispatch);
}

}  // namespace zor::infra::device_agent::shared
