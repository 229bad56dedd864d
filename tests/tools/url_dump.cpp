// Reads a JSON array of texts on standard input and writes, for each, what
// the URL module makes of it, for the Node URL peer test:
// {"results": [{"ok": true, "scheme": "https", "host": "example.com",
//               "port": null, "origin": "https://example.com"}
//              | {"ok": false, "error": "host_missing"}, ...]}
// "host" and "port" are null when the URL has none (or the port is the
// scheme's default); "origin" is null for schemes other than http and https;
// "href" is the whole serialisation, for every scheme.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "common/json.h"
#include "lib/url/url.h"

int main() {
  namespace url = zor::url;
  using zor::Json;
  const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const Json inputs = Json::parse(text, nullptr, false);
  if (!inputs.is_array()) {
    std::fputs("url_dump: standard input must be a JSON array of strings\n", stderr);
    return 2;
  }
  Json results = Json::array();
  for (const auto& input : inputs) {
    if (!input.is_string()) {
      std::fputs("url_dump: standard input must be a JSON array of strings\n", stderr);
      return 2;
    }
    const auto parsed = url::parse_url(input.get_ref<const std::string&>());
    if (!parsed) {
      results.push_back({{"ok", false}, {"error", url::url_error_name(parsed.error())}});
      continue;
    }
    const auto origin = url::http_origin(*parsed);
    const auto href = url::url_href(input.get_ref<const std::string&>());
    results.push_back({{"ok", true},
                       {"scheme", parsed->scheme},
                       {"host", parsed->host ? Json(*parsed->host) : Json(nullptr)},
                       {"port", parsed->port ? Json(*parsed->port) : Json(nullptr)},
                       {"origin", origin ? Json(*origin) : Json(nullptr)},
                       {"href", href ? Json(*href) : Json(nullptr)}});
  }
  std::cout << Json{{"results", results}}.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  return 0;
}
