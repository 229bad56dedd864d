#include "driver/core/consent/request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.h"

namespace zor::driver::core::consent {
namespace {

using authz::PermissionMode;
using authz::RiskClass;

ConsentRequest sample_request() {
  ConsentRequest request;
  request.nonce = "0f8fad5b-d9cb-469f-a165-70867728950e";
  request.generation = 1;
  request.daemon_instance = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  request.permission_mode = PermissionMode::standard;
  request.operation = "clipboard";
  request.risk_class = RiskClass::r2;
  request.public_session = std::string(kCompatibilitySession);
  request.transport_session = std::string(kCompatibilitySession);
  request.resource = Json::parse(R"({"operation":"clipboard_read","content_kind":"text"})");
  request.human_summary = "Read the clipboard";
  request.expires_unix_ms = 1700000120000;
  return request;
}

// Expected texts are written out by hand from the format's table.
TEST(ConsentRequestText, FourteenKeysInOrderWithNullPolicies) {
  EXPECT_EQ(consent_request_canonical_text(sample_request()),
            R"({"schema":"zor-protected-consent-request-v1","nonce":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"("generation":1,"daemon_instance":"7c9e6679-7425-40de-944b-e07fc1f90ae7","permission_mode":"standard",)"
            R"("managed_policy_sha256":null,"user_policy_sha256":null,"operation":"clipboard","risk_class":"r2",)"
            R"("public_session":"compatibility","transport_session":"compatibility",)"
            R"("resource":{"operation":"clipboard_read","content_kind":"text"},"human_summary":"Read the clipboard",)"
            R"("expires_unix_ms":1700000120000})");
}

TEST(ConsentRequestText, PoliciesModesAndLargeNumbers) {
  ConsentRequest request = sample_request();
  request.managed_policy_sha256 = std::string(64, 'a');
  request.user_policy_sha256 = std::string(64, 'b');
  request.permission_mode = PermissionMode::unrestricted;
  request.risk_class = RiskClass::unclassified;
  request.generation = std::numeric_limits<std::uint64_t>::max();
  request.expires_unix_ms = std::numeric_limits<std::uint64_t>::max();
  request.operation = "browser_prepare.existing_profile";
  request.public_session = "work";
  request.transport_session = "stdio-1";
  request.resource = nullptr;
  request.human_summary = "";
  EXPECT_EQ(consent_request_canonical_text(request),
            R"({"schema":"zor-protected-consent-request-v1","nonce":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"("generation":18446744073709551615,"daemon_instance":"7c9e6679-7425-40de-944b-e07fc1f90ae7",)"
            R"("permission_mode":"unrestricted","managed_policy_sha256":")" +
                std::string(64, 'a') + R"(","user_policy_sha256":")" + std::string(64, 'b') +
                R"(","operation":"browser_prepare.existing_profile","risk_class":"unclassified",)"
                R"("public_session":"work","transport_session":"stdio-1","resource":null,"human_summary":"",)"
                R"("expires_unix_ms":18446744073709551615})");
  request.permission_mode = PermissionMode::bounded;
  request.risk_class = RiskClass::r4;
  const std::string text = consent_request_canonical_text(request);
  EXPECT_NE(text.find(R"("permission_mode":"bounded")"), std::string::npos);
  EXPECT_NE(text.find(R"("risk_class":"r4")"), std::string::npos);
}

TEST(ConsentRequestText, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string summary;
    std::string written;
  };
  const Case cases[] = {
      {"a/b", R"("a/b")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x1F", R"("\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0B\x1B", R"("\u0001\u000b\u001b")"},
      {"\x7F", "\"\x7F\""},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      // Invalid UTF-8 is replaced by U+FFFD, never thrown on.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
  };
  for (const auto& c : cases) {
    ConsentRequest request = sample_request();
    request.human_summary = c.summary;
    const std::string text = consent_request_canonical_text(request);
    const std::string member = R"("human_summary":)" + c.written + ",";
    EXPECT_NE(text.find(member), std::string::npos) << text;
    EXPECT_EQ(serialize_protected_consent_request(request), sha256_hex(text));
  }
}

TEST(ConsentRequestText, ResourceKeepsItsMemberOrder) {
  ConsentRequest request = sample_request();
  request.resource = Json::parse(R"({"z":1,"a":{"y":[2,{"c":3,"b":4}],"x":"/tmp/a b"}})");
  const std::string text = consent_request_canonical_text(request);
  EXPECT_NE(text.find(R"("resource":{"z":1,"a":{"y":[2,{"c":3,"b":4}],"x":"/tmp/a b"}},)"), std::string::npos)
      << text;
}

TEST(ConsentRequestDigest, IsTheSha256OfTheCanonicalText) {
  const ConsentRequest request = sample_request();
  const std::string digest = serialize_protected_consent_request(request);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_TRUE(std::all_of(digest.begin(), digest.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_EQ(digest, sha256_hex(consent_request_canonical_text(request)));
  // The stored digest is not serialised.
  ConsentRequest sealed = request;
  sealed.request_digest = digest;
  EXPECT_EQ(serialize_protected_consent_request(sealed), digest);
}

TEST(ConsentRequestDigest, AnyOtherTextGivesAnotherDigest) {
  ConsentRequest request = sample_request();
  request.resource = Json::parse(R"({"path":"C:/Users/a","kind":"file"})");
  const std::string text = consent_request_canonical_text(request);
  const std::string digest = serialize_protected_consent_request(request);
  ASSERT_NE(text.find(R"({"path":"C:/Users/a","kind":"file"})"), std::string::npos);

  // Two resource members swapped.
  ConsentRequest reordered = request;
  reordered.resource = Json::parse(R"({"kind":"file","path":"C:/Users/a"})");
  EXPECT_NE(serialize_protected_consent_request(reordered), digest);

  // The same request written with a space, or with "/" escaped, is not the
  // canonical text and hashes differently.
  std::string spaced = text;
  spaced.insert(spaced.find(R"("nonce")"), " ");
  EXPECT_NE(sha256_hex(spaced), digest);
  std::string escaped = text;
  escaped.replace(escaped.find("C:/Users"), 8, R"(C:\/Users)");
  EXPECT_EQ(Json::parse(escaped), Json::parse(text));
  EXPECT_NE(sha256_hex(escaped), digest);

  // Requests differing only in nonce or generation.
  ConsentRequest other_nonce = request;
  other_nonce.nonce = "1f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_NE(serialize_protected_consent_request(other_nonce), digest);
  ConsentRequest other_generation = request;
  other_generation.generation = 2;
  EXPECT_NE(serialize_protected_consent_request(other_generation), digest);
}

TEST(ProtectedResourceDigest, OperationAndResourceOnly) {
  const Json resource = Json::parse(R"({"canonical_path":"/home/a/r\u00e9sum\u00e9.pdf","direction":"upload"})");
  EXPECT_EQ(protected_resource_canonical_text("file_transfer_and_output", resource),
            "{\"adapter_id\":\"file_transfer_and_output\",\"resource\":{\"canonical_path\":\"/home/a/r\xC3\xA9sum"
            "\xC3\xA9.pdf\",\"direction\":\"upload\"}}");
  const std::string digest = protected_resource_digest("file_transfer_and_output", resource);
  EXPECT_EQ(digest, sha256_hex(protected_resource_canonical_text("file_transfer_and_output", resource)));

  // The same operation on the same resource, asked from another session at
  // another time, has the same resource digest.
  ConsentChannel channel("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  ManualClock clock;
  ConsentRequest a = channel.open_request(clock);
  ConsentRequest b = channel.open_request(clock);
  a.public_session = "one";
  b.public_session = "two";
  b.expires_unix_ms += 5000;
  a.resource = resource;
  b.resource = Json::parse(resource.dump());
  EXPECT_NE(serialize_protected_consent_request(a), serialize_protected_consent_request(b));
  EXPECT_EQ(protected_resource_digest("file_transfer_and_output", a.resource),
            protected_resource_digest("file_transfer_and_output", b.resource));
  EXPECT_EQ(protected_resource_digest("file_transfer_and_output", b.resource), digest);

  EXPECT_NE(protected_resource_digest("clipboard", resource), digest);
  const Json swapped = Json::parse(R"({"direction":"upload","canonical_path":"/home/a/r\u00e9sum\u00e9.pdf"})");
  EXPECT_NE(protected_resource_digest("file_transfer_and_output", swapped), digest);
  EXPECT_EQ(protected_resource_canonical_text("clipboard", nullptr), R"({"adapter_id":"clipboard","resource":null})");
}

TEST(ConsentExpiry, NowPlusTwoMinutesSaturating) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(consent_expiry_unix_ms(0), 120000u);
  EXPECT_EQ(consent_expiry_unix_ms(1700000000000), 1700000120000u);
  EXPECT_EQ(consent_expiry_unix_ms(kMax - 120000), kMax);
  EXPECT_EQ(consent_expiry_unix_ms(kMax - 119999), kMax);
  EXPECT_EQ(consent_expiry_unix_ms(kMax), kMax);
}

TEST(ConsentExpiry, ReadsTheWallClockInWholeMilliseconds) {
  using namespace std::chrono;
  ConsentChannel channel("instance");
  const std::pair<Clock::System, std::uint64_t> cases[] = {
      {Clock::System(nanoseconds(1700000000123999999)), 1700000120123},
      {Clock::System{}, 120000},
      {Clock::System(nanoseconds(-1)), 120000},
      {Clock::System(milliseconds(-1)), 120000},
      {Clock::System(seconds(-86400)), 120000},
  };
  for (const auto& [wall, expiry] : cases) {
    ManualClock clock(wall);
    EXPECT_EQ(channel.open_request(clock).expires_unix_ms, expiry) << wall.time_since_epoch().count();
  }
}

bool is_v4_uuid_text(const std::string& text) {
  if (text.size() != 36) {
    return false;
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

TEST(ConsentChannel, OpensRequestsWithNonceGenerationInstanceAndExpiry) {
  using namespace std::chrono;
  ManualClock clock(Clock::System(milliseconds(1700000000000)));
  ConsentChannel channel;
  EXPECT_TRUE(is_v4_uuid_text(channel.daemon_instance())) << channel.daemon_instance();
  EXPECT_NE(ConsentChannel().daemon_instance(), channel.daemon_instance());

  const ConsentRequest first = channel.open_request(clock);
  EXPECT_EQ(first.schema, kConsentRequestSchema);
  EXPECT_EQ(first.generation, 1u);
  EXPECT_EQ(first.daemon_instance, channel.daemon_instance());
  EXPECT_EQ(first.expires_unix_ms, 1700000120000u);
  EXPECT_TRUE(is_v4_uuid_text(first.nonce)) << first.nonce;
  EXPECT_TRUE(first.request_digest.empty());

  const ConsentRequest second = channel.open_request(clock);
  EXPECT_EQ(second.generation, 2u);
  EXPECT_NE(second.nonce, first.nonce);
  EXPECT_EQ(channel.next_generation(), 3u);

  // A clock before 1970 reads as 0.
  ManualClock early(Clock::System(seconds(-10)));
  EXPECT_EQ(channel.open_request(early).expires_unix_ms, 120000u);

  // A new channel starts over at 1.
  ConsentChannel fresh("given");
  EXPECT_EQ(fresh.daemon_instance(), "given");
  EXPECT_EQ(fresh.open_request(clock).generation, 1u);
}

TEST(ConsentChannel, ConcurrentRequestsGetDistinctGenerationsWithoutGaps) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  ConsentChannel channel("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  ManualClock clock;
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::vector<std::vector<std::string>> nonces(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          ConsentRequest request = channel.open_request(clock);
          taken[t].push_back(request.generation);
          nonces[t].push_back(std::move(request.nonce));
        }
      });
    }
  }
  std::vector<std::uint64_t> all;
  std::set<std::string> distinct_nonces;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread sees its own generations increase.
    EXPECT_TRUE(std::is_sorted(taken[t].begin(), taken[t].end()));
    all.insert(all.end(), taken[t].begin(), taken[t].end());
    for (const auto& nonce : nonces[t]) {
      ASSERT_TRUE(is_v4_uuid_text(nonce)) << nonce;
      distinct_nonces.insert(nonce);
    }
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i], i + 1);
  }
  EXPECT_EQ(distinct_nonces.size(), all.size());
  EXPECT_EQ(channel.next_generation(), all.size() + 1);
}

}  // namespace
}  // namespace zor::driver::core::consent
