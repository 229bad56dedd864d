#include "driver/core/query/element_query.h"

#include "driver/contract/reading.h"
#include "lib/unicode/unicode.h"
#include "platform/text.h"

namespace zor::driver::core::query {
namespace {

// A JSON integer that is not negative; floats, negatives and other types are
// not.
std::optional<std::uint64_t> non_negative_integer(const Json& arguments, std::string_view name) {
  if (!arguments.is_object()) {
    return std::nullopt;
  }
  auto found = arguments.find(name);
  if (found == arguments.end()) {
    return std::nullopt;
  }
  auto value = contract::read_u64(*found);
  return value ? std::optional(*value) : std::nullopt;
}

// The text up to its first "\n" (a "\r" before it dropped), or all of it.
std::string_view first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) {
    return text;
  }
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// The lines of a row's text: split at "\n", a "\r" before it dropped; a
// final line without "\n" counts, an empty remainder after the last "\n"
// does not. An empty text is one empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  do {
    const std::size_t end = text.find('\n');
    lines.push_back(first_line(text));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  } while (!text.empty());
  return lines;
}

bool mentions(std::string_view line, std::span<const std::string> terms) {
  const std::string lower = unicode::unicode_lower(line);
  for (const auto& term : terms) {
    if (lower.find(term) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool row_line_matches_query(std::span<const std::string> terms, std::string_view row_text) {
  do {
    const std::size_t end = row_text.find('\n');
    if (mentions(first_line(row_text), terms)) {
      return true;
    }
    row_text.remove_prefix(end == std::string_view::npos ? row_text.size() : end + 1);
  } while (!row_text.empty());
  return false;
}

bool has_query(const Json& arguments) {
  if (!arguments.is_object()) {
    return false;
  }
  auto found = arguments.find("query");
  return found != arguments.end() && found->is_string() && !platform::is_blank(found->get_ref<const std::string&>());
}

std::uint64_t effective_max_elements(bool full_output, const Json& arguments, std::optional<std::uint64_t> saved_default,
                                     bool observation_only) {
  if (auto given = non_negative_integer(arguments, "max_elements")) {
    return *given == 0 ? 1 : *given;
  }
  if (full_output || has_query(arguments) || observation_only) {
    return kWideMaxElements;
  }
  return saved_default.value_or(kDefaultMaxElements);
}

std::uint64_t effective_max_depth(bool full_output, const Json& arguments, std::optional<std::uint64_t> saved_default,
                                  bool observation_only) {
  if (auto given = non_negative_integer(arguments, "max_depth")) {
    return *given == 0 ? 1 : *given;
  }
  if (has_query(arguments)) {
    return kDefaultMaxDepth;
  }
  if (saved_default && !full_output && !observation_only) {
    return *saved_default;
  }
  return kDefaultMaxDepth;
}

bool walk_budget_admit(WalkBudget& budget) {
  const Clock::Steady now = budget.clock->now();
  if (!budget.started_at) {
    budget.started_at = now;
  }
  if (budget.stop == WalkStop::time_limit || budget.stop == WalkStop::stopped) {
    ++budget.refusals;
    return false;
  }
  if (now - *budget.started_at >= budget.time_limit) {
    budget.stop = WalkStop::time_limit;
    ++budget.refusals;
    return false;
  }
  const bool below_cap = budget.query_mode ? budget.matches < budget.node_cap
                                           : budget.nodes_admitted + budget.nodes_already_used < budget.node_cap;
  if (below_cap) {
    ++budget.nodes_admitted;
    return true;
  }
  if (budget.stop == WalkStop::none) {
    budget.stop = WalkStop::cap;
  }
  ++budget.refusals;
  return false;
}

bool walk_budget_expired(const WalkBudget& budget) {
  return budget.started_at && budget.clock->now() - *budget.started_at >= budget.time_limit;
}

void walk_budget_begin_window(WalkBudget& budget) {
  if (!budget.query_mode) {
    return;
  }
  budget.matches = 0;
  if (budget.stop == WalkStop::cap) {
    budget.stop = WalkStop::none;
  }
}

std::vector<std::string> query_terms(std::string_view query) {
  const std::string lower = unicode::unicode_lower(query);
  std::vector<std::string> terms;
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = lower.find('|', start);
    std::string_view term = std::string_view(lower).substr(start, bar == std::string::npos ? bar : bar - start);
    term = unicode::trim_unicode_space(term);
    if (!term.empty()) {
      terms.emplace_back(term);
    }
    if (bar == std::string::npos) {
      break;
    }
    start = bar + 1;
  }
  if (terms.empty()) {
    terms.push_back(lower);
  }
  return terms;
}

QueryFilterResult filter_rows_by_query(const std::vector<WalkedRow>& rows, const std::vector<std::string>& terms,
                                       std::uint64_t match_cap) {
  QueryFilterResult result;
  // The latest row at each depth, shallowest first, as (depth, row index);
  // missing depths simply have no entry.
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  std::vector<bool> written(rows.size(), false);
  std::uint64_t matched = 0;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const WalkedRow& row = rows[index];
    while (!stack.empty() && stack.back().first >= row.depth) {
      stack.pop_back();
    }
    stack.emplace_back(row.depth, index);

    if (!row_line_matches_query(terms, row.text)) {
      continue;
    }
    if (matched >= match_cap) {
      result.cut = true;
      break;
    }
    ++matched;
    for (const auto& [depth, at] : stack) {
      if (written[at]) {
        continue;
      }
      written[at] = true;
      result.text.append(2 * depth, ' ');
      result.text.append(first_line(rows[at].text));
      result.text.push_back('\n');
    }
    const auto lines = lines_of(row.text);
    for (std::size_t k = 1; k < lines.size(); ++k) {
      if (mentions(lines[k], terms)) {
        result.text.append(lines[k]);
        result.text.push_back('\n');
      }
    }
  }
  return result;
}

void note_query_cut(WalkBudget& budget, const QueryFilterResult& result) {
  if (result.cut && budget.stop == WalkStop::none) {
    budget.stop = WalkStop::cap;
  }
}

}  // namespace zor::driver::core::query
