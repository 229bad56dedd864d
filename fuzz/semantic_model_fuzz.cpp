// Feeds arbitrary bytes to the semantic page model as page text reaches it:
// a small model (ids from a small alphabet, so keys repeat and parent and
// child links form cycles; names and values of raw bytes), a query, a scope
// and an offset. The model must end in a page (a crash, sanitizer report or
// libFuzzer timeout is a failure), and the page must keep its promises:
//   - the paging counts agree with each other and with the model;
//   - every outline line is one row, spaces then "- ": page text cannot
//     forge a row;
//   - ref minting gives one ref per page node with a backend id;
//   - a page ref that parses prints back to a text that parses to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/core/browser/semantic.h"
#include "driver/core/browser/store.h"

namespace browser = zor::driver::core::browser;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  std::string text(std::size_t most) {
    const std::size_t length = std::min<std::size_t>(next() % (most + 1), size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return out;
  }
  bool done() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

const char* const kRoles[] = {"webarea", "rootwebarea", "dialog", "button", "text", "group", "textbox", "link"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (const auto ref = browser::parse_page_ref(raw)) {
    const auto again = browser::parse_page_ref(browser::page_ref_text(ref->snapshot, ref->index));
    check(again.has_value() && *again == *ref);
  }

  Bytes bytes(data, size);
  const std::size_t count = bytes.next() % 40;
  std::optional<std::string> query;
  if (bytes.next() & 1) query = bytes.text(8);
  std::optional<browser::SemanticScope> scope;
  if (const auto s = bytes.next(); s & 1) {
    scope = browser::SemanticScope{(s & 2) ? std::optional<std::string>("f") : std::nullopt, (s >> 2) % 8};
  }
  const std::uint64_t offset = (bytes.next() % 4) * 150;

  browser::SemanticPageModel model;
  for (std::size_t i = 0; i < count && !bytes.done(); ++i) {
    browser::SemanticNode node;
    const auto a = bytes.next();
    const auto b = bytes.next();
    const auto c = bytes.next();
    node.node_id = std::string(1, static_cast<char>('a' + a % 8));
    node.role = kRoles[(a >> 3) % 8];
    if (b % 9 != 8) node.parent_id = std::string(1, static_cast<char>('a' + b % 9));
    if ((b >> 4) & 1) node.frame_key = "f";
    node.visibility = static_cast<browser::NodeVisibility>((b >> 5) % 7);
    if (c % 8 != 7) node.backend_node_id = c % 8;
    if (c & 8) node.actions.push_back(browser::NodeActionKind::click);
    for (int k = 0; k < (c >> 4) % 3; ++k) node.child_ids.emplace_back(1, static_cast<char>('a' + bytes.next() % 8));
    if (a & 0x40) node.name = bytes.text(12);
    if (a & 0x80) node.value = bytes.text(12);
    if (c & 0x40) node.states.emplace("focused", (c & 0x80) != 0);
    node.document_order = bytes.next() % 16;
    model.nodes.push_back(std::move(node));
  }
  model.css_hidden = bytes.next() % 4;

  const auto page = browser::build_semantic_model(model, offset, query, scope);
  check(page.total_nodes <= model.nodes.size());
  const std::uint64_t start = std::min<std::uint64_t>(offset, page.total_nodes);
  check(page.next_offset == std::min<std::uint64_t>(start + browser::kSemanticNodeBudget, page.total_nodes));
  check(page.selected_nodes == page.nodes.size() && page.selected_nodes == page.next_offset - start);
  check(page.budget == page.total_nodes - page.next_offset);
  check(page.has_more == (page.next_offset < page.total_nodes));
  check(page.css_hidden >= model.css_hidden);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < page.outline.size();) {
    std::size_t end = page.outline.find('\n', at);
    if (end == std::string::npos) end = page.outline.size();
    const std::string_view line(page.outline.data() + at, end - at);
    const std::size_t indent = line.find_first_not_of(' ');
    check(indent != std::string_view::npos && indent % 2 == 0 && line.substr(indent).starts_with("- "));
    ++lines;
    at = end + 1;
  }
  check(lines <= model.nodes.size());
  check(!page.outline.ends_with('\n'));

  std::size_t with_backend = 0;
  for (const auto& node : page.nodes) with_backend += node.backend_node_id ? 1 : 0;
  const bool has_more = page.has_more;
  const auto minted = browser::mint_semantic_refs(1, "u", "t", page, true, "viewport", std::nullopt, 0);
  check(minted.refs.size() + minted.content_refs.size() == with_backend);
  check(minted.ref_map.size() == with_backend);
  check(minted.complete == !has_more && minted.continuation.has_value() == has_more);
  return 0;
}
