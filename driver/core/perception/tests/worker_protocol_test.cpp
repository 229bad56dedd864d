// Frames, requests, reply records and the reply checks of the worker
// protocol, on in-memory streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/core/perception/errors.h"
#include "driver/core/perception/worker/protocol.h"

namespace zor::driver::core::perception {
namespace {

using contract::visual::VisualParseErrorCode;

const std::string kHealthId = "health-00000000-0000-4000-8000-000000000000";

// Answers its bytes in chunks of at most `chunk`, then the end (or `error`).
struct MemorySource final : ByteSource {
  std::string data;
  std::size_t chunk = 1 << 20;
  std::optional<std::string> error;
  std::size_t at = 0;
  std::expected<std::size_t, std::string> read_some(std::span<std::byte> into) override {
    if (at == data.size()) {
      if (error) return std::unexpected(*error);
      return std::size_t{0};
    }
    const std::size_t n = std::min({into.size(), chunk, data.size() - at});
    std::memcpy(into.data(), data.data() + at, n);
    at += n;
    return n;
  }
};

struct MemorySink final : ByteSink {
  std::string written;
  std::size_t accept = 1 << 20;  // bytes per call
  std::optional<std::string> error;
  std::expected<std::size_t, std::string> write_some(std::span<const std::byte> bytes) override {
    if (error) return std::unexpected(*error);
    const std::size_t n = std::min(bytes.size(), accept);
    written.append(reinterpret_cast<const char*>(bytes.data()), n);
    return n;
  }
};

std::string framed(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + payload;
}

// "accepted", or the error as "message | detail".
std::string text_of(const VisualParseError& error) {
  return error.message + (error.detail ? " | " + *error.detail : std::string(" | -"));
}

TEST(WorkerRequestFrame, HealthAndParseRequestsAreCompactWithTheirKeysInOrder) {
  const WorkerRequest health{kHealthId, "health", std::nullopt};
  auto frame = request_frame(health, 1000);
  ASSERT_TRUE(frame) << text_of(frame.error());
  EXPECT_EQ(*frame, std::string("\0\0\0\x78", 4) +
                        R"({"protocol":"zor-perception/1","request_id":"health-00000000-0000-4000-8000-000000000000",)"
                        R"("method":"health","params":{}})");

  const std::vector<std::uint8_t> png{1, 2, 3, 4};
  const WorkerRequest parse{"parse-1", "parse", ParseImage{"c", 2, 3, png}};
  frame = request_frame(parse, 1000);
  ASSERT_TRUE(frame) << text_of(frame.error());
  EXPECT_EQ(*frame, std::string("\0\0\0\xc4", 4) +
                        R"({"protocol":"zor-perception/1","request_id":"parse-1","method":"parse","params":)"
                        R"({"capture_id":"c","image":{"media_type":"image/png","width":2,"height":3,)"
                        R"("byte_length":4,"data_base64":"AQIDBA=="}}})");
}

TEST(WorkerRequestFrame, TheLimitIsCheckedBeforeAnyByteGoesOut) {
  const WorkerRequest health{kHealthId, "health", std::nullopt};
  MemorySink at_limit;
  ASSERT_TRUE(write_frame(at_limit, health, 120));
  EXPECT_EQ(at_limit.written.size(), 124u);

  MemorySink past;
  auto refused = write_frame(past, health, 119);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()), "perception request exceeds the framed IPC limit | 120");
  EXPECT_EQ(refused.error().code, VisualParseErrorCode::resource_limit_exceeded);
  EXPECT_FALSE(refused.error().retryable);
  EXPECT_TRUE(past.written.empty());
}

TEST(WorkerRequestFrame, TextsThatAreNotUtf8DoNotSerialize) {
  const std::vector<std::uint8_t> png{1};
  for (const std::string& bad : {std::string("capture_\xff"), std::string("\xc3"), std::string("\xed\xa0\x80")}) {
    const WorkerRequest parse{"parse-1", "parse", ParseImage{bad, 1, 1, png}};
    MemorySink sink;
    auto refused = write_frame(sink, parse, 1000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "failed to serialize the perception request");
    EXPECT_EQ(refused.error().code, VisualParseErrorCode::artifact_invalid);
    EXPECT_TRUE(sink.written.empty());
  }
  // Quotes, backslashes and controls are escaped, other text kept.
  const WorkerRequest odd{"a\"b\\c\n\x01\xc3\xa9", "health", std::nullopt};
  auto frame = request_frame(odd, 1000);
  ASSERT_TRUE(frame);
  EXPECT_NE(frame->find(R"("request_id":"a\"b\\c\n\u0001é")"), std::string::npos);
}

TEST(WorkerRequestFrame, WritesRepeatUntilEveryByteIsTakenAndFailuresCarryTheIoText) {
  const WorkerRequest health{kHealthId, "health", std::nullopt};
  MemorySink slow;
  slow.accept = 1;
  ASSERT_TRUE(write_frame(slow, health, 1000));
  EXPECT_EQ(slow.written.size(), 124u);

  MemorySink broken;
  broken.error = "The pipe is being closed. (os error 232)";
  auto failed = write_frame(broken, health, 1000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(text_of(failed.error()), "perception worker IPC failed | The pipe is being closed. (os error 232)");
  EXPECT_EQ(failed.error().code, VisualParseErrorCode::worker_crashed);
  EXPECT_TRUE(failed.error().retryable);
}

TEST(WorkerReplyFrame, LengthsAndEndsOfTheStream) {
  const std::string ok = R"({"protocol":"zor-perception/1","request_id":"r","status":"ok","result":{}})";
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t max;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"exactly the maximum", framed(ok), ok.size(), "accepted"},
      {"one past the maximum", framed(ok), ok.size() - 1,
       "perception worker returned an invalid frame length | " + std::to_string(ok.size())},
      {"length 0", std::string(4, '\0'), 100, "perception worker returned an invalid frame length | 0"},
      {"the largest length", std::string(4, '\xff') + "x", 100,
       "perception worker returned an invalid frame length | 4294967295"},
      {"2 of 4 length bytes", std::string(2, '\0'), 100,
       "perception worker exited before completing its response | early eof"},
      {"nothing at all", "", 100, "perception worker exited before completing its response | early eof"},
      {"a short payload", framed(ok).substr(0, 20), 100,
       "perception worker exited before completing its response | early eof"},
  };
  for (const Case& c : cases) {
    MemorySource source;
    source.data = c.bytes;
    source.chunk = 3;
    auto reply = read_frame(source, c.max);
    EXPECT_EQ(reply ? "accepted" : text_of(reply.error()), c.expected) << c.name;
    if (std::string(c.name) == "one past the maximum") {
      EXPECT_EQ(source.at, 4u) << "the payload is not read";
    }
  }
  MemorySource failing;
  failing.data = std::string(3, '\0');
  failing.error = "The handle is invalid. (os error 6)";
  auto reply = read_frame(failing, 100);
  ASSERT_FALSE(reply);
  EXPECT_EQ(text_of(reply.error()),
            "perception worker exited before completing its response | The handle is invalid. (os error 6)");
  EXPECT_EQ(reply.error().code, VisualParseErrorCode::worker_crashed);
  EXPECT_TRUE(reply.error().retryable);
}

TEST(WorkerReplyFrame, AFrameThatAnnouncesMuchAndSendsLittleEndsAtTheEndOfTheStream) {
  // 0x7fffffff announced under a limit that admits it; 5 bytes follow.
  MemorySource source;
  source.data = std::string("\x7f\xff\xff\xff", 4) + "{\"a\":";
  auto reply = read_frame(source, 0xFFFFFFFFull);
  ASSERT_FALSE(reply);
  EXPECT_EQ(text_of(reply.error()), "perception worker exited before completing its response | early eof");
}

TEST(WorkerReplyRecords, ReadingRules) {
  struct Case {
    const char* name;
    std::string payload;
    std::string expected;  // "accepted" or "message | detail"
  };
  const std::string invalid = "perception worker returned invalid JSON | ";
  const std::vector<Case> cases = {
      {"object", R"({"protocol":"p","request_id":"r","status":"ok","result":1})", "accepted"},
      {"extra members", R"({"protocol":"p","x":{"y":[1]},"request_id":"r","status":"ok","z":null})", "accepted"},
      {"white space after", "{\"protocol\":\"p\",\"status\":\"ok\"}\r\n \t", "accepted"},
      {"a byte after", R"({"protocol":"p","status":"ok"}x)", invalid + "syntax error while parsing value - invalid literal; last read: '\"ok\"}x'; expected end of input at line 1 column 31"},
      {"repeated member in the record", R"({"protocol":"p","status":"ok","status":"error"})",
       invalid + "duplicate field `status` at line 1 column 38"},
      {"repeated member in error",
       R"({"protocol":"p","status":"error","error":{"code":"a","message":"m","code":"b"}})",
       invalid + "duplicate field `code` at line 1 column 73"},
      {"repeated member in the array form's error", R"(["p","r","error",null,{"code":"a","code":"b","message":"m"}])",
       invalid + "duplicate field `code` at line 1 column 40"},
      {"repeated member inside result", R"({"protocol":"p","status":"ok","result":{"a":1,"a":2}})", "accepted"},
      {"array of three", R"(["p","r","error"])", "accepted"},
      {"array of two", R"(["p","r"])", invalid + "invalid length 2, expected struct WorkerResponse with 5 elements"},
      {"array of six", R"(["p","r","ok",1,null,0])", invalid + "invalid length 6, expected fewer elements in array"},
      {"missing status", R"({"protocol":"p"})", invalid + "missing field `status`"},
      {"status a number", R"({"protocol":"p","status":1})", invalid + "invalid type: integer `1`, expected a string"},
      {"error without code", R"({"protocol":"p","status":"error","error":{"message":"m"}})",
       invalid + "missing field `code`"},
      {"error of one element", R"(["p",null,"error",null,["c"]])",
       invalid + "invalid length 1, expected struct WorkerError with 3 elements"},
      {"not JSON", "{\"protocol\":", invalid.substr(0, invalid.size() - 3)},
      {"a scalar", "5", invalid + "invalid type: integer `5`, expected struct WorkerResponse"},
  };
  for (const Case& c : cases) {
    auto reply = parse_worker_response(c.payload);
    const std::string got = reply ? "accepted" : text_of(reply.error());
    if (std::string(c.name) == "not JSON") {
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.name << ": " << got;
      EXPECT_NE(got.find(" at line 1 column "), std::string::npos) << got;
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  auto last = parse_worker_response(R"({"protocol":"p","status":"ok","result":{"a":1,"b":0,"a":2}})");
  ASSERT_TRUE(last);
  EXPECT_EQ(compact(*last->result), R"({"a":2,"b":0})");
  auto array = parse_worker_response(R"(["p",null,"error",null,["c","m",{"k":[1]}]])");
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->request_id);
  ASSERT_TRUE(array->error);
  EXPECT_EQ(array->error->code, "c");
  EXPECT_EQ(compact(*array->error->details), R"({"k":[1]})");
}

TEST(WorkerReplyChecks, InTheirOrder) {
  struct Case {
    const char* name;
    std::string payload;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ok", R"({"protocol":"zor-perception/1","request_id":"r1","status":"ok","result":{"a":1}})", "accepted"},
      {"ok with an error alongside",
       R"({"protocol":"zor-perception/1","request_id":"r1","status":"ok","result":1,"error":{"code":"c","message":"m"}})",
       "accepted"},
      {"protocol case", R"({"protocol":"Zor-perception/1","request_id":"r1","status":"ok","result":1})",
       "perception worker returned an incompatible protocol version | Zor-perception/1"},
      {"protocol longer", R"({"protocol":"zor-perception/1 ","request_id":"r1","status":"ok","result":1})",
       "perception worker returned an incompatible protocol version | zor-perception/1 "},
      {"no request id", R"({"protocol":"zor-perception/1","status":"ok","result":1})",
       "perception worker response request_id did not match | -"},
      {"null request id", R"({"protocol":"zor-perception/1","request_id":null,"status":"ok","result":1})",
       "perception worker response request_id did not match | -"},
      {"another id", R"({"protocol":"zor-perception/1","request_id":"r2","status":"ok","result":1})",
       "perception worker response request_id did not match | r2"},
      {"status OK", R"({"protocol":"zor-perception/1","request_id":"r1","status":"OK","result":1})",
       "perception worker returned an unknown status | OK"},
      {"ok, result null", R"({"protocol":"zor-perception/1","request_id":"r1","status":"ok","result":null})",
       "perception worker success omitted its result | -"},
      {"error without payload", R"(["zor-perception/1","r1","error"])",
       "perception worker error omitted its payload | -"},
      {"error with a result alongside",
       R"({"protocol":"zor-perception/1","request_id":"r1","status":"error","result":1,"error":{"code":"invalid_image","message":"bad png"}})",
       "bad png | -"},
  };
  for (const Case& c : cases) {
    auto reply = parse_worker_response(c.payload);
    ASSERT_TRUE(reply) << c.name;
    auto result = check_worker_response(std::move(*reply), "r1");
    EXPECT_EQ(result ? "accepted" : text_of(result.error()), c.expected) << c.name;
  }
}

TEST(WorkerErrors, TranslationTable) {
  struct Row {
    const char* code;
    VisualParseErrorCode expected;
    bool retryable;
  };
  const Row rows[] = {
      {"invalid_json", VisualParseErrorCode::invalid_frame, false},
      {"invalid_frame", VisualParseErrorCode::invalid_frame, false},
      {"invalid_request", VisualParseErrorCode::invalid_frame, false},
      {"invalid_image", VisualParseErrorCode::artifact_invalid, false},
      {"unsupported_platform", VisualParseErrorCode::unsupported_platform, false},
      {"incompatible_protocol", VisualParseErrorCode::incompatible_protocol, false},
      {"resource_limit_exceeded", VisualParseErrorCode::resource_limit_exceeded, false},
      {"timeout", VisualParseErrorCode::inference_failed, true},
      {"Invalid_image", VisualParseErrorCode::inference_failed, true},
      {"", VisualParseErrorCode::inference_failed, true},
  };
  for (const Row& row : rows) {
    const auto error = visual_error_from_worker_error(WorkerError{row.code, "worker says", std::nullopt});
    EXPECT_EQ(error.code, row.expected) << row.code;
    EXPECT_EQ(error.retryable, row.retryable) << row.code;
    EXPECT_EQ(error.message, "worker says");
    EXPECT_FALSE(error.detail);
  }
  EXPECT_EQ(visual_error_from_worker_error(WorkerError{"timeout", "m", Json("x")}).detail, "\"x\"");
  EXPECT_EQ(visual_error_from_worker_error(WorkerError{"timeout", "m", Json::parse(R"({"a": [1, 2]})")}).detail,
            R"({"a":[1,2]})");
}

TEST(WorkerHealth, TheHealthRule) {
  const std::optional<VerifiedExtensionIdentity> none;
  const VerifiedExtensionIdentity verified{"zor-perception", "1.0.0"};
  const Json healthy = Json::parse(
      R"({"ready":true,"protocol":"zor-perception/1","identity":{"extension":{"id":"zor-perception","version":"1.0.0"}}})");
  EXPECT_FALSE(check_health_result(healthy, none));
  EXPECT_FALSE(check_health_result(healthy, verified));
  const std::string incompatible = "perception worker health response is incompatible | -";
  for (const char* bad : {R"({"ready":"true","protocol":"zor-perception/1"})", R"({"ready":true})",
                          R"({"ready":1,"protocol":"zor-perception/1"})", R"({"ready":false,"protocol":"zor-perception/1"})",
                          R"({"ready":true,"protocol":"zor-perception/2"})", R"([true,"zor-perception/1"])", "true"}) {
    auto refused = check_health_result(Json::parse(bad), none);
    ASSERT_TRUE(refused) << bad;
    EXPECT_EQ(text_of(*refused), incompatible) << bad;
    EXPECT_EQ(refused->code, VisualParseErrorCode::incompatible_protocol);
  }
  auto mismatch = check_health_result(healthy, VerifiedExtensionIdentity{"zor-perception", "1.0.1"});
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->message, "perception worker identity did not match the verified signed extension manifest");
}

TEST(WorkerRequestIds, PrefixedFreshVersion4Uuids) {
  const std::string health = new_request_id("health");
  const std::string parse = new_request_id("parse");
  EXPECT_EQ(health.size(), 43u);
  ASSERT_EQ(parse.size(), 42u);
  EXPECT_EQ(health.rfind("health-", 0), 0u);
  EXPECT_EQ(parse.rfind("parse-", 0), 0u);
  EXPECT_EQ(parse[6 + 14], '4');
  EXPECT_EQ(parse[6 + 8], '-');
  EXPECT_NE(new_request_id("parse"), parse);
}

}  // namespace
}  // namespace zor::driver::core::perception

namespace zor::driver::core::perception {
namespace {

TEST(WorkerRequestFrame, TheFrameIsAssembledInOneBufferAroundTheBase64Text) {
  const std::vector<std::uint8_t> png(3 * 1000 * 1000, 0xAB);
  const WorkerRequest parse{new_request_id("parse"), "parse",
                            ParseImage{"capture_00112233445566778899aabbccddeeff_0000000000000007", 1920, 1080, png}};
  auto frame = request_frame(parse, 8u << 20);
  ASSERT_TRUE(frame);
  // 4,000,000 Base64 characters; the buffer was never regrown past them.
  EXPECT_LT(frame->capacity(), 4000000u + 4096u);
  EXPECT_NE(frame->find("\"byte_length\":3000000,\"data_base64\":\"q6ur"), std::string::npos);
  EXPECT_EQ(frame->substr(frame->size() - 8), "q6ur\"}}}");
}

}  // namespace
}  // namespace zor::driver::core::perception
