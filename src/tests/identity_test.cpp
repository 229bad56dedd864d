// The device identity on a simulated desktop: the stored seed's forms, the
// store's failures, the single-flight key cell, reg.exe's answers, the
// computer name, and Node's Ed25519 against our key and signatures.
#include "src/device/identity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "common/sha256.h"
#include "platform/sim/credentials.h"
#include "platform/sim/demo_identity.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"
#include "platform/text.h"
#include "tests/support/build_paths.h"

namespace zor::app::device {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::SimDesktop;

std::unique_ptr<SimDesktop> desktop(const Json& fixture = Json::object()) {
  auto loaded = SimDesktop::from_json(fixture, system_clock());
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  return std::move(loaded).value();
}

std::string stored_text(SimDesktop& d) {
  auto entry = d.credentials().read(device_key_target(kAppIdentifier));
  if (!entry) return "(none)";
  return std::string(entry->blob.begin(), entry->blob.end());
}

void store(SimDesktop& d, const std::string& text) {
  ASSERT_TRUE(d.credentials().write({device_key_target(kAppIdentifier), u"device-key",
                                     std::vector<std::uint8_t>(text.begin(), text.end())}));
}

std::string hex(std::span<const std::uint8_t> bytes) { return hex_lower(bytes); }

const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// RFC 8032's first test vector: this seed's public key.
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(DeviceKey, StoredSeedFormsAndWhatReplacesThem) {
  struct Case {
    std::string stored;
    bool kept;  // the same key as the lower-case seed
  };
  std::string upper = kSeed;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {kSeed, true},
      {"  " + kSeed + " ", true},
      {kSeed + "\n", true},
      {"\t" + kSeed + "\r\n", true},
      {upper, true},
      {kSeed.substr(0, 62), false},
      {kSeed + "ab", false},
      {kSeed.substr(0, 63) + "g", false},
      {kSeed.substr(0, 63), false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto d = desktop();
    store(*d, c.stored);
    DeviceKeyCell cell;
    const auto key = cell.get(*d, d->credentials(), kAppIdentifier);
    ASSERT_TRUE(key.has_value()) << key.error();
    if (c.kept) {
      EXPECT_EQ(hex(key->public_key), kPublic);
      EXPECT_EQ(stored_text(*d), c.stored);  // left as it was
    } else {
      EXPECT_NE(hex(key->public_key), kPublic);
      EXPECT_EQ(stored_text(*d), hex(key->seed));  // overwritten: 64 lowercase digits
      EXPECT_EQ(stored_text(*d).size(), 64u);
    }
    // The cell keeps that key: a second call gives the same bytes.
    EXPECT_EQ(cell.get(*d, d->credentials(), kAppIdentifier)->public_key, key->public_key);
  }
}

TEST(DeviceKey, MissingEntryOrFailedReadMakesANewKeyAndStoreFailuresAreReported) {
  {
    auto d = desktop();  // no entry
    DeviceKeyCell cell;
    const auto key = cell.get(*d, d->credentials(), kAppIdentifier);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(stored_text(*d), hex(key->seed));
  }
  {
    auto d = desktop();
    store(*d, kSeed);
    d->faults().add(FaultRule{Call::cred_read, std::nullopt, std::nullopt, FaultAction::fail(5)});
    DeviceKeyCell cell;
    const auto key = cell.get(*d, d->credentials(), kAppIdentifier);
    ASSERT_TRUE(key.has_value());
    EXPECT_NE(hex(key->public_key), kPublic);  // a new key, written over the old text
  }
  {
    auto d = desktop();
    d->faults().add(FaultRule{Call::cred_write, std::nullopt, std::nullopt, FaultAction::fail(5)});
    DeviceKeyCell cell;
    EXPECT_EQ(cell.get(*d, d->credentials(), kAppIdentifier).error(), "keychain: Access is denied.");
    d->faults().clear();
    // The cell stayed empty: the next call makes and stores a key.
    ASSERT_TRUE(cell.get(*d, d->credentials(), kAppIdentifier).has_value());
  }
  {
    auto d = desktop();
    DeviceKeyCell cell;
    EXPECT_EQ(cell.get(*d, d->credentials(), "").error(), "keychain: The parameter is incorrect.");
  }
  {
    auto d = desktop();
    d->faults().add(FaultRule{Call::system_preferred_rng, std::nullopt, std::nullopt, FaultAction::fail(0xC0000001u)});
    d->faults().add(FaultRule{Call::rtl_gen_random, std::nullopt, std::nullopt, FaultAction::fail(31)});
    DeviceKeyCell cell;
    const auto key = cell.get(*d, d->credentials(), kAppIdentifier);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().rfind("no randomness: ", 0), 0u) << key.error();
  }
}

TEST(DeviceKey, EightThreadsOnAnEmptyStoreWriteOnceAndShareOneKey) {
  auto d = desktop();
  // Counts the writes (a delay of nothing changes no call).
  const auto writes = d->faults().add(FaultRule{Call::cred_write, std::nullopt, std::nullopt, FaultAction::delay({})});
  DeviceKeyCell cell;
  std::atomic<bool> go{false};
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = hex(cell.get(*d, d->credentials(), kAppIdentifier)->public_key);
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(d->faults().hits(writes), 1u);
}

TEST(DeviceKey, NodeDerivesTheSamePublicKeyAndVerifiesOurSignature) {
  auto d = desktop();
  DeviceKeyCell cell;
  const auto key = cell.get(*d, d->credentials(), kAppIdentifier);
  ASSERT_TRUE(key.has_value());
  const auto signer = make_device_signer(*key);
  const std::string message = "c1\n1700000000\nnonce\nabc";
  const auto signature = signer->sign({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
  Json request = {{"seed", hex(key->seed)},
                  {"message", hex({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()})},
                  {"signature", hex(signature)}};
  const auto input = std::filesystem::temp_directory_path() / ("zor-ed25519-" + std::to_string(::getpid()));
  std::ofstream(input) << request.dump();
  std::string output;
  if (FILE* pipe = ::popen(("node '" + std::string(zor::build_paths::peers_dir) + "/ed25519_check.mjs' < '" + input.string() + "'").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
  }
  std::filesystem::remove(input);
  const Json answer = Json::parse(output, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << output;
  EXPECT_EQ(answer["public"], hex(key->public_key));
  EXPECT_EQ(hex(signer->public_key()), hex(key->public_key));
  EXPECT_EQ(answer["verified"], true);
}

Json reg_fixture(const std::string& output) {
  return Json::parse(R"({"programs": [{"path": "C:\\Windows\\System32\\reg.exe", "output": )" + Json(output).dump() + "}]}");
}

TEST(MachineIdentifier, RegAnswers) {
  const std::string guid = "4c4c4544-0031-3510-8052-b4c04f4e4d32";
  const std::string expected = sha256_hex(std::string(kMachinePrefix) + guid);
  struct Case {
    std::string output;
    std::optional<std::string> identifier;
  };
  const Case cases[] = {
      {"\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n    MachineGuid    REG_SZ    " + guid + "\r\n\r\n", expected},
      {"    MachineGuid    REG_SZ    " + guid, expected},
      {"ERROR: The system was unable to find the specified registry key or value.\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(machine_identifier_from(c.output), c.identifier);
    auto d = desktop(reg_fixture(c.output));
    EXPECT_EQ(compute_machine_identifier(*d), c.identifier);
  }
  // reg.exe missing; and a cell keeps its first answer, absent included.
  auto bare = desktop();
  EXPECT_EQ(compute_machine_identifier(*bare), std::nullopt);
  MachineIdentifierCell cell;
  EXPECT_EQ(cell.get(*bare), std::nullopt);
  auto later = desktop(reg_fixture("MachineGuid REG_SZ " + guid));
  EXPECT_EQ(cell.get(*later), std::nullopt);
}

TEST(ComputerName, HostnameOrMyComputer) {
  auto unset = desktop();
  EXPECT_EQ(computer_name(*unset), "My computer");
  auto empty = desktop(Json::parse(R"({"environment": [{"name": "HOSTNAME", "value": ""}]})"));
  EXPECT_EQ(computer_name(*empty), "My computer");
  auto broken = desktop(Json::parse(R"({"environment": [{"name": "HOSTNAME", "value_units": [55296]}]})"));
  EXPECT_EQ(computer_name(*broken), "My computer");
  auto named = desktop(Json::parse(R"({"environment": [{"name": "HOSTNAME", "value": "Studio PC"}]})"));
  EXPECT_EQ(computer_name(*named), "Studio PC");
}

}  // namespace
}  // namespace zor::app::device

namespace zor::app::device {
namespace {

// The simulated store's file: owner-only folder and file, read back by the
// next run's store.
TEST(SimCredentialsFile, KeepsEntriesAcrossRunsReadableByTheOwnerAlone) {
  const auto folder = std::filesystem::temp_directory_path() / ("zor-credentials-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const auto file = folder / "credentials";
  std::string stored;
  {
    auto d = desktop();
    d->credentials().persist_to(file);
    DeviceKeyCell cell;
    const auto key = cell.get(*d, d->credentials(), kAppIdentifier);
    ASSERT_TRUE(key.has_value());
    stored = hex(key->seed);
  }
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto next = desktop();
  next->credentials().persist_to(file);
  EXPECT_EQ(stored_text(*next), stored);
  std::filesystem::remove_all(folder);
}

// The demo desktop's reg.exe, made from the host's systemd machine id.
TEST(MachineIdentifier, TheDemoDesktopsRegProgramComesFromTheMachineId) {
  using platform::sim::machine_guid_from_machine_id;
  EXPECT_EQ(machine_guid_from_machine_id("3D1219C7C4C5404AAA1F6D2A48ADFDA4\n"), "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4");
  EXPECT_EQ(machine_guid_from_machine_id("3d1219c7c4c5404aaa1f6d2a48adfda"), std::nullopt);  // 31 digits
  EXPECT_EQ(machine_guid_from_machine_id("3d1219c7c4c5404aaa1f6d2a48adfdag"), std::nullopt);
  EXPECT_EQ(machine_guid_from_machine_id(""), std::nullopt);
  Json fixture = Json::object();
  platform::sim::add_reg_program(fixture, "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4");
  auto d = desktop(fixture);
  EXPECT_EQ(compute_machine_identifier(*d),
            sha256_hex(std::string(kMachinePrefix) + "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4"));
}

}  // namespace
}  // namespace zor::app::device
