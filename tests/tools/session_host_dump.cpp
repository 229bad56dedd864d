// Writes the session tools' results as a host reaches them: through the C
// interface of the process's embedded runtime (create, open a trusted
// session, call, give back), the way a host written in C walks it.
//
//   session_host_dump          {"schemas": {"start_session": ..., "get_session": ..., ...},
//                               "results": [{"label", "tool", "structured", "valid"}, ...]}
//                               every successful structured content (expected valid)
//                               and broken controls (expected invalid), for ajv;
//   session_host_dump --wire   {"results": [{"label", "wire", "texts"}, ...]}
//                               every result the calls gave (successes and
//                               refusals) as the tools/call text, for the MCP SDK.
//
// Exits 1 when a step of the road fails or a result is not what the road
// expects (texts and codes are checked here too).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/sdk/c_api/zor_abi.h"

namespace {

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

// One tool call to its completion: the tools/call text, or none.
std::optional<std::string> call(AbiTrustedSession* session, const std::string& name, const std::string& arguments) {
  Completion completion;
  AbiOperation* operation = nullptr;
  AbiOwnedBytes error{nullptr, 0, 0};
  const AbiStatus started = sdk_abi_call(session, reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                                         reinterpret_cast<const unsigned char*>(arguments.data()), arguments.size(),
                                         completed, &completion, &operation, &error);
  if (started != ZOR_ABI_OK) {
    std::fprintf(stderr, "%s: not started (%u): %s\n", name.c_str(), started, take(error).c_str());
    return std::nullopt;
  }
  std::unique_lock lock(completion.mutex);
  const bool finished = completion.done.wait_for(lock, std::chrono::seconds(60), [&] { return completion.finished; });
  lock.unlock();
  sdk_abi_operation_release(operation);
  if (!finished || completion.status != ZOR_ABI_OK) {
    std::fprintf(stderr, "%s: status %u: %s\n", name.c_str(), completion.status, completion.error.c_str());
    return std::nullopt;
  }
  return completion.result;
}

struct Step {
  const char* label;
  const char* tool;
  const char* arguments;
  // What the result must be: the first line of its text, and its code for
  // a refusal.
  const char* text;
  const char* code;  // null: a success
};

}  // namespace

int main(int argc, char** argv) {
  const bool wire = argc > 1 && std::strcmp(argv[1], "--wire") == 0;
  static const char kOptions[] =
      R"({"authorization": {"allowed_modes": ["standard"], "compatibility_mode": "standard", )"
      R"("unrestricted_acknowledged": false, "max_session_ttl_seconds": 86400, "max_idle_ttl_seconds": 3600}})";
  static const char kSession[] =
      R"({"public_session": "c-host", "mode": "standard", "ttl_seconds": 86400, "idle_ttl_seconds": 3600})";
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

  // The runtime binds every call to its session "c-host"; a call without a
  // connection carries no transport lease.
  const Step steps[] = {
      {"get_before_start", "get_session", "{}", "session is not visible to this transport", "session_not_started"},
      {"first_action", "get_screen_size", "{}", nullptr, nullptr},
      {"get_active", "get_session", R"({"unknown": true})", "Session is active.", nullptr},
      // A choice outside the published values is the call sequence's
      // schema refusal, before the tool.
      {"start_unknown_scope", "start_session", R"({"capture_scope": "Desktop"})",
       "start_session: invalid arguments at /capture_scope: must be one of \"auto\", \"window\", \"desktop\"",
       "invalid_arguments"},
      {"start_live", "start_session",
       R"({"capture_scope": "window", "cursor_motion": {"style": "dubins", "arc_size": 2}, "cursor_badge": {}})",
       "\u2705 Session 'c-host' is active with deprecated capture_scope compatibility.", nullptr},
      {"start_other_scope", "start_session", R"({"capture_scope": "desktop"})",
       "session already uses a different deprecated capture policy", "session_policy_conflict"},
      {"start_again", "start_session", "{}", "\u2705 Session 'c-host' is active.", nullptr},
      {"list_without_lease", "list_sessions", R"({"limit": 1})", "list_sessions requires an authenticated transport lease",
       "transport_lease_required"},
      {"list_invalid_limit", "list_sessions", R"({"limit": "many"})",
       "list_sessions: invalid arguments: invalid type: string \"many\", expected u32", "invalid_arguments"},
      {"end", "end_session", "{}", "\u2705 Session 'c-host' ended.", nullptr},
  };
  Json results = Json::array();
  int failures = 0;
  for (const Step& step : steps) {
    const auto text = call(session, step.tool, step.arguments);
    if (!text) {
      ++failures;
      continue;
    }
    const Json result = Json::parse(*text);
    if (std::string_view(step.tool) == "get_screen_size") continue;
    const bool is_error = result.value("isError", false);
    // The call sequence may add its recovery advice on later lines.
    std::string first = result["content"][0].value("text", "");
    first = first.substr(0, first.find('\n'));
    const Json structured = result.value("structuredContent", Json());
    if (step.text != nullptr && first != step.text) {
      std::fprintf(stderr, "%s: text %s\n", step.label, first.c_str());
      ++failures;
    }
    if (is_error != (step.code != nullptr) ||
        (step.code != nullptr && (!structured.is_object() || structured.value("code", "") != step.code))) {
      std::fprintf(stderr, "%s: %s\n", step.label, text->c_str());
      ++failures;
    }
    if (wire) {
      Json texts = Json::array();
      for (const Json& item : result["content"]) texts.push_back(item.value("text", ""));
      results.push_back(Json{{"label", step.label}, {"wire", *text}, {"texts", std::move(texts)}});
      continue;
    }
    if (is_error) continue;
    results.push_back(Json{{"label", step.label}, {"tool", step.tool}, {"structured", structured}, {"valid", true}});
    Json broken = structured;
    if (std::string_view(step.tool) == "end_session") {
      broken["active"] = true;
    } else if (std::string_view(step.tool) == "start_session") {
      broken["effective_scope"] = "auto";
    } else {
      broken["idle_seconds"] = -1;
    }
    results.push_back(Json{{"label", std::string(step.label) + "_broken"},
                           {"tool", step.tool},
                           {"structured", std::move(broken)},
                           {"valid", false}});
  }
  sdk_abi_destroy_trusted_session(&session);
  sdk_abi_destroy_driver(&driver);

  Json out = Json::object();
  if (!wire) {
    Json schemas = Json::object();
    for (const char* name : {"start_session", "get_session", "list_sessions", "end_session"}) {
      auto schema = zor::driver::contract::tool_output_schema(name);
      if (!schema) {
        std::fprintf(stderr, "%s: no output schema\n", name);
        ++failures;
        continue;
      }
      schemas[name] = std::move(*schema);
    }
    out["schemas"] = std::move(schemas);
  }
  out["results"] = std::move(results);
  std::fputs(out.dump().c_str(), stdout);
  return failures == 0 ? 0 : 1;
}
