#include "src/update/updater.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <exception>
#include <stop_token>
#include <cstdio>
#include <memory>
#include <cstdlib>

#include "common/utf8.h"
#include "lib/url/url.h"
#include "infra/device-core/http_client.h"
#include "src/update/minisign.h"
#include "src/update/semver.h"

namespace zor::app::update {
namespace {

namespace asio = boost::asio;
using infra::device_core::HttpClient;
using infra::device_core::HttpRequest;

// Runs `work` to its end on an I/O context of its own, or until `stop`:
// the work is then cancelled where it waits (its connection closed) and
// none is answered.
template <class T>
std::optional<T> run(asio::awaitable<T> work, std::stop_token stop) {
  asio::io_context io;
  asio::steady_timer stopped(io, asio::steady_timer::time_point::max());
  std::optional<T> outcome;
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        try {
          auto first = co_await (std::move(work) || stopped.async_wait(asio::as_tuple(asio::use_awaitable)));
          if (first.index() == 0) outcome.emplace(std::move(std::get<0>(first)));
        } catch (...) {
          failure = std::current_exception();
        }
      },
      asio::detached);
  // Declared after the timer: gone before it, so nothing is posted to a
  // timer that has gone. The timer is made to have expired, which ends a
  // wait on it now or one that has not begun yet.
  std::stop_callback on_stop(stop, [&] {
    asio::post(io, [&stopped] { stopped.expires_at(asio::steady_timer::time_point::min()); });
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return outcome;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

std::string_view url_reason(url::UrlError error) {
  using url::UrlError;
  switch (error) {
    case UrlError::missing_scheme: return "relative URL without a base";
    case UrlError::host_missing: return "empty host";
    case UrlError::port_invalid: return "invalid port number";
    case UrlError::port_out_of_range: return "invalid port number";
    case UrlError::ipv6_unclosed:
    case UrlError::ipv6_invalid: return "invalid IPv6 address";
    case UrlError::ipv4_invalid: return "invalid IPv4 address";
    case UrlError::forbidden_code_point: return "invalid domain character";
    case UrlError::domain_to_ascii: return "invalid international domain name";
    case UrlError::too_long: return "the address is too long";
    case UrlError::not_utf8: return "the address is not UTF-8";
    case UrlError::domain_too_long: return "the domain is too long";
  }
  return "not an address";
}

std::optional<std::string> text_field(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> content_length(const infra::device_core::HttpHead& head) {
  const auto field = head.field("content-length");
  if (!field) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), value);
  if (error != std::errc() || end != field->data() + field->size()) return std::nullopt;
  return value;
}

std::string too_large(std::size_t max) {
  return "The update's download is larger than " + std::to_string(max >> 20) + " MiB; it was not kept";
}

}  // namespace

std::optional<std::string> feed_from_environment() {
  const char* value = std::getenv("VORN_UPDATE_FEED");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string feed_address(const std::optional<std::string>& from_environment, std::string_view configured) {
  return from_environment ? *from_environment : std::string(configured);
}

std::string fill_placeholders(std::string_view address, std::string_view version) {
  std::string out(address);
  const std::pair<std::string_view, std::string_view> names[] = {
      {"current_version", version}, {"target", kRunningTarget}, {"arch", kRunningArch}, {"bundle_type", kBundleType}};
  for (const auto& [name, value] : names) {
    replace_all(out, "{{" + std::string(name) + "}}", value);
    replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(out, "%7b%7b" + std::string(name) + "%7d%7d", value);
  }
  return out;
}

std::expected<void, std::string> check_feed_address(std::string_view address) {
  auto parsed = url::parse_url(address);
  if (!parsed) return std::unexpected("bad update feed: " + std::string(url_reason(parsed.error())));
  return {};
}

std::expected<Release, std::string> read_release(const Json& description) {
  if (!description.is_object()) return std::unexpected(std::string("the update feed's answer is not a release object"));
  auto version = text_field(description, "version");
  if (!version) return std::unexpected(std::string("the update feed's release has no version"));
  if (auto parsed = parse_semver(*version); !parsed) return std::unexpected(parsed.error());
  Release release;
  release.version = *version;
  release.notes = text_field(description, "notes");
  release.date = text_field(description, "pub_date");
  const Json* entry = nullptr;
  if (const auto platforms = description.find("platforms"); platforms != description.end()) {
    if (!platforms->is_object()) return std::unexpected(std::string("the update feed's platforms are not an object"));
    const std::string full = std::string(kRunningTarget) + "-" + kRunningArch + "-" + kBundleType;
    const std::string plain = std::string(kRunningTarget) + "-" + kRunningArch;
    for (const auto& key : {full, plain}) {
      if (const auto it = platforms->find(key); it != platforms->end()) {
        entry = &*it;
        break;
      }
    }
    if (entry == nullptr) {
      return std::unexpected("the platform `" + full + "` was not found in the update feed's answer");
    }
    if (!entry->is_object()) return std::unexpected(std::string("the update feed's platform entry is not an object"));
  } else {
    entry = &description;
  }
  auto url = text_field(*entry, "url");
  if (!url) return std::unexpected(std::string("the update feed's release has no `url`"));
  auto signature = text_field(*entry, "signature");
  if (!signature) return std::unexpected(std::string("the update feed's release has no `signature`"));
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

std::string updater_user_agent(std::string_view version) { return "vorn-updater/" + std::string(version); }

std::expected<Updater, std::string> Updater::build(UpdaterConfig config) {
  auto parsed = url::parse_url(config.endpoint);
  if (!parsed) return std::unexpected("bad update feed: " + std::string(url_reason(parsed.error())));
  if (parsed->scheme != "https") return std::unexpected(std::string(kInsecureEndpoint));
  return Updater(std::move(config));
}

std::expected<std::optional<Release>, std::string> Updater::check(std::stop_token stop) const {
  const Clock& clock = config_.clock ? *config_.clock : system_clock();
  HttpRequest request;
  request.url = fill_placeholders(config_.endpoint, config_.version);
  request.headers = {{"Accept", "application/json"}, {"User-Agent", updater_user_agent(config_.version)}};
  // The feed is https and stays so: a redirect is not followed (it is a
  // status outside 200 to 299).
  HttpClient client(clock);
  auto sent = run(client.send(std::move(request)), stop);
  if (!sent) return std::unexpected(std::string(kUpdateStopped));
  auto& answer = *sent;
  if (!answer) return std::unexpected("Could not fetch a valid release JSON from the remote: " + answer.error());
  if (answer->status == 204) return std::optional<Release>();
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected("Could not fetch a valid release JSON from the remote: status " +
                           std::to_string(answer->status));
  }
  auto json = parse_json(answer->body);
  if (!json) return std::unexpected("the update feed's answer is not JSON: " + json.error());
  auto release = read_release(*json);
  if (!release) return std::unexpected(release.error());
  auto newer = is_newer(release->version, config_.version);
  if (!newer) return std::unexpected(newer.error());
  if (!*newer) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

std::expected<std::vector<std::uint8_t>, std::string> Updater::download(const Release& release,
                                                                      std::stop_token stop) const {
  const Clock& clock = config_.clock ? *config_.clock : system_clock();
  const std::size_t max = config_.max_installer_bytes;
  HttpRequest request;
  request.url = release.url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", updater_user_agent(config_.version)}};
  request.redirects = kMaxRedirects;
  request.limit = std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadLimit);
  HttpClient client(clock);
  auto ran = run([&]() -> asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> {
    auto exchange = co_await client.open(std::move(request));
    if (!exchange) co_return std::unexpected(exchange.error());
    const unsigned status = exchange->head().status;
    if (status < 200 || status > 299) {
      co_return std::unexpected("Download request failed with status: " + std::to_string(status));
    }
    std::vector<std::uint8_t> bytes;
    // Without a declared length the body goes to an unnamed temporary file
    // first and is read back once its size is known: growing a vector as it
    // comes would hold up to twice the body at its last growth.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> spool(nullptr, &std::fclose);
    if (const auto declared = content_length(exchange->head())) {
      if (*declared > max) co_return std::unexpected(too_large(max));
      bytes.reserve(static_cast<std::size_t>(*declared));
    } else {
      spool.reset(std::tmpfile());
    }
    std::size_t size = 0;
    for (;;) {
      auto piece = co_await exchange->read_some();
      if (!piece) co_return std::unexpected(piece.error());
      if (piece->empty()) break;
      if (piece->size() > max - size) co_return std::unexpected(too_large(max));
      size += piece->size();
      if (!spool) {
        bytes.insert(bytes.end(), piece->begin(), piece->end());
      } else if (std::fwrite(piece->data(), 1, piece->size(), spool.get()) != piece->size()) {
        co_return std::unexpected(std::string("couldn't keep the update's download while it came"));
      }
    }
    if (spool) {
      bytes.resize(size);
      if (std::fflush(spool.get()) != 0 || std::fseek(spool.get(), 0, SEEK_SET) != 0 ||
          std::fread(bytes.data(), 1, size, spool.get()) != size) {
        co_return std::unexpected(std::string("couldn't keep the update's download while it came"));
      }
    }
    co_return bytes;
  }(), stop);
  if (!ran) return std::unexpected(std::string(kUpdateStopped));
  auto& body = *ran;
  if (!body) return std::unexpected(body.error());
  if (auto verified = verify_minisign(*body, release.signature, config_.public_key); !verified) {
    return std::unexpected(verified.error());
  }
  return body;
}

}  // namespace zor::app::update
