#include "platform/sim/shell.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/sim/accessibility.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

constexpr std::size_t kHeaderSize = 0x4C;
// CLSID 00021401-0000-0000-C000-000000000046 as stored.
constexpr std::array<unsigned char, 16> kShellLinkClsid{0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// LinkFlags.
constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasRelativePath = 0x8;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;
// LinkInfoFlags.
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;

std::unexpected<HResult> shell_fail(std::uint32_t code) {
  return std::unexpected(HResult{static_cast<std::int32_t>(code)});
}

class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  std::optional<std::uint32_t> u16(std::size_t at) const {
    if (at > bytes_.size() || bytes_.size() - at < 2) return std::nullopt;
    return static_cast<std::uint32_t>(byte(at) | byte(at + 1) << 8);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    if (at > bytes_.size() || bytes_.size() - at < 4) return std::nullopt;
    return static_cast<std::uint32_t>(byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 |
                                      static_cast<std::uint32_t>(byte(at + 3)) << 24);
  }
  std::uint32_t byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
  std::string_view view() const { return bytes_; }

 private:
  std::string_view bytes_;
};

// A NUL-terminated text in [at, end): code-page bytes (as Latin-1) or
// UTF-16 units; nothing when no terminator comes before `end`.
std::optional<std::u16string> terminated_text(const Bytes& bytes, std::size_t at, std::size_t end, bool wide) {
  std::u16string out;
  if (wide) {
    while (true) {
      if (at + 2 > end) return std::nullopt;
      const auto unit = *bytes.u16(at);
      if (unit == 0) return out;
      out.push_back(static_cast<char16_t>(unit));
      at += 2;
    }
  }
  while (true) {
    if (at >= end) return std::nullopt;
    const auto unit = bytes.byte(at);
    if (unit == 0) return out;
    out.push_back(static_cast<char16_t>(unit));
    ++at;
  }
}

// The LinkInfo structure at `at` (its size already bounded by the caller):
// the local path, empty when it has none.
std::optional<std::u16string> link_info_path(const Bytes& bytes, std::size_t at, std::size_t size) {
  const std::size_t end = at + size;
  const auto header = bytes.u32(at + 4);
  const auto flags = bytes.u32(at + 8);
  if (!header || !flags || *header < 0x1C || *header > size) return std::nullopt;
  if ((*flags & kVolumeIdAndLocalBasePath) == 0) return std::u16string();
  const auto base_offset = bytes.u32(at + 0x10);
  const auto suffix_offset = bytes.u32(at + 0x18);
  if (!base_offset || !suffix_offset || *base_offset >= size || *suffix_offset >= size) return std::nullopt;
  if (*header >= 0x24) {
    const auto wide_base = bytes.u32(at + 0x1C);
    const auto wide_suffix = bytes.u32(at + 0x20);
    if (!wide_base || !wide_suffix) return std::nullopt;
    if (*wide_base != 0) {
      if (*wide_base >= size || *wide_suffix >= size) return std::nullopt;
      auto base = terminated_text(bytes, at + *wide_base, end, true);
      if (!base) return std::nullopt;
      if (*wide_suffix != 0) {
        auto suffix = terminated_text(bytes, at + *wide_suffix, end, true);
        if (!suffix) return std::nullopt;
        *base += *suffix;
      }
      return base;
    }
  }
  auto base = terminated_text(bytes, at + *base_offset, end, false);
  auto suffix = terminated_text(bytes, at + *suffix_offset, end, false);
  if (!base || !suffix) return std::nullopt;
  return *base + *suffix;
}

// --- The shell link object ---

class SimShellLink final : public ShellLink {
 public:
  SimShellLink(std::shared_ptr<WorldLink> link, Files* files) : link_(std::move(link)), files_(files) {
    link_->references.fetch_add(1, std::memory_order_relaxed);
  }

  void add_ref() noexcept override {
    refs_.fetch_add(1, std::memory_order_relaxed);
    link_->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept override {
    link_->references.fetch_sub(1, std::memory_order_relaxed);
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  HResult query_persist_file() override {
    LinkedCall call(*link_);
    if (call.world() == nullptr) return HResult{hresult::fail};
    const auto gate = call.world()->faults.enter(Call::shell_link_query_persist_file, std::nullopt);
    if (gate.kind == Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
    return HResult{hresult::ok};
  }

  HResult load(std::u16string_view path, std::uint32_t) override {
    LinkedCall call(*link_);
    if (call.world() == nullptr) return HResult{hresult::fail};
    const auto gate = call.world()->faults.enter(Call::shell_link_load, FaultTarget::path(path));
    if (gate.kind == Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
    if (gate.kind == Kind::null_result) return HResult{hresult::ok};
    auto bytes = read_link_file(path);
    if (!bytes) return bytes.error();
    auto contents = parse_shell_link(*bytes);
    if (!contents) return HResult{hresult::fail};
    std::lock_guard lock(mutex_);
    loaded_ = std::move(*contents);
    loaded_path_ = std::u16string(path);
    return HResult{hresult::ok};
  }

  HrResult<std::u16string> path(std::size_t capacity) override {
    return text(Call::shell_link_get_path, capacity, &ShellLinkContents::target);
  }
  HrResult<std::u16string> arguments(std::size_t capacity) override {
    return text(Call::shell_link_get_arguments, capacity, &ShellLinkContents::arguments);
  }

 private:
  ~SimShellLink() override = default;

  HrResult<std::u16string> text(Call which, std::size_t capacity, std::u16string ShellLinkContents::*field) {
    LinkedCall call(*link_);
    if (call.world() == nullptr) return shell_fail(static_cast<std::uint32_t>(hresult::fail));
    std::optional<FaultTarget> target;
    {
      std::lock_guard lock(mutex_);
      if (loaded_path_) target = FaultTarget::path(*loaded_path_);
    }
    const auto gate = call.world()->faults.enter(which, target);
    if (gate.kind == Kind::fail) return shell_fail(gate.code);
    if (gate.kind == Kind::null_result) return std::u16string();
    if (capacity == 0) return shell_fail(static_cast<std::uint32_t>(hresult::invalid_arg));
    std::lock_guard lock(mutex_);
    if (!loaded_) return std::u16string();
    const std::u16string& value = (*loaded_).*field;
    return value.substr(0, std::min(value.size(), capacity - 1));
  }

  // The file's bytes through the volume, as Load opens and reads it.
  std::expected<std::string, HResult> read_link_file(std::u16string_view path) {
    auto opened = files_->open(path, LinkHandling::follow);
    if (!opened) return std::unexpected(hresult_from_os_error(opened.error().code));
    UniqueFileHandle handle(*files_, *opened);
    auto reading = files_->reopen_for_reading(handle.get());
    if (!reading) return std::unexpected(hresult_from_os_error(reading.error().code));
    UniqueFileHandle reader(*files_, *reading);
    std::string bytes;
    std::array<std::byte, 4096> chunk{};
    while (true) {
      auto read = files_->read(reader.get(), chunk);
      if (!read) return std::unexpected(hresult_from_os_error(read.error().code));
      if (*read == 0) break;
      if (bytes.size() + *read > kMaxShellLinkBytes) return std::unexpected(HResult{hresult::fail});
      bytes.append(reinterpret_cast<const char*>(chunk.data()), *read);
    }
    return bytes;
  }

  std::shared_ptr<WorldLink> link_;
  Files* files_;
  std::atomic<std::uint32_t> refs_{1};
  std::mutex mutex_;
  std::optional<ShellLinkContents> loaded_;
  std::optional<std::u16string> loaded_path_;
};

}  // namespace

std::optional<ShellLinkContents> parse_shell_link(std::string_view raw) {
  const Bytes bytes(raw);
  if (bytes.size() < kHeaderSize || bytes.u32(0) != kHeaderSize) return std::nullopt;
  for (std::size_t i = 0; i < kShellLinkClsid.size(); ++i) {
    if (bytes.byte(4 + i) != kShellLinkClsid[i]) return std::nullopt;
  }
  const std::uint32_t flags = *bytes.u32(0x14);
  std::size_t at = kHeaderSize;
  if ((flags & kHasLinkTargetIdList) != 0) {
    const auto size = bytes.u16(at);
    if (!size || bytes.size() - at - 2 < *size) return std::nullopt;
    at += 2 + *size;
  }
  ShellLinkContents contents;
  if ((flags & kHasLinkInfo) != 0) {
    const auto size = bytes.u32(at);
    if (!size || *size < 0x1C || bytes.size() - at < *size) return std::nullopt;
    auto path = link_info_path(bytes, at, *size);
    if (!path) return std::nullopt;
    contents.target = std::move(*path);
    at += *size;
  }
  const bool wide = (flags & kIsUnicode) != 0;
  for (const std::uint32_t field : {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments, kHasIconLocation}) {
    if ((flags & field) == 0) continue;
    const auto count = bytes.u16(at);
    if (!count) return std::nullopt;
    at += 2;
    const std::size_t length = static_cast<std::size_t>(*count) * (wide ? 2 : 1);
    if (bytes.size() - at < length) return std::nullopt;
    if (field == kHasArguments) {
      std::u16string text;
      for (std::size_t i = 0; i < *count; ++i) {
        text.push_back(static_cast<char16_t>(wide ? *bytes.u16(at + 2 * i) : bytes.byte(at + i)));
      }
      contents.arguments = std::move(text);
    }
    at += length;
  }
  return contents;
}

HrResult<ShellLinkRef> SimShell::create_shell_link() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_shell_link, std::nullopt);
  if (gate.kind == Kind::fail) return shell_fail(gate.code);
  if (gate.kind == Kind::null_result) return ShellLinkRef{};
  if (!thread_com_state().apartment) return shell_fail(static_cast<std::uint32_t>(hresult::co_not_initialized));
  return ShellLinkRef::adopt(new SimShellLink(world_.link, &files_));
}

}  // namespace zor::platform::sim
