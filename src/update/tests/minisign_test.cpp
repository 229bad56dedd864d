#include "src/update/minisign.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/base64.h"
#include "tests/support/build_paths.h"

namespace zor::app::update {
namespace {

namespace fs = std::filesystem;

std::string read(const std::string& name) {
  std::ifstream in(std::string(zor::build_paths::update_test_data) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += part + "\n";
  return out;
}

// The key line of a key file or the signature line of a signature file,
// decoded, changed and encoded again.
std::string rewrite_line(const std::string& line, std::size_t at, const std::string& with) {
  std::string raw = *decode_base64_strict(line);
  raw.replace(at, with.size(), with);
  return base64_encode(raw);
}

// What `minisign -V` says of the same files: true when it accepts them.
bool minisign_accepts(const std::string& data, const std::string& signature, const std::string& key) {
  static int counter = 0;
  const fs::path folder = fs::temp_directory_path() / ("zor-minisign-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(++counter));
  fs::create_directories(folder);
  std::ofstream(folder / "file", std::ios::binary) << data;
  std::ofstream(folder / "file.minisig", std::ios::binary) << signature;
  std::ofstream(folder / "key.pub", std::ios::binary) << key;
  const std::string command = "minisign -V -q -m '" + (folder / "file").string() + "' -x '" +
                              (folder / "file.minisig").string() + "' -p '" + (folder / "key.pub").string() +
                              "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  fs::remove_all(folder);
  return status == 0;
}

struct Fixture {
  std::string installer = read("installer.bin");
  std::string signature = read("installer.bin.minisig");
  std::string legacy = read("installer.bin.legacy.minisig");
  std::string other_signature = read("installer.bin.other.minisig");
  std::string key = read("test.pub");
  std::string other_key = read("other.pub");
};

TEST(MinisignTest, AcceptsPrehashedAndLegacySignaturesOfTheConfiguredKey) {
  Fixture f;
  ASSERT_FALSE(f.installer.empty());
  for (const auto* signature : {&f.signature, &f.legacy}) {
    auto verified = verify_minisign(bytes(f.installer), base64_encode(*signature), base64_encode(f.key));
    EXPECT_TRUE(verified.has_value()) << verified.error();
    EXPECT_TRUE(minisign_accepts(f.installer, *signature, f.key));
  }
}

TEST(MinisignTest, RefusesEveryTamperingThatMinisignRefuses) {
  Fixture f;
  const auto sig = lines(f.signature);
  const auto key = lines(f.other_key);
  ASSERT_EQ(sig.size(), 4u);
  std::string flipped = f.installer;
  flipped[100] = static_cast<char>(flipped[100] ^ 0x01);
  // The other key's public key under the configured key's id.
  const std::string configured_id = decode_base64_strict(lines(f.key)[1])->substr(2, 8);
  const std::string same_id_key = join({key[0], rewrite_line(key[1], 2, configured_id)});

  const struct {
    const char* name;
    std::string data, signature, key;
  } rows[] = {
      {"another key", f.installer, f.signature, f.other_key},
      {"another key's signature", f.installer, f.other_signature, f.key},
      {"one flipped installer byte", flipped, f.signature, f.key},
      {"a changed trusted comment", f.installer, join({sig[0], sig[1], "trusted comment: vorn 0.1.74", sig[3]}), f.key},
      {"a swapped global signature", f.installer, join({sig[0], sig[1], sig[2], lines(f.legacy)[3]}), f.key},
      {"a truncated signature", f.installer, f.signature.substr(0, f.signature.size() / 2), f.key},
      {"a shortened signature line", f.installer, join({sig[0], sig[1].substr(0, 96), sig[2], sig[3]}), f.key},
      {"Ex as algorithm", f.installer, join({sig[0], rewrite_line(sig[1], 0, "Ex"), sig[2], sig[3]}), f.key},
      {"the lines in another order", f.installer, join({sig[2], sig[1], sig[0], sig[3]}), f.key},
      {"bad base64 in the signature line", f.installer, join({sig[0], "!" + sig[1].substr(1), sig[2], sig[3]}),
       f.key},
      {"an empty signature", f.installer, "", f.key},
      {"a matching key id on another key", f.installer, f.signature, same_id_key},
  };
  for (const auto& row : rows) {
    auto verified = verify_minisign(bytes(row.data), base64_encode(row.signature), base64_encode(row.key));
    ASSERT_FALSE(verified.has_value()) << row.name;
    EXPECT_TRUE(verified.error().starts_with(kSignatureFailed)) << row.name << ": " << verified.error();
    EXPECT_FALSE(minisign_accepts(row.data, row.signature, row.key)) << row.name;
  }
}

TEST(MinisignTest, RefusesTextsThatAreNotExactlyTheFiles) {
  Fixture f;
  const std::string key = base64_encode(f.key);
  const std::string signature = base64_encode(f.signature);
  const struct {
    const char* name;
    std::string signature, key;
  } rows[] = {
      {"signature with a stray character", signature.substr(0, 8) + "*" + signature.substr(9), key},
      {"signature missing its last character", signature.substr(0, signature.size() - 1), key},
      {"signature with white space", signature + "\n", key},
      {"signature of bytes that are not UTF-8", base64_encode(std::string("\xff\xfe") + f.signature), key},
      {"an empty key", signature, ""},
      {"a key that is no key file", signature, base64_encode(std::string("RWRITxCTAQoch7xMiI8m\n"))},
      {"the raw key line as key", signature, lines(f.key)[1]},
      {"a signature file as key", signature, signature},
      // minisign itself reads past a fifth line; we refuse any count but four.
      {"a fifth line", base64_encode(f.signature + "extra\n"), key},
  };
  for (const auto& row : rows) {
    auto verified = verify_minisign(bytes(f.installer), row.signature, row.key);
    ASSERT_FALSE(verified.has_value()) << row.name;
    EXPECT_TRUE(verified.error().starts_with(kSignatureFailed)) << row.name << ": " << verified.error();
  }
}

TEST(MinisignTest, DecodesBase64Strictly) {
  EXPECT_EQ(decode_base64_strict("TWFu").value(), "Man");
  EXPECT_EQ(decode_base64_strict("TWE=").value(), "Ma");
  EXPECT_EQ(decode_base64_strict("TQ==").value(), "M");
  for (const char* bad : {"", "TWF", "TW=u", "TR==", "TWF=", "T===", "====", "TWFu TWFu", "TWFu\n", "TQ==TQ=="}) {
    EXPECT_FALSE(decode_base64_strict(bad).has_value()) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace zor::app::update
