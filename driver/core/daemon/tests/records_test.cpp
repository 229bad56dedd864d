#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/daemon/records.h"

namespace zor::driver::core::daemon {
namespace {

TEST(DaemonRequestText, WritesPresentMembersInOrderOnOneLine) {
  struct Case {
    DaemonRequest request;
    std::string want;
  };
  const std::vector<Case> cases{
      {{.method = "list", .client_kind = ClientKind::cli}, R"({"method":"list","client_kind":"cli"})"},
      {{.method = "metadata"}, R"({"method":"metadata"})"},
      {{.method = "trusted_session_call", .name = "say \"hi\"\nthen", .args = Json{{"b", 1}, {"a", nullptr}}},
       R"({"method":"trusted_session_call","name":"say \"hi\"\nthen","args":{"b":1,"a":null}})"},
      {{.method = "m",
        .name = "n",
        .args = Json::array({1}),
        .session_id = "s",
        .observation_origin = ObservationOrigin::mcp_proxy,
        .client_kind = ClientKind::typescript_sdk},
       R"({"method":"m","name":"n","args":[1],"session_id":"s","observation_origin":"mcp_proxy",)"
       R"("client_kind":"typescript_sdk"})"},
      // An argument given as JSON null is present, and written.
      {{.method = "session_end", .args = Json(nullptr), .observation_origin = ObservationOrigin::direct},
       R"({"method":"session_end","args":null,"observation_origin":"direct"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(daemon_request_text(c.request).value_or("failed"), c.want);
  }
  EXPECT_EQ(daemon_request_text({.method = "metadata"})->size(), 21u);
  // A text that is not UTF-8 is refused, not altered on the way out.
  for (const DaemonRequest& bad : {DaemonRequest{.method = "x", .name = std::string("a\xff", 2)},
                                   DaemonRequest{.method = "x", .args = Json{{"k", std::string("\xc3", 1)}}}}) {
    const auto text = daemon_request_text(bad);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "daemon request is not valid UTF-8");
  }
}

TEST(DaemonResponseReading, ReadsObjectsAndArraysStrictly) {
  struct Case {
    std::string line;
    bool ok;  // whether it decodes
    bool reply_ok = false;
    std::string result;  // compact, "" when absent
    std::optional<std::string> error;
    std::optional<std::int32_t> exit_code;
  };
  const std::vector<Case> cases{
      {R"({"ok":true})", true, true},
      {R"({"ok":false,"error":null,"exit_code":null})", true, false},
      {R"({"ok":false,"result":null,"error":"busy","exit_code":-2147483648})", true, false, "", "busy", INT32_MIN},
      {R"({"x":{"deep":[1,{"y":null}]},"ok":true,"result":{"a":1},"z":"w"})", true, true, R"({"a":1})"},
      {R"([true,null,"no",3])", true, true, "", "no", 3},
      {R"([false,[1],null,null])", true, false, "[1]"},
      {" \t{\"ok\":true} \r", true, true},  // white space, a carriage return before the line feed
      {R"({"ok":true,"exit_code":2147483647})", true, true, "", std::nullopt, INT32_MAX},
      // Refused:
      {R"({"result":1})", false},                         // no "ok"
      {R"({"ok":true,"ok":true})", false},                // "ok" twice
      {R"({"ok":true,"x":{"a":1,"a":2}})", false},        // a repeated member anywhere in the line
      {R"({"ok":true,"exit_code":2147483648})", false},   // beyond 32 bits
      {R"({"ok":true,"exit_code":1.5})", false},
      {R"({"ok":"true"})", false},
      {R"({"ok":true,"error":7})", false},
      {R"([true,null,"no"])", false},                     // three elements
      {R"([true,null,"no",3,4])", false},
      {"", false},
      {"   ", false},
      {R"({"ok":true} x)", false},                        // text after the value
      {R"({"ok":true}{"ok":false})", false},
      {R"("ok")", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto read = read_daemon_response(c.line);
    ASSERT_EQ(read.has_value(), c.ok) << (read ? std::string("decoded") : read.error());
    if (!c.ok) {
      EXPECT_FALSE(read.error().empty());
      continue;
    }
    EXPECT_EQ(read->ok, c.reply_ok);
    EXPECT_EQ(read->result ? compact(*read->result) : "", c.result);
    EXPECT_EQ(read->error, c.error);
    EXPECT_EQ(read->exit_code, c.exit_code);
  }
}

TEST(DaemonResponseReading, RefusesHostileLines) {
  // Nested far past the reader's depth bound: refused, not a stack overflow.
  const std::string deep = R"({"ok":true,"result":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  auto read = read_daemon_response(deep);
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().find("recursion limit exceeded"), std::string::npos) << read.error();
  EXPECT_FALSE(read_daemon_response("{\"ok\":true,\"error\":\"\xff\"}").has_value());
}

Json metadata_object() {
  return Json::parse(R"({"driver_version":"0.73.1","contract_version":"0.9.0","tools_list_schema_version":"1",)"
                     R"("capability_version":"1","mcp_protocol_version":"2025-06-18","pid":4242,"embedded":false})");
}

TEST(DaemonMetadataReading, ReadsTheNineFields) {
  auto seven = read_daemon_metadata(metadata_object());
  ASSERT_TRUE(seven.has_value()) << seven.error();
  EXPECT_EQ(seven->driver_version, "0.73.1");
  EXPECT_EQ(seven->mcp_protocol_version, "2025-06-18");
  EXPECT_EQ(seven->pid, 4242u);
  EXPECT_FALSE(seven->host_bundle_id.has_value());
  EXPECT_FALSE(seven->permissions_pending);

  Json full = metadata_object();
  full["host_bundle_id"] = "com.example.host";
  full["permissions_pending"] = true;
  full["future_field"] = Json{{"any", Json::array()}};
  auto nine = read_daemon_metadata(full);
  ASSERT_TRUE(nine.has_value()) << nine.error();
  EXPECT_EQ(nine->host_bundle_id, "com.example.host");
  EXPECT_TRUE(nine->permissions_pending);

  const Json eight = Json::parse(R"(["v","0.9.0","1","1","2025-06-18",4294967295,true,null])");
  auto array = read_daemon_metadata(eight);
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->pid, 4294967295u);
  EXPECT_TRUE(array->embedded);
  EXPECT_FALSE(array->permissions_pending);
  Json with_ninth = eight;
  with_ninth.push_back(true);
  ASSERT_TRUE(read_daemon_metadata(with_ninth).has_value());
  EXPECT_TRUE(read_daemon_metadata(with_ninth)->permissions_pending);
}

TEST(DaemonMetadataReading, RefusesWhatIsNotARecord) {
  const auto refused = [](const Json& value) {
    auto read = read_daemon_metadata(value);
    return read ? std::string("decoded") : read.error();
  };
  Json no_pid = metadata_object();
  no_pid.erase("pid");
  EXPECT_NE(refused(no_pid).find("`pid`"), std::string::npos) << refused(no_pid);
  Json neither = no_pid;
  neither.erase("driver_version");
  EXPECT_NE(refused(neither).find("`driver_version`"), std::string::npos) << refused(neither);
  for (const Json& pid : {Json(-1), Json(1.5), Json(4294967296LL), Json("1")}) {
    Json bad = metadata_object();
    bad["pid"] = pid;
    EXPECT_NE(refused(bad), "decoded") << compact(pid);
  }
  Json pending_null = metadata_object();
  pending_null["permissions_pending"] = nullptr;
  EXPECT_NE(refused(pending_null), "decoded");
  EXPECT_NE(refused(Json("metadata")), "decoded");
  EXPECT_NE(refused(Json::parse(R"(["v","0.9.0","1","1","2025-06-18",1,true])")), "decoded");  // no bundle id slot
  EXPECT_NE(refused(Json::parse(R"(["v","0.9.0","1","1","2025-06-18",1,true,null,false,0])")), "decoded");
}

}  // namespace
}  // namespace zor::driver::core::daemon
