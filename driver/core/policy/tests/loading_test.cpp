#include "driver/core/policy/loading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace zor::driver::core::policy {
namespace {
namespace fs = std::filesystem;

class PolicyLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("policy_loading_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path write(const fs::path& relative, std::string_view text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  PolicySlot load(const std::optional<std::string>& value, const PolicyFileSystem& files = real_policy_file_system()) {
    home::MapEnvironment environment;
    if (value) {
      environment.set(std::string(kUserPolicyVariable), *value);
    }
    return load_permission_policy(kUserPolicyVariable, environment, files);
  }

  static std::string outcome(const PolicySlot& slot) {
    if (std::holds_alternative<PolicyNotConfigured>(slot)) {
      return "not configured";
    }
    if (const auto* failure = std::get_if<PolicyLoadFailed>(&slot)) {
      return failure->message;
    }
    const auto& loaded = std::get<LoadedPermissionPolicy>(slot);
    return loaded.policy->format() == PolicyFormat::yaml ? "yaml" : "rego";
  }

  fs::path root_;
};

constexpr std::string_view kYaml = "allow:\n  - click\n";
constexpr std::string_view kRego = "package zor.policy\nimport rego.v1\ndefault allow := false\nallow if input.tool == \"click\"\n";

TEST_F(PolicyLoading, FormatsAndTheirFailures) {
  const std::string shown = root_.string();
  struct Case {
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {"", "configured permission policy path does not exist: "},
      {shown + "/absent.yaml", "configured permission policy path does not exist: " + shown + "/absent.yaml"},
      {write("Policy.YML", kYaml).string(), "yaml"},
      {write("p.yaml", kYaml).string(), "yaml"},
      {write("policy.Rego", kRego).string(), "rego"},
      {write("policy.json", "{}").string(), "unsupported policy format for " + shown + "/policy.json; expected .yaml, "
                                            ".yml, .rego, or a directory"},
      {write("policy", kYaml).string(), "policy file has no supported extension: " + shown + "/policy"},
      {write(".rego", kRego).string(), "policy file has no supported extension: " + shown + "/.rego"},
      {write("bad.yaml", "allow:\n  - ''\n").string(), "failed to parse YAML policy " + shown + "/bad.yaml"},
      {write("latin1.yaml", "allow:\n  - caf\xe9\n").string(), "failed to read YAML policy " + shown + "/latin1.yaml"},
      {write("broken.rego", "package zor.policy\nallow if {").string(),
       "failed to load Rego policy " + shown + "/broken.rego"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(load(c.value)), c.want) << c.value;
  }
  EXPECT_EQ(outcome(load(std::nullopt)), "not configured");
}

// A policy file is read to a bound: a link to an endless file fails to read
// at once, and a file one byte past the bound is not read, while one at it
// is (and then judged by its reader).
TEST_F(PolicyLoading, FilesAreReadToABound) {
  const std::string shown = root_.string();
  fs::create_symlink("/dev/zero", root_ / "endless.yaml");
  fs::create_symlink("/dev/zero", root_ / "endless.rego");
  EXPECT_EQ(outcome(load(shown + "/endless.yaml")), "failed to hash policy " + shown + "/endless.yaml");
  EXPECT_EQ(outcome(load(shown + "/endless.rego")), "failed to hash policy " + shown + "/endless.rego");
  EXPECT_FALSE(compute_policy_digest(root_ / "endless.yaml"));

  // A comment line fills the file to the size wanted.
  const auto sized = [&](const char* name, std::size_t size) {
    std::string text(kYaml);
    text += "#";
    text.append(size - text.size() - 1, 'x');
    text += "\n";
    return write(name, text);
  };
  const fs::path at_bound = sized("at.yaml", kMaxPolicyFileBytes);
  const fs::path past_bound = sized("past.yaml", kMaxPolicyFileBytes + 1);
  ASSERT_EQ(fs::file_size(at_bound), 16u * 1024u * 1024u);
  ASSERT_EQ(fs::file_size(past_bound), 16u * 1024u * 1024u + 1);
  // Read whole, then refused by the YAML reader's own 4 MiB limit.
  EXPECT_EQ(outcome(load(at_bound.string())), "failed to parse YAML policy " + at_bound.string());
  EXPECT_EQ(outcome(load(past_bound.string())), "failed to hash policy " + past_bound.string());
  EXPECT_TRUE(compute_policy_digest(at_bound));
  EXPECT_FALSE(compute_policy_digest(past_bound));
}

TEST_F(PolicyLoading, FolderOfRegoFilesInByteOrder) {
  write("dir/b.rego", "package zor.policy\nimport rego.v1\nallow if input.tool == \"drag\"\n");
  write("dir/A.REGO", "package zor.policy\nimport rego.v1\ndefault allow := false\nallow if input.tool == \"click\"\n");
  write("dir/notes.txt", "not a policy");
  write("dir/.rego", "this would not parse {");
  write("dir/sub.rego/inner.rego", "this would not parse {");
  const auto slot = load((root_ / "dir").string());
  ASSERT_EQ(outcome(slot), "rego");
  const auto& policy = *std::get<LoadedPermissionPolicy>(slot).policy;
  EXPECT_TRUE(policy.evaluate("click", Json::object()).allowed());
  EXPECT_TRUE(policy.evaluate("drag", Json::object()).allowed());
  EXPECT_EQ(policy.evaluate("scroll", Json::object()).message, "tool 'scroll' is not allowed by the Rego policy");
  EXPECT_TRUE(policy.lists_tool("click"));
  EXPECT_FALSE(policy.lists_tool("scroll"));

  write("empty/readme.md", "");
  EXPECT_EQ(outcome(load((root_ / "empty").string())),
            "Rego policy directory " + (root_ / "empty").string() + " contains no .rego files");
  EXPECT_TRUE(compute_policy_digest(root_ / "empty"));
}

// The digest is SHA-256 over a framed stream; an independent sha256sum of the
// same frames must agree.
TEST_F(PolicyLoading, DigestMatchesAnIndependentHashOfTheFrames) {
  write("d/a.rego", "package zor.policy\n");
  write("d/B.rego", "allow := true\n");
  write("d/x.txt", "ignored");
  std::string frames("zor-driver-policy-v1\0", 21);
  const auto length = [&frames](std::uint64_t n) {
    for (int shift = 56; shift >= 0; shift -= 8) {
      frames.push_back(static_cast<char>((n >> shift) & 0xff));
    }
  };
  const auto frame = [&](std::string_view name, std::string_view content) {
    length(name.size());
    frames += name;
    length(content.size());
    frames += content;
  };
  // B.rego sorts before a.rego: bytes, not letters.
  frame("B.rego", "allow := true\n");
  frame("a.rego", "package zor.policy\n");
  const fs::path stream = write("frames.bin", frames);
  const std::string command = "sha256sum '" + stream.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[65] = {};
  ASSERT_EQ(std::fread(buffer, 1, 64, pipe), 64u);
  ::pclose(pipe);

  const auto digest = compute_policy_digest(root_ / "d");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, std::string(buffer, 64));

  // Moving the folder keeps the digest; renaming or editing a file changes it;
  // a non-Rego file does not.
  fs::rename(root_ / "d", root_ / "moved");
  EXPECT_EQ(*compute_policy_digest(root_ / "moved"), *digest);
  write("moved/more.txt", "still ignored");
  EXPECT_EQ(*compute_policy_digest(root_ / "moved"), *digest);
  fs::rename(root_ / "moved" / "a.rego", root_ / "moved" / "c.rego");
  EXPECT_NE(*compute_policy_digest(root_ / "moved"), *digest);
  fs::rename(root_ / "moved" / "c.rego", root_ / "moved" / "a.rego");
  write("moved/a.rego", "package zor.policy\n ");
  EXPECT_NE(*compute_policy_digest(root_ / "moved"), *digest);

  // A name that is not valid UTF-8 is hashed as "policy".
  const fs::path odd = write("odd/\xff.rego", "x");
  const fs::path plain = write("plain/policy", "x");
  EXPECT_EQ(*compute_policy_digest(odd.parent_path()), *compute_policy_digest(plain));
  EXPECT_EQ(compute_policy_digest(root_ / "none.yaml").error(), "failed to hash policy " + (root_ / "none.yaml").string());
}

// Rewrites a file on the n-th read of it, as an editor saving mid-load would.
class RewritingFiles final : public PolicyFileSystem {
 public:
  RewritingFiles(fs::path target, int at_read, std::string text)
      : target_(std::move(target)), at_read_(at_read), text_(std::move(text)) {}
  std::optional<std::string> read(const fs::path& file) const override {
    auto content = PolicyFileSystem::read(file);
    if (file == target_ && ++reads_ == at_read_) {
      std::ofstream(target_, std::ios::binary) << text_;
    }
    return content;
  }

 private:
  fs::path target_;
  int at_read_;
  std::string text_;
  mutable int reads_ = 0;
};

TEST_F(PolicyLoading, AFileRewrittenDuringTheLoadFails) {
  const fs::path yaml = write("p.yaml", kYaml);
  // Reads: digest, compile, digest. Rewriting after the compile's read means
  // the compiled text is not the text the final digest describes.
  const RewritingFiles rewriting(yaml, 2, "allow:\n  - drag\n");
  EXPECT_EQ(outcome(load(yaml.string(), rewriting)),
            "configured permission policy changed while it was being loaded: " + yaml.string());

  const fs::path rego = write("p.rego", kRego);
  const RewritingFiles rewriting_rego(rego, 1, "package zor.policy\nallow := true\n");
  EXPECT_EQ(outcome(load(rego.string(), rewriting_rego)),
            "configured permission policy changed while it was being loaded: " + rego.string());

  // Untouched, the loaded digest is the digest of the file.
  const auto slot = load(yaml.string());
  EXPECT_EQ(std::get<LoadedPermissionPolicy>(slot).digest, *compute_policy_digest(yaml));
}

}  // namespace
}  // namespace zor::driver::core::policy
