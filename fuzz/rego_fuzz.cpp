// Feeds arbitrary text to the Rego evaluator: the part before a line
// "---" is a module, the part after it the input document. Parsing,
// compiling and evaluating every rule must end in a value or an error; any
// crash, sanitizer report, escaping exception or unbounded run is a
// failure. An evaluation must also give the same answer twice, unless one
// of the two ran out of time (the only bound that depends on the machine).
// Values are written through the bounded writers, as messages write them.
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/rego/evaluator.h"
#include "lib/rego/value.h"

using namespace zor::rego;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = all.find("\n---\n");
  const std::string_view module = all.substr(0, cut);
  const std::string_view input = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 5);

  Evaluator e;
  EvalLimits limits;
  limits.max_steps = 20000;
  limits.max_collection_size = 2000;
  limits.max_string_bytes = 1 << 16;
  // A backstop well inside libFuzzer's timeout, and room in the regex cache
  // for two expressions, so that releasing them is exercised.
  limits.max_time = std::chrono::milliseconds(2000);
  limits.max_regex_cache_bytes = 20u << 20;
  e.set_limits(limits);
  if (!e.add_policy("fuzz.rego", module)) return 0;
  if (!e.compile()) return 0;
  if (!input.empty()) (void)e.set_input_json(input);

  // Every rule of the module's package(s), by trying the names it declares.
  const std::string_view text = module;
  std::size_t pkg = text.find("package ");
  if (pkg == std::string_view::npos) return 0;
  std::size_t end = text.find('\n', pkg);
  std::string package(text.substr(pkg + 8, end == std::string_view::npos ? std::string_view::npos : end - pkg - 8));
  while (!package.empty() && (package.back() == ' ' || package.back() == '\r')) package.pop_back();
  for (std::size_t line = 0; line < text.size();) {
    std::size_t next = text.find('\n', line);
    if (next == std::string_view::npos) next = text.size();
    std::size_t n = 0;
    while (line + n < next && (std::isalnum(static_cast<unsigned char>(text[line + n])) || text[line + n] == '_')) ++n;
    if (n > 0) {
      const std::string path = "data." + package + "." + std::string(text.substr(line, n));
      Evaluator copy = e;
      auto first = copy.eval_rule(path);
      auto second = copy.eval_rule(path);
      const auto timed_out = [](const auto& r) {
        return !r && r.error().find("exceeded the time limit") != std::string::npos;
      };
      if (!timed_out(first) && !timed_out(second)) {
        if (first.has_value() != second.has_value()) __builtin_trap();
        if (first && debug_notation(*first) != debug_notation(*second)) __builtin_trap();
      }
      if (first) (void)json_text(*first);
      if (first) (void)json_text_within(*first, 1 << 16);
    }
    line = next + 1;
  }
  return 0;
}
