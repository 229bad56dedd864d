#include "src/device/registration.h"

#include <vector>

#include <nlohmann/detail/input/json_sax.hpp>

#include "common/base64.h"
#include "common/json.h"
#include "infra/device-core/http_client.h"
#include "src/app/settings.h"
#include "src/app/status.h"

namespace zor::app::device {

namespace {

namespace core = infra::device_core;

constexpr std::size_t kMaxDepth = 64;

// Builds the answer's tree and, on the way, counts the "computerId" keys of
// every object found at result → data → json (a tree keeps one of them
// only, so a repeated member is seen here or nowhere).
class AnswerReader {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit AnswerReader(Json& root) : dom_(root, false) {}

  bool null() { return scalar() && dom_.null(); }
  bool boolean(bool value) { return scalar() && dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return scalar() && dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return scalar() && dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return scalar() && dom_.number_float(value, text); }
  bool string(string_t& value) { return scalar() && dom_.string(value); }
  bool binary(binary_t& value) { return scalar() && dom_.binary(value); }
  bool start_object(std::size_t size) { return open(true) && dom_.start_object(size); }
  bool key(string_t& value) {
    if (!frames_.empty() && frames_.back().on_path && frames_.size() == 4 && value == "computerId") ++computer_ids_;
    pending_ = value;
    return dom_.key(value);
  }
  bool end_object() {
    frames_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return open(false) && dom_.start_array(size); }
  bool end_array() {
    frames_.pop_back();
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    return dom_.parse_error(position, token, error);
  }

  bool repeated_computer_id() const { return computer_ids_ > 1; }

 private:
  struct Frame {
    bool object;
    bool on_path;
  };
  static constexpr const char* kPath[] = {"result", "data", "json"};

  bool scalar() {
    pending_.clear();
    return true;
  }
  bool open(bool object) {
    if (frames_.size() >= kMaxDepth) return false;
    bool on_path = false;
    if (frames_.empty()) {
      on_path = object;
    } else {
      const Frame& parent = frames_.back();
      const std::size_t depth = frames_.size();  // of the new frame, 1 for a member of the root
      on_path = parent.on_path && parent.object && depth <= 3 && pending_ == kPath[depth - 1] && (object || depth == 3);
    }
    frames_.push_back({object, on_path});
    pending_.clear();
    return true;
  }

  Dom dom_;
  std::vector<Frame> frames_;
  std::string pending_;
  int computer_ids_ = 0;
};

const char* type_words(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
  }
}

// `Paired` from the value at result.data.json.
std::expected<std::string, std::string> read_paired(const Json* value, bool repeated) {
  if (value == nullptr) return std::unexpected("invalid type: null, expected a record with computerId");
  if (value->is_object()) {
    if (repeated) return std::unexpected("duplicate field `computerId`");
    const Json* id = find_member(*value, "computerId");
    if (id == nullptr) return std::unexpected("missing field `computerId`");
    if (!id->is_string()) return std::unexpected(std::string("invalid type: ") + type_words(*id) + ", expected a string");
    return id->get<std::string>();
  }
  if (value->is_array()) {
    if (value->empty()) return std::unexpected("invalid length 0, expected a record with 1 element");
    const Json& id = value->front();
    if (!id.is_string()) return std::unexpected(std::string("invalid type: ") + type_words(id) + ", expected a string");
    if (value->size() != 1) {
      return std::unexpected("invalid length " + std::to_string(value->size()) + ", expected a record with 1 element");
    }
    return id.get<std::string>();
  }
  return std::unexpected(std::string("invalid type: ") + type_words(*value) + ", expected a record with computerId");
}

// A member that is an object, or nothing.
const Json* object_member(const Json* object, std::string_view key) {
  const Json* found = find_member(object, key);
  return found != nullptr && found->is_object() ? found : nullptr;
}

}  // namespace

std::string registration_body(std::string_view name, const std::array<std::uint8_t, 32>& public_key,
                              const std::optional<std::string>& machine) {
  Json fields = Json::object();
  fields["name"] = std::string(name);
  fields["platform"] = "windows";
  fields["publicKey"] = base64_encode(std::span<const std::uint8_t>(public_key), Base64Alphabet::standard, true);
  if (machine) fields["machine"] = *machine;
  return compact(Json{{"json", std::move(fields)}});
}

std::expected<std::string, std::string> read_registration_answer(unsigned status, std::string_view body) {
  Json answer;
  bool repeated = false;
  {
    Json tree;
    AnswerReader reader(tree);
    if (Json::sax_parse(body, &reader, nlohmann::detail::input_format_t::json, true, false) && !tree.is_discarded()) {
      answer = std::move(tree);
      repeated = reader.repeated_computer_id();
    }
  }
  if (status >= 200 && status <= 299) {
    // result → data → json; a member missing on the way, or not an
    // object, gives null.
    const Json* json = find_member(object_member(object_member(&answer, "result"), "data"), "json");
    auto paired = read_paired(json, repeated);
    if (!paired) return std::unexpected("Vorn's answer: " + paired.error());
    return std::move(*paired);
  }
  const Json* error = object_member(object_member(&answer, "error"), "json");
  const Json* message = find_member(error, "message");
  const Json* code = find_member(object_member(error, "data"), "code");
  if (code != nullptr && code->is_string() && code->get_ref<const std::string&>() == "BAD_REQUEST" && message != nullptr &&
      message->is_string()) {
    return std::unexpected(message->get<std::string>());
  }
  return std::unexpected(std::string(kNotAddedText));
}

boost::asio::awaitable<std::expected<std::string, std::string>> device_register(std::string token,
                                                                                RegisterContext context) {
  auto key = context.key();
  if (!key) co_return std::unexpected(std::move(key.error()));
  const TunnelInputs inputs = context.inputs();
  core::HttpRequest request;
  request.method = "POST";
  request.url = inputs.base_url + kRegisterPath;
  request.headers.push_back({"Authorization", "Bearer " + token, true});
  request.headers.push_back({"Content-Type", "application/json", false});
  request.body = registration_body(inputs.name, key->public_key, inputs.machine_identifier);
  // A new client for each registration, with the client's own limits.
  const core::HttpClient client(*context.clock);
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return std::unexpected(std::string(kUnreachableText));
  co_return read_registration_answer(answer->status, answer->body);
}

boost::asio::awaitable<void> device_pairing_check(App& app, Session& session, PairingContext context) {
  auto token = session_active_token(session);
  if (!token) co_return;
  std::optional<std::string> stored;
  {
    std::lock_guard lock(app.settings_mutex);
    stored = app.settings.computer_id;
  }
  // A computer is first added by the person, never here.
  if (!stored) co_return;
  auto registered = co_await device_register(std::move(*token), context.registration);
  if (!registered) {
    context.log(kPairingLogPrefix + registered.error());
    co_return;
  }
  if (*registered == *stored) co_return;
  {
    std::lock_guard lock(app.settings_mutex);
    app.settings.computer_id = *registered;
    if (!settings_save(app.settings, app.settings_path)) co_return;
  }
  (void)app_status_snapshot(app);
  spawn_device_tunnel(app, std::move(*registered), std::move(context.supervisor));
}

}  // namespace zor::app::device
