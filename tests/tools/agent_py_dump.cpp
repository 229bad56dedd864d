// Writes what the device agent's Python-style writers make of each input
// line, for the differential test against Python itself
// (tests/peers/check_agent_py_json.py). One command per line, a tab, then a
// JSON payload; one output line per command:
//   dumps <value>          py_json_dumps of the value
//   dumps_sorted <value>   the same with sorted keys
//   float "<16 hex digits>" py_float_repr of the double with those bits
//   repr "<text>"          py_str_repr of the text
//   category "<text>"      ICU's general category of its first code point
//                          ("Lu", "Cn", ...), which tells the test which
//                          code points Python's Unicode version sees alike
//   errno [<code>, "<path>"] the agent's error for that errno and path:
//                          the exception name (or "404") and the message,
//                          separated by a tab
// The writers' output has no line breaks, so lines match inputs one to one.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "common/json_text.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/py_repr.h"

namespace {

namespace agent = zor::infra::device_agent::shared;
using zor::Json;

const char* category_name(UChar32 c) {
  static constexpr const char* kNames[U_CHAR_CATEGORY_COUNT] = {
      "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd", "Nl", "No", "Zs", "Zl", "Zp",
      "Cc", "Cf", "Co", "Cs", "Pd", "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So", "Pi", "Pf"};
  return kNames[u_charType(c)];
}

int fail(const std::string& line, const std::string& why) {
  std::fprintf(stderr, "agent_py_dump: %s: %s\n", why.c_str(), line.c_str());
  return 2;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) {
      return fail(line, "no tab");
    }
    const std::string command = line.substr(0, tab);
    const auto payload = zor::read_json_text(std::string_view(line).substr(tab + 1));
    if (!payload) {
      return fail(line, payload.error().text());
    }
    std::string out;
    if (command == "dumps" || command == "dumps_sorted") {
      out = agent::py_json_dumps(*payload, command == "dumps_sorted");
    } else if (command == "float" && payload->is_string()) {
      const std::string& hex = payload->get_ref<const std::string&>();
      std::uint64_t bits = 0;
      std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
      out = agent::py_float_repr(std::bit_cast<double>(bits));
    } else if (command == "repr" && payload->is_string()) {
      out = agent::py_str_repr(payload->get_ref<const std::string&>());
    } else if (command == "category" && payload->is_string()) {
      const std::string& text = payload->get_ref<const std::string&>();
      std::int32_t at = 0;
      UChar32 c = 0;
      U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()),
                      c);
      out = category_name(c);
    } else if (command == "errno" && payload->is_array() && payload->size() == 2) {
      const agent::AgentError error = agent::py_error_from_io(
          agent::IoError{agent::HostIoError{(*payload)[0].get<int>()}}, (*payload)[1].get<std::string>());
      out = (error.kind() == agent::AgentErrorKind::not_found ? std::string("404") : error.exception()) + "\t" +
            error.message();
    } else {
      return fail(line, "unknown command");
    }
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}
