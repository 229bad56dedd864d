// The hub's wire: addresses, the handshake header's byte check, the `Ask`
// reader against what a hostile hub could send, and the computer's messages
// byte for byte.
#include "infra/device-core/hub_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace zor::infra::device_core {
namespace {

TEST(HubProtocol, Addresses) {
  EXPECT_EQ(hub_ws_url("https://hub.test", "/v1/devices/c/connect"), "wss://hub.test/v1/devices/c/connect");
  EXPECT_EQ(hub_ws_url("http://127.0.0.1:9", "/v1/devices/c/streams/7"), "ws://127.0.0.1:9/v1/devices/c/streams/7");
  // A trailing "/" is kept: the path follows it unchanged.
  EXPECT_EQ(hub_ws_url("https://hub.test/", "/v1/devices/c/connect"), "wss://hub.test//v1/devices/c/connect");
  // No other normalisation: text that is no scheme stays as it is.
  EXPECT_EQ(hub_ws_url("HTTPS://hub.test", "/x"), "HTTPS://hub.test/x");
}

TEST(HubProtocol, HandshakeRequestAndTheGrantsBytes) {
  const auto request = hub_ws_request("wss://hub.test:8443/v1/devices/c-1/connect", "g-1");
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_TRUE(request->address.secure);
  EXPECT_EQ(request->address.host, "hub.test");
  EXPECT_EQ(request->address.port, "8443");
  EXPECT_EQ(request->address.target, "/v1/devices/c-1/connect");
  EXPECT_EQ(request->authorization, "VornCap g-1");
  const auto plain = hub_ws_request("ws://[::1]/s", "g");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->address.host, "::1");
  EXPECT_EQ(plain->address.port, "80");

  struct Case {
    std::string grant;
    bool accepted;
  };
  const Case cases[] = {
      {"a\nb", false}, {std::string("a\x1F" "b"), false}, {"a\x7F", false}, {std::string("a\0b", 3), false},
      {"a\rb", false}, {"a\tb", true},                    {"caf\xC3\xA9", true}, {"\x80\xFF", true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.grant));
    const auto made = hub_ws_request("wss://hub.test/x", c.grant);
    if (c.accepted) {
      EXPECT_TRUE(made.has_value());
    } else {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error(), "bad grant");
    }
  }
  // Addresses that are not websocket ones fail with a text of their own.
  for (const char* bad : {"https://hub.test/x", "wss://", "wss://:80/", "wss://a:99999/", "wss://u@h/", "wss://h/a b"}) {
    SCOPED_TRACE(bad);
    const auto made = hub_ws_request(bad, "g");
    ASSERT_FALSE(made.has_value());
    EXPECT_NE(made.error(), "bad grant");
  }
}

TEST(HubProtocol, AskReader) {
  struct Case {
    const char* text;
    std::optional<Ask> want;
  };
  const Case cases[] = {
      {R"({"t":"open","s":7,"port":4000})", Ask{"open", 7, 4000, std::nullopt}},
      {R"({"t":"open","s":18446744073709551615,"port":6080})", Ask{"open", 18446744073709551615u, 6080, std::nullopt}},
      {R"({"port":443,"addr":"10.0.0.1","s":1,"t":"dial"})", Ask{"dial", 1, 443, "10.0.0.1"}},
      {R"({"t":"dial","s":1,"port":443,"addr":null})", Ask{"dial", 1, 443, std::nullopt}},
      // Unknown keys are ignored, whatever they hold.
      {R"({"t":"open","s":2,"port":0,"x":{"t":5,"s":[1,{"port":-1}]},"y":[[]]})", Ask{"open", 2, 0, std::nullopt}},
      {R"({"t":"open","s":2,"port":65535})", Ask{"open", 2, 65535, std::nullopt}},
      // Dropped: wrong types, out of range, repeats, missing members, not an object.
      {R"({"t":"open","s":-1,"port":4000})", std::nullopt},
      {R"({"t":"open","s":1.5,"port":4000})", std::nullopt},
      {R"({"t":"open","s":18446744073709551616,"port":4000})", std::nullopt},
      {R"({"t":"open","s":1,"port":65536})", std::nullopt},
      {R"({"t":"open","s":1,"port":"4000"})", std::nullopt},
      {R"({"t":"open","s":1,"port":4000,"t":"dial"})", std::nullopt},
      {R"({"t":"open","s":1,"port":4000,"x":1,"x":2})", std::nullopt},
      {R"({"s":1,"port":4000})", std::nullopt},
      {R"({"t":"open","port":4000})", std::nullopt},
      {R"({"t":"open","s":1})", std::nullopt},
      {R"({"t":7,"s":1,"port":4000})", std::nullopt},
      {R"({"t":"dial","s":1,"port":80,"addr":5})", std::nullopt},
      {R"({"t":"dial","s":1,"port":80,"addr":{"a":1}})", std::nullopt},
      {R"({"t":{"open":1},"s":1,"port":80})", std::nullopt},
      {R"([{"t":"open","s":1,"port":4000}])", std::nullopt},
      {R"("open")", std::nullopt},
      {R"({"t":"open","s":1,"port":4000} {})", std::nullopt},
      {R"({"t":"open","s":1,"port":4000)", std::nullopt},
      {"", std::nullopt},
      {"{\"t\":\"op\xFF\",\"s\":1,\"port\":1}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_ask(c.text), c.want);
  }
}

TEST(HubProtocol, AskReaderOnDeepAndLongInput) {
  // Nesting a hostile hub could send under an unknown key: read without
  // recursion, then the members still count.
  std::string deep = R"({"t":"open","s":3,"port":4000,"x":)";
  deep += std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_EQ(parse_ask(deep), (Ask{"open", 3, 4000, std::nullopt}));
  std::string many = R"({"t":"open","s":3,"port":4000)";
  for (int i = 0; i < 20'000; ++i) many += ",\"k" + std::to_string(i) + "\":0";
  many += "}";
  EXPECT_EQ(parse_ask(many), (Ask{"open", 3, 4000, std::nullopt}));
}

TEST(HubProtocol, MessagesByteForByte) {
  EXPECT_EQ(hello_message("Desk", "windows", "1.2.3", std::nullopt),
            R"({"t":"hello","name":"Desk","platform":"windows","version":"1.2.3"})");
  EXPECT_EQ(hello_message("Desk \"A\"", "windows", "", true),
            R"({"t":"hello","name":"Desk \"A\"","platform":"windows","version":"","sharesInternet":true})");
  EXPECT_EQ(share_message(true), R"({"t":"share","on":true})");
  EXPECT_EQ(share_message(false), R"({"t":"share","on":false})");
  EXPECT_EQ(refused_message(7, "this computer isn't sharing its internet"),
            R"({"t":"refused","s":7,"why":"this computer isn't sharing its internet"})");
  EXPECT_EQ(refused_message(18446744073709551615u, "x"), R"({"t":"refused","s":18446744073709551615,"why":"x"})");
}

}  // namespace
}  // namespace zor::infra::device_core
