#pragma once

// The page layer's small text rules: the limit on what an action hands back
// (counted in UTF-16 code units, as the page counts them), the addresses a
// navigation may open, what a finished navigation reports instead of the
// page (the site refused us, or showed a check for robots), the wording of a
// browser failure, and the argument text of a locator step in messages.
// Every operation is a pure function of its arguments.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::infra::page {

// The text's length in UTF-16 code units (a character outside the Basic
// Multilingual Plane counts 2). An ill-formed byte counts 1.
std::uint64_t utf16_length(std::string_view text);

// The first `n` UTF-16 code units of the text; a character whose second
// unit falls past the limit becomes U+FFFD.
std::string utf16_prefix(std::string_view text, std::uint64_t n);

// The text itself when it is at most `limit` units long, else its first
// `limit` units, two line feeds and "(Cut at L of T characters: max_chars
// for more, or a narrower locator.)".
std::string cut_page_text(std::string_view text, std::uint64_t limit);

// A JSON result held to the limit: scalars unchanged, a string cut, an array
// or object unchanged while its compact text fits, else its pretty text (one
// space per level) cut, as a string.
Json cut_page_value(const Json& value, std::uint64_t limit);

// "the browser: " + failure.
std::string browser_failure_text(std::string_view failure);

// The text (empty when absent) as a JSON string literal; non-ASCII as it is.
std::string quote_locator_text(const std::optional<std::string>& text);

// A locator step's text argument: the quoted text, wrapped in
// "re.compile(...)" for a regular expression, then ", exact=True" when exact.
std::string locator_text_arg(bool exact, bool regex, const std::optional<std::string>& text);

// The address a navigation may open, in the URL parser's own form, or one
// of "not a web address: <address>", "only http and https addresses" and
// "only addresses on the open web". The host is judged by its text alone
// (never resolved).
std::expected<std::string, std::string> check_web_address(std::string_view address);

// What a finished navigation reports instead of the page: the site refused
// us (401, 403, 429), or it showed a check for robots (one of the known
// phrases in the title or the text's first 2,000 units of a text shorter
// than 4,000 units). Nothing when the page is taken as the page.
std::optional<std::string> fetch_policy_message(std::optional<std::uint16_t> status, std::string_view title,
                                                std::string_view text);

}  // namespace zor::infra::page
