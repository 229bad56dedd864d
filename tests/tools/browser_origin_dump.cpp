// Reads a JSON array of texts on standard input and writes, for each, the
// origin the browser tools serialise for it (the URL standard's ASCII
// serialisation, "null" for an opaque one), or null when the text does not
// parse: {"results": ["https://a.test", "null", null, ...]}. For the Node
// URL peer test of the browser tools' origins.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "common/json.h"
#include "driver/core/browser/tools/frame.h"

int main() {
  using zor::Json;
  const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const Json inputs = Json::parse(text, nullptr, false);
  if (!inputs.is_array()) {
    std::fputs("browser_origin_dump: standard input must be a JSON array of strings\n", stderr);
    return 2;
  }
  Json results = Json::array();
  for (const auto& input : inputs) {
    if (!input.is_string()) {
      std::fputs("browser_origin_dump: standard input must be a JSON array of strings\n", stderr);
      return 2;
    }
    const auto origin = zor::driver::core::browser::url_origin_serialization(input.get_ref<const std::string&>());
    results.push_back(origin ? Json(*origin) : Json(nullptr));
  }
  std::cout << Json{{"results", results}}.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  return 0;
}
