#pragma once

// Writes shell link (".lnk") files for tests and the demo desktop: the
// header, a LinkInfo with the volume and the local base path (code-page
// bytes, and the Unicode forms too), the string data's arguments and the
// terminal block, as the shell writes a shortcut to a file. A link without
// a LinkInfo (a shortcut to an address or a shell item) holds only an item
// id list.

#include <cstdint>
#include <optional>
#include <string>

namespace zor::test_tools {

struct ShellLinkSpec {
  std::u16string target;                  // the local base path
  std::optional<std::u16string> arguments;  // COMMAND_LINE_ARGUMENTS, when given and not empty
  bool link_info = true;                  // false: an id list only, no local path
  std::uint64_t write_time = 0;           // the header's WriteTime (FILETIME)
};

namespace shell_link_detail {

inline void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
inline void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}
inline void set32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace shell_link_detail

// The link's bytes. Units of the target above 0xFF become "?" in the
// code-page path; the Unicode path keeps them.
inline std::string write_shell_link(const ShellLinkSpec& spec) {
  using namespace shell_link_detail;
  constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
  constexpr std::uint32_t kHasLinkInfo = 0x2;
  constexpr std::uint32_t kHasArguments = 0x20;
  constexpr std::uint32_t kIsUnicode = 0x80;
  std::uint32_t flags = kIsUnicode;
  flags |= spec.link_info ? kHasLinkInfo : kHasLinkTargetIdList;
  // The shell leaves an empty arguments string out.
  const bool arguments = spec.arguments && !spec.arguments->empty();
  if (arguments) flags |= kHasArguments;

  std::string out;
  put32(out, 0x4C);
  for (const unsigned char b : {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x46}) {
    out.push_back(static_cast<char>(b));
  }
  put32(out, flags);
  put32(out, 0x20);  // FILE_ATTRIBUTE_ARCHIVE
  put64(out, spec.write_time);  // creation
  put64(out, spec.write_time);  // access
  put64(out, spec.write_time);  // write
  put32(out, 0);  // file size
  put32(out, 0);  // icon index
  put32(out, 1);  // SW_SHOWNORMAL
  put16(out, 0);  // hot key
  put16(out, 0);
  put32(out, 0);
  put32(out, 0);

  if (!spec.link_info) {
    // An id list of one item naming the desktop, as a shortcut to a shell
    // item holds.
    put16(out, 2 + 20 + 2);
    put16(out, 20);
    out.push_back(0x1F);  // a root folder item
    out.push_back(0x50);
    for (const unsigned char b : {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30,
                                  0x30, 0x9D}) {
      out.push_back(static_cast<char>(b));
    }
    put16(out, 0);  // the list's terminator
  } else {
    const std::size_t start = out.size();
    constexpr std::uint32_t kHeader = 0x24;
    put32(out, 0);  // size, set below
    put32(out, kHeader);
    put32(out, 0x1);  // VolumeIDAndLocalBasePath
    put32(out, 0);    // VolumeIDOffset, set below
    put32(out, 0);    // LocalBasePathOffset
    put32(out, 0);    // CommonNetworkRelativeLinkOffset
    put32(out, 0);    // CommonPathSuffixOffset
    put32(out, 0);    // LocalBasePathOffsetUnicode
    put32(out, 0);    // CommonPathSuffixOffsetUnicode
    set32(out, start + 0x0C, static_cast<std::uint32_t>(out.size() - start));
    put32(out, 0x11);  // VolumeIDSize
    put32(out, 3);     // DRIVE_FIXED
    put32(out, 0x1234ABCD);
    put32(out, 0x10);  // VolumeLabelOffset
    out.push_back('\0');
    set32(out, start + 0x10, static_cast<std::uint32_t>(out.size() - start));
    for (const char16_t unit : spec.target) out.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
    out.push_back('\0');
    set32(out, start + 0x18, static_cast<std::uint32_t>(out.size() - start));
    out.push_back('\0');
    set32(out, start + 0x1C, static_cast<std::uint32_t>(out.size() - start));
    for (const char16_t unit : spec.target) put16(out, unit);
    put16(out, 0);
    set32(out, start + 0x20, static_cast<std::uint32_t>(out.size() - start));
    put16(out, 0);
    set32(out, start, static_cast<std::uint32_t>(out.size() - start));
  }
  if (arguments) {
    put16(out, static_cast<std::uint32_t>(spec.arguments->size()));
    for (const char16_t unit : *spec.arguments) put16(out, unit);
  }
  put32(out, 0);  // terminal block
  return out;
}

// The bytes as pairs of lower-case hexadecimal digits (a fixture's
// `content_hex`).
inline std::string shell_link_hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace zor::test_tools
