#include "driver/core/recording/replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "common/utf8.h"
#include "driver/contract/tool_result.h"
#include "driver/core/home/environment.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/pipeline/nested_entry.h"
#include "driver/core/recording/recording_tools.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::recording {

// Named rather than anonymous: the library is built as one unit.
namespace replay_detail {

namespace fs = std::filesystem;

constexpr std::string_view kDescription =
    "Replays a recorded trajectory: every turn's tool call is made again, in the lexical order of the "
    "turn folder names. `dir` must be a folder written by start_recording; each turn-NNNNN/ folder in it "
    "is parsed for action.json, and the recorded tool is called with its recorded `arguments` through the"
    " same dispatch path as a call from outside (the same session binding, authorization and argument "
    "checks). Element-token actions fail on replay, because an element token belongs to one window "
    "snapshot; pixel clicks and the keyboard tools replay cleanly. A failing turn does not stop the "
    "replay unless `stop_on_error` is true; the result lists every turn with its outcome and counts "
    "attempted, succeeded and failed turns. Read-only tools such as get_window_state are not recorded, so"
    " a trajectory has no reads. Turns recorded with `redact_values` are refused. A replay made while "
    "recording is on is itself recorded into the current output folder, so a replay against a new build "
    "can be compared with the earlier trajectory.";
constexpr std::string_view kDirText = "Trajectory directory previously written by `start_recording`. Absolute or ~-rooted.";
constexpr std::string_view kDelayText = "Milliseconds to sleep between turns, for human-observable pacing. Default 500.";
constexpr std::string_view kStopOnErrorText =
    "Stop replay on the first tool-call error. Default true — set false to best-effort through the full trajectory.";

constexpr std::string_view kMissingDir = "Missing required string field `dir`.";
constexpr std::string_view kNotRegular = "action.json is not a regular file";
constexpr std::string_view kOutside = "action.json resolves outside the trajectory directory";
constexpr std::string_view kNoTool = "action.json missing 'tool' string field";
constexpr std::string_view kRedacted =
    "turn arguments were redacted when recorded (start_recording redact_values); it cannot be replayed as recorded";

Json input_schema() {
  Json dir = Json::object();
  dir["type"] = "string";
  dir["description"] = kDirText;
  Json delay = Json::object();
  delay["type"] = "integer";
  delay["minimum"] = 0;
  delay["maximum"] = kMaxReplayDelayMs;
  delay["description"] = kDelayText;
  Json stop = Json::object();
  stop["type"] = "boolean";
  stop["description"] = kStopOnErrorText;

  Json properties = Json::object();
  properties["dir"] = std::move(dir);
  properties["delay_ms"] = std::move(delay);
  properties["stop_on_error"] = std::move(stop);

  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array({"dir"});
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  return schema;
}

// The text of invalid UTF-8 with each ill-formed byte as U+FFFD.
std::string lossy(std::string_view text) {
  if (unicode::is_valid_utf8(text)) return std::string(text);
  std::string out;
  for (const char32_t point : unicode::utf8_code_points(text)) append_utf8(out, point);
  return out;
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// Whether `path` lies inside `root` (both real paths): `root`'s components
// are a proper prefix of `path`'s.
bool inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return p != path.end();
}

// Closes a descriptor on every way out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the opened file whole, at most `kMaxActionJsonBytes`.
std::expected<std::string, std::string> read_bounded(int fd) {
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (got == 0) return text;
    if (text.size() + static_cast<std::size_t>(got) > kMaxActionJsonBytes) {
      return std::unexpected("action.json is larger than " + std::to_string(kMaxActionJsonBytes) + " bytes");
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string first_text(const contract::ToolResult& result) {
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) return text->text;
  }
  return {};
}

// Waits `delay` on `clock` unless `stop` is requested first; false when it
// was stopped.
bool pause(const Clock& clock, std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::unique_lock lock(mutex);
  clock.wait_until(lock, changed, clock.now() + delay, stop, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace replay_detail

std::int64_t replay_delay_from(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return kDefaultReplayDelayMs;
  if (value->is_number_unsigned()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), kMaxReplayDelayMs));
  }
  const auto ms = value->get<std::int64_t>();
  return ms < 0 ? kDefaultReplayDelayMs : std::min(ms, kMaxReplayDelayMs);
}

std::vector<std::filesystem::path> list_turn_folders(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> turns;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return turns;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (!name.starts_with("turn-") || !unicode::is_valid_utf8(name)) continue;
    std::error_code status_error;
    const fs::file_status status = fs::status(it->path(), status_error);
    if (status_error || !fs::is_directory(status)) continue;
    turns.push_back(it->path());
  }
  std::ranges::sort(turns, [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return turns;
}

std::expected<ReplayableTurn, std::string> read_replayable_turn(const std::filesystem::path& turn_dir,
                                                                const std::filesystem::path& real_dir) {
  using namespace replay_detail;
  const fs::path file = turn_dir / "action.json";
  std::error_code error;
  // Its own entry, not following a link.
  (void)fs::symlink_status(file, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return std::unexpected(std::string("Missing action.json"));
    return std::unexpected(error.message());
  }
  const fs::path real = fs::canonical(file, error);
  if (error) return std::unexpected(error.message());
  if (!inside(real_dir, real)) return std::unexpected(std::string(kOutside));
  // Opened without following a link; non-blocking, so a FIFO put there
  // cannot hold the call.
  Descriptor opened{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (opened.fd < 0) {
    if (errno == ELOOP) return std::unexpected(std::string(kNotRegular));
    return std::unexpected(errno_text(errno));
  }
  struct stat facts {};
  if (::fstat(opened.fd, &facts) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(facts.st_mode)) return std::unexpected(std::string(kNotRegular));
  auto text = read_bounded(opened.fd);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = read_json_text(*text);
  if (!parsed) return std::unexpected(parsed.error().text());
  const Json* tool = find_member(*parsed, "tool");
  if (tool == nullptr || !tool->is_string()) return std::unexpected(std::string(kNoTool));
  const Json* redacted = find_member(*parsed, "redacted");
  if (redacted != nullptr && redacted->is_boolean() && redacted->get<bool>()) {
    return std::unexpected(std::string(kRedacted));
  }
  ReplayableTurn turn;
  turn.tool = tool->get<std::string>();
  if (const Json* arguments = find_member(*parsed, "arguments")) turn.arguments = *arguments;
  return turn;
}

const tool::ToolDefinition& replay_trajectory_definition() {
  static const tool::LazyToolDefinition definition;
  return definition.get([] {
    tool::ToolDefinition built;
    built.name = std::string(kReplayTrajectoryTool);
    built.description = std::string(replay_detail::kDescription);
    built.input_schema = replay_detail::input_schema();
    built.annotations = tool::ToolAnnotations{false, true, false, false};
    return built;
  });
}

tool::ToolResult ReplayTrajectoryTool::call(const tool::CallContext& context, Json arguments) const {
  using namespace replay_detail;
  try {
    // 1.
    const Json* dir_argument = find_member(arguments, "dir");
    if (dir_argument == nullptr || !dir_argument->is_string() || dir_argument->get_ref<const std::string&>().empty()) {
      return contract::tool_error_result_from_str(kMissingDir);
    }
    // 2.
    const std::int64_t delay_ms = replay_delay_from(find_member(arguments, "delay_ms"));
    const Json* stop_argument = find_member(arguments, "stop_on_error");
    const bool stop_on_error = stop_argument == nullptr || !stop_argument->is_boolean() || stop_argument->get<bool>();
    const std::shared_ptr<const pipeline::DriverContext> early = registry_ ? registry_->driver() : nullptr;
    const home::Environment& environment =
        early && early->environment != nullptr ? *early->environment : home::process_environment();
    const fs::path dir = resolve_home_relative(environment, dir_argument->get_ref<const std::string&>());
    const std::string dir_text = dir.string();
    // 3.
    std::error_code error;
    (void)fs::status(dir, error);
    if (error) {
      return contract::tool_error_result_from_string("Trajectory directory does not exist: " + lossy(dir_text));
    }
    // 4. and 5.
    const std::vector<fs::path> turns = list_turn_folders(dir);
    if (turns.empty()) {
      return contract::tool_error_result_from_string("No turn-NNNNN folders found under " + lossy(dir_text));
    }
    // 6.
    const fs::path real_dir = fs::canonical(dir, error);
    if (error) {
      return contract::tool_error_result_from_string("Trajectory directory could not be resolved: " + error.message());
    }
    // 7. The slot's lock is held only to read it.
    const std::shared_ptr<const tool::ToolRegistry> registry = registry_ ? registry_->get() : nullptr;
    const std::shared_ptr<const pipeline::DriverContext> driver = registry_ ? registry_->driver() : nullptr;
    if (!registry || !driver) {
      return contract::tool_error_result_from_str(kReplayNoRegistryText);
    }
    const Clock& clock = pace_clock_ != nullptr ? *pace_clock_ : driver->clock != nullptr ? *driver->clock : system_clock();

    // 8.
    std::uint64_t attempted = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    Json records = Json::array();
    std::optional<Json> first_failure;
    for (const fs::path& turn_dir : turns) {
      const std::string name = turn_dir.filename().string();
      auto turn = read_replayable_turn(turn_dir, real_dir);
      if (!turn) {
        Json record = Json::object();
        record["turn"] = name;
        record["ok"] = false;
        record["parse_error"] = lossy(turn.error());
        records.push_back(std::move(record));
        ++failed;
        if (!first_failure) {
          first_failure = Json{{"turn", name}, {"tool", "action.json"}, {"error", lossy(turn.error())}};
        }
        if (stop_on_error) break;
        continue;
      }
      ++attempted;
      auto result = pipeline::bind_nested_action_to_session(*driver, turn->tool, std::move(turn->arguments), &context);
      if (!result) {
        return contract::tool_error_result_from_str(kReplayStoppedText);
      }
      const bool ok = !result->is_error.value_or(false);
      const std::string summary = first_text(*result);
      Json record = Json::object();
      record["turn"] = name;
      record["tool"] = lossy(turn->tool);
      record["ok"] = ok;
      record["result_summary"] = lossy(summary);
      records.push_back(std::move(record));
      if (ok) {
        ++succeeded;
      } else {
        ++failed;
        if (!first_failure) {
          first_failure = Json{{"turn", name}, {"tool", lossy(turn->tool)}, {"error", lossy(summary)}};
        }
        if (stop_on_error) break;
      }
      // The pause follows every dispatched turn that did not stop the loop,
      // the last one included.
      if (delay_ms > 0 && !pause(clock, std::chrono::milliseconds(delay_ms), context.stop)) {
        return contract::tool_error_result_from_str(kReplayStoppedText);
      }
    }

    // 9.
    Json structured = Json::object();
    structured["directory"] = lossy(dir_text);
    structured["attempted"] = attempted;
    structured["succeeded"] = succeeded;
    structured["failed"] = failed;
    structured["stop_on_error"] = stop_on_error;
    structured["turns"] = std::move(records);
    std::string text = "replay " + (unicode::is_valid_utf8(dir_text) ? dir_text : std::string("?")) +
                       ": attempted=" + std::to_string(attempted) + " succeeded=" + std::to_string(succeeded) +
                       " failed=" + std::to_string(failed);
    if (first_failure) {
      text += " first_failure=" + (*first_failure)["turn"].get<std::string>() + ":" +
              (*first_failure)["tool"].get<std::string>();
      structured["first_failure"] = std::move(*first_failure);
    }
    return contract::tool_result_set_structured(contract::tool_result_text(std::move(text)), std::move(structured));
  } catch (const std::exception& error) {
    return contract::tool_error_result_from_string(std::string("replay_trajectory failed: ") + error.what());
  }
}

}  // namespace zor::driver::core::recording
