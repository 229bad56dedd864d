#pragma once

// Our updater: the feed's address, the release it announces and the signed
// installer it points to. Requests go through the one HTTP client; the feed
// must be https; an installer is returned only after its minisign signature
// verified against the configured public key, and never above the size
// bound (declared or streamed).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace zor::app::update {

inline constexpr char kRunningTarget[] = "windows";
inline constexpr char kRunningArch[] = "x86_64";
inline constexpr char kBundleType[] = "nsis";
inline constexpr std::size_t kMaxInstallerBytes = std::size_t{512} << 20;
inline constexpr char kInsecureEndpoint[] = "The configured updater endpoint must use a secure protocol like `https`.";
// Redirects followed by a download (a release host may move its files; the
// bytes are verified wherever they came from); the feed follows none.
inline constexpr unsigned kMaxRedirects = 5;
// A download may be slow, but it does end.
inline constexpr std::chrono::hours kDownloadLimit{1};
// What a check or a download stopped before its end answers.
inline constexpr char kUpdateStopped[] = "the update check was stopped";

// The feed address: `from_environment` (VORN_UPDATE_FEED's value when set
// and valid UTF-8) exactly as it is, else `configured`. The address is not
// checked here.
std::string feed_address(const std::optional<std::string>& from_environment, std::string_view configured);
// VORN_UPDATE_FEED when set and valid UTF-8.
std::optional<std::string> feed_from_environment();

// The placeholders "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}", also percent-encoded, replaced.
std::string fill_placeholders(std::string_view address, std::string_view version);

// Checks `address` as a URL: "bad update feed: " and why when it is none.
std::expected<void, std::string> check_feed_address(std::string_view address);

struct Release {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};

// The release description of a feed's answer (the platform entry
// "windows-x86_64-nsis", then "windows-x86_64", else top-level `url` and
// `signature`).
std::expected<Release, std::string> read_release(const Json& description);

struct UpdaterConfig {
  std::string endpoint;
  std::string public_key;  // base64 of the minisign public key file
  std::string version;     // the running version
  std::size_t max_installer_bytes = kMaxInstallerBytes;
  const Clock* clock = nullptr;  // the system's when none
};

class Updater {
 public:
  // Refuses an endpoint that is not https (insecure transport is never on).
  static std::expected<Updater, std::string> build(UpdaterConfig config);

  // A release newer than the running version, or none. `stop` ends the
  // request where it is (`kUpdateStopped`).
  std::expected<std::optional<Release>, std::string> check(std::stop_token stop = {}) const;
  // The verified installer of `release`; `stop` ends the download.
  std::expected<std::vector<std::uint8_t>, std::string> download(const Release& release,
                                                                std::stop_token stop = {}) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}
  UpdaterConfig config_;
};

// Our user agent.
std::string updater_user_agent(std::string_view version);

}  // namespace zor::app::update
