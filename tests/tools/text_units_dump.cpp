// Writes the text units of a table of texts, one line per text: the text's
// UTF-8 bytes in hexadecimal, a space, and its units as kind:value pairs in
// hexadecimal, separated by commas. The peer test has Python's UTF-16
// encoder produce the same units.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/platform-windows/input/keys.h"

namespace {

std::vector<std::string> texts() {
  std::vector<std::string> out = {
      "",
      "plain text",
      "tab\there",
      "caf\u00e9 \u20ac \u4e2d\u6587",
      "\U0001F600",
      "a\U0001F600b\U00010000\U0010FFFF",
      "\uD7FF\uE000\uFFFF\uFFFD",
      "\U0001F469\u200D\U0001F4BB\r\n\U0001F1FA\U0001F1F8",
      "line one\r\nline two\nline three\rline four",
      "\t\r\n\t",
  };
  // Every mix of CR, LF and a letter up to five characters long.
  const char alphabet[] = {'\r', '\n', 'x'};
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> next;
    for (const std::string& prefix : level) {
      for (char c : alphabet) next.push_back(prefix + c);
    }
    out.insert(out.end(), next.begin(), next.end());
    level = std::move(next);
  }
  // Line breaks next to astral characters.
  for (const char* a : {"\r", "\n", "\r\n", "\n\r"}) {
    out.push_back(std::string("\U0001F600") + a + "\U0001F600");
  }
  return out;
}

}  // namespace

int main() {
  using zor::driver::platform_windows::input::text_to_unicode_inputs;
  for (const std::string& text : texts()) {
    std::string line;
    char buffer[16];
    for (const char c : text) {
      std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(c));
      line += buffer;
    }
    line += ' ';
    bool first = true;
    for (const auto& unit : text_to_unicode_inputs(text)) {
      std::snprintf(buffer, sizeof buffer, "%s%x:%x", first ? "" : ",", unit.kind, unit.value);
      line += buffer;
      first = false;
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}
