// Writes the canonical texts of protected consent requests and of resource
// digests, each to its own file in the folder given as the only argument,
// with our digests in "SHA256SUMS" in the form `sha256sum --check` reads
// ("<64 digits>  <file name>" per line). The peer test has coreutils'
// sha256sum check them over the same bytes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/core/consent/request.h"

namespace {

using zor::Json;
using namespace zor::driver::core;

struct Entry {
  std::string name;
  std::string text;
  std::string digest;
};

consent::ConsentRequest base_request() {
  consent::ConsentRequest request;
  request.nonce = "0f8fad5b-d9cb-469f-a165-70867728950e";
  request.generation = 1;
  request.daemon_instance = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  request.operation = "clipboard";
  request.risk_class = authz::RiskClass::r2;
  request.public_session = "compatibility";
  request.transport_session = "compatibility";
  request.resource = Json::parse(R"({"operation":"clipboard_read","content_kind":"text"})");
  request.human_summary = "Read the clipboard";
  request.expires_unix_ms = 1700000120000;
  return request;
}

std::vector<consent::ConsentRequest> requests() {
  std::vector<consent::ConsentRequest> out;
  out.push_back(base_request());
  {
    auto r = base_request();
    r.managed_policy_sha256 = std::string(64, 'a');
    r.user_policy_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    r.permission_mode = authz::PermissionMode::bounded;
    r.operation = "browser_prepare.existing_profile";
    r.public_session = "work";
    r.transport_session = "stdio-7";
    r.resource = Json::parse(R"({"pid":4242,"window_id":18446744073709551615,"browser_product":"chrome"})");
    r.human_summary = "Attach to your own browser profile";
    out.push_back(r);
  }
  {
    // Every kind of character the writer treats specially.
    auto r = base_request();
    r.permission_mode = authz::PermissionMode::unrestricted;
    r.risk_class = authz::RiskClass::unclassified;
    r.human_summary = std::string("a/b caf\xC3\xA9 \xF0\x9F\x98\x80 \b\f\n\r\t \x01\x1F\x7F \"q\" \\ ") +
                      std::string("\0", 1) + " bad:\xFF\xC3";
    r.resource = Json::parse(R"({"z":"/tmp/x","a":[1,-2,{"y":true,"b":null}],"m":"\u00e9\u2028"})");
    out.push_back(r);
  }
  {
    auto r = base_request();
    r.generation = std::numeric_limits<std::uint64_t>::max();
    r.expires_unix_ms = std::numeric_limits<std::uint64_t>::max();
    r.risk_class = authz::RiskClass::r4;
    r.resource = nullptr;
    r.human_summary = "";
    out.push_back(r);
  }
  {
    // A fresh channel's request: random nonce and instance.
    consent::ConsentChannel channel;
    auto r = channel.open_request(zor::system_clock());
    auto filled = base_request();
    filled.nonce = r.nonce;
    filled.generation = r.generation;
    filled.daemon_instance = r.daemon_instance;
    filled.expires_unix_ms = r.expires_unix_ms;
    out.push_back(filled);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consent_digest_dump <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::vector<Entry> entries;
  int index = 0;
  for (const auto& request : requests()) {
    entries.push_back({"request-" + std::to_string(++index) + ".json", consent::consent_request_canonical_text(request),
                       consent::serialize_protected_consent_request(request)});
  }
  const std::pair<std::string, Json> resources[] = {
      {"file_transfer_and_output",
       Json::parse(R"({"canonical_path":"/home/a/r\u00e9sum\u00e9.pdf","direction":"upload"})")},
      {"file_transfer_and_output",
       Json::parse(R"({"direction":"upload","canonical_path":"/home/a/r\u00e9sum\u00e9.pdf"})")},
      {"process_control", Json::parse(R"({"pid":1,"process_fingerprint":"tab\there\nline \u001f"})")},
      {"clipboard", nullptr},
      {"private_observation", Json::parse(R"([{"window_id":5},"x/y",1.5,false])")},
  };
  index = 0;
  for (const auto& [operation, resource] : resources) {
    entries.push_back({"resource-" + std::to_string(++index) + ".json",
                       consent::protected_resource_canonical_text(operation, resource),
                       consent::protected_resource_digest(operation, resource)});
  }
  std::ofstream sums(folder / "SHA256SUMS", std::ios::binary);
  for (const auto& entry : entries) {
    std::ofstream out(folder / entry.name, std::ios::binary);
    out.write(entry.text.data(), static_cast<std::streamsize>(entry.text.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", entry.name.c_str());
      return 1;
    }
    sums << entry.digest << "  " << entry.name << "\n";
  }
  return sums ? 0 : 1;
}
