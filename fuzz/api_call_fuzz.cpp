// Arbitrary bytes as what the pages' API proxy reads from outside: the
// page's `call` (as JSON text, with its repeats), its path, a service
// answer's body (decoded, and rewritten on a sign-in) and its headers, and
// a get-session answer. No crash; a decoded body is valid UTF-8; an
// allowed path begins with "/api/" and has no ".." segment before its "?";
// a rewritten sign-in body holds no token; headers shown are printable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "common/utf8.h"
#include "src/service/api_proxy.h"
#include "src/session/accounts.h"

using namespace zor::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string decoded = service::decode_utf8_lossy(text);
  if (!zor::is_valid_utf8(decoded)) std::abort();

  if (service::is_own_api_path(text)) {
    if (!text.starts_with("/api/")) std::abort();
    const std::string_view before = text.substr(0, text.find('?'));
    if (before.find("/../") != std::string_view::npos || before.ends_with("/..")) std::abort();
  }

  zor::RepeatedMembers repeated;
  zor::JsonTextOptions options;
  options.max_bytes = 1u << 20;
  options.max_depth = 64;
  options.repeated_members = &repeated;
  if (auto value = zor::read_json_text(text, options)) {
    if (auto call = service::read_call(*value, repeated.pointers)) {
      if (!value->is_object() && !value->is_array()) std::abort();
    }
  }

  auto captured = service::capture_sign_in(std::nullopt, decoded);
  if (captured.token) {
    auto again = zor::parse_json(captured.body);
    if (!again || !again->is_object() || !(*again)["token"].is_null()) std::abort();
  }

  // Header fields, one a line, the name before the first ":".
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    const std::size_t cut = line.find(':');
    fields.emplace_back(std::string(line.substr(0, cut)), cut == std::string_view::npos ? "" : std::string(line.substr(cut + 1)));
    start = end + 1;
  }
  const zor::Json shown = service::visible_reply_headers(fields);
  for (const auto& [name, value] : shown.items()) {
    for (const char c : value.get<std::string>()) {
      const auto b = static_cast<unsigned char>(c);
      if (b != '\t' && (b < 0x20 || b > 0x7E)) std::abort();
    }
    if (name == "set-cookie" || name == "set-auth-token") std::abort();
  }

  (void)classify_session_answer(200, text);
  return 0;
}
