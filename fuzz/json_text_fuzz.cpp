// Feeds arbitrary bytes to the strict reader of JSON text, as request bodies,
// argument texts and records from other processes reach it, with and without
// refusing repeated members, and under a small and the default depth limit.
// Reading must end in a value or an error (a crash, sanitizer report or
// libFuzzer timeout is a failure), and:
//   - an error is placed inside the text, and names what is wrong;
//   - a value keeps to the depth limit, and nlohmann's own strict check
//     accepts the text too;
//   - a value written compactly, or in the device agent's Python form, reads
//     back to the same value (the Python form is JSON unless it holds NaN or
//     an infinity, which the reader never produces);
//   - refusing repeated members only ever refuses more;
//   - noting repeated members reads the same value, notes an object exactly
//     when the refusing reading fails, and stays within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"
#include "common/json_text.h"
#include "infra/device-agent/shared/py_json.h"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::size_t depth : {std::size_t{4}, std::size_t{128}}) {
    const zor::JsonTextOptions lenient{.max_depth = depth};
    const zor::JsonTextOptions strict{.max_depth = depth, .refuse_duplicate_members = true};
    const auto read = zor::read_json_text(text, lenient);
    const auto read_strictly = zor::read_json_text(text, strict);
    if (!read) {
      check(!read.error().description.empty());
      check(read.error().line >= 1 && read.error().column <= size);
      check(!read_strictly);
      continue;
    }
    check(zor::json_depth(*read) <= depth);
    check(zor::Json::accept(text));
    const auto again = zor::read_json_text(zor::compact(*read), lenient);
    check(again && zor::strict_equal(*again, *read));
    const auto python = zor::read_json_text(zor::infra::device_agent::shared::py_json_dumps(*read), lenient);
    check(python && zor::strict_equal(*python, *read));
    if (read_strictly) {
      check(zor::strict_equal(*read_strictly, *read));
    }
    zor::RepeatedMembers repeated;
    const auto noted = zor::read_json_text(text, {.max_depth = depth, .repeated_members = &repeated});
    check(noted && zor::strict_equal(*noted, *read));
    std::size_t noted_bytes = 0;
    for (const auto& pointer : repeated.pointers) {
      noted_bytes += pointer.size();
    }
    check(noted_bytes <= size + 4096);
    check(repeated.incomplete || repeated.pointers.empty() == read_strictly.has_value());
  }
  return 0;
}
