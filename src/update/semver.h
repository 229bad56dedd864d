#pragma once

// Semantic versions as release feeds write them: MAJOR.MINOR.PATCH, an
// optional pre-release after "-" and an optional build part after "+".
// Anything else is refused, so a malformed version is never "newer".

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zor::app::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers
  std::vector<std::string> build;  // dot-separated identifiers
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Order: major, minor, patch; then the pre-release (a version without one
// ranks above the same version with one; identifiers compared one by one,
// numeric ones as numbers and below alphanumeric ones, a shorter list below
// a longer one it begins); then the build part in the same way, with no
// build part ranking below any build part.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// Whether `offered` is a newer release than `running`; a malformed text on
// either side is an error.
std::expected<bool, std::string> is_newer(std::string_view offered, std::string_view running);

}  // namespace zor::app::update
