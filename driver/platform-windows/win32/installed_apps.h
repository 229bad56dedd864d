#pragma once

// Installed packaged applications (Store and MSIX packages) for `list_apps`:
// the package manager's main packages of the current user, one entry each,
// with a name people read, the family name, the launch path `launch_app`
// takes unchanged, and when the install folder last changed.
//
// The scan runs on a thread of its own ("zor-uwp-package-scan") under one of
// the package-scan gates: the package manager can be slow, so the caller
// waits at most 4 seconds for the list and goes on without it, and the gate
// keeps a slow scan from starting a second one (and holds 30 seconds after a
// scan whose caller stopped waiting).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "lib/single_flight/single_flight.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

// One installed application, as `list_apps` merges them.
struct InstalledAppEntry {
  std::string display_name;
  std::string identity;     // the package family name
  std::string kind;         // "uwp"
  std::string launch_path;  // "shell:appsFolder\<family>!<application id>"
  std::optional<std::string> last_used;  // RFC 3339, UTC, whole seconds

  friend bool operator==(const InstalledAppEntry&, const InstalledAppEntry&) = default;
};

inline constexpr std::string_view package_scan_thread_name = "zor-uwp-package-scan";
// How long `list_apps` waits for the scan's list.
inline constexpr std::chrono::seconds package_scan_wait{4};
// The largest "AppxManifest.xml" read; a larger one counts as unreadable.
inline constexpr std::size_t max_package_manifest_bytes = 8u << 20;

// The reply channel of one scan: unbounded, one message, one sender (the
// scan) and one receiver (the caller). Sending never blocks; a list sent
// after the receiver left is dropped.
struct PackageScanChannel {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<std::vector<InstalledAppEntry>> message;
  bool sender_closed = false;
  bool receiver_gone = false;
};

// The sending end; destroying it closes the channel.
class PackageScanSender {
 public:
  explicit PackageScanSender(std::shared_ptr<PackageScanChannel> channel) : channel_(std::move(channel)) {}
  PackageScanSender(PackageScanSender&&) noexcept = default;
  PackageScanSender& operator=(PackageScanSender&&) noexcept = delete;
  PackageScanSender(const PackageScanSender&) = delete;
  PackageScanSender& operator=(const PackageScanSender&) = delete;
  ~PackageScanSender() { close(); }

  void send(std::vector<InstalledAppEntry> list);
  void close();

 private:
  std::shared_ptr<PackageScanChannel> channel_;
};

// What the scan thread owns: the desktop it asks, the sending end and the
// gate's permit (released after the list is sent, and however the scan
// ends).
struct PackageScanJob {
  platform::Platform* platform = nullptr;
  PackageScanSender reply;
  std::optional<single_flight::SingleFlightPermit> permit;
};

// The whole body of the scan thread: the list (empty when the package
// manager cannot be activated or queried; the entries made so far when the
// iteration fails), sent as one message; then the permit is released and the
// sending end closed.
void scan_installed_packages(PackageScanJob job);

// The entries of the current user's main packages, as the scan makes them.
std::vector<InstalledAppEntry> installed_package_entries(platform::Platform& platform);

// The package's display name, trimmed: the family name when the package has
// none (or a blank one); for a resource reference ("ms-resource:…") the
// literal `DisplayName` of its manifest when there is one, else the
// reference itself.
std::string resolve_package_display_name(platform::Platform& platform, platform::Package& package,
                                         std::string_view family_name);

// Five groups of 8, 4, 4, 4 and 12 hexadecimal digits separated by "-".
bool is_guid_name(std::string_view name);

// The Id of the first `Application` start tag of a manifest's text, found by
// a scan that skips comments, CDATA sections, processing instructions and
// other "<!" declarations; nothing when there is no such tag, it has no Id or
// a blank one, or a skipped part is not closed.
std::optional<std::string> application_id_in_manifest(std::string_view manifest);

// `application_id_in_manifest` of the package's "AppxManifest.xml"; nothing
// when the install folder or the manifest cannot be read.
std::optional<std::string> manifest_application_id(platform::Platform& platform, platform::Package& package);

// A file time (100 ns ticks since 1601-01-01 UTC) as "YYYY-MM-DDTHH:MM:SSZ",
// fractions dropped; nothing before 1970 or from the year 10000 on.
std::optional<std::string> file_time_rfc3339(std::uint64_t ticks);

// Where the caller's side runs: the desktop, the clock of its deadline and
// the thread starter (empty: a detached thread).
struct PackageScanEnv {
  platform::Platform& platform;
  Clock& clock;
  uia::UiaThreadStart start_thread;
};

// The caller's side, as `list_apps` runs it: takes the gate, starts the scan
// thread and waits until 4 seconds after its start. The list, or nothing
// when the gate is closed, the thread cannot start, the wait times out (the
// gate is then marked overran) or the scan ends without a list. The thread
// is never joined.
std::optional<std::vector<InstalledAppEntry>> run_package_scan(const PackageScanEnv& env,
                                                               const std::shared_ptr<single_flight::SingleFlight>& gate);

// Scan threads started and not yet ended, and a wait (real time, at most
// `within`) until none runs; for tests and shutdown.
std::size_t package_scans_running();
bool await_package_scans_idle(std::chrono::milliseconds within);

}  // namespace zor::driver::platform_windows::win32
