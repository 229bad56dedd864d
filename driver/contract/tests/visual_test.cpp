#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/contract/visual/capture.h"
#include "driver/contract/visual/parse.h"
#include "driver/contract/visual/regions.h"

namespace zor::driver::contract::visual {
namespace {

template <class F>
std::string outcome(F reader, std::string_view json) {
  auto read = reader(Json::parse(json));
  return read ? std::string("ok") : read.error();
}

const std::string kDigest(64, 'a');

// A result that keeps every rule: a text region covering the whole
// screenshot and an icon inside it.
Json valid_result() {
  Json out = Json::parse(R"({
    "schema": "zor.visual_regions_v1",
    "capture": {
      "capture_id": "capture_0123456789abcdef0123456789abcdef_0000000000000001",
      "source": {"kind": "window", "pid": 7, "window_id": 9},
      "screenshot": {"reference": "png-sha256:x", "width": 100, "height": 50, "mime_type": "image/png"},
      "action_coordinate_space": {"kind": "screenshot_pixels"}},
    "parser": {"extension_id": "zor-perception", "extension_version": "1.0.0", "model_id": "deterministic_fixture",
               "model_version": "1", "runtime": "fixture_only", "backend": "deterministic_fixture"},
    "regions": [
      {"id": "r1", "kind": "text", "bounds": {"x": 0, "y": 0, "width": 100, "height": 50}, "text": "Hello",
       "confidence": 0.9, "interactive": false},
      {"id": "r2", "kind": "icon", "bounds": {"x": 10, "y": 10, "width": 5, "height": 5}, "label": "gear",
       "confidence": 1.0, "interactive": true, "parent_id": "r1", "group_id": "r1"}],
    "timing": {"duration_ms": 10, "preprocess_ms": 5, "inference_ms": 5}})");
  out["capture"]["screenshot"]["sha256"] = kDigest;
  out["parser"]["fixture_sha256"] = kDigest;
  return out;
}

std::string verdict(const Json& value) {
  auto v = validate_parse_visual_regions_output(value);
  return v ? std::string("ok") : v.error();
}

// Edits applied to the valid result: a JSON pointer and the new value, or
// nullopt to remove the member.
using Edit = std::pair<const char*, std::optional<const char*>>;

Json edited(std::vector<Edit> edits) {
  Json value = valid_result();
  for (const auto& [pointer, replacement] : edits) {
    const Json::json_pointer path(pointer);
    if (replacement) {
      value[path] = Json::parse(*replacement);
    } else {
      value[path.parent_pointer()].erase(path.back());
    }
  }
  return value;
}

TEST(VisualResultCheck, RulesInOrder) {
  const std::string sha = "\"" + std::string(64, 'A') + "\"";
  const std::string sha63 = "\"" + std::string(63, 'a') + "\"";
  const std::string sha65 = "\"" + std::string(65, 'a') + "\"";
  const std::string sha_g = "\"" + std::string(63, 'a') + "g\"";
  struct Case {
    const char* what;
    std::vector<Edit> edits;
    int violation;  // -1: passes
  };
  const Case cases[] = {
      {"valid", {}, -1},
      {"schema with a trailing space", {{"/schema", R"("zor.visual_regions_v1 ")"}}, 11},
      {"schema in capitals, blank capture_id too",
       {{"/schema", R"("ZOR.VISUAL_REGIONS_V1")"}, {"/capture/capture_id", R"("")"}}, 11},
      {"capture_id of white space", {{"/capture/capture_id", "\" \\t\u3000\\u00a0\""}}, 0},
      {"window pid 0", {{"/capture/source/pid", "0"}}, 1},
      {"window id 0", {{"/capture/source/window_id", "0"}}, 1},
      {"display Primary", {{"/capture/source", R"({"kind":"primary_desktop","display_id":"Primary"})"}}, 1},
      {"display primary", {{"/capture/source", R"({"kind":"primary_desktop","display_id":"primary"})"}}, -1},
      {"blank reference", {{"/capture/screenshot/reference", R"("\n")"}}, 2},
      {"zero height", {{"/capture/screenshot/height", "0"}}, 3},
      {"mime in capitals", {{"/capture/screenshot/mime_type", R"("image/PNG")"}}, 4},
      {"upper-case digest", {{"/capture/screenshot/sha256", sha.c_str()}}, -1},
      {"63 digits", {{"/capture/screenshot/sha256", sha63.c_str()}}, 5},
      {"65 digits", {{"/capture/screenshot/sha256", sha65.c_str()}}, 5},
      {"a g in the digest", {{"/capture/screenshot/sha256", sha_g.c_str()}}, 5},
      {"no digest", {{"/capture/screenshot/sha256", std::nullopt}}, -1},
      {"singular transform",
       {{"/capture/action_coordinate_space", R"({"kind":"affine","m11":1,"m12":2,"m21":2,"m22":4,"tx":0,"ty":0})"}},
       7},
      {"nearly singular transform",
       {{"/capture/action_coordinate_space",
         R"({"kind":"affine","m11":1e-9,"m12":0,"m21":0,"m22":1e-8,"tx":0,"ty":0})"}},
       7},
      {"singular transform before blank captured_at",
       {{"/capture/action_coordinate_space", R"({"kind":"affine","m11":0,"m12":0,"m21":0,"m22":0,"tx":5,"ty":5})"},
        {"/capture/captured_at", R"("  ")"}},
       7},
      {"scaling transform with free offsets",
       {{"/capture/action_coordinate_space",
         R"({"kind":"affine","m11":2,"m12":0,"m21":0,"m22":2,"tx":-1e300,"ty":1e300})"}},
       -1},
      {"blank captured_at", {{"/capture/captured_at", R"("")"}}, 6},
      {"blank model id", {{"/parser/model_id", R"(" ")"}}, 21},
      {"empty backend", {{"/parser/backend", R"("")"}}, 21},
      {"short fixture digest", {{"/parser/fixture_sha256", R"("abc")"}}, 21},
      {"empty request_id", {{"/request_id", R"("")"}}, 24},
      {"request_id", {{"/request_id", R"("req-1")"}}, -1},
      {"warning with blank detail", {{"/warnings", R"([{"code":"w","message":"m","detail":" "}])"}}, 22},
      {"warning without detail", {{"/warnings", R"([{"code":"w","message":"m"}])"}}, -1},
      {"warning with blank code", {{"/warnings", R"([{"code":"","message":"m"}])"}}, 22},
      {"components above duration", {{"/timing/duration_ms", "9"}}, 23},
      {"no components", {{"/timing", R"({"duration_ms":0})"}}, -1},
      {"components overflow",
       {{"/timing", R"({"duration_ms":18446744073709551615,"preprocess_ms":18446744073709551615,"inference_ms":1})"}},
       23},
      {"blank id in the last region after bad bounds",
       {{"/regions/0/bounds/width", "0"}, {"/regions/1/id", R"("")"}, {"/regions/1/parent_id", std::nullopt},
        {"/regions/1/group_id", std::nullopt}},
       15},
      {"duplicate ids after zero width", {{"/regions/0/bounds/width", "0"}, {"/regions/1/id", R"("r1")"}}, 16},
      {"zero width", {{"/regions/1/bounds/width", "0"}}, 12},
      {"right edge on the border", {{"/regions/1/bounds/x", "95"}}, -1},
      {"right edge past the border", {{"/regions/1/bounds/x", "96"}}, 13},
      {"bottom edge past the border", {{"/regions/1/bounds/y", "46"}}, 13},
      {"edge overflows", {{"/regions/1/bounds/x", "4294967295"}, {"/regions/1/bounds/width", "1"}}, 13},
      {"confidence 0", {{"/regions/1/confidence", "0"}}, -1},
      {"confidence -0.0", {{"/regions/1/confidence", "-0.0"}}, -1},
      {"confidence above 1", {{"/regions/1/confidence", "1.0000001"}}, 14},
      {"negative confidence", {{"/regions/1/confidence", "-0.1"}}, 14},
      {"text region with only a label", {{"/regions/0/text", std::nullopt}, {"/regions/0/label", R"("Hello")"}}, 17},
      {"icon region with only a text", {{"/regions/1/label", std::nullopt}, {"/regions/1/text", R"("gear")"}}, 17},
      {"text region with a blank label", {{"/regions/0/label", R"("")"}}, 17},
      {"parent is itself", {{"/regions/1/parent_id", R"("r2")"}}, 19},
      {"group is itself", {{"/regions/1/group_id", R"("r2")"}}, 19},
      {"unknown parent before a self group", {{"/regions/1/parent_id", R"("r9")"}, {"/regions/1/group_id", R"("r2")"}},
       18},
      {"unknown group", {{"/regions/1/group_id", R"("R1")"}}, 18},
      {"parents of each other", {{"/regions/0/parent_id", R"("r2")"}}, 20},
      {"groups of each other", {{"/regions/0/group_id", R"("r2")"}}, -1},
      {"no regions", {{"/regions", "[]"}}, -1},
  };
  for (const auto& c : cases) {
    const std::string want =
        c.violation < 0 ? "ok" : visual_contract_violation_text(static_cast<VisualContractViolation>(c.violation));
    EXPECT_EQ(verdict(edited(c.edits)), want) << c.what;
  }
}

TEST(VisualResultCheck, NonFiniteValues) {
  auto read = deserialize_parse_visual_regions_output(valid_result());
  ASSERT_TRUE(read) << read.error();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (double bad : {nan, inf, -inf}) {
    for (int coefficient = 0; coefficient < 6; ++coefficient) {
      ParseVisualRegionsOutput output = *read;
      VisualAffineTransform affine;
      double* slots[] = {&affine.m11, &affine.m12, &affine.m21, &affine.m22, &affine.tx, &affine.ty};
      *slots[coefficient] = bad;
      output.capture.action_coordinate_space.value = affine;
      EXPECT_EQ(validate_visual_regions_output(output), VisualContractViolation::action_transform);
    }
    ParseVisualRegionsOutput output = *read;
    output.regions[1].confidence = bad;
    EXPECT_EQ(validate_visual_regions_output(output), VisualContractViolation::region_confidence);
  }
}

// Parent chains are walked once each: a chain of many regions, and the same
// chain closed into a loop.
TEST(VisualResultCheck, LongParentChains) {
  auto read = deserialize_parse_visual_regions_output(valid_result());
  ASSERT_TRUE(read) << read.error();
  ParseVisualRegionsOutput output = *read;
  constexpr std::size_t kRegions = 50000;
  output.regions.clear();
  output.regions.reserve(kRegions);
  for (std::size_t i = 0; i < kRegions; ++i) {
    VisualRegion region;
    region.id = "r" + std::to_string(i);
    region.kind = VisualRegionKind::icon;
    region.bounds = {0, 0, 1, 1};
    region.label = "x";
    region.confidence = 0.5;
    if (i > 0) {
      region.parent_id = "r" + std::to_string(i - 1);
    }
    output.regions.push_back(std::move(region));
  }
  EXPECT_EQ(validate_visual_regions_output(output), std::nullopt);
  output.regions[0].parent_id = "r" + std::to_string(kRegions - 1);
  EXPECT_EQ(validate_visual_regions_output(output), VisualContractViolation::parent_cycle);
  // A loop far from the start of the list, reached through a long tail.
  output.regions[0].parent_id.reset();
  output.regions[kRegions - 2].parent_id = "r" + std::to_string(kRegions - 1);
  output.regions[kRegions - 1].parent_id = "r" + std::to_string(kRegions - 2);
  EXPECT_EQ(validate_visual_regions_output(output), VisualContractViolation::parent_cycle);
}

TEST(VisualResultCheck, ViolationTexts) {
  const char* texts[] = {
      "capture_id must not be empty",
      "capture source must identify a positive window or the primary display",
      "screenshot reference must not be empty",
      "screenshot dimensions must be positive",
      "screenshot mime_type must be image/png",
      "screenshot sha256 must be a 64-character hex digest",
      "optional capture metadata must not be empty",
      "action coordinate transform must be finite and invertible",
      "min_confidence must be finite and between 0 and 1",
      "max_regions must be positive",
      "kinds must contain unique text or icon entries",
      "visual result schema is not zor.visual_regions_v1",
      "visual region width and height must be positive",
      "visual region bounds exceed the screenshot",
      "region confidence must be finite and between 0 and 1",
      "visual region id must not be empty",
      "visual region ids must be unique within a result",
      "text and icon regions require matching content",
      "parent_id and group_id must reference a result region",
      "a region cannot parent or group itself",
      "parent_id references must not form a cycle",
      "parser and model identifiers and versions must not be empty",
      "warning code and message must not be empty",
      "timing components must not exceed total duration",
      "request_id must not be empty when present",
      "visual parse error message and optional detail must not be empty",
  };
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(visual_contract_violation_text(static_cast<VisualContractViolation>(i)), texts[i]) << i;
  }
}

TEST(VisualResultCheck, BlankIsUnicodeWhiteSpaceOfWellFormedText) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\xE2\x80\x83\xC2\xA0"));
  EXPECT_FALSE(is_blank(" x "));
  // An overlong space (C0 A0) and a cut sequence are no white space.
  EXPECT_FALSE(is_blank("\xC0\xA0"));
  EXPECT_FALSE(is_blank(" \xE2\x80"));
}

TEST(VisualResultReading, Envelope) {
  Json extra = valid_result();
  extra["debug"] = 1;
  EXPECT_EQ(verdict(extra), "ok");
  Json null_request = valid_result();
  null_request["request_id"] = nullptr;
  EXPECT_EQ(verdict(null_request), "ok");
  Json null_warnings = valid_result();
  null_warnings["warnings"] = nullptr;
  EXPECT_EQ(verdict(null_warnings), "invalid type: null, expected a sequence");
  Json object_warnings = valid_result();
  object_warnings["warnings"] = Json::object();
  EXPECT_EQ(verdict(object_warnings), "invalid type: map, expected a sequence");
  Json missing = valid_result();
  missing.erase("timing");
  missing.erase("capture");
  EXPECT_EQ(verdict(missing), "missing field `capture`");

  Json array = Json::array();
  for (const char* key : {"schema", "capture", "parser", "regions"}) {
    array.push_back(valid_result()[key]);
  }
  EXPECT_EQ(verdict(array), "invalid length 5, expected struct ParseVisualRegionsOutput with 7 elements");
  array.push_back(Json::array());
  EXPECT_EQ(verdict(array), "invalid length 5, expected struct ParseVisualRegionsOutput with 7 elements");
  array.push_back(valid_result()["timing"]);
  EXPECT_EQ(verdict(array), "ok");
  array.push_back(nullptr);
  EXPECT_EQ(verdict(array), "ok");
  array.push_back(1);
  EXPECT_EQ(verdict(array), "invalid length 8, expected fewer elements in array");

  for (const char* other : {R"("x")", "5", "true", "null"}) {
    const Json value = Json::parse(other);
    EXPECT_EQ(verdict(value), "invalid type: " + found_text(value) + ", expected struct ParseVisualRegionsOutput");
  }
  // The schema rule comes first, even for a result with other faults.
  Json wrong = edited({{"/schema", R"("zor.visual_regions_v2")"}, {"/regions/0/bounds/width", "0"}});
  EXPECT_EQ(verdict(wrong), "visual result schema is not zor.visual_regions_v1");
}

TEST(VisualResultReading, WrittenFormReadsBack) {
  auto read = deserialize_parse_visual_regions_output(valid_result());
  ASSERT_TRUE(read) << read.error();
  const Json written = to_json(*read);
  EXPECT_FALSE(written.contains("warnings"));
  EXPECT_FALSE(written.contains("request_id"));
  EXPECT_EQ(compact(written), compact(valid_result()));
  auto again = deserialize_parse_visual_regions_output(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);

  VisualParseError error{VisualParseErrorCode::artifact_invalid, "perception worker output failed contract validation",
                         false, visual_contract_violation_text(VisualContractViolation::region_bounds)};
  EXPECT_EQ(compact(to_json(error)),
            R"({"code":"artifact_invalid","message":"perception worker output failed contract validation",)"
            R"("retryable":false,"detail":"visual region bounds exceed the screenshot"})");
}

TEST(VisualCaptureReading, Table) {
  const std::pair<const char*, std::string> sources[] = {
      {R"({"pid":7,"window_id":9,"kind":"window"})", "ok"},
      {R"({"kind":"desktop","display_id":"primary"})",
       "unknown variant `desktop`, expected `window` or `primary_desktop`"},
      {R"({"kind":"window","pid":0,"window_id":0})", "ok"},
      {R"({"kind":"window","pid":4294967296,"window_id":1})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"window","pid":1,"window_id":"123"})", "invalid type: string \"123\", expected u64"},
      {R"({"kind":"window","pid":1})", "missing field `window_id`"},
      {R"({"kind":"window","window_id":1,"display_id":5})", "missing field `pid`"},
      {R"({"kind":"primary_desktop","display_id":"secondary"})", "ok"},
      {R"({"pid":"x","kind":"nope"})", "unknown variant `nope`, expected `window` or `primary_desktop`"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"pid":1})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"(["window",1,2])", "ok"},
      {R"(["window",1])", "invalid length 1, expected struct variant VisualCaptureSource::Window with 2 elements"},
      {R"(["window",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["primary_desktop"])",
       "invalid length 0, expected struct variant VisualCaptureSource::PrimaryDesktop with 1 element"},
      {R"(["primary_desktop","primary",1])", "invalid length 2, expected 1 element in sequence"},
      {R"("window")", "invalid type: string \"window\", expected internally tagged enum VisualCaptureSource"},
  };
  for (const auto& [json, want] : sources) {
    EXPECT_EQ(outcome(deserialize_visual_capture_source, json), want) << json;
  }
  const std::pair<const char*, std::string> spaces[] = {
      {R"({"kind":"screenshot_pixels"})", "ok"},
      {R"({"kind":"screenshot_pixels","note":"x"})", "ok"},
      // A transform under the identity's tag is refused, not dropped.
      {R"({"kind":"screenshot_pixels","m11":2})", "unknown field `m11`, there are no fields"},
      {R"({"ty":0,"kind":"screenshot_pixels"})", "unknown field `ty`, there are no fields"},
      {R"({"kind":"affine","m11":1,"m12":0,"m21":0,"m22":1,"tx":0,"ty":0})", "ok"},
      {R"({"kind":"affine","m11":1})", "missing field `m12`"},
      {R"({"kind":"affine","m11":"1","m12":0})", "invalid type: string \"1\", expected f64"},
      {R"({"kind":"identity"})", "unknown variant `identity`, expected `screenshot_pixels` or `affine`"},
      {R"(["screenshot_pixels"])", "ok"},
      {R"(["screenshot_pixels",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["affine",1,0,0,1,0])",
       "invalid length 5, expected struct variant VisualActionCoordinateSpace::Affine with 6 elements"},
      {R"(["affine",1,0,0,1,0,0,0])", "invalid length 7, expected 6 elements in sequence"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum VisualActionCoordinateSpace"},
  };
  for (const auto& [json, want] : spaces) {
    EXPECT_EQ(outcome(deserialize_visual_action_coordinate_space, json), want) << json;
  }

  const Json provenance = valid_result()["capture"];
  Json array = Json::array();
  for (const char* key : {"capture_id", "source", "screenshot", "action_coordinate_space"}) {
    array.push_back(provenance[key]);
  }
  EXPECT_EQ(outcome(deserialize_visual_capture_provenance, compact(array)), "ok");
  Json short_array = array;
  short_array.erase(3);
  EXPECT_EQ(outcome(deserialize_visual_capture_provenance, compact(short_array)),
            "invalid length 3, expected struct VisualCaptureProvenance with 5 elements");
  array.push_back(nullptr);
  array.push_back(1);
  EXPECT_EQ(outcome(deserialize_visual_capture_provenance, compact(array)),
            "invalid length 6, expected fewer elements in array");
  // Member errors come before missing members.
  EXPECT_EQ(outcome(deserialize_visual_capture_provenance, R"({"source":1})"),
            "invalid type: integer `1`, expected internally tagged enum VisualCaptureSource");
  EXPECT_EQ(outcome(deserialize_visual_screenshot_reference, R"({"width":1,"height":1,"mime_type":"image/png"})"),
            "missing field `reference`");
  EXPECT_EQ(outcome(deserialize_visual_screenshot_reference, R"(["r",1,1])"),
            "invalid length 3, expected struct VisualScreenshotReference with 5 elements");
  EXPECT_EQ(outcome(deserialize_visual_screenshot_reference, R"({"reference":"r","width":5.0,"height":1})"),
            "invalid type: floating point `5.0`, expected u32");
}

TEST(VisualCaptureWriting, CoordinateSpacesAndOptionalMembers) {
  EXPECT_EQ(compact(to_json(action_coordinate_space_from_transform(1, -0.0, 0, 1, -0.0, 0))),
            R"({"kind":"screenshot_pixels"})");
  EXPECT_EQ(compact(to_json(action_coordinate_space_from_transform(2, 0, 0, 2, 0, 0))),
            R"({"kind":"affine","m11":2.0,"m12":0.0,"m21":0.0,"m22":2.0,"tx":0.0,"ty":0.0})");
  auto affine = deserialize_visual_action_coordinate_space(Json::parse(R"(["affine",1,0,0,1,0,0])"));
  ASSERT_TRUE(affine);
  EXPECT_TRUE(std::holds_alternative<VisualAffineTransform>(affine->value));

  Json capture = valid_result()["capture"];
  capture["captured_at"] = nullptr;
  capture["screenshot"]["sha256"] = nullptr;
  auto read = deserialize_visual_capture_provenance(capture);
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->captured_at);
  EXPECT_FALSE(read->screenshot.sha256);
  const Json written = to_json(*read);
  EXPECT_EQ(compact(written),
            R"({"capture_id":"capture_0123456789abcdef0123456789abcdef_0000000000000001","source":{"kind":"window",)"
            R"("pid":7,"window_id":9},"screenshot":{"reference":"png-sha256:x","width":100,"height":50,"mime_type":)"
            R"("image/png"},"action_coordinate_space":{"kind":"screenshot_pixels"}})");
}

TEST(VisualRegionReading, Table) {
  const std::pair<const char*, std::string> regions[] = {
      {R"({"id":"a","kind":"text","bounds":{"x":0,"y":0,"width":1,"height":1},"confidence":1,"interactive":false})",
       "ok"},
      {R"({"id":"a","kind":"text","bounds":[0,0,0,0],"confidence":1.5,"interactive":false,"Id":1,"score":2})", "ok"},
      {R"({"id":"a","kind":"Text","bounds":[0,0,1,1],"confidence":1,"interactive":false})",
       "unknown variant `Text`, expected `text` or `icon`"},
      {R"({"id":"a","kind":{"icon":null},"bounds":[0,0,1,1],"confidence":1,"interactive":false})", "ok"},
      {R"({"id":"a","kind":"text","bounds":[0,0,1,1],"confidence":"1","interactive":false})",
       "invalid type: string \"1\", expected f64"},
      {R"({"id":"a","kind":"text","bounds":[0,0,1,1],"confidence":1,"interactive":false,"reading_order":4294967295})",
       "ok"},
      {R"({"id":"a","kind":"text","bounds":[0,0,1,1],"confidence":1,"interactive":false,"reading_order":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","kind":"text","bounds":[0,0,1,1],"confidence":1,"interactive":false,"reading_order":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"a","kind":"text","bounds":[0,0,1,1],"confidence":1,"interactive":false,"reading_order":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"id":"a","kind":"text","bounds":[0,0,1,1],"confidence":1,"interactive":false,"text":null,"label":null,)"
       R"("parent_id":null,"group_id":null,"reading_order":null})",
       "ok"},
      {R"({"id":"a","kind":"text","bounds":{"y":0,"height":1},"confidence":1,"interactive":false})",
       "missing field `x`"},
      {R"({"bounds":[0,0,1,1],"confidence":1,"interactive":false})", "missing field `id`"},
      {R"({"id":"a","kind":"text","bounds":[0,0,1,1],"confidence":null,"interactive":false})",
       "invalid type: null, expected f64"},
      {R"(["a","text",[0,0,1,1],null,null,1,false])", "ok"},
      {R"(["a","text",[0,0,1,1],null,null,1])", "invalid length 6, expected struct VisualRegion with 10 elements"},
      {R"(["a","text",[0,0,1,1],null,null,1,false,null,null,null,1])",
       "invalid length 11, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct VisualRegion"},
  };
  for (const auto& [json, want] : regions) {
    EXPECT_EQ(outcome(deserialize_visual_region, json), want) << json;
  }
  auto minimal = deserialize_visual_region(
      Json::parse(R"({"interactive":true,"confidence":1,"bounds":[1,2,3,4],"kind":"icon","id":"a","label":null})"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->confidence, 1.0);
  EXPECT_EQ(compact(to_json(*minimal)),
            R"({"id":"a","kind":"icon","bounds":{"x":1,"y":2,"width":3,"height":4},"confidence":1.0,"interactive":true})");

  EXPECT_EQ(outcome(deserialize_visual_parser_metadata, R"(["e","1","m","2"])"), "ok");
  EXPECT_EQ(outcome(deserialize_visual_parser_metadata, R"(["e","1","m"])"),
            "invalid length 3, expected struct VisualParserMetadata with 11 elements");
  EXPECT_EQ(outcome(deserialize_visual_parser_metadata,
                    R"({"extension_id":"e","extension_version":"1","model_id":"m","model_version":"2","backend":null})"),
            "ok");
  EXPECT_EQ(outcome(deserialize_visual_parse_warning, R"({"code":"c"})"), "missing field `message`");
  EXPECT_EQ(outcome(deserialize_visual_parse_warning, R"(["c"])"),
            "invalid length 1, expected struct VisualParseWarning with 3 elements");
  EXPECT_EQ(outcome(deserialize_visual_parse_timing, R"({"duration_ms":0})"), "ok");
  EXPECT_EQ(outcome(deserialize_visual_parse_timing, R"({"duration_ms":1.5})"),
            "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(outcome(deserialize_visual_parse_timing, R"({"duration_ms":1,"preprocess_ms":9})"), "ok");
  EXPECT_EQ(outcome(deserialize_visual_parse_timing, R"([])"),
            "invalid length 0, expected struct VisualParseTiming with 3 elements");
  EXPECT_EQ(outcome(deserialize_visual_region_bounds, R"([1,2,3,4,5])"),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(outcome(deserialize_visual_region_bounds, R"(true)"),
            "invalid type: boolean `true`, expected struct VisualRegionBounds");
}

TEST(VisualRequest, ReadingAndCheck) {
  const auto check = [](std::string_view json) -> std::string {
    auto read = deserialize_parse_visual_regions_input(Json::parse(json));
    if (!read) {
      return read.error();
    }
    auto violation = validate_parse_visual_regions_input(*read);
    return violation ? visual_contract_violation_text(*violation) : "ok";
  };
  const std::pair<const char*, std::string> cases[] = {
      {R"({"capture_id":"capture_1"})", "ok"},
      {R"({"capture_id":"capture_1","options":{}})", "ok"},
      {R"({"capture_id":"capture_1","options":{"kinds":["icon","text"],"min_confidence":0,"max_regions":1}})", "ok"},
      {R"({"capture_id":"capture_1","options":{"kinds":[]}})", "kinds must contain unique text or icon entries"},
      {R"({"capture_id":"capture_1","options":{"kinds":["text","text"]}})",
       "kinds must contain unique text or icon entries"},
      {R"({"capture_id":"capture_1","options":{"kinds":["text","icon","text"]}})",
       "kinds must contain unique text or icon entries"},
      {R"({"capture_id":"capture_1","options":{"min_confidence":1.5}})",
       "min_confidence must be finite and between 0 and 1"},
      {R"({"capture_id":"capture_1","options":{"max_regions":0}})", "max_regions must be positive"},
      {R"({"capture_id":" ","options":{"max_regions":0}})", "capture_id must not be empty"},
      {R"({"capture_id":"capture_1","options":{"kinds":["box"]}})", "unknown variant `box`, expected `text` or `icon`"},
      {R"({"capture_id":"capture_1","limit":3})", "unknown field `limit`, expected `capture_id` or `options`"},
      {R"({"capture_id":"capture_1","options":{"limit":3}})",
       "unknown field `limit`, expected one of `kinds`, `min_confidence`, `max_regions`"},
      {R"({"capture_id":"capture_1","options":null})", "invalid type: null, expected struct ParseVisualRegionsOptions"},
      {R"({"capture_id":"capture_1","options":{"kinds":null,"min_confidence":null,"max_regions":null}})", "ok"},
      {R"({"capture_id":"capture_1","options":{"max_regions":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"capture_id":"capture_1","options":{"max_regions":1.0}})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"options":{}})", "missing field `capture_id`"},
      {R"(["capture_1",[["text"],0.5]])", "ok"},
      {R"(["capture_1"])", "ok"},
      {R"([])", "invalid length 0, expected struct ParseVisualRegionsInput with 2 elements"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(check(json), want) << json;
  }
  ParseVisualRegionsInput nan_confidence{"capture_1", {}};
  nan_confidence.options.min_confidence = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(validate_parse_visual_regions_input(nan_confidence), VisualContractViolation::min_confidence);
}

TEST(VisualSchemas, AsGenerated) {
  EXPECT_EQ(compact(pixel_integer_schema()), R"({"type":"integer","minimum":0})");
  EXPECT_EQ(compact(positive_integer_schema()), R"({"type":"integer","minimum":1})");
  EXPECT_EQ(compact(confidence_schema()), R"({"type":"number","minimum":0,"maximum":1})");
  EXPECT_EQ(compact(region_kinds_schema()),
            R"({"type":"array","minItems":1,"maxItems":2,"items":{"type":"string","enum":["text","icon"]}})");
  EXPECT_EQ(compact(visual_regions_schema()), R"({"const":"zor.visual_regions_v1"})");
  const auto description_length = [](const Json& schema) {
    std::size_t n = 0;
    for (unsigned char c : schema["description"].get<std::string>()) {
      n += (c & 0xC0) != 0x80;
    }
    return n;
  };
  EXPECT_EQ(description_length(visual_action_coordinate_space_json_schema()), 326u);
  EXPECT_EQ(description_length(visual_region_bounds_json_schema()), 274u);
  EXPECT_EQ(compact(visual_capture_source_json_schema()["oneOf"][1]),
            R"({"type":"object","properties":{"display_id":{"const":"primary"},"kind":{"type":"string",)"
            R"("const":"primary_desktop"}},"required":["kind","display_id"]})");
  EXPECT_EQ(compact(visual_parse_error_output_schema()),
            R"({"type":"object","properties":{"code":{"type":"string","enum":["not_installed","capture_not_found",)"
            R"("capture_expired","capture_stale","capture_generation_mismatch","unsupported_target",)"
            R"("unsupported_platform","incompatible_protocol","invalid_frame","worker_launch_failed",)"
            R"("worker_crashed","worker_cancelled","timeout","resource_limit_exceeded","artifact_invalid",)"
            R"("inference_failed"]},"message":{"type":"string"},"retryable":{"type":"boolean"},"detail":{"type":)"
            R"(["string","null"]}},"required":["code","message","retryable"],"additionalProperties":false})");
}

}  // namespace
}  // namespace zor::driver::contract::visual
