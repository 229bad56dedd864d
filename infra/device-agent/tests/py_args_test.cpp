#include "infra/device-agent/shared/py_args.h"

#include <gtest/gtest.h>

#include <string>

namespace zor::infra::device_agent::shared {
namespace {

TEST(PyArgs, EveryReaderRefusesABodyThatIsNotAnObjectAsPythonWould) {
  struct Case {
    Json body;
    std::string type;
  };
  const Case cases[] = {{Json::array({1}), "list"}, {Json(nullptr), "NoneType"}, {Json("x"), "str"},
                        {Json(3), "int"},           {Json(2.5), "float"},       {Json(true), "bool"}};
  for (const auto& c : cases) {
    const AgentError expected =
        AgentError::py("AttributeError", "'" + c.type + "' object has no attribute 'get'");
    EXPECT_EQ(py_args_get(c.body, "path").error(), expected);
    EXPECT_EQ(py_value_as_str(c.body, "path", "d").error(), expected);
    EXPECT_EQ(py_value_as_path(c.body, "path").error(), expected);
  }
  const Json body = {{"path", nullptr}, {"Path", 1}};
  EXPECT_TRUE((*py_args_get(body, "path"))->is_null());
  EXPECT_EQ(*py_args_get(body, "PATH"), nullptr);
}

TEST(PyArgs, TextWithDefaultTakesFalsyAsAbsentAndRefusesOtherTypes) {
  struct Case {
    Json value;
    std::string expected;  // the result, or the TypeError's type name after "!"
  };
  const Case cases[] = {
      {Json(0), "default"},       {Json(0.0), "default"},     {Json(-0.0), "default"},
      {Json(""), "default"},      {Json(false), "default"},   {Json(nullptr), "default"},
      {Json::array(), "default"}, {Json::object(), "default"}, {Json("C:/x"), "C:/x"},
      {Json(1), "!int"},          {Json(1.5), "!float"},      {Json(true), "!bool"},
      {Json::array({0}), "!list"}, {Json{{"a", 1}}, "!dict"},
  };
  for (const auto& c : cases) {
    const auto text = py_value_as_str(Json{{"v", c.value}}, "v", "default");
    if (c.expected.starts_with("!")) {
      EXPECT_EQ(text.error(), AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not " +
                                                              c.expected.substr(1)));
    } else {
      EXPECT_EQ(text.value(), c.expected) << c.value.dump();
    }
  }
  EXPECT_EQ(py_value_as_str(Json::object(), "v", "default").value(), "default");
}

TEST(PyArgs, OptionalTextKeepsAnEmptyText) {
  EXPECT_EQ(py_value_as_path(Json{{"p", ""}}, "p").value(), std::optional<std::string>(""));
  EXPECT_EQ(py_value_as_path(Json{{"p", nullptr}}, "p").value(), std::nullopt);
  EXPECT_EQ(py_value_as_path(Json::object(), "p").value(), std::nullopt);
  EXPECT_EQ(py_value_as_path(Json{{"p", 0}}, "p").error(),
            AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not int"));
}

TEST(ReadTargetIds, CountsOnlyTheFormsPythonsPeerSends) {
  struct Case {
    const char* body;
    TargetIds expected;
  };
  const Case cases[] = {
      {R"({"pid": 4242, "window_id": 42})", {4242, 42, false}},
      {R"({"pid": 4294967295, "window_id": 18446744073709551615})", {4294967295u, 18446744073709551615u, false}},
      {R"({"pid": 4294967296})", {std::nullopt, std::nullopt, false}},
      {R"({"pid": -1, "window_id": -1})", {std::nullopt, std::nullopt, false}},
      {R"({"pid": 7.0, "window_id": 42.0})", {std::nullopt, std::nullopt, false}},
      {R"({"window_id": " 42 "})", {std::nullopt, 42, false}},
      {"{\"window_id\": \"\\u3000\\u00a042\\u2029\\u0085\"}", {std::nullopt, 42, false}},
      {R"({"window_id": "+42"})", {}},
      {R"({"window_id": "-1"})", {}},
      {R"({"window_id": "4.2"})", {}},
      {R"({"window_id": ""})", {}},
      {R"({"window_id": "  "})", {}},
      {R"({"window_id": "4 2"})", {}},
      {R"({"window_id": "18446744073709551616"})", {}},
      {"{\"window_id\": \"\\uff14\\uff12\"}", {}},  // full-width digits
      {R"({"target": {"pid": 9, "window_id": "10"}})", {9, 10, false}},
      {R"({"pid": 1, "target": {"pid": 9}})", {1, std::nullopt, false}},
      {R"({"pid": null, "target": {"pid": 9}})", {}},  // present, so "target" is not looked at
      {R"({"target": [9]})", {}},
      {R"({"delivery_mode": "foreground"})", {std::nullopt, std::nullopt, true}},
      {R"([{"pid": 1}])", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_target_ids(Json::parse(c.body)), c.expected) << c.body;
  }
}

TEST(HasForegroundDelivery, LooksAtEveryDepthForTheExactText) {
  EXPECT_TRUE(has_foreground_delivery(Json::parse(R"({"steps": [1, {"x": {"delivery_mode": "foreground"}}]})")));
  EXPECT_TRUE(has_foreground_delivery(Json::parse(R"([[{"delivery_mode": "foreground"}]])")));
  EXPECT_FALSE(has_foreground_delivery(Json::parse(R"({"delivery_mode": "Foreground"})")));
  EXPECT_FALSE(has_foreground_delivery(Json::parse(R"({"delivery_mode": ["foreground"]})")));
  EXPECT_FALSE(has_foreground_delivery(Json::parse(R"({"mode": "foreground", "x": "delivery_mode"})")));

  Json deep = Json{{"delivery_mode", "foreground"}};
  for (int i = 0; i < 50000; ++i) {
    Json wrapper = Json::array();
    wrapper.push_back(std::move(deep));
    deep = std::move(wrapper);
  }
  EXPECT_TRUE(has_foreground_delivery(deep));
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
