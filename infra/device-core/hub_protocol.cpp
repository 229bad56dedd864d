#include "infra/device-core/hub_protocol.h"

#include <set>

#include <nlohmann/json.hpp>

#include "common/json.h"

namespace zor::infra::device_core {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Reads one object's members at the top level; anything nested under an
// unknown key is skipped. A key given twice or a mistyped member fails.
class AskReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Ask ask;
  bool has_t = false, has_s = false, has_port = false, has_addr = false;

  bool null() override { return scalar(Kind::null, {}); }
  bool boolean(bool) override { return scalar(Kind::other, {}); }
  bool number_integer(number_integer_t) override { return scalar(Kind::negative, {}); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Kind::unsigned_number, {}, value); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other, {}); }
  bool string(string_t& value) override { return scalar(Kind::text, value); }
  bool binary(binary_t&) override { return scalar(Kind::other, {}); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (depth_ == 1 && is_known(key_)) return false;  // a known member holding an object
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // not an object
    if (depth_ == 1 && is_known(key_)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& value) override {
    if (depth_ != 1) return true;
    key_ = value;
    bool* seen = seen_flag(key_);
    if (seen == nullptr) {
      if (!others_.insert(key_).second) return false;  // repeated, even when unknown
      return true;
    }
    if (*seen) return false;
    *seen = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { null, text, unsigned_number, negative, other };

  static bool is_known(const std::string& key) {
    return key == "t" || key == "s" || key == "port" || key == "addr";
  }
  bool* seen_flag(const std::string& key) {
    if (key == "t") return &has_t;
    if (key == "s") return &has_s;
    if (key == "port") return &has_port;
    if (key == "addr") return &has_addr;
    return nullptr;
  }

  bool scalar(Kind kind, const std::string& text, std::uint64_t number = 0) {
    if (depth_ == 0) return false;  // not an object
    if (depth_ > 1) return true;
    if (key_ == "t") {
      if (kind != Kind::text) return false;
      ask.t = text;
    } else if (key_ == "s") {
      if (kind != Kind::unsigned_number) return false;
      ask.s = number;
    } else if (key_ == "port") {
      if (kind != Kind::unsigned_number || number > 65535) return false;
      ask.port = static_cast<std::uint16_t>(number);
    } else if (key_ == "addr") {
      if (kind == Kind::text) {
        ask.addr = text;
      } else if (kind != Kind::null) {
        return false;
      }
    }
    return true;
  }

  int depth_ = 0;
  std::string key_;
  std::set<std::string> others_;
};

}  // namespace

std::string hub_ws_url(std::string_view base, std::string_view path) {
  std::string url = replace_all(std::string(base), "https://", "wss://");
  url = replace_all(std::move(url), "http://", "ws://");
  url += path;
  return url;
}

std::expected<HubWsRequest, std::string> hub_ws_request(std::string_view url, std::string_view grant) {
  auto address = split_address(url, "ws", "wss");
  if (!address) return std::unexpected(address.error());
  HubWsRequest request{std::move(*address), "VornCap " + std::string(grant)};
  for (const char c : request.authorization) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != 0x09) || byte == 0x7F) return std::unexpected(std::string("bad grant"));
  }
  return request;
}

std::optional<Ask> parse_ask(std::string_view text) {
  AskReader reader;
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                                /*strict=*/true);
  if (!parsed || !reader.has_t || !reader.has_s || !reader.has_port) return std::nullopt;
  return reader.ask;
}

std::string hello_message(std::string_view name, std::string_view platform, std::string_view version,
                          std::optional<bool> shares_internet) {
  Json hello = Json::object();
  hello["t"] = "hello";
  hello["name"] = name;
  hello["platform"] = platform;
  hello["version"] = version;
  if (shares_internet) hello["sharesInternet"] = *shares_internet;
  return hello.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string share_message(bool on) {
  Json share = Json::object();
  share["t"] = "share";
  share["on"] = on;
  return share.dump();
}

std::string refused_message(std::uint64_t s, std::string_view why) {
  Json refused = Json::object();
  refused["t"] = "refused";
  refused["s"] = s;
  refused["why"] = why;
  return refused.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zor::infra::device_core
