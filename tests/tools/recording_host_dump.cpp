// A trajectory recording as a host makes it through the C interface of the
// process's embedded runtime (create, open a trusted session, call, give
// back), on the process's demo desktop: start_recording with a screen video
// (Debian's ffmpeg), a click on the demo Notepad and a hotkey sent to it,
// the state, the stop; the folder is then read (the two turns, session.json
// naming the finalised video, which ffprobe reads, cursor.jsonl). A second
// recording is started and the first folder replayed into it: the replay
// calls the same tools in the same order through the nested pipeline, and
// the second folder holds them again. A replay of a folder that does not
// exist is the road's refusal.
//
//   recording_host_dump   {"results": [{"label", "wire", "texts"}, ...]}
//                         every result of the road as the tools/call text,
//                         for the MCP SDK's CallToolResultSchema.
//
// The road runs in unrestricted mode, without a capability manifest and (as
// long as the environment names no permission policy files) without loaded
// policies, where the call sequence leaves `output_dir` and `dir` as the
// host gave them. A second session in standard mode then has its paths
// settled by the file-transfer confirmation, on this host where the recorder
// and the replay keep their files: start_recording through a link writes
// the folder the link leads to and its answer names that folder (not a
// desktop volume's path made a folder name in the working directory), the
// state and the stop name it, and a replay of it is read there.
//
// Exits 1 when a step of the road fails or a result or a file is not what
// the road expects; 77 (skipped) when ffmpeg or ffprobe is missing
// (scripts/setup.sh installs both).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/sdk/c_api/zor_abi.h"

namespace {

namespace fs = std::filesystem;
using zor::Json;

struct Completion {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  AbiStatus status = 0;
  std::string result;
  std::string error;
};

std::string take(AbiOwnedBytes& bytes) {
  std::string text(reinterpret_cast<const char*>(bytes.data), bytes.length);
  std::free(bytes.data);
  bytes = AbiOwnedBytes{nullptr, 0, 0};
  return text;
}

void completed(void* user_data, AbiStatus status, AbiOwnedBytes* result, AbiOwnedBytes* error) {
  auto& completion = *static_cast<Completion*>(user_data);
  std::lock_guard lock(completion.mutex);
  completion.status = status;
  completion.result = take(*result);
  completion.error = take(*error);
  completion.finished = true;
  completion.done.notify_all();
}

int failures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  ++failures;
}

// One tool call to its completion: the tools/call text, or none.
std::optional<std::string> call(AbiTrustedSession* session, const std::string& name, const std::string& arguments) {
  Completion completion;
  AbiOperation* operation = nullptr;
  AbiOwnedBytes error{nullptr, 0, 0};
  const AbiStatus started = sdk_abi_call(session, reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                                         reinterpret_cast<const unsigned char*>(arguments.data()), arguments.size(),
                                         completed, &completion, &operation, &error);
  if (started != ZOR_ABI_OK) {
    fail(name + ": not started (" + std::to_string(started) + "): " + take(error));
    return std::nullopt;
  }
  std::unique_lock lock(completion.mutex);
  const bool finished = completion.done.wait_for(lock, std::chrono::seconds(60), [&] { return completion.finished; });
  lock.unlock();
  sdk_abi_operation_release(operation);
  if (!finished || completion.status != ZOR_ABI_OK) {
    fail(name + ": status " + std::to_string(completion.status) + ": " + completion.error);
    return std::nullopt;
  }
  return completion.result;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tool of each turn folder, in the folders' order.
std::vector<std::string> turn_tools(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (entry.path().filename().string().starts_with("turn-")) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> tools;
  for (const auto& name : names) {
    const Json action = Json::parse(read_text(dir / name / "action.json"), nullptr, false);
    tools.push_back(action.is_object() && action.value("tool", Json()).is_string() ? action["tool"].get<std::string>()
                                                                                  : "?");
  }
  return tools;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

// ffprobe's container name for the file, or what went wrong.
std::string probe_format(const fs::path& video) {
  const std::string command = "/usr/bin/ffprobe -v error -show_format -of json '" + video.string() + "' 2>&1";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  if (::pclose(pipe) != 0) return "ffprobe failed: " + out;
  const Json info = Json::parse(out, nullptr, false);
  if (!info.is_object() || !info.contains("format")) return "ffprobe said: " + out;
  return info["format"].value("format_name", "");
}

class Road {
 public:
  explicit Road(AbiTrustedSession* session) : session_(session) {}

  // Calls the tool; checks the first text (whole, or its start when
  // `prefix`) and the error flag; keeps the result for the peer.
  Json step(const std::string& label, const std::string& tool, const Json& arguments, const std::string& text,
            bool error = false, bool prefix = false) {
    const auto wire = call(session_, tool, arguments.dump());
    if (!wire) return Json();
    const Json result = Json::parse(*wire, nullptr, false);
    if (!result.is_object() || !result.value("content", Json()).is_array()) {
      fail(label + ": not a result: " + *wire);
      return Json();
    }
    std::string first = result["content"].empty() ? "" : result["content"][0].value("text", "");
    const bool matches = prefix ? first.starts_with(text) : first == text;
    if (!matches) fail(label + ": text " + first);
    if (result.value("isError", false) != error) fail(label + ": " + *wire);
    Json texts = Json::array();
    // The leading text items, for the peer to read back unchanged.
    for (const Json& item : result["content"]) {
      if (item.value("type", "") != "text") break;
      texts.push_back(item.value("text", ""));
    }
    results_.push_back(Json{{"label", label}, {"wire", *wire}, {"texts", std::move(texts)}});
    return result;
  }

  Json take_results() { return std::move(results_); }

 private:
  AbiTrustedSession* session_;
  Json results_ = Json::array();
};

void walk(Road& road, const fs::path& root) {
  const Json notepad = Json{{"pid", 5208}, {"window_id", 65596}};
  Json read = notepad;
  read["include_screenshot"] = true;
  road.step("read_notepad", "get_window_state", read, "", false, true);

  // The recording with its video.
  const fs::path first = root / "first";
  const fs::path first_video = first / "recording.mp4";
  road.step("start_with_video", "start_recording", Json{{"output_dir", first.string()}, {"record_video", true}},
            "\u2705 Recording started -> " + first.string() + " (video \u2192 recording.mp4)");
  Json click = notepad;
  click["x"] = 400;
  click["y"] = 300;
  road.step("click_notepad", "click", click, "", false, true);
  // In the foreground: a combination is never posted in the background.
  Json keys = notepad;
  keys["keys"] = Json::array({"ctrl", "a"});
  keys["delivery_mode"] = "foreground";
  road.step("hotkey_notepad", "hotkey", keys, "", false, true);
  const Json state = road.step("state_recording", "get_recording_state", Json::object(),
                               "\u2705 recording: enabled output_dir=" + first.string() + " next_turn=3");
  if (state.is_object() && state.value("structuredContent", Json()).value("video_active", false) != true) {
    fail("state_recording: no video active");
  }
  road.step("stop_with_video", "stop_recording", Json::object(),
            "\u2705 Recording stopped. (video \u2192 " + first_video.string() + ")");

  // The folder: the two actions (the read and the recording tools are not
  // recorded), session.json rewritten at the stop with the finalised video,
  // the pointer trace.
  if (const auto tools = turn_tools(first); tools != std::vector<std::string>{"click", "hotkey"}) {
    fail("first folder turns: " + joined(tools));
  }
  const Json session = Json::parse(read_text(first / "session.json"), nullptr, false);
  if (!session.is_object() || session.value("video", Json()).value("finalized", false) != true ||
      session["video"].value("absolute_path", "") != first_video.string() ||
      session["video"].value("path", "") != "recording.mp4") {
    fail("session.json: " + session.dump());
  }
  if (!session.is_object() || session.value("cursor", Json()).value("present", false) != true) {
    fail("session.json cursor: " + session.dump());
  }
  if (const std::string format = probe_format(first_video); format != "mov,mp4,m4a,3gp,3g2,mj2") {
    fail("ffprobe of " + first_video.string() + ": " + format);
  }
  if (read_text(first / "cursor.jsonl").find("\"t_ms\":") == std::string::npos) fail("cursor.jsonl has no sample");

  // The replay, made while a second recording is on.
  const fs::path second = root / "second";
  road.step("start_second", "start_recording", Json{{"output_dir", second.string()}},
            "\u2705 Recording started -> " + second.string());
  const Json replayed = road.step("replay_first", "replay_trajectory", Json{{"dir", first.string()}, {"delay_ms", 0}},
                                  "replay " + first.string() + ": attempted=2 succeeded=2 failed=0");
  std::vector<std::string> replayed_tools;
  if (replayed.is_object()) {
    for (const Json& turn : replayed.value("structuredContent", Json()).value("turns", Json::array())) {
      replayed_tools.push_back(turn.value("tool", "?") + (turn.value("ok", false) ? "" : "(failed)"));
    }
  }
  if (replayed_tools != std::vector<std::string>{"click", "hotkey"}) fail("replayed turns: " + joined(replayed_tools));
  road.step("replay_missing", "replay_trajectory", Json{{"dir", (root / "absent").string()}},
            "Trajectory directory does not exist: " + (root / "absent").string(), true);
  road.step("stop_second", "stop_recording", Json::object(), "\u2705 Recording stopped.", false, true);
  road.step("state_stopped", "get_recording_state", Json::object(), "\u2705 recording: disabled");
  if (const auto tools = turn_tools(second); tools != std::vector<std::string>{"click", "hotkey"}) {
    fail("second folder turns: " + joined(tools));
  }
  const Json replayed_click = Json::parse(read_text(second / "turn-00001" / "action.json"), nullptr, false);
  if (!replayed_click.is_object() || replayed_click.value("arguments", Json()).value("x", 0) != 400) {
    fail("replayed click: " + replayed_click.dump());
  }
}

// The standard-mode session: the recording paths settled on this host.
void walk_standard(Road& road, const fs::path& root) {
  const fs::path real = root / "standard_real";
  const fs::path link = root / "standard_link";
  std::error_code error;
  fs::create_directories(real, error);
  fs::create_directory_symlink(real, link, error);
  if (error) fail("standard: cannot make the link: " + error.message());
  // The folder the recorder makes: the link's target, canonical.
  const fs::path made = fs::weakly_canonical(real, error) / "rec";
  road.step("standard_start", "start_recording", Json{{"output_dir", (link / "rec").string()}},
            "\u2705 Recording started -> " + made.string());
  if (!fs::is_directory(made) || !fs::is_regular_file(made / "session.json")) {
    fail("standard: " + made.string() + " holds no session.json");
  }
  for (const auto& entry : fs::directory_iterator(fs::current_path(), error)) {
    if (entry.path().filename().string().starts_with("\\\\?\\")) {
      fail("standard: a desktop path became a folder here: " + entry.path().string());
    }
  }
  road.step("standard_state", "get_recording_state", Json::object(),
            "\u2705 recording: enabled output_dir=" + made.string() + " next_turn=1");
  road.step("standard_stop", "stop_recording", Json::object(), "\u2705 Recording stopped.", false, true);
  road.step("standard_replay_empty", "replay_trajectory", Json{{"dir", (link / "rec").string()}, {"delay_ms", 0}},
            "No turn-NNNNN folders found under " + made.string(), true);
  // A folder this host does not have is the confirmation's refusal.
  road.step("standard_replay_missing", "replay_trajectory", Json{{"dir", (root / "absent").string()}},
            "the exact directory does not exist", true);
}

}  // namespace

int main() {
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) {
    std::fprintf(stderr, "recording_host_dump: skipped: ffmpeg or ffprobe missing (scripts/setup.sh installs them)\n");
    return 77;
  }
  // Unrestricted, acknowledged, without a manifest: see the top of the file.
  static const char kOptions[] =
      R"({"authorization": {"allowed_modes": ["unrestricted", "standard"], "compatibility_mode": "unrestricted", )"
      R"("unrestricted_acknowledged": true, "max_session_ttl_seconds": 86400, "max_idle_ttl_seconds": 3600}})";
  static const char kSession[] =
      R"({"public_session": "c-rec", "mode": "unrestricted", "ttl_seconds": 86400, "idle_ttl_seconds": 3600})";
  AbiOwnedBytes error{nullptr, 0, 0};
  AbiDriver* driver = nullptr;
  if (sdk_abi_create_embedded_runtime(reinterpret_cast<const unsigned char*>(kOptions), std::strlen(kOptions), &driver,
                                      &error) != ZOR_ABI_OK) {
    std::fprintf(stderr, "runtime: %s\n", take(error).c_str());
    return 1;
  }
  AbiTrustedSession* session = nullptr;
  if (sdk_abi_create_trusted_session(driver, reinterpret_cast<const unsigned char*>(kSession), std::strlen(kSession),
                                     &session, &error) != ZOR_ABI_OK) {
    std::fprintf(stderr, "session: %s\n", take(error).c_str());
    sdk_abi_destroy_driver(&driver);
    return 1;
  }

  const fs::path root = fs::temp_directory_path() / ("zor-recording-host-" + std::to_string(::getpid()));
  std::error_code ignored;
  fs::remove_all(root, ignored);
  Road road(session);
  Json road_results = Json::array();
  walk(road, root);
  sdk_abi_destroy_trusted_session(&session);

  static const char kStandardSession[] =
      R"({"public_session": "c-rec-standard", "mode": "standard", "ttl_seconds": 86400, "idle_ttl_seconds": 3600})";
  AbiTrustedSession* standard = nullptr;
  if (sdk_abi_create_trusted_session(driver, reinterpret_cast<const unsigned char*>(kStandardSession),
                                     std::strlen(kStandardSession), &standard, &error) != ZOR_ABI_OK) {
    fail("standard session: " + take(error));
  } else {
    Road standard_road(standard);
    walk_standard(standard_road, root);
    for (Json& result : standard_road.take_results()) road_results.push_back(std::move(result));
    sdk_abi_destroy_trusted_session(&standard);
  }
  sdk_abi_destroy_driver(&driver);
  fs::remove_all(root, ignored);

  Json out = Json::object();
  Json results = road.take_results();
  for (Json& result : road_results) results.push_back(std::move(result));
  out["results"] = std::move(results);
  std::fputs(out.dump().c_str(), stdout);
  return failures == 0 ? 0 : 1;
}
