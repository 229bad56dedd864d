// The worker's answer records in both forms, with the reading kit's texts,
// the contract-form readers an answer goes through, and the check of the
// stated extension against the verified manifest.
#include "driver/core/perception/records.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/contract/visual/capture.h"
#include "driver/contract/visual/parse.h"

namespace zor::driver::core::perception {
namespace {

namespace visual = contract::visual;

// The reading's text, or "reads".
template <class T>
std::string outcome(const contract::Read<T>& read) {
  return read ? std::string("reads") : read.error();
}

const char* const kExtension = R"({"id": "zor-perception", "version": "1.2.0"})";

Json identity_with(const std::string& members) {
  return Json::parse(std::string(R"({"extension": )") + kExtension + R"(, "backend": "onnx_runtime_cpu")" + members +
                     "}");
}

TEST(WorkerIdentityReading, EdgeRows) {
  const std::string runtime = R"(, "onnx_runtime": {"version": "1.18", "library_sha256": "ab", "intra_threads": )";
  struct Case {
    const char* name;
    Json value;
    std::string expected;
  };
  const Case cases[] = {
      {"an extra member", identity_with(R"(, "x": [1, {"y": 2}])"), "reads"},
      {"an extra member in extension",
       Json::parse(R"({"extension": {"id": "a", "version": "b", "x": 1}, "backend": "b"})"),
       "unknown field `x`, expected `id` or `version`"},
      {"extension null", Json::parse(R"({"extension": null, "backend": "b"})"),
       "invalid type: null, expected struct WorkerExtensionIdentity"},
      {"fixture_sha256 a number", identity_with(R"(, "fixture_sha256": 5)"),
       "invalid type: integer `5`, expected a string"},
      {"intra_threads 4", identity_with(runtime + "4}"), "reads"},
      {"intra_threads 4.0", identity_with(runtime + "4.0}"), "invalid type: floating point `4.0`, expected u64"},
      {"intra_threads 4e0", identity_with(runtime + "4e0}"), "invalid type: floating point `4.0`, expected u64"},
      {"intra_threads -1", identity_with(runtime + "-1}"), "invalid value: integer `-1`, expected u64"},
      {"intra_threads at the top", identity_with(runtime + "18446744073709551615}"), "reads"},
      {"an unknown member of the runtime",
       identity_with(R"(, "onnx_runtime": {"version": "1", "library_sha256": "a", "intra_threads": 1, "z": 0})"),
       "unknown field `z`, expected one of `version`, `library_sha256`, `intra_threads`"},
      {"two elements", Json::parse(std::string("[") + kExtension + R"(, "deterministic_fixture"])"), "reads"},
      {"one element", Json::parse(std::string("[") + kExtension + "]"),
       "invalid length 1, expected struct WorkerIdentity with 5 elements"},
      {"six elements", Json::parse(std::string("[") + kExtension + R"(, "b", null, null, null, 1])"),
       "invalid length 6, expected fewer elements in array"},
      {"no extension, no backend", Json::parse(R"({"model": null})"), "missing field `extension`"},
      {"model first and unreadable, no backend",
       Json::parse(std::string(R"({"model": {"name": 1}, "extension": )") + kExtension + "}"),
       "invalid type: integer `1`, expected a string"},
      {"version empty", Json::parse(R"({"extension": {"id": "a", "version": ""}, "backend": "b"})"), "reads"},
      {"a number for the whole", Json(5), "invalid type: integer `5`, expected struct WorkerIdentity"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_worker_identity(c.value)), c.expected) << c.name;
  }
  const auto nulls = read_worker_identity(identity_with(R"(, "model": null, "onnx_runtime": null)"));
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->model.has_value());
  EXPECT_FALSE(nulls->onnx_runtime.has_value());
  const auto pair = read_worker_identity(Json::parse(std::string("[") + kExtension + R"(, "deterministic_fixture"])"));
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->extension, (WorkerExtensionIdentity{"zor-perception", "1.2.0"}));
  EXPECT_EQ(pair->backend, "deterministic_fixture");
  EXPECT_FALSE(pair->fixture_sha256.has_value());
  const auto top = read_worker_identity(identity_with(runtime + "18446744073709551615}"));
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->onnx_runtime->intra_threads, 18446744073709551615u);
}

const char* const kGoodRegion =
    R"({"id": "r1", "kind": "text", "bounds": {"x": 1, "y": 2, "width": 3, "height": 4}, "text": "OK", "confidence": 0.9})";

Json region_with(const std::string& member, const std::string& value) {
  Json region = Json::parse(kGoodRegion);
  region[member] = Json::parse(value);
  return region;
}

TEST(WorkerRegionReading, EdgeRows) {
  struct Case {
    const char* name;
    Json value;
    std::string expected;
  };
  const Case cases[] = {
      {"kind Text", region_with("kind", R"("Text")"), "unknown variant `Text`, expected `text` or `icon`"},
      {"kind {icon: null}", region_with("kind", R"({"icon": null})"), "reads"},
      {"kind {icon: 1}", region_with("kind", R"({"icon": 1})"), "invalid type: integer `1`, expected unit"},
      {"kind with two members", region_with("kind", R"({"icon": null, "text": null})"),
       "invalid value: map, expected map with a single key"},
      {"confidence 1", region_with("confidence", "1"), "reads"},
      {"confidence 1.5", region_with("confidence", "1.5"), "reads"},
      {"confidence a text", region_with("confidence", R"("0.9")"),
       R"(invalid type: string "0.9", expected f64)"},
      {"interactive null", region_with("interactive", "null"), "invalid type: null, expected a boolean"},
      {"reading_order at the top", region_with("reading_order", "4294967295"), "reads"},
      {"reading_order one past", region_with("reading_order", "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"reading_order -1", region_with("reading_order", "-1"), "invalid value: integer `-1`, expected u32"},
      {"reading_order 2.0", region_with("reading_order", "2.0"), "invalid type: floating point `2.0`, expected u32"},
      {"reading_order null", region_with("reading_order", "null"), "reads"},
      {"six elements", Json::parse(R"(["r", "icon", [0, 0, 1, 1], null, null, 0.5])"), "reads"},
      {"five elements", Json::parse(R"(["r", "icon", [0, 0, 1, 1], null, null])"),
       "invalid length 5, expected struct WorkerRegion with 10 elements"},
      {"eleven elements", Json::parse(R"(["r", "icon", [0, 0, 1, 1], null, "l", 0.5, true, null, null, 1, 0])"),
       "invalid length 11, expected fewer elements in array"},
      {"bounds first and bad, no id", Json::parse(R"({"bounds": [0, 0], "kind": "icon", "confidence": 1})"),
       "invalid length 2, expected struct VisualRegionBounds with 4 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_worker_region(c.value)), c.expected) << c.name;
  }
  const auto absent = read_worker_region(Json::parse(kGoodRegion));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->interactive);
  const auto six = read_worker_region(Json::parse(R"(["r", "icon", [0, 0, 1, 1], null, null, 0.5])"));
  ASSERT_TRUE(six.has_value());
  EXPECT_FALSE(six->interactive);
  EXPECT_EQ(six->kind, visual::VisualRegionKind::icon);
  EXPECT_EQ(six->bounds, (visual::VisualRegionBounds{0, 0, 1, 1}));
  const auto one = read_worker_region(region_with("confidence", "1"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->confidence, 1.0);
}

TEST(WorkerRegionReading, TheListIsReadWholeOrNotAtAll) {
  EXPECT_EQ(outcome(read_worker_regions(Json(nullptr))), "invalid type: null, expected a sequence");
  EXPECT_EQ(outcome(read_worker_regions(Json::object())), "invalid type: map, expected a sequence");
  const auto none = read_worker_regions(Json::array());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  Json six = Json::array();
  for (int i = 0; i < 5; ++i) six.push_back(Json::parse(kGoodRegion));
  six.push_back(region_with("confidence", R"("0.9")"));
  EXPECT_EQ(outcome(read_worker_regions(six)), R"(invalid type: string "0.9", expected f64)");
  six.erase(5);
  const auto five = read_worker_regions(six);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->size(), 5u);
}

TEST(WorkerRegionReading, MovesIntoTheContractsRegionMemberForMember) {
  WorkerRegion region{"r", visual::VisualRegionKind::icon, {1, 2, 3, 4}, "t", "l", 0.25, true, "p", "g", 7};
  const visual::VisualRegion moved = to_visual_region(region);
  EXPECT_EQ(moved, (visual::VisualRegion{"r", visual::VisualRegionKind::icon, {1, 2, 3, 4}, "t", "l", 0.25, true, "p",
                                         "g", 7}));
}

TEST(AnswerReading, TheContractFormsReadersAtTheirEdges) {
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {"window_id past 32 bits",
       outcome(visual::deserialize_visual_capture_source(
           Json::parse(R"({"kind": "window", "pid": 1, "window_id": 4294967296})"))),
       "reads"},
      {"pid past 32 bits",
       outcome(visual::deserialize_visual_capture_source(
           Json::parse(R"({"kind": "window", "pid": 4294967296, "window_id": 1})"))),
       "invalid value: integer `4294967296`, expected u32"},
      {"kind a number", outcome(visual::deserialize_visual_capture_source(Json::parse(R"({"kind": 7})"))),
       "invalid type: integer `7`, expected variant identifier"},
      {"kind unknown", outcome(visual::deserialize_visual_capture_source(Json::parse(R"({"kind": "screen"})"))),
       "unknown variant `screen`, expected `window` or `primary_desktop`"},
      {"affine of integers",
       outcome(visual::deserialize_visual_action_coordinate_space(
           Json::parse(R"({"kind": "affine", "m11": 1, "m12": 0, "m21": 0, "m22": 1, "tx": 3, "ty": 4})"))),
       "reads"},
      {"affine without ty",
       outcome(visual::deserialize_visual_action_coordinate_space(
           Json::parse(R"({"kind": "affine", "m11": 1, "m12": 0, "m21": 0, "m22": 1, "tx": 3})"))),
       "missing field `ty`"},
      {"duration_ms 120.0", outcome(visual::deserialize_visual_parse_timing(Json::parse(R"({"duration_ms": 120.0})"))),
       "invalid type: floating point `120.0`, expected u64"},
      {"preprocess_ms null",
       outcome(visual::deserialize_visual_parse_timing(Json::parse(R"({"duration_ms": 120, "preprocess_ms": null})"))),
       "reads"},
      {"a two-element warning", outcome(visual::deserialize_visual_parse_warning(Json::parse(R"(["c", "m"])"))),
       "reads"},
      {"a one-element warning", outcome(visual::deserialize_visual_parse_warning(Json::parse(R"(["c"])"))),
       "invalid length 1, expected struct VisualParseWarning with 3 elements"},
      {"bounds of five", outcome(visual::deserialize_visual_region_bounds(Json::parse("[1, 2, 3, 4, 5]"))),
       "invalid length 5, expected fewer elements in array"},
      {"bounds without height",
       outcome(visual::deserialize_visual_region_bounds(Json::parse(R"({"x": 1, "y": 2, "width": 3})"))),
       "missing field `height`"},
      {"bounds with an extra member",
       outcome(visual::deserialize_visual_region_bounds(
           Json::parse(R"({"x": 1, "y": 2, "width": 3, "height": 4, "depth": 5})"))),
       "reads"},
      {"parser without model_version",
       outcome(visual::deserialize_visual_parser_metadata(
           Json::parse(R"({"extension_id": "a", "extension_version": "b", "model_id": "c"})"))),
       "missing field `model_version`"},
      {"parser with runtime null",
       outcome(visual::deserialize_visual_parser_metadata(Json::parse(
           R"({"extension_id": "a", "extension_version": "b", "model_id": "c", "model_version": "d", "runtime": null})"))),
       "reads"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.name;
  }
  const auto timing = visual::deserialize_visual_parse_timing(Json::parse(R"({"duration_ms": 120, "preprocess_ms": null})"));
  ASSERT_TRUE(timing.has_value());
  EXPECT_FALSE(timing->preprocess_ms.has_value());
}

TEST(ExtensionIdentityCheck, AgainstTheVerifiedManifest) {
  const VerifiedExtensionIdentity verified{"zor-perception", "1.2.0"};
  auto result = [](const std::string& extension) {
    return Json::parse(R"({"identity": {"extension": )" + extension + R"(, "backend": "b"}})");
  };
  struct Case {
    const char* name;
    Json result;
    bool passes;
  };
  const Case cases[] = {
      {"equal", result(R"({"id": "zor-perception", "version": "1.2.0"})"), true},
      {"a trailing space", result(R"({"id": "zor-perception", "version": "1.2.0 "})"), false},
      {"another case", result(R"({"id": "Zor-perception", "version": "1.2.0"})"), false},
      {"version a number", result(R"({"id": "zor-perception", "version": 120})"), false},
      {"extension an array", result(R"(["zor-perception", "1.2.0"])"), false},
      {"no identity", Json::parse(R"({"regions": []})"), false},
      {"identity an array", Json::parse(R"({"identity": []})"), false},
      {"result a text", Json("x"), false},
  };
  for (const Case& c : cases) {
    const auto failed = check_worker_extension_identity(c.result, verified);
    EXPECT_EQ(!failed.has_value(), c.passes) << c.name;
    if (failed) {
      EXPECT_EQ(compact(visual::to_json(*failed)),
                R"({"code":"artifact_invalid","message":"perception worker identity did not match the verified )"
                R"(signed extension manifest","retryable":false})")
          << c.name;
    }
  }
  EXPECT_FALSE(check_worker_extension_identity(Json::parse(R"({"regions": []})"), std::nullopt).has_value());
}

}  // namespace
}  // namespace zor::driver::core::perception
