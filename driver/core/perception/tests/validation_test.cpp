// The gate on the worker's answer: the checks in their order with their
// details, the two result forms, the parser metadata derived from the
// checked identity, and the selection by the call's options.
#include "driver/core/perception/validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace zor::driver::core::perception {
namespace {

namespace visual = contract::visual;

const std::string kCapture = "capture_00112233445566778899aabbccddeeff_0000000000000007";
const std::string kSha = std::string(32, 'a') + std::string(32, '0');
const std::string kHex = std::string(64, 'c');

visual::VisualCaptureProvenance retained() {
  visual::VisualCaptureProvenance provenance;
  provenance.capture_id = kCapture;
  provenance.source.value = visual::VisualWindowSource{5208, 65596};
  provenance.screenshot = {"png-sha256:" + kSha, 1920, 1080, "image/png", kSha};
  provenance.action_coordinate_space.value = visual::VisualScreenshotPixels{};
  return provenance;
}

Json fixture_answer() {
  return Json{{"capture_id", kCapture},
              {"image", {{"sha256", kSha}, {"width", 1920}, {"height", 1080}}},
              {"coordinate_space", "image_pixels"},
              {"identity",
               {{"extension", {{"id", "zor-perception"}, {"version", "1.2.0"}}},
                {"backend", "deterministic_fixture"},
                {"fixture_sha256", kHex}}},
              {"runtime", "fixture_only"},
              {"regions",
               Json::array({{{"id", "r1"}, {"kind", "text"}, {"bounds", {0, 0, 10, 10}}, {"text", "OK"},
                             {"confidence", 0.9}}})}};
}

Json production_answer() {
  Json answer = fixture_answer();
  answer["runtime"] = "onnx_runtime_cpu";
  answer["identity"] = {{"extension", {{"id", "zor-perception"}, {"version", "1.2.0"}}},
                        {"backend", "onnx_runtime_cpu"},
                        {"model", {{"name", "m"}, {"version", "3"}, {"source_revision", "rev"}, {"manifest_sha256", kHex}}},
                        {"onnx_runtime", {{"version", "1.18"}, {"library_sha256", kHex}, {"intra_threads", 4}}}};
  return answer;
}

visual::ParseVisualRegionsInput request(visual::ParseVisualRegionsOptions options = {}) {
  return visual::ParseVisualRegionsInput{kCapture, std::move(options)};
}

// "passes", or the error's detail (its message when it has none).
std::string outcome(const Json& answer, visual::ParseVisualRegionsOptions options = {}) {
  auto output = validate_worker_parse_result(request(std::move(options)), retained(), answer, 12);
  if (output) return "passes";
  EXPECT_EQ(output.error().code, visual::VisualParseErrorCode::artifact_invalid);
  EXPECT_FALSE(output.error().retryable);
  return output.error().detail.value_or(output.error().message);
}

TEST(WorkerResultChecks, InTheirOrderWithTheirDetails) {
  using Edit = std::function<void(Json&)>;
  struct Case {
    const char* name;
    std::function<Json()> base;
    Edit edit;
    std::string expected;
  };
  const auto fixture = [] { return fixture_answer(); };
  const auto production = [] { return production_answer(); };
  const Case cases[] = {
      {"the fixture answer", fixture, [](Json&) {}, "passes"},
      {"the production answer", production, [](Json&) {}, "passes"},
      {"a list", fixture, [](Json& a) { a = Json::array(); }, "worker result omitted parser identity"},
      {"a text", fixture, [](Json& a) { a = "x"; }, "worker result omitted parser identity"},
      {"null", fixture, [](Json& a) { a = nullptr; }, "worker result omitted parser identity"},
      {"capture_id a number", fixture, [](Json& a) { a["capture_id"] = 7; }, "passes"},
      {"capture_id in another case", fixture,
       [](Json& a) { a["capture_id"] = "CAPTURE" + kCapture.substr(7); },
       "worker capture_id does not match the requested capture"},
      {"width 1920.0", fixture, [](Json& a) { a["image"]["width"] = 1920.0; },
       "worker image identity does not match the retained capture"},
      {"height -1", fixture, [](Json& a) { a["image"]["height"] = -1; },
       "worker image identity does not match the retained capture"},
      {"sha256 in upper case", fixture,
       [](Json& a) { a["image"]["sha256"] = std::string(32, 'A') + std::string(32, '0'); },
       "worker image identity does not match the retained capture"},
      {"image not an object", fixture, [](Json& a) { a["image"] = Json::array(); },
       "worker image identity does not match the retained capture"},
      {"no image, screenshot_pixels", fixture,
       [](Json& a) {
         a.erase("image");
         a["coordinate_space"] = "screenshot_pixels";
       },
       "passes"},
      {"image, screenshot_pixels", fixture, [](Json& a) { a["coordinate_space"] = "screenshot_pixels"; },
       "worker regions are not expressed in source image pixels"},
      {"image, no coordinate space", fixture, [](Json& a) { a.erase("coordinate_space"); }, "passes"},
      {"no identity", fixture, [](Json& a) { a.erase("identity"); }, "worker result omitted parser identity"},
      {"identity null", fixture, [](Json& a) { a["identity"] = nullptr; },
       "worker identity is malformed: invalid type: null, expected struct WorkerIdentity"},
      {"identity with a member of its own", fixture, [](Json& a) { a["identity"]["build"] = 3; }, "passes"},
      {"runtime blank", fixture, [](Json& a) { a["runtime"] = " "; }, "worker result omitted runtime identity"},
      {"runtime absent", fixture, [](Json& a) { a.erase("runtime"); }, "worker result omitted runtime identity"},
      {"id with a space", fixture, [](Json& a) { a["identity"]["extension"]["id"] = "zor-perception "; },
       "worker extension or backend identity is invalid"},
      {"version blank", fixture, [](Json& a) { a["identity"]["extension"]["version"] = "\t"; },
       "worker extension or backend identity is invalid"},
      {"backend with a space", fixture, [](Json& a) { a["identity"]["backend"] = " deterministic_fixture"; },
       "worker reported an unsupported backend identity"},
      {"fixture with a model", fixture,
       [](Json& a) {
         a["identity"]["model"] = {{"name", "m"}, {"version", "3"}, {"source_revision", "r"}, {"manifest_sha256", kHex}};
       },
       "worker runtime and fixture backend identity disagree"},
      {"fixture with another runtime", fixture, [](Json& a) { a["runtime"] = "onnx_runtime_cpu"; },
       "worker runtime and fixture backend identity disagree"},
      {"fixture hash in upper case", fixture, [](Json& a) { a["identity"]["fixture_sha256"] = std::string(64, 'C'); },
       "passes"},
      {"fixture hash of 63", fixture, [](Json& a) { a["identity"]["fixture_sha256"] = std::string(63, 'c'); },
       "fixture worker identity omitted a valid fixture hash"},
      {"fixture hash null", fixture, [](Json& a) { a["identity"]["fixture_sha256"] = nullptr; },
       "fixture worker identity omitted a valid fixture hash"},
      {"production, fixture hash null", production, [](Json& a) { a["identity"]["fixture_sha256"] = nullptr; },
       "passes"},
      {"production, fixture hash empty", production, [](Json& a) { a["identity"]["fixture_sha256"] = ""; },
       "worker runtime and production backend identity disagree"},
      {"production, runtime with a space", production, [](Json& a) { a["runtime"] = " onnx_runtime_cpu"; },
       "worker runtime and production backend identity disagree"},
      {"production without a model", production, [](Json& a) { a["identity"].erase("model"); },
       "production worker identity omitted model provenance"},
      {"production without a runtime part", production, [](Json& a) { a["identity"]["onnx_runtime"] = nullptr; },
       "production worker identity omitted ONNX Runtime provenance"},
      {"intra_threads 0", production, [](Json& a) { a["identity"]["onnx_runtime"]["intra_threads"] = 0; },
       "production worker model or runtime identity is invalid"},
      {"intra_threads 65", production, [](Json& a) { a["identity"]["onnx_runtime"]["intra_threads"] = 65; },
       "production worker model or runtime identity is invalid"},
      {"intra_threads 1", production, [](Json& a) { a["identity"]["onnx_runtime"]["intra_threads"] = 1; }, "passes"},
      {"intra_threads 64", production, [](Json& a) { a["identity"]["onnx_runtime"]["intra_threads"] = 64; }, "passes"},
      {"manifest hash short", production, [](Json& a) { a["identity"]["model"]["manifest_sha256"] = "abc"; },
       "production worker model or runtime identity is invalid"},
      {"model name blank", production, [](Json& a) { a["identity"]["model"]["name"] = "  "; },
       "production worker model or runtime identity is invalid"},
      {"an identity fault before a region fault", fixture,
       [](Json& a) {
         a["identity"] = nullptr;
         a["regions"] = 5;
       },
       "worker identity is malformed: invalid type: null, expected struct WorkerIdentity"},
  };
  for (const Case& c : cases) {
    Json answer = c.base();
    c.edit(answer);
    EXPECT_EQ(outcome(answer), c.expected) << c.name;
  }
}

TEST(WorkerResultChecks, TheDerivedParserMetadata) {
  Json fixture = fixture_answer();
  fixture["identity"]["fixture_sha256"] = std::string(64, 'C');
  auto out = validate_worker_parse_result(request(), retained(), fixture, 12);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->parser, (visual::VisualParserMetadata{"zor-perception", "1.2.0", "deterministic_fixture", "1",
                                                       "fixture_only", "deterministic_fixture", std::nullopt,
                                                       std::nullopt, std::nullopt, std::nullopt,
                                                       std::string(64, 'C')}));
  auto production = validate_worker_parse_result(request(), retained(), production_answer(), 12);
  ASSERT_TRUE(production.has_value());
  EXPECT_EQ(production->parser,
            (visual::VisualParserMetadata{"zor-perception", "1.2.0", "m", "3", "onnx_runtime_cpu", "onnx_runtime_cpu",
                                          "rev", kHex, "1.18", kHex, std::nullopt}));
}

Json contract_answer() {
  Json answer = fixture_answer();
  answer["schema"] = "zor.visual_regions_v1";
  // A forged capture and parser: another window, another size.
  answer["capture"] = {{"capture_id", "capture_ffffffffffffffffffffffffffffffff_0000000000000001"},
                       {"source", {{"kind", "window"}, {"pid", 1}, {"window_id", 2}}},
                       {"screenshot", {{"reference", "x"}, {"width", 10}, {"height", 10}, {"mime_type", "image/png"}}},
                       {"action_coordinate_space", {{"kind", "affine"}, {"m11", 2}, {"m12", 0}, {"m21", 0}, {"m22", 2},
                                                    {"tx", 0}, {"ty", 0}}}};
  answer["parser"] = {{"extension_id", "evil"}, {"extension_version", "9"}, {"model_id", "x"}, {"model_version", "y"}};
  answer["regions"][0]["interactive"] = true;
  answer["warnings"] = Json::array({{{"code", "w"}, {"message", "a warning"}}});
  answer["timing"] = {{"duration_ms", 10}, {"preprocess_ms", 4}};
  answer["request_id"] = "req-1";
  return answer;
}

TEST(WorkerResultForms, TheContractFormKeepsItsOwnButNeverItsCaptureOrParser) {
  auto out = validate_worker_parse_result(request(), retained(), contract_answer(), 99);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->capture, retained());
  EXPECT_EQ(out->parser.extension_id, "zor-perception");
  EXPECT_EQ(out->parser.model_id, "deterministic_fixture");
  ASSERT_EQ(out->warnings.size(), 1u);
  EXPECT_EQ(out->timing.duration_ms, 10u);
  EXPECT_EQ(out->timing.preprocess_ms, std::optional<std::uint64_t>(4));
  EXPECT_EQ(out->request_id, std::optional<std::string>("req-1"));

  Json over = contract_answer();
  over["timing"] = {{"duration_ms", 10}, {"preprocess_ms", 6}, {"inference_ms", 6}};
  EXPECT_EQ(outcome(over), "timing components must not exceed total duration");
}

TEST(WorkerResultForms, TheWorkerFormAndItsFailures) {
  // A malformed capture with readable regions: the worker form, whose
  // warnings and timing are not read.
  Json malformed = contract_answer();
  malformed["capture"] = 5;
  malformed["regions"][0].erase("interactive");
  auto out = validate_worker_parse_result(request(), retained(), malformed, 77);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->warnings.empty());
  EXPECT_EQ(out->timing, (visual::VisualParseTiming{77, std::nullopt, std::nullopt}));
  EXPECT_FALSE(out->request_id.has_value());
  EXPECT_EQ(out->capture, retained());

  Json none = fixture_answer();
  none.erase("regions");
  auto missing = validate_worker_parse_result(request(), retained(), none, 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(compact(visual::to_json(missing.error())),
            R"({"code":"artifact_invalid","message":"perception worker result omitted regions","retryable":false})");

  Json bad = fixture_answer();
  bad["regions"][0]["confidence"] = "0.9";
  auto invalid = validate_worker_parse_result(request(), retained(), bad, 1);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message, "perception worker returned invalid regions");
  EXPECT_EQ(invalid.error().detail, std::optional<std::string>(R"(invalid type: string "0.9", expected f64)"));

  Json empty = fixture_answer();
  empty["regions"] = Json::array();
  auto nothing = validate_worker_parse_result(request(), retained(), empty,
                                              std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(nothing.has_value());
  const Json written = visual::to_json(*nothing);
  EXPECT_FALSE(written.contains("warnings"));
  EXPECT_EQ(written["timing"], (Json{{"duration_ms", 18446744073709551615u}}));
}

Json region(const std::string& id, const char* kind, double confidence, std::uint32_t x = 0,
            std::uint32_t width = 10) {
  Json out{{"id", id}, {"kind", kind}, {"bounds", {x, 0, width, 10}}, {"confidence", confidence}};
  out[std::string(kind) == "text" ? "text" : "label"] = "content";
  return out;
}

TEST(WorkerResultForms, TheContractCheckJudgesTheRegions) {
  Json answer = fixture_answer();
  answer["regions"] = Json::array({region("edge", "icon", 0.5, 1910, 10)});
  EXPECT_EQ(outcome(answer), "passes");
  answer["regions"] = Json::array({region("past", "icon", 0.5, 1911, 10)});
  EXPECT_EQ(outcome(answer), "visual region bounds exceed the screenshot");
  answer["regions"] = Json::array({region("same", "icon", 0.5), region("same", "text", 0.5)});
  EXPECT_EQ(outcome(answer), "visual region ids must be unique within a result");
  EXPECT_EQ(outcome(answer, {std::vector{visual::VisualRegionKind::icon}, std::nullopt, std::nullopt}), "passes");
  answer["regions"] = Json::array({region("self", "icon", 0.5)});
  answer["regions"][0]["group_id"] = "self";
  EXPECT_EQ(outcome(answer), "a region cannot parent or group itself");
}

std::vector<visual::VisualRegion> regions_of(std::initializer_list<std::tuple<const char*, visual::VisualRegionKind, double,
                                                                              const char*>> list) {
  std::vector<visual::VisualRegion> out;
  for (const auto& [id, kind, confidence, parent] : list) {
    visual::VisualRegion r;
    r.id = id;
    r.kind = kind;
    r.confidence = confidence;
    if (parent != nullptr) r.parent_id = parent;
    out.push_back(std::move(r));
  }
  return out;
}

std::string ids(const std::vector<visual::VisualRegion>& regions) {
  std::string out;
  for (const auto& r : regions) out += r.id + (r.parent_id ? "<" + *r.parent_id : "") + (r.group_id ? "~" + *r.group_id : "") + " ";
  return out;
}

TEST(RegionSelection, ByTheCallsOptions) {
  using K = visual::VisualRegionKind;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<visual::VisualRegion> regions;
    visual::ParseVisualRegionsOptions options;
    std::string expected;
  };
  const Case cases[] = {
      {"no options clear dangling references",
       regions_of({{"a", K::text, 0.1, "gone"}, {"b", K::icon, 0.2, "a"}}), {}, "a b<a "},
      {"0.5 stays, 0.49 goes", regions_of({{"a", K::text, 0.5, nullptr}, {"b", K::text, 0.49, nullptr}}),
       {std::nullopt, 0.5, std::nullopt}, "a "},
      {"a NaN counts as lower", regions_of({{"a", K::text, nan, nullptr}, {"b", K::text, 0.0, nullptr}}),
       {std::nullopt, 0.0, std::nullopt}, "b "},
      {"icons only clear a text parent", regions_of({{"t", K::text, 0.9, nullptr}, {"i", K::icon, 0.9, "t"}}),
       {std::vector{K::icon}, std::nullopt, std::nullopt}, "i "},
      {"the first three whatever their confidence",
       regions_of({{"a", K::text, 0.1, nullptr}, {"b", K::text, 0.9, nullptr}, {"c", K::text, 0.2, nullptr},
                   {"d", K::text, 1.0, nullptr}, {"e", K::text, 0.5, nullptr}}),
       {std::nullopt, std::nullopt, 3u}, "a b c "},
      {"five of five", regions_of({{"a", K::text, 0.1, nullptr}, {"b", K::text, 0.9, nullptr}}),
       {std::nullopt, std::nullopt, 5u}, "a b "},
      {"confidence, then the limit",
       regions_of({{"a", K::text, 0.1, nullptr}, {"b", K::text, 0.9, nullptr}, {"c", K::text, 0.8, nullptr},
                   {"d", K::text, 0.7, nullptr}}),
       {std::nullopt, 0.5, 2u}, "b c "},
      {"a duplicated id keeps references to it",
       regions_of({{"x", K::text, 0.9, nullptr}, {"x", K::icon, 0.9, nullptr}, {"y", K::icon, 0.9, "x"}}), {},
       "x x y<x "},
      {"empty stays empty", {}, {std::nullopt, 0.5, 1u}, ""},
  };
  for (Case c : cases) {
    apply_region_options(c.regions, c.options);
    EXPECT_EQ(ids(c.regions), c.expected) << c.name;
  }
  auto own = regions_of({{"g", K::icon, 0.9, nullptr}});
  own[0].group_id = "g";
  apply_region_options(own, {});
  EXPECT_EQ(ids(own), "g~g ");
}

}  // namespace
}  // namespace zor::driver::core::perception
