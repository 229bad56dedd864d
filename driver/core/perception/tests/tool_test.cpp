// The visual-region tool's call on a registry driven by the test's clock:
// the binding before the arguments, the typed input, the input rules, the
// capture id and lookup, and the installation; the retained provenance;
// the protected-resource description and its re-proof.
#include "driver/core/perception/tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/core/capture/tests/png_fixtures.h"
#include "driver/core/perception/errors.h"

namespace zor::driver::core::perception {
namespace {

using namespace std::chrono_literals;
using capture::CaptureGeometry;
using capture::CaptureRegistry;
using capture::CaptureTarget;
namespace visual = contract::visual;

const capture::RegistryId kRegistryId{0xa1, 0xb2, 0xc3, 0xd4, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};

class ParseVisualRegionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = CaptureRegistry::create({}, clock, kRegistryId);
    ASSERT_TRUE(created.has_value());
    captures = std::move(*created);
    client = PerceptionClient::fixed(std::make_shared<PerceptionClientState>());
    tool = std::make_unique<ParseVisualRegionsTool>(
        tool::definition_from_contract(tool::process_contract_catalog(), "parse_visual_regions"), captures, client,
        perception_capture_binder, clock);
  }

  std::string capture_for(const std::string& session, CaptureTarget target = CaptureTarget::window(5208, 65596)) {
    auto id = captures->register_capture(Json{{"_session_id", session}}, capture::testing::make_png(8, 6), target,
                                         CaptureGeometry{1, 1, 8, 6, 8, 6});
    EXPECT_TRUE(id.has_value());
    return id.value_or("");
  }

  Json call(Json arguments) {
    auto result = tool->call(context, std::move(arguments));
    EXPECT_TRUE(result.structured_content.has_value());
    return result.structured_content.value_or(Json());
  }

  ManualClock clock;
  std::shared_ptr<CaptureRegistry> captures;
  std::shared_ptr<PerceptionClient> client;
  std::unique_ptr<ParseVisualRegionsTool> tool;
  tool::CallContext context;
};

Json error(std::string_view code, std::string_view message, std::optional<std::string_view> detail = std::nullopt) {
  Json out{{"code", code}, {"message", message}, {"retryable", false}};
  if (detail) out["detail"] = *detail;
  return out;
}

TEST_F(ParseVisualRegionsTest, TheCallsChecksInTheirOrder) {
  const std::string id = capture_for("s1");
  const Json unavailable = error("capture_generation_mismatch", "capture session binding is unavailable",
                                 "capture binding is invalid");
  const Json invalid_arguments = error("artifact_invalid", "parse_visual_regions arguments are invalid");
  auto rule = [&](std::string_view text) {
    Json out = invalid_arguments;
    out["detail"] = text;
    return out;
  };
  const Json not_installed = error("not_installed", "the optional zor-perception extension is not installed");
  struct Case {
    const char* name;
    Json arguments;
    Json expected;
  };
  std::string upper = id;
  for (std::size_t i = std::string("capture_").size(); i < upper.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  const Case cases[] = {
      {"no session, a bad capture id", Json{{"capture_id", 5}}, unavailable},
      {"a blank session", Json{{"_session_id", "   "}, {"capture_id", id}}, unavailable},
      {"a session that is no text", Json{{"_session_id", 7}, {"capture_id", id}}, unavailable},
      {"options {}", Json{{"_session_id", "s1"}, {"capture_id", id}, {"options", Json::object()}}, not_installed},
      {"both kinds, confidence 0, one region",
       Json{{"_session_id", "s1"}, {"capture_id", id},
            {"options", {{"kinds", {"icon", "text"}}, {"min_confidence", 0}, {"max_regions", 1}}}},
       not_installed},
      {"confidence 1", Json{{"_session_id", "s1"}, {"capture_id", id}, {"options", {{"min_confidence", 1}}}},
       not_installed},
      {"an unknown top-level member is not read", Json{{"_session_id", "s1"}, {"capture_id", id}, {"extra", 1}},
       not_installed},
      {"no kinds", Json{{"_session_id", "s1"}, {"capture_id", id}, {"options", {{"kinds", Json::array()}}}},
       rule("kinds must contain unique text or icon entries")},
      {"a kind twice", Json{{"_session_id", "s1"}, {"capture_id", id}, {"options", {{"kinds", {"text", "text"}}}}},
       rule("kinds must contain unique text or icon entries")},
      {"three kinds",
       Json{{"_session_id", "s1"}, {"capture_id", id}, {"options", {{"kinds", {"text", "icon", "text"}}}}},
       rule("kinds must contain unique text or icon entries")},
      {"confidence under 0", Json{{"_session_id", "s1"}, {"capture_id", id}, {"options", {{"min_confidence", -0.1}}}},
       rule("min_confidence must be finite and between 0 and 1")},
      {"confidence over 1", Json{{"_session_id", "s1"}, {"capture_id", id}, {"options", {{"min_confidence", 1.5}}}},
       rule("min_confidence must be finite and between 0 and 1")},
      {"no regions", Json{{"_session_id", "s1"}, {"capture_id", id}, {"options", {{"max_regions", 0}}}},
       rule("max_regions must be positive")},
      {"a blank capture id", Json{{"_session_id", "s1"}, {"capture_id", "   "}}, rule("capture_id must not be empty")},
      {"56 characters", Json{{"_session_id", "s1"}, {"capture_id", id.substr(0, 56)}},
       error("capture_not_found", "capture_id is unknown", "capture id has an invalid format")},
      {"never handed out", Json{{"_session_id", "s1"}, {"capture_id", id.substr(0, 56) + (id.back() == '0' ? "1" : "0")}},
       error("capture_not_found", "capture id is unknown")},
      {"another session's", Json{{"_session_id", "s2"}, {"capture_id", id}},
       error("capture_generation_mismatch", "capture belongs to another runtime or session generation")},
      {"upper-case digits", Json{{"_session_id", "s1"}, {"capture_id", upper}}, not_installed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.arguments), c.expected) << c.name;
  }
}

TEST_F(ParseVisualRegionsTest, UnreadableArgumentsGetTheSharedResult) {
  const std::string id = capture_for("s1");
  const auto number = tool->call(context, Json{{"_session_id", "s1"}, {"capture_id", 5}});
  ASSERT_TRUE(number.structured_content.has_value());
  EXPECT_EQ(compact(*number.structured_content),
            R"({"code":"invalid_arguments","tool":"parse_visual_regions",)"
            R"("detail":"invalid type: integer `5`, expected a string"})");
  ASSERT_EQ(number.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(number.content[0]).text,
            "parse_visual_regions: invalid arguments: invalid type: integer `5`, expected a string");
  for (const Json& options : {Json{{"x", 1}}, Json(nullptr)}) {
    const Json got = call(Json{{"_session_id", "s1"}, {"capture_id", id}, {"options", options}});
    EXPECT_EQ(got["code"], "invalid_arguments") << options.dump();
  }
}

TEST_F(ParseVisualRegionsTest, ExpiredCapturesAndTheMemoryOfThem) {
  const std::string id = capture_for("s1");
  clock.advance(61s);
  EXPECT_EQ(call(Json{{"_session_id", "s1"}, {"capture_id", id}}), error("capture_expired", "capture has expired"));
  EXPECT_EQ(call(Json{{"_session_id", "s1"}, {"capture_id", id}}), error("capture_expired", "capture has expired"));
}

TEST_F(ParseVisualRegionsTest, AnInstallationReachesTheWorkerRound) {
  const std::string id = capture_for("s1");
  auto installed = std::make_unique<ParseVisualRegionsTool>(
      tool::definition_from_contract(tool::process_contract_catalog(), "parse_visual_regions"), captures,
      PerceptionClient::fixed(std::make_shared<PerceptionClientState>(), std::make_shared<PerceptionInstallation>()),
      perception_capture_binder, clock);
  // With an installation but no launcher no worker can start: "not_installed".
  const auto result = installed->call(context, Json{{"_session_id", "s1"}, {"capture_id", id}});
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_EQ((*result.structured_content)["code"], "not_installed");
}

TEST_F(ParseVisualRegionsTest, AWholeCallWithAWorkersAnswer) {
  const std::string id = capture_for("s1");
  auto parsed = capture::parse_capture_id(id);
  ASSERT_TRUE(parsed.has_value());
  auto binding = captures->lookup_capture(*parsed, *captures->capture_session_key(Json{{"_session_id", "s1"}}));
  ASSERT_TRUE(binding.has_value());
  const std::string digest = hex_lower(binding->png_sha256);
  std::string seen;
  WorkerRound round = [&](const PerceptionInstallation&, const std::shared_ptr<PerceptionClientState>&,
                          std::string_view capture_id, std::span<const std::uint8_t>, std::uint32_t, std::uint32_t,
                          std::stop_token) -> std::expected<Json, visual::VisualParseError> {
    seen = std::string(capture_id);
    return Json{{"capture_id", std::string(capture_id)},
                {"image", {{"sha256", digest}, {"width", 8}, {"height", 6}}},
                {"identity",
                 {{"extension", {{"id", "zor-perception"}, {"version", "1.2.0"}}},
                  {"backend", "deterministic_fixture"},
                  {"fixture_sha256", std::string(64, 'e')}}},
                {"runtime", "fixture_only"},
                {"regions", Json::array({{{"id", "r1"}, {"kind", "icon"}, {"bounds", {0, 0, 8, 6}}, {"label", "logo"},
                                          {"confidence", 0.75}},
                                         {{"id", "r2"}, {"kind", "text"}, {"bounds", {0, 0, 2, 2}}, {"text", "x"},
                                          {"confidence", 0.2}, {"parent_id", "r1"}}})}};
  };
  auto installed = std::make_unique<ParseVisualRegionsTool>(
      tool::definition_from_contract(tool::process_contract_catalog(), "parse_visual_regions"), captures,
      PerceptionClient::fixed(std::make_shared<PerceptionClientState>(), std::make_shared<PerceptionInstallation>()),
      perception_capture_binder, clock, round);
  std::string upper = id;
  for (std::size_t i = std::string("capture_").size(); i < upper.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  const auto result = installed->call(
      context, Json{{"_session_id", "s1"}, {"capture_id", upper}, {"options", {{"min_confidence", 0.5}}}});
  // The worker got the id as written; the output names the canonical one.
  EXPECT_EQ(seen, upper);
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_FALSE(result.is_error.value_or(false)) << result.structured_content->dump();
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text, "Parsed 1 visual regions");
  EXPECT_TRUE(visual::validate_parse_visual_regions_output(*result.structured_content).has_value());
  EXPECT_EQ((*result.structured_content)["capture"]["capture_id"], id);
  EXPECT_EQ((*result.structured_content)["parser"]["model_id"], "deterministic_fixture");
}

TEST_F(ParseVisualRegionsTest, RetainedProvenance) {
  const std::string id = capture_for("s1");
  auto parsed = capture::parse_capture_id(id);
  ASSERT_TRUE(parsed.has_value());
  auto binding = captures->lookup_capture(*parsed, *captures->capture_session_key(Json{{"_session_id", "s1"}}));
  ASSERT_TRUE(binding.has_value());
  auto provenance = retained_provenance(*binding);
  EXPECT_EQ(provenance.capture_id, id);
  ASSERT_TRUE(std::holds_alternative<contract::visual::VisualWindowSource>(provenance.source.value));
  EXPECT_EQ(std::get<contract::visual::VisualWindowSource>(provenance.source.value).pid, 5208u);
  const std::string digest = hex_lower(binding->png_sha256);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(provenance.screenshot.reference, "png-sha256:" + digest);
  EXPECT_EQ(provenance.screenshot.sha256, digest);
  EXPECT_EQ(provenance.screenshot.mime_type, "image/png");
  EXPECT_EQ(provenance.screenshot.width, 8u);
  EXPECT_EQ(provenance.screenshot.height, 6u);
  EXPECT_FALSE(provenance.captured_at.has_value());
  EXPECT_TRUE(std::holds_alternative<contract::visual::VisualScreenshotPixels>(provenance.action_coordinate_space.value));
  binding->transform.tx = 0.5;
  EXPECT_TRUE(std::holds_alternative<contract::visual::VisualAffineTransform>(
      retained_provenance(*binding).action_coordinate_space.value));
  binding->transform.tx = 0;
  binding->transform.m12 = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::holds_alternative<contract::visual::VisualAffineTransform>(
      retained_provenance(*binding).action_coordinate_space.value));
  binding->target = CaptureTarget::desktop();
  const auto desktop = retained_provenance(*binding);
  ASSERT_TRUE(std::holds_alternative<contract::visual::VisualPrimaryDesktopSource>(desktop.source.value));
  EXPECT_EQ(std::get<contract::visual::VisualPrimaryDesktopSource>(desktop.source.value).display_id, "primary");
}

TEST_F(ParseVisualRegionsTest, TheDescriptionAndItsReproof) {
  const std::string id = capture_for("s1");
  const Json arguments{{"_session_id", "s1"}, {"capture_id", id}};
  auto described = tool->protected_resource_identity(context, "", arguments);
  ASSERT_TRUE(described.has_value());
  ASSERT_TRUE(described->has_value());
  EXPECT_EQ(compact(**described), R"({"pid":5208,"window_id":65596,"capture_id":")" + id + R"("})");
  EXPECT_TRUE(tool->reprove_protected_resource(context, "", arguments, **described).has_value());
  // The capture expires between preparation and dispatch: the core's
  // re-proof passes the description's own failure on.
  clock.advance(61s);
  auto reproved = tool->reprove_protected_resource(context, "", arguments, **described);
  ASSERT_FALSE(reproved.has_value());
  EXPECT_EQ(reproved.error().message, "capture has expired");
}

}  // namespace
}  // namespace zor::driver::core::perception
