#include "src/session/deep_link.h"

#include <vector>

#include <openssl/crypto.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "common/json_text.h"

// Boost.URL, compiled once for the program.
#include <boost/url/src.hpp>

namespace zor::app {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding: "+" a space, "%XX" its byte,
// a "%" without two hexadecimal digits kept as it stands.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> query_value(const boost::urls::url_view& url, std::string_view name) {
  if (!url.has_query()) return std::nullopt;
  const std::string_view query(url.encoded_query().data(), url.encoded_query().size());
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    const std::string key = form_decode(pair.substr(0, equals));
    if (key == name) return equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    start = end + 1;
  }
  return std::nullopt;
}

bool same_state(std::string_view given, std::string_view pending) {
  return given.size() == pending.size() && CRYPTO_memcmp(given.data(), pending.data(), given.size()) == 0;
}

void handle_auth(Session& session, AccountsHost& host, const Clock& clock, const boost::urls::url_view& url,
                 const std::function<void(std::string_view)>& log) {
  {
    std::lock_guard lock(session.pending_mutex);
    const auto state = query_value(url, "state");
    const bool accepted = session.pending && state && same_state(*state, session.pending->state) &&
                          clock.now() < session.pending->expiry;
    if (!accepted) {
      log(kDroppedSignInLink);
      return;
    }
    // A state is good for one link only.
    session.pending.reset();
  }
  if (auto token = query_value(url, "token")) {
    session_add_and_save(session, std::move(*token));
    session_changed_broadcast(session, host);
  } else if (auto error = query_value(url, "error")) {
    host.emit("session-error", Json(*error));
  }
  host.show_and_focus_main();
}

}  // namespace

std::optional<std::string> deep_link_query_value(std::string_view link, std::string_view name) {
  auto url = boost::urls::parse_uri(link);
  if (!url) return std::nullopt;
  return query_value(*url, name);
}

void handle_deep_link(Session& session, AccountsHost& host, const Clock& clock, std::string_view payload,
                      const std::function<void(std::string_view)>& log) {
  auto parsed = read_json_text(payload);
  if (!parsed || !parsed->is_array()) return;
  std::vector<boost::urls::url_view> links;
  for (const Json& element : *parsed) {
    if (!element.is_string()) return;
    auto url = boost::urls::parse_uri(element.get_ref<const std::string&>());
    if (!url) return;
    links.push_back(*url);
  }
  for (const auto& url : links) {
    if (!url.has_authority()) continue;
    const std::string_view host_name(url.encoded_host().data(), url.encoded_host().size());
    if (host_name == "apps") {
      host.show_and_focus_main();
      const std::string query = url.has_query() ? std::string(url.encoded_query()) : std::string();
      host.emit("apps-back", Json(query));
    } else if (host_name == "auth") {
      handle_auth(session, host, clock, url, log);
    }
  }
}

}  // namespace zor::app
