#pragma once

// The rows of an accessibility tree read: one record per element that has
// something to show, read from a UI Automation cache (or an MSAA object),
// and the text lines agents read.
//
// A record holds one reference to its accessibility object (the cached
// element, so its cached properties and patterns stay readable, or the MSAA
// object); dropping the record releases it, on any thread.
//
// Tree text: one line per row, two spaces per level of raw depth, then
// "- [N] Role" for a row with actions or "- Role" for one without, the name
// in double quotation marks and the extras in brackets. Texts the
// application supplies are written as read except line breaks: a line feed
// becomes the two characters "\n" and a carriage return "\r", so no name or
// value can start a line of its own (and pass for a row). The records keep
// the texts as read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/query/element_query.h"
#include "driver/core/snapshot/snapshot_row.h"
#include "platform/accessibility.h"

namespace zor::driver::platform_windows::uia {

using ElementBounds = core::snapshot::ElementBounds;
// A UI Automation element from the read's cache, or an MSAA object.
using ElementHandle = core::snapshot::ElementHandle;
// One emitted row's raw depth and its line, in the order of the records.
using TreeRowLine = core::query::WalkedRow;

struct UiaElementRecord {
  // Present on rows with at least one action: dense, from 0, in walk order.
  std::optional<std::size_t> element_index;
  // The index of the nearest ancestor row that has one.
  std::optional<std::size_t> parent_index;
  std::string role;
  std::vector<std::string> actions;
  // Each present only when it holds a character other than white space,
  // then exactly as read. `value` is never kept for a password field.
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<std::string> automation_id;
  std::optional<std::string> help_text;
  // The MSAA role number of a row read through MSAA when the role answer was
  // an integer; absent on UI Automation rows.
  std::optional<std::int32_t> msaa_role;
  ElementHandle element;
  // Below the walk's root (0), counting every element on the way.
  std::size_t depth = 0;
  std::optional<ElementBounds> bounds;
  // Some proper ancestor is a document.
  bool in_web_content = false;
  std::optional<bool> enabled;
  std::optional<bool> selected;
  std::optional<bool> is_password;
};

// What the row reader hands the walker for the element's children.
struct RowWalkInfo {
  // The parent index the children's rows inherit.
  std::optional<std::size_t> parent_index;
  std::string role;
  // An unnamed, action-less "Pane", "Custom" or "Group" with no texts: it
  // does not count toward the depth limit.
  bool structural = false;
};

// The cache request of a tree read and whether all nineteen additions (its
// eleven properties and eight patterns) succeeded.
struct ElementCacheRequest {
  platform::CacheRequestRef request;
  bool complete = false;
};

// A cache request carrying every property and pattern the row reader reads;
// scope and filter are left for the caller. A failed addition does not stop
// the others. Fails when no request can be created (a request created as
// null fails with code 0).
platform::HrResult<ElementCacheRequest> build_element_cache_request(platform::UiaAutomation& automation);

// The cached value of a text property when it holds a character other than
// white space, unchanged; absent for other value types, blank text and a
// failed read.
std::optional<std::string> read_cached_string_property(platform::UiaElement& element, platform::PropertyId id);

// Reads one element of a cache built with the request above. When it makes a
// row, appends its record to `elements` and its line to `lines`, numbering it
// from `counter` when it has actions.
RowWalkInfo read_uia_element_record(const platform::ElementRef& element, std::size_t depth,
                                    std::optional<std::size_t> parent_index, bool in_web_content,
                                    std::vector<UiaElementRecord>& elements, std::vector<TreeRowLine>& lines,
                                    std::size_t& counter);

// The role of an MSAA role answer: the table's name, "Unknown" for 0 and for
// an answer that is not an integer, else "Role_0x" and the number in
// upper-case hexadecimal.
std::string msaa_role_name(std::optional<std::int32_t> role);

// The row's line, without indentation or line feed.
std::string format_tree_row_line(const UiaElementRecord& record);
// Every line indented by two spaces per level of its raw depth, each ending
// with a line feed.
std::string join_tree_rows(std::span<const TreeRowLine> lines);

// Releases every record's element reference and the list's storage.
void release_element_records(std::vector<UiaElementRecord>& records);

// The centre of the edges, each mid-point rounded toward zero.
ElementBounds bounds_with_centre(platform::Rect rect);

}  // namespace zor::driver::platform_windows::uia
