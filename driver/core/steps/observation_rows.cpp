#include "driver/core/steps/observation_rows.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

#include "driver/core/steps/row_checks.h"
#include "lib/text/number_text.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::steps {
namespace {

// The lower-cased terms of a query; never empty.
std::vector<std::string> query_terms(std::string_view query) {
  const std::string lowered = unicode::unicode_lower(query);
  std::vector<std::string> terms;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = lowered.find('|', start);
    const std::size_t end = bar == std::string::npos ? lowered.size() : bar;
    const std::string_view piece = unicode::trim_unicode_space(std::string_view(lowered).substr(start, end - start));
    if (!piece.empty()) terms.emplace_back(piece);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // A query of blanks and bars looks for exactly that text.
  if (terms.empty()) terms.push_back(lowered);
  return terms;
}

bool holds_a_term(std::string_view field, const std::vector<std::string>& terms) {
  const std::string lowered = unicode::unicode_lower(field);
  for (const std::string& term : terms) {
    if (lowered.find(term) != std::string::npos) return true;
  }
  return false;
}

bool observation_matches(const contract::windows::WindowObservation& observation,
                         const std::vector<std::string>& terms) {
  return holds_a_term(observation.role, terms) || (observation.label && holds_a_term(*observation.label, terms)) ||
         (observation.value && holds_a_term(*observation.value, terms));
}

Json observation_row(const contract::windows::WindowObservation& observation) {
  Json row = contract::windows::to_json(observation);
  if (observation.frame) {
    for (auto& [key, number] : row["frame"].items()) {
      if (number.is_number_float() && !std::isfinite(number.get<double>())) number = nullptr;
    }
  }
  return row;
}

// The row number between "- [" and the first "]" of a listing line, or
// none for any other line.
std::optional<std::uint64_t> listed_row_number(std::string_view line) {
  line = unicode::trim_unicode_space(line);
  if (!line.starts_with("- [")) return std::nullopt;
  line.remove_prefix(3);
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return zor::text::parse_u64_decimal(line.substr(0, close));
}

}  // namespace

void serialize_window_observations(Json& output, std::vector<contract::windows::WindowObservation> observations,
                                   std::optional<std::string_view> query) {
  const std::vector<std::string> terms = query ? query_terms(*query) : std::vector<std::string>();
  Json rows = Json::array();
  bool truncated = false;
  for (const contract::windows::WindowObservation& observation : observations) {
    if (query && !observation_matches(observation, terms)) continue;
    if (rows.size() == kObservationRowCap) {
      truncated = true;
      break;
    }
    rows.push_back(observation_row(observation));
  }
  if (truncated) output["observations_truncated"] = true;
  output["observations"] = std::move(rows);
}

std::vector<Json> keep_elements_listed_in_tree(std::vector<Json> rows, bool has_query, std::string_view tree_text) {
  if (!has_query) return rows;
  std::unordered_set<std::uint64_t> listed;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = tree_text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? tree_text.size() : feed;
    if (const auto number = listed_row_number(tree_text.substr(start, end - start))) listed.insert(*number);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  std::erase_if(rows, [&](const Json& row) {
    const auto index = row_non_negative_integer(find_member(row, "element_index"));
    return !index || !listed.contains(*index);
  });
  return rows;
}

}  // namespace zor::driver::core::steps
