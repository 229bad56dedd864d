#include "driver/core/args/recorded_arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace zor::driver::core::args {
namespace {

TEST(RedactRecordedArguments, PerToolTable) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* recorded;  // compact
  };
  const std::vector<Case> cases = {
      {"clipboard_write", R"({"text":"x","session":"s1"})", R"({"text":"[redacted]","session":"s1"})"},
      {"clipboard_write", R"({"file_path":"C:\\a.txt","mode":1,"image_path":null,"text":{"deep":1}})",
       R"({"file_path":"[redacted]","mode":1,"image_path":"[redacted]","text":"[redacted]"})"},
      {"clipboard_write", R"({"session":"s1"})", R"({"session":"s1"})"},
      {"browser_dialog", R"({"action":"accept","prompt_text":null})",
       R"({"action":"accept","prompt_text":"[redacted]"})"},
      {"browser_dialog", R"({"action":"dismiss"})", R"({"action":"dismiss"})"},
      // The last member takes the removed member's place, then the root is blanked.
      {"browser_download",
       R"({"_zor_browser_download_mcp_host_approved":true,"destination_root":"D","timeout_ms":5})",
       R"({"timeout_ms":5,"destination_root":"[redacted]"})"},
      {"browser_download", R"({"url":"u","_zor_browser_download_mcp_host_approved":true})", R"({"url":"u"})"},
      {"browser_download", R"({"url":"u"})", R"({"url":"u"})"},
      {"browser_prepare", R"({"_transport_session_id":"t","profile":"p","session":"s"})",
       R"({"session":"s","profile":"p"})"},
      {"browser_prepare", R"({"profile":"p"})", R"({"profile":"p"})"},
      {"browser_set_input_files", R"({"selector":"#f","files":["a","b","c"],"session":"s"})",
       R"({"selector":"#f","files":{"count":3},"session":"s"})"},
      {"browser_set_input_files", R"({"files":[]})", R"({"files":{"count":0}})"},
      {"browser_set_input_files", R"({"files":"C:\\one.txt"})", R"({"files":"C:\\one.txt"})"},
      // Other tools, and arguments that are not objects, are plain copies.
      {"click", R"({"text":"x","prompt_text":"p","files":["a"],"destination_root":"D"})",
       R"({"text":"x","prompt_text":"p","files":["a"],"destination_root":"D"})"},
      {"Clipboard_write", R"({"text":"x"})", R"({"text":"x"})"},
      {"clipboard_write", "null", "null"},
      {"clipboard_write", R"(["text","x"])", R"(["text","x"])"},
      {"browser_dialog", R"("prompt_text")", R"("prompt_text")"},
  };
  for (const auto& c : cases) {
    const Json arguments = Json::parse(c.arguments);
    const Json before = arguments;
    EXPECT_EQ(compact(redact_recorded_arguments(c.tool, arguments)), c.recorded) << c.tool << " " << c.arguments;
    EXPECT_EQ(compact(arguments), compact(before)) << "the arguments are only read";
  }
}

TEST(RedactRecordedArguments, TheCopyIsDeep) {
  Json arguments = Json::parse(R"({"text":"secret","nested":{"list":[1,{"a":"b"}]}})");
  Json recorded = redact_recorded_arguments("clipboard_write", arguments);
  recorded["nested"]["list"][1]["a"] = "changed";
  EXPECT_EQ(arguments["nested"]["list"][1]["a"], "b");
  EXPECT_EQ(arguments["text"], "secret");
}

}  // namespace
}  // namespace zor::driver::core::args
