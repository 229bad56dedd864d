// Writes shell link files with the tests' writer, for the lnkinfo peer and
// for the demo desktop's Start menu.
//
//   shell_link_write FILE TARGET [ARGUMENTS]   the link's bytes into FILE
//   shell_link_write --hex TARGET [ARGUMENTS]  its bytes as hexadecimal digits
//   shell_link_write --read FILE               what the simulated desktop's
//                                              reader takes from FILE: the
//                                              target and the arguments, one
//                                              line each
//
// Texts are UTF-8.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/sim/shell.h"
#include "platform/text.h"
#include "tests/tools/shell_link_writer.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto contents = zor::platform::sim::parse_shell_link(bytes);
    if (!contents) {
      std::fprintf(stderr, "%s: not a shell link\n", argv[2]);
      return 1;
    }
    std::printf("%s\n%s\n", zor::platform::utf16_to_utf8(contents->target).c_str(),
                zor::platform::utf16_to_utf8(contents->arguments).c_str());
    return 0;
  }
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: shell_link_write FILE|--hex TARGET [ARGUMENTS] | --read FILE\n");
    return 2;
  }
  zor::test_tools::ShellLinkSpec spec;
  spec.target = zor::platform::utf8_to_utf16(argv[2]);
  if (argc == 4) spec.arguments = zor::platform::utf8_to_utf16(argv[3]);
  const std::string bytes = zor::test_tools::write_shell_link(spec);
  if (std::strcmp(argv[1], "--hex") == 0) {
    std::printf("%s\n", zor::test_tools::shell_link_hex(bytes).c_str());
    return 0;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
