#pragma once

// What the account side's tests share: accounts kept in a memory store,
// a host that records what an account change announces, the base address
// pointed at a stand-in for one scope, and coroutines run to their end.

#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/json.h"
#include "platform/credentials.h"
#include "src/service/client.h"
#include "src/session/session.h"

namespace zor::app::testing_support {

inline constexpr char kTestIdentifier[] = "dev.zor.desktop";
inline constexpr char kTestInstallId[] = "00112233445566778899aabbccddeeff";

class MemoryCredentials final : public platform::Credentials {
 public:
  platform::OsResult<platform::GenericCredential> read(std::u16string_view target) override {
    std::lock_guard lock(mutex);
    const auto found = entries.find(std::u16string(target));
    if (found == entries.end()) return std::unexpected(platform::OsError{platform::os_error::not_found});
    return found->second;
  }
  platform::OsResult<void> write(const platform::GenericCredential& credential) override {
    std::lock_guard lock(mutex);
    entries[credential.target_name] = credential;
    return {};
  }
  platform::OsResult<void> remove(std::u16string_view target) override {
    std::lock_guard lock(mutex);
    entries.erase(std::u16string(target));
    return {};
  }
  // The stored accounts' text; none when the entry is gone.
  std::optional<std::string> text() {
    std::lock_guard lock(mutex);
    const auto found = entries.find(session_credential_target(kTestIdentifier));
    if (found == entries.end()) return std::nullopt;
    return std::string(found->second.blob.begin(), found->second.blob.end());
  }
  std::mutex mutex;
  std::map<std::u16string, platform::GenericCredential> entries;
};

class RecordingAccountsHost final : public AccountsHost {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  void show_and_focus_main() override {}
  void start_pairing_check() override {}
  void start_push_registration(std::string token, Json body) override {
    std::lock_guard lock(mutex);
    pushes.emplace_back(std::move(token), std::move(body));
  }
  std::string app_version() override { return "0.1.0"; }
  std::string install_id() override { return kTestInstallId; }
  // The payloads of the "session" events, in order.
  std::vector<Json> sessions() {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& [event, payload] : events) {
      if (event == "session") out.push_back(payload);
    }
    return out;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::pair<std::string, Json>> pushes;
};

// Accounts whose saves reach `store`.
inline void fill_session(Session& session, MemoryCredentials& store, std::vector<std::string> tokens,
                         std::size_t active) {
  session.store = &store;
  session.service = kTestIdentifier;
  std::lock_guard lock(session.mutex);
  session.ring = Ring{std::move(tokens), active};
  session_save(session);
}

// VORN_APP_URL for one scope, then what was there.
class ServiceAt {
 public:
  explicit ServiceAt(std::optional<std::string> value) {
    if (const char* old = std::getenv("VORN_APP_URL")) old_ = old;
    set(value);
  }
  ~ServiceAt() { set(old_); }
  static void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("VORN_APP_URL", value->c_str(), 1);
    } else {
      ::unsetenv("VORN_APP_URL");
    }
  }

 private:
  std::optional<std::string> old_;
};

template <class T>
T run_to_end(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto outcome = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return outcome.get();
}

// On a thread of its own, so that the test can move a manual clock.
template <class T>
std::future<T> start_work(boost::asio::awaitable<T> work) {
  return std::async(std::launch::async, [work = std::move(work)]() mutable { return run_to_end(std::move(work)); });
}

}  // namespace zor::app::testing_support
