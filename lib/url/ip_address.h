#pragma once

// The WHATWG URL Standard's IPv4 and IPv6 parsers and serialisers, and its
// "ends in a number" test that sends a domain to the IPv4 parser. Inputs are
// ASCII text as the host parser hands it on; anything else simply fails.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zor::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Whether the last label (after dropping one trailing empty label) is all
// decimal digits or parses as an IPv4 number ("0x", "0x1f", "017").
bool ends_in_a_number(std::string_view domain);

// One to four parts separated by "." (one trailing "." allowed), each
// decimal, octal (leading "0") or hexadecimal (leading "0x"); all but the
// last at most 255, the last filling the remaining bytes: "127.1",
// "0x7f.1", "2130706433". Nothing on failure.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
// Dotted decimal.
std::string serialize_ipv4(std::uint32_t address);

// The text between the brackets: up to eight pieces of one to four hex
// digits, one "::", an IPv4 tail in dotted decimal. Nothing on failure.
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// Lower-case hex without leading zeros; the first longest run of two or
// more zero pieces becomes "::". No brackets.
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace zor::url
