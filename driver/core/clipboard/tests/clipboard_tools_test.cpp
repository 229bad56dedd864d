#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/contract/outputs/clipboard.h"
#include "driver/core/clipboard/tools.h"

namespace zor::driver::core::clipboard {
namespace {

// A clipboard in memory that records every backend call and can be told to
// fail or throw in one operation.
class RecordingClipboard final : public ClipboardBackend {
 public:
  std::vector<std::string> formats;
  std::optional<std::string> text;
  std::vector<std::string> calls;
  std::string fail_in;  // operation name whose call fails with `failure`
  std::string failure = "Open clipboard error, code = OSError(5): Access is denied.";
  std::string throw_in;
  // Formats another application adds after every write.
  std::vector<std::string> added_by_others;
  // The confirmed path each file or image write was given.
  std::vector<std::optional<std::string>> confirmed_paths;

  std::expected<std::vector<std::string>, std::string> list_formats() override {
    if (auto failed = enter("list_formats")) return std::unexpected(*failed);
    return formats;
  }
  std::expected<std::optional<std::string>, std::string> read_text() override {
    if (auto failed = enter("read_text")) return std::unexpected(*failed);
    return text;
  }
  std::expected<void, std::string> write_text(std::string_view value) override {
    if (auto failed = enter("write_text:" + std::string(value))) return std::unexpected(*failed);
    replace({"CF_UNICODETEXT", "CF_TEXT", "CF_LOCALE", "CF_OEMTEXT"});
    text = std::string(value);
    return {};
  }
  std::expected<void, std::string> write_image(std::string_view path,
                                               const std::optional<std::string>& confirmed) override {
    confirmed_paths.push_back(confirmed);
    if (auto failed = enter("write_image:" + std::string(path))) return std::unexpected(*failed);
    replace({"PNG", "CF_DIBV5", "CF_BITMAP", "CF_DIB"});
    return {};
  }
  std::expected<void, std::string> write_file(std::string_view path,
                                              const std::optional<std::string>& confirmed) override {
    confirmed_paths.push_back(confirmed);
    if (auto failed = enter("write_file:" + std::string(path))) return std::unexpected(*failed);
    replace({"CF_HDROP"});
    return {};
  }

 private:
  std::optional<std::string> enter(const std::string& call) {
    calls.push_back(call);
    const std::string operation = call.substr(0, call.find(':'));
    if (operation == throw_in) throw std::runtime_error("backend blew up");
    if (operation == fail_in) return failure;
    return std::nullopt;
  }
  void replace(std::vector<std::string> written) {
    formats = std::move(written);
    formats.insert(formats.end(), added_by_others.begin(), added_by_others.end());
    text.reset();
  }
};

std::vector<std::string> result_texts(const tool::ToolResult& result) {
  std::vector<std::string> texts;
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) texts.push_back(text->text);
  }
  return texts;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

const std::vector<std::string> kUnavailableKeys{"supported",  "capability",        "status",
                                                "error_code", "privacy_sensitive", "content_redacted_from_telemetry"};

// No text item may carry clipboard content or a path.
void expect_private_texts(const tool::ToolResult& result, const std::vector<std::string>& secrets) {
  for (const auto& text : result_texts(result)) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text << " holds " << secret;
    }
  }
}

void expect_unavailable(const tool::ToolResult& result, std::string_view operation, std::string_view message) {
  EXPECT_EQ(result.is_error, true);
  EXPECT_EQ(result_texts(result), std::vector<std::string>{"Clipboard " + std::string(operation) +
                                                           " is unavailable: " + std::string(message)});
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_EQ(keys_of(*result.structured_content), kUnavailableKeys);
  EXPECT_EQ(*result.structured_content, (Json{{"supported", false},
                                              {"capability", "clipboard." + std::string(operation)},
                                              {"status", "unavailable"},
                                              {"error_code", "clipboard_unavailable"},
                                              {"privacy_sensitive", true},
                                              {"content_redacted_from_telemetry", true}}));
}

tool::ToolResult read_call(RecordingClipboard& backend, Json arguments, const tool::CallContext& context = {}) {
  return clipboard_read_run(backend, context, std::move(arguments));
}
tool::ToolResult write_call(RecordingClipboard& backend, Json arguments, const tool::CallContext& context = {}) {
  return clipboard_write_run(backend, context, std::move(arguments));
}

TEST(ClipboardRead, ListsSortedTypesAndOmitsTextUnlessAsked) {
  RecordingClipboard backend;
  backend.formats = {"PNG", "CF_UNICODETEXT", "HTML Format", "CF_UNICODETEXT", "CF_LOCALE", "\xC3\xA9x"};
  backend.text = "secret clipboard words";

  const auto result = read_call(backend, Json::object());
  EXPECT_FALSE(result.is_error.has_value());
  EXPECT_EQ(result_texts(result),
            std::vector<std::string>{"Clipboard read succeeded (5 available type(s); text omitted)."});
  ASSERT_TRUE(result.structured_content.has_value());
  const Json& out = *result.structured_content;
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"supported", "types", "text", "privacy_sensitive",
                                                    "content_redacted_from_telemetry"}));
  // Byte order: upper case before "H", a non-ASCII name last.
  EXPECT_EQ(out["types"], Json::array({"CF_LOCALE", "CF_UNICODETEXT", "HTML Format", "PNG", "\xC3\xA9x"}));
  EXPECT_TRUE(out["text"].is_null());
  EXPECT_EQ(backend.calls, std::vector<std::string>{"list_formats"});
  EXPECT_TRUE(contract::outputs::validate_clipboard_read_output(out).has_value());

  const auto with_text = read_call(backend, Json{{"include_text", true}, {"session", "s1"}});
  EXPECT_EQ(result_texts(with_text),
            std::vector<std::string>{"Clipboard read succeeded (5 available type(s); text requested)."});
  EXPECT_EQ((*with_text.structured_content)["text"], "secret clipboard words");
  expect_private_texts(with_text, {"secret"});
  EXPECT_TRUE(contract::outputs::validate_clipboard_read_output(*with_text.structured_content).has_value());
}

TEST(ClipboardRead, TextRequestedWithoutTextAndAnEmptyClipboard) {
  RecordingClipboard backend;
  backend.formats = {"CF_BITMAP"};
  const auto no_text = read_call(backend, Json{{"include_text", true}, {"_session_id", "sess"}});
  EXPECT_EQ(result_texts(no_text),
            std::vector<std::string>{"Clipboard read succeeded (1 available type(s); text requested)."});
  EXPECT_TRUE((*no_text.structured_content)["text"].is_null());
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"list_formats", "read_text"}));

  RecordingClipboard empty;
  const auto read = read_call(empty, Json{{"include_text", false}, {"session", nullptr}});
  EXPECT_FALSE(read.is_error.has_value());
  EXPECT_EQ(result_texts(read),
            std::vector<std::string>{"Clipboard read succeeded (0 available type(s); text omitted)."});
  EXPECT_EQ((*read.structured_content)["types"], Json::array());
}

TEST(ClipboardTools, ArgumentsThatDoNotReadAreRefusedBeforeTheBackend) {
  struct Case {
    bool write;
    Json arguments;
    std::string reason;
  };
  const std::vector<Case> cases{
      {false, Json{{"include_text", nullptr}}, "invalid type: null, expected a boolean"},
      {false, Json{{"include_text", "true"}}, "invalid type: string \"true\", expected a boolean"},
      {false, Json{{"include_text", 1}}, "invalid type: integer `1`, expected a boolean"},
      {false, Json{{"verbose", true}}, "unknown field `verbose`, expected `include_text` or `session`"},
      {false, Json{{"session", 3}}, "invalid type: integer `3`, expected a string"},
      {false, Json("text"), "invalid type: string \"text\", expected struct ClipboardReadInput"},
      {true, Json{{"text", 5}}, "invalid type: integer `5`, expected a string"},
      {true, Json{{"text", "a"}, {"path", "C:\\x"}},
       "unknown field `path`, expected one of `text`, `image_path`, `file_path`, `session`"},
      {true, Json{{"image_path", Json::array()}}, "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    RecordingClipboard backend;
    const auto result = c.write ? write_call(backend, c.arguments) : read_call(backend, c.arguments);
    const std::string tool(c.write ? kClipboardWriteName : kClipboardReadName);
    EXPECT_EQ(result.is_error, true) << c.arguments.dump();
    EXPECT_EQ(result_texts(result), std::vector<std::string>{tool + ": invalid arguments: " + c.reason})
        << c.arguments.dump();
    EXPECT_EQ(result.structured_content, (Json{{"code", "invalid_arguments"}, {"tool", tool}, {"detail", c.reason}}))
        << c.arguments.dump();
    EXPECT_TRUE(backend.calls.empty()) << c.arguments.dump();
  }
}

TEST(ClipboardWrite, WritesExactlyOneValueAndReadsTheTypesBack) {
  struct Case {
    Json arguments;
    std::string call;
    std::string written_type;
  };
  const std::vector<Case> cases{
      {Json{{"text", ""}}, "write_text:", "text"},
      {Json{{"text", "hello"}, {"image_path", nullptr}, {"_session_id", "x"}}, "write_text:hello", "text"},
      {Json{{"image_path", "C:\\Users\\Ana\\shot.png"}}, "write_image:C:\\Users\\Ana\\shot.png", "image"},
      {Json{{"file_path", "C:\\Users\\Ana\\report.txt"}, {"session", "s"}}, "write_file:C:\\Users\\Ana\\report.txt",
       "file_url"},
  };
  for (const auto& c : cases) {
    RecordingClipboard backend;
    backend.added_by_others = {"CF_LOCALE", "Clipboard Viewer Ignore"};
    const auto result = write_call(backend, c.arguments);
    EXPECT_FALSE(result.is_error.has_value()) << c.arguments.dump();
    EXPECT_EQ(backend.calls, (std::vector<std::string>{c.call, "list_formats"}));
    EXPECT_EQ(result_texts(result), std::vector<std::string>{"Clipboard write succeeded as " + c.written_type +
                                                             "; inspect structuredContent.types before paste."});
    ASSERT_TRUE(result.structured_content.has_value());
    const Json& out = *result.structured_content;
    EXPECT_EQ(keys_of(out), (std::vector<std::string>{"supported", "written_type", "types", "privacy_sensitive",
                                                      "content_redacted_from_telemetry"}));
    EXPECT_EQ(out["written_type"], c.written_type);
    // What the clipboard holds now, including what others put there.
    auto expected = backend.formats;
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(out["types"], Json(expected));
    EXPECT_NE(std::find(expected.begin(), expected.end(), "Clipboard Viewer Ignore"), expected.end());
    EXPECT_TRUE(contract::outputs::validate_clipboard_write_output(out).has_value());
    expect_private_texts(result, {"hello", "C:\\", "Ana"});
  }
}

TEST(ClipboardWrite, TheConfirmedPathGoesWithFileWritesOnly) {
  tool::CallContext confirmed;
  confirmed.confirmed_path = "\\\\?\\C:\\Users\\Ana\\shot.png";
  RecordingClipboard backend;
  EXPECT_FALSE(write_call(backend, Json{{"image_path", "C:\\Users\\Ana\\shot.png"}}, confirmed).is_error);
  EXPECT_FALSE(write_call(backend, Json{{"file_path", "C:\\Users\\Ana\\shot.png"}}, confirmed).is_error);
  EXPECT_FALSE(write_call(backend, Json{{"file_path", "C:\\Users\\Ana\\shot.png"}}).is_error);
  EXPECT_EQ(backend.confirmed_paths,
            (std::vector<std::optional<std::string>>{confirmed.confirmed_path, confirmed.confirmed_path, std::nullopt}));
  // The backend refusing a path that moved is an unavailable write.
  backend.fail_in = "write_file";
  backend.failure = std::string(kClipboardPathChanged);
  expect_unavailable(write_call(backend, Json{{"file_path", "C:\\Users\\Ana\\shot.png"}}, confirmed), "write",
                     kClipboardPathChanged);
}

TEST(ClipboardWrite, NoneOrSeveralValuesTouchNothing) {
  const std::vector<Json> cases{
      Json::object(),
      Json{{"text", nullptr}, {"session", "s"}},
      Json{{"text", "a"}, {"file_path", "C:\\f.txt"}},
      Json{{"text", ""}, {"image_path", ""}},
      Json{{"text", "a"}, {"image_path", "C:\\i.png"}, {"file_path", "C:\\f.txt"}},
  };
  for (const auto& arguments : cases) {
    RecordingClipboard backend;
    const auto result = write_call(backend, arguments);
    EXPECT_EQ(result.is_error, true) << arguments.dump();
    EXPECT_EQ(result_texts(result),
              std::vector<std::string>{"clipboard_write requires exactly one of text, image_path, or file_path"});
    EXPECT_FALSE(result.structured_content.has_value());
    EXPECT_TRUE(backend.calls.empty()) << arguments.dump();
  }
}

TEST(ClipboardTools, BackendFailuresAreUnavailableResults) {
  const std::string busy = "Open clipboard error, code = OSError(5): Access is denied.";
  {
    RecordingClipboard backend;
    backend.fail_in = "list_formats";
    expect_unavailable(read_call(backend, Json::object()), "read", busy);
  }
  {
    // A failed text read drops the listing too.
    RecordingClipboard backend;
    backend.fail_in = "read_text";
    backend.failure = "Get text error, code = OSError(5): Access is denied.";
    expect_unavailable(read_call(backend, Json{{"include_text", true}}), "read", backend.failure);
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"list_formats", "read_text"}));
  }
  {
    RecordingClipboard backend;
    backend.fail_in = "write_file";
    backend.failure = "clipboard file paths must be absolute";
    const auto result = write_call(backend, Json{{"file_path", "relative\\secret.txt"}});
    expect_unavailable(result, "write", "clipboard file paths must be absolute");
    expect_private_texts(result, {"relative", "secret.txt"});
    EXPECT_EQ(backend.calls, std::vector<std::string>{"write_file:relative\\secret.txt"});
  }
  {
    // The clipboard already holds the new text, yet the call reports a
    // failed write: retrying it is harmless.
    RecordingClipboard backend;
    backend.fail_in = "list_formats";
    const auto result = write_call(backend, Json{{"text", "new value"}});
    expect_unavailable(result, "write", busy);
    EXPECT_EQ(backend.text, "new value");
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"write_text:new value", "list_formats"}));
  }
}

TEST(ClipboardTools, AThrowingBackendOrAStoppedCallIsAWorkerFailure) {
  RecordingClipboard throwing;
  throwing.throw_in = "read_text";
  expect_unavailable(read_call(throwing, Json{{"include_text", true}}), "read", "worker failed: backend blew up");
  throwing.throw_in = "write_image";
  expect_unavailable(write_call(throwing, Json{{"image_path", "C:\\i.png"}}), "write",
                     "worker failed: backend blew up");

  std::stop_source stop;
  stop.request_stop();
  tool::CallContext stopped;
  stopped.stop = stop.get_token();
  RecordingClipboard backend;
  backend.text = "kept private";
  const auto read = read_call(backend, Json{{"include_text", true}}, stopped);
  expect_unavailable(read, "read", "worker failed: the call was cancelled");
  expect_private_texts(read, {"kept private"});
  expect_unavailable(write_call(backend, Json{{"text", "x"}}, stopped), "write",
                     "worker failed: the call was cancelled");
}

TEST(ClipboardTools, DefinitionsComeFromTheContract) {
  auto shared = std::make_shared<RecordingClipboard>();
  const ClipboardReadTool read(shared);
  const ClipboardWriteTool write(shared);
  EXPECT_EQ(read.definition().name, "clipboard_read");
  EXPECT_EQ(read.definition().description,
            "List available system clipboard types and optionally return privacy-sensitive plain text. Clipboard "
            "content is never retained in telemetry.");
  EXPECT_EQ(write.definition().name, "clipboard_write");
  EXPECT_TRUE(write.definition().input_schema["properties"].contains("file_path"));
  EXPECT_EQ(&read.definition(), &read.definition());

  shared->formats = {"CF_TEXT"};
  const auto result = read.call(tool::CallContext{}, Json::object());
  EXPECT_EQ((*result.structured_content)["types"], Json::array({"CF_TEXT"}));

  struct EmptyCatalog final : tool::ContractCatalogView {
    std::optional<tool::ContractEntryView> find_entry(std::string_view) const override { return std::nullopt; }
  };
  EXPECT_DEATH(clipboard_definition_from(EmptyCatalog{}, "clipboard_write"),
               "missing clipboard_write clipboard contract");
}

}  // namespace
}  // namespace zor::driver::core::clipboard
