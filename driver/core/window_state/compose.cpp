#include "driver/core/window_state/compose.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "driver/core/query/element_query.h"
#include "driver/core/window_state/read_store.h"
#include "driver/core/window_state/revision_tracker.h"
#include "driver/core/window_state/internal/row_views.h"
#include "driver/core/window_state/since_status.h"
#include "driver/core/window_state/tree_diff.h"
#include "driver/core/window_state/tree_rows.h"
#include "driver/core/window_state/white_space.h"

namespace zor::driver::core::window_state {
namespace {

using contract::ContentItem;
using contract::TextContent;

// Typed lookups: a key of another JSON type counts as absent.
const std::string* compose_text_key(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

std::string* compose_text_slot(Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get_ptr<std::string*>() : nullptr;
}

bool compose_bool_key(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::optional<std::uint64_t> compose_unsigned_of(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::uint64_t compose_count_key(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? 0 : compose_unsigned_of(*found).value_or(0);
}

bool compose_is_header(const ContentItem& item) {
  const auto* text = std::get_if<TextContent>(&item);
  return text != nullptr && text->text.size() >= 10 && text->text.starts_with("window_id=");
}

bool compose_is_blank(std::string_view text) { return detail::leading_space(text) == text.size(); }

// Whether some line of the tree text before its first blank line mentions an
// alternative of the query.
bool compose_query_matches(std::string_view tree, const std::vector<std::string>& terms) {
  std::size_t start = 0;
  while (start <= tree.size()) {
    const std::size_t end = tree.find('\n', start);
    std::string_view line = tree.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (compose_is_blank(line)) {
      return false;
    }
    if (query::row_line_matches_query(terms, line)) {
      return true;
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return false;
}

void compose_erase(Json& structured, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    structured.erase(std::string(key));
  }
}

// The largest row index of the tree text's rows. The rows are read as
// views into the text: only their indices are wanted.
std::optional<std::uint64_t> compose_max_row_index(std::span<const detail::RowView> rows) {
  std::optional<std::uint64_t> largest;
  for (const detail::RowView& row : rows) {
    if (row.has_index && (!largest || row.index > *largest)) {
      largest = row.index;
    }
  }
  return largest;
}

void strip_walk_statistics(const WindowStateRequestFlags& flags, Json& structured) {
  if (!flags.verbose) {
    compose_erase(structured, {"nodes_pending", "nodes_visited", "walk_elapsed_ms", "screenshot_refreshed_snapshot"});
  }
}

// Step 1 and 2: the revision, then the header suffix.
void compose_revision_and_header(const WindowStateRequestFlags& flags, const WindowReadContext& context,
                                 std::vector<ContentItem>& content, Json& structured,
                                 const WindowStateStores& stores) {
  std::optional<std::uint64_t> revision;
  const std::string* snapshot_id = compose_text_key(structured, "snapshot_id");
  if (flags.include_accessibility_tree) {
    if (const std::string* tree = compose_text_key(structured, "tree_markdown")) {
      revision = stores.tracker.record_tree_revision(
          context.window.pid, context.window.window_id, context.scope, *tree,
          snapshot_id ? std::optional<std::string_view>(*snapshot_id) : std::nullopt);
      structured["ui_tree_revision"] = *revision;
      snapshot_id = compose_text_key(structured, "snapshot_id");
    }
  }
  std::string suffix;
  if (snapshot_id != nullptr) {
    suffix += " snapshot_id=" + *snapshot_id;
  }
  if (revision) {
    suffix += " ui_tree_revision=" + std::to_string(*revision);
  }
  const auto header = std::ranges::find_if(content, compose_is_header);
  if (header != content.end()) {
    std::string& text = std::get<TextContent>(*header).text;
    const std::size_t line_end = text.find('\n');
    text.insert(line_end == std::string::npos ? text.size() : line_end, suffix);
  }
}

// Step 3: the notice for a query that matched nothing.
void compose_query_notice(const WindowReadContext& context, std::vector<ContentItem>& content,
                          const Json& structured) {
  const std::string* tree = compose_text_key(structured, "tree_markdown");
  if (tree == nullptr || !context.scope.query || compose_is_blank(*context.scope.query)) {
    return;
  }
  const std::string& query_text = *context.scope.query;
  if (compose_query_matches(*tree, query::query_terms(query_text))) {
    return;
  }
  const std::string message =
      "0 of " + std::to_string(compose_count_key(structured, "element_count")) + " elements match query " +
      quote_window_state_query(query_text) +
      ". A query is a case-insensitive substring of a row's role, label, value or id; \"a|b\" matches either. Try "
      "a shorter or different word, or read without query.";
  for (ContentItem& item : content) {
    if (!compose_is_header(item)) {
      continue;
    }
    std::string& text = std::get<TextContent>(item).text;
    const std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
    if (first_line.find(" elements=") == std::string_view::npos) {
      continue;
    }
    if (!text.ends_with('\n')) {
      text += '\n';
    }
    text += message;
    return;
  }
}

// "\u{hex}" for a control character.
void compose_append_code_point(std::string& out, unsigned code_point) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u{";
  if (code_point >= 16) {
    out += kDigits[code_point >> 4];
  }
  out += kDigits[code_point & 15];
  out += '}';
}

// Row indices of the added and changed rows.
std::vector<std::uint64_t> compose_touched_indices(const TreeDiff& diff) {
  std::vector<std::uint64_t> touched;
  for (const auto* rows : {&diff.added, &diff.changed}) {
    for (const MarkdownRow& row : *rows) {
      if (row.has_index) {
        touched.push_back(row.index);
      }
    }
  }
  return touched;
}

// Step 13: notes under the header line, the body in place of the tree text.
void compose_rewrite_text(std::vector<ContentItem>& content, std::string_view tree, std::string_view notes,
                          std::string_view body) {
  if (tree.empty()) {
    return;
  }
  for (ContentItem& item : content) {
    auto* text_item = std::get_if<TextContent>(&item);
    if (text_item == nullptr) {
      continue;
    }
    const std::string& text = text_item->text;
    const std::size_t p = text.find(tree);
    if (p == std::string::npos) {
      continue;
    }
    const std::string_view whole(text);
    const std::size_t f = whole.substr(0, p).find('\n');
    if (body.data() == tree.data() && body.size() == tree.size()) {
      // The tree stays as it is: only the notes go in, in place.
      if (f != std::string_view::npos) {
        text_item->text.insert(f, notes);
      } else {
        text_item->text.insert(p, "\n").insert(p, notes);
      }
      return;
    }
    std::string rewritten;
    rewritten.reserve(text.size() + notes.size() + body.size() + 1);
    if (f != std::string_view::npos) {
      rewritten.append(whole.substr(0, f)).append(notes).append(whole.substr(f, p - f));
    } else {
      rewritten.append(whole.substr(0, p)).append(notes).append("\n");
    }
    rewritten.append(body).append(whole.substr(p + tree.size()));
    text_item->text = std::move(rewritten);
    return;
  }
}

}  // namespace

std::string_view tree_format_name(TreeFormat format) {
  switch (format) {
    case TreeFormat::markdown: return "markdown";
    case TreeFormat::elements: return "elements";
    case TreeFormat::both: return "both";
  }
  return "markdown";
}

WindowStateStores process_window_state_stores() {
  return WindowStateStores{tree_revision_tracker(), window_read_store(), system_clock()};
}

std::string quote_window_state_query(std::string_view query) {
  std::string quoted = "\"";
  for (std::size_t at = 0; at < query.size(); ++at) {
    const auto byte = static_cast<unsigned char>(query[at]);
    switch (byte) {
      case '\\': quoted += "\\\\"; continue;
      case '"': quoted += "\\\""; continue;
      case '\t': quoted += "\\t"; continue;
      case '\r': quoted += "\\r"; continue;
      case '\n': quoted += "\\n"; continue;
      case '\0': quoted += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      compose_append_code_point(quoted, byte);
    } else if (byte == 0xC2 && at + 1 < query.size() && static_cast<unsigned char>(query[at + 1]) >= 0x80 &&
               static_cast<unsigned char>(query[at + 1]) <= 0x9F) {
      // The C1 control characters, U+0080 to U+009F.
      compose_append_code_point(quoted, static_cast<unsigned char>(query[at + 1]));
      ++at;
    } else {
      quoted += static_cast<char>(byte);
    }
  }
  quoted += '"';
  return quoted;
}

void project_structured_elements(Json& structured, TreeFormat format,
                                 std::optional<std::span<const std::uint64_t>> touched) {
  if (!structured.is_object()) {
    return;
  }
  if (format == TreeFormat::markdown || touched) {
    compose_erase(structured, {"observations", "observations_truncated"});
    if (format == TreeFormat::markdown) {
      structured.erase("elements");
      return;
    }
  }
  if (!touched) {
    return;
  }
  const auto elements = structured.find("elements");
  if (elements == structured.end() || !elements->is_array()) {
    return;
  }
  std::vector<std::uint64_t> sorted(touched->begin(), touched->end());
  std::ranges::sort(sorted);
  Json kept = Json::array();
  for (Json& entry : *elements) {
    if (!entry.is_object()) {
      continue;
    }
    const auto index = entry.find("element_index");
    if (index == entry.end()) {
      continue;
    }
    const auto value = compose_unsigned_of(*index);
    if (value && std::ranges::binary_search(sorted, *value)) {
      kept.push_back(std::move(entry));
    }
  }
  const std::size_t kept_count = kept.size();
  *elements = std::move(kept);
  if (structured.contains("returned_element_count")) {
    structured["returned_element_count"] = static_cast<std::uint64_t>(kept_count);
  }
}

void window_state_effect_notes(Json& structured, std::optional<std::string_view> coverage_status) {
  if (!coverage_status || !structured.is_object()) {
    return;
  }
  Json coverage = Json::object();
  coverage["browser_chrome"] = Json{{"status", std::string(*coverage_status)}};
  Json recovery = Json::object();
  recovery["when"] = "verified_window_action_ineffective";
  recovery["inspect"] = "get_desktop_state";
  Json act_target = Json::object();
  act_target["kind"] = "desktop";
  act_target["display_id"] = "primary";
  recovery["act_target"] = std::move(act_target);
  recovery["verify"] = "get_desktop_state";
  coverage["recovery"] = std::move(recovery);
  structured["capture_coverage"] = std::move(coverage);
}

void window_state_display_only_note(Json& structured) {
  if (!structured.is_object()) {
    return;
  }
  structured["display_only"] = true;
  structured["frame_note"] =
      "Display-only preview; not registered for input actions. Obtain a normal get_window_state screenshot before "
      "acting.";
}

void compose_window_state_output(const WindowStateRequestFlags& flags, const WindowReadContext& context,
                                 std::vector<ContentItem>& content, Json& structured) {
  compose_window_state_output(flags, context, content, structured, process_window_state_stores());
}

void compose_window_state_output(const WindowStateRequestFlags& flags, const WindowReadContext& context,
                                 std::vector<ContentItem>& content, Json& structured,
                                 const WindowStateStores& stores) {
  if (!structured.is_object()) {
    return;
  }
  compose_revision_and_header(flags, context, content, structured, stores);
  compose_query_notice(context, content, structured);
  if (flags.full_output) {
    return;
  }
  if (!flags.verbose) {
    compose_erase(structured, {"_note", "frame_note"});
    if (!compose_bool_key(structured, "degraded")) {
      structured.erase("background_input");
    }
  }
  std::string* tree_key = compose_text_slot(structured, "tree_markdown");
  if (tree_key == nullptr) {
    strip_walk_statistics(flags, structured);
    return;
  }
  // The tree text leaves its key while the composition adds and removes
  // keys around it, and goes back at the end where the key stays.
  std::string tree = std::move(*tree_key);
  tree_key->clear();
  std::optional<std::string> snapshot_id;
  if (const std::string* id = compose_text_key(structured, "snapshot_id")) {
    snapshot_id = *id;
  }
  const std::optional<std::string_view> current_id =
      snapshot_id ? std::optional<std::string_view>(*snapshot_id) : std::nullopt;

  // Since: a baseline diffed against this tree, or the status that stands in.
  std::optional<TreeDiff> diff;
  std::optional<SinceStatus> since_status;
  std::optional<std::string> baseline_id;
  if (flags.since) {
    SinceResolution resolution = stores.reads.resolve_since_baseline(
        *flags.since, current_id, context.window.pid, context.window.window_id, context.scope);
    baseline_id = std::move(resolution.baseline_snapshot_id);
    if (auto* baseline = std::get_if<SinceBaseline>(&resolution.outcome)) {
      baseline_id = baseline->snapshot_id;
      auto outcome = diff_tree_rows(baseline->tree_markdown, tree);
      if (outcome) {
        diff = std::move(*outcome);
      } else {
        since_status = outcome.error();
      }
    } else {
      since_status = std::get<SinceStatus>(resolution.outcome);
    }
  }

  // Recorded after resolving, so a read never finds itself as its baseline.
  if (snapshot_id) {
    stores.reads.record_window_read(WindowReadRecord{context.scope, *snapshot_id, tree, stores.clock.now(),
                                                     context.window.pid, context.window.window_id});
  }

  const bool truncated = compose_bool_key(structured, "truncated");
  std::optional<std::string> hint;
  if (truncated) {
    const std::string* reason = compose_text_key(structured, "truncation_reason");
    if (reason != nullptr && *reason == "node_budget") {
      hint = "Tree truncated at max_elements=" + std::to_string(context.scope.max_elements) + " (" +
             std::to_string(compose_count_key(structured, "nodes_pending")) +
             " more node(s) not shown). Pass a larger max_elements, or query/max_depth to reach the rest.";
      structured["truncation_hint"] = *hint;
    }
  }

  std::string notes;
  // The text put in place of the tree: the tree itself (no copy of it), or
  // `body_text`.
  std::string body_text;
  std::string_view body;
  const std::string current_id_text = snapshot_id.value_or("");
  if (diff) {
    const bool unchanged = tree_diff_is_empty(*diff);
    std::string diff_text = tree_diff_text(*diff, *baseline_id, current_id_text);
    structured["since"] = *baseline_id;
    structured["since_status"] = unchanged ? "no_change" : "diff";
    structured["tree_diff"] = diff_text;
    Json counts = Json::object();
    counts["added"] = static_cast<std::uint64_t>(diff->added.size());
    counts["changed"] = static_cast<std::uint64_t>(diff->changed.size());
    counts["removed"] = static_cast<std::uint64_t>(diff->removed.size());
    structured["diff_counts"] = std::move(counts);
    const std::vector<std::uint64_t> touched = compose_touched_indices(*diff);
    project_structured_elements(structured, flags.tree_format, std::span<const std::uint64_t>(touched));
    structured.erase("tree_markdown");
    if (truncated) {
      if (const auto last = compose_max_row_index(detail::parse_row_views(tree))) {
        notes += "\nthis read stops at row [" + std::to_string(*last) +
                 "]: rows past it from a larger read are not in " + current_id_text;
      }
    }
    body_text = std::move(diff_text);
    body = body_text;
  } else {
    if (since_status) {
      const std::string since_written = baseline_id.value_or(*flags.since);
      structured["since"] = since_written;
      structured["since_status"] = std::string(since_status_name(*since_status));
      notes += "\nsince=" + since_written + ": ";
      notes += since_status_reason(*since_status);
      notes += "; full read follows.";
    }
    switch (flags.tree_format) {
      case TreeFormat::elements:
        structured.erase("tree_markdown");
        body = "(tree is in structuredContent.elements; pass tree_format \"markdown\" for the compact text rendering)";
        break;
      case TreeFormat::markdown: {
        body = tree;
        project_structured_elements(structured, TreeFormat::markdown, std::nullopt);
        if (snapshot_id) {
          // The rows are parsed whole only for a truncated read's last row.
          std::vector<detail::RowView> rows;
          std::uint64_t example = 0;
          if (truncated) {
            rows = detail::parse_row_views(tree);
            for (const detail::RowView& row : rows) {
              if (row.has_index && row.index != 0) {
                example = row.index;
                break;
              }
            }
          } else {
            example = detail::first_nonzero_row_index(tree);
          }
          const std::string& id = *snapshot_id;
          const std::string row = std::to_string(example);
          notes += "\nelement_token for row [N] = " + id + ":N (row [" + row + "] is \"" + id + ":" + row + "\")";
          if (truncated) {
            if (const auto last = compose_max_row_index(rows)) {
              notes += "; this read stops at row [" + std::to_string(*last) +
                       "], so rows past it from a larger read are not in " + *snapshot_id;
            }
          }
        }
        break;
      }
      case TreeFormat::both: body = tree; break;
    }
  }

  structured["tree_format"] = std::string(tree_format_name(flags.tree_format));

  if (hint) {
    const bool has_warning = std::ranges::any_of(content, [](const ContentItem& item) {
      const auto* text = std::get_if<TextContent>(&item);
      return text != nullptr && text->text.find("PARTIAL TREE") != std::string::npos;
    });
    if (!has_warning) {
      notes += '\n';
      notes += *hint;
    }
  }

  compose_rewrite_text(content, tree, notes, body);
  strip_walk_statistics(flags, structured);
  if (std::string* slot = compose_text_slot(structured, "tree_markdown")) {
    *slot = std::move(tree);
  }
}

}  // namespace zor::driver::core::window_state
