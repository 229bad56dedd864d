#include "src/update/semver.h"

#include <algorithm>
#include <charconv>

namespace zor::app::update {
namespace {

// The text as an error shows it: quoted, at most 64 bytes, anything but
// printable ASCII as \xNN (a feed's text never breaks a log line).
std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < 64; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (text.size() > 64) out += "...";
  return out + "\"";
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<std::uint64_t, std::string> number(std::string_view part, std::string_view text) {
  if (!all_digits(part)) return std::unexpected("not a semantic version: " + quoted(text));
  if (part.size() > 1 && part[0] == '0') {
    return std::unexpected("a leading zero in the version " + quoted(text));
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) {
    return std::unexpected("a version number out of range in " + quoted(text));
  }
  return value;
}

std::expected<std::vector<std::string>, std::string> identifiers(std::string_view part, bool numeric_rule,
                                                                 std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = part.find('.', start);
    const auto id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const bool valid = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
    if (!valid) return std::unexpected("not a semantic version: " + quoted(text));
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return std::unexpected("a leading zero in the version " + quoted(text));
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::strong_ordering compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool an = all_digits(a[i]);
    const bool bn = all_digits(b[i]);
    if (an && bn) {
      // Without leading zeros (build identifiers may have them: compare
      // their digits after the zeros).
      auto strip = [](std::string_view s) {
        while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
        return s;
      };
      const auto x = strip(a[i]);
      const auto y = strip(b[i]);
      if (x.size() != y.size()) return x.size() <=> y.size();
      if (const auto c = x.compare(y); c != 0) return c <=> 0;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const auto c = a[i].compare(b[i]); c != 0) {
      return c <=> 0;
    }
  }
  return a.size() <=> b.size();
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  std::string_view rest = text;
  std::string_view build_part;
  std::string_view pre_part;
  bool has_build = false;
  bool has_pre = false;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_part = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_part = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  SemVer version;
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) {
      return std::unexpected("not a semantic version: " + quoted(text));
    }
    auto got = number(rest.substr(start, i < 2 ? dot - start : std::string_view::npos), text);
    if (!got) return std::unexpected(got.error());
    *fields[i] = *got;
    start = dot + 1;
  }
  if (has_pre) {
    auto got = identifiers(pre_part, true, text);
    if (!got) return std::unexpected(got.error());
    version.pre = std::move(*got);
  }
  if (has_build) {
    auto got = identifiers(build_part, false, text);
    if (!got) return std::unexpected(got.error());
    version.build = std::move(*got);
  }
  return version;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto c = compare_ids(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_ids(a.build, b.build);
}

std::expected<bool, std::string> is_newer(std::string_view offered, std::string_view running) {
  auto a = parse_semver(offered);
  if (!a) return std::unexpected(a.error());
  auto b = parse_semver(running);
  if (!b) return std::unexpected(b.error());
  return compare(*a, *b) == std::strong_ordering::greater;
}

}  // namespace zor::app::update
