#pragma once

// A command line as a program built with the desktop's C runtime reads it:
// the program's name up to the first space or tab (or between quotes, taken
// as they stand), then arguments split at spaces and tabs outside quotes;
// 2n backslashes before a quote give n and the quote opens or closes, 2n+1
// give n and a literal quote; "" inside quotes is one literal quote; other
// backslashes stand as they are. Over UTF-16 as the desktop hands it out,
// or over bytes (a command line this host's programs are given).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zor::platform {

// The program's name and where the arguments' part starts.
template <class Char>
std::size_t command_line_program(std::basic_string_view<Char> line, std::basic_string<Char>* name = nullptr) {
  std::size_t i = 0;
  if (i < line.size() && line[i] == Char('"')) {
    ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != Char('"')) ++i;
    if (name != nullptr) name->assign(line.substr(start, i - start));
    if (i < line.size()) ++i;
    return i;
  }
  while (i < line.size() && line[i] != Char(' ') && line[i] != Char('\t')) ++i;
  if (name != nullptr) name->assign(line.substr(0, i));
  return i;
}

// The arguments of a command line's arguments' part (what follows the
// program's name).
template <class Char>
std::vector<std::basic_string<Char>> command_line_arguments(std::basic_string_view<Char> line) {
  std::vector<std::basic_string<Char>> out;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == Char(' ') || line[i] == Char('\t'))) ++i;
    if (i >= line.size()) break;
    std::basic_string<Char> arg;
    bool quoted = false;
    while (i < line.size()) {
      const Char c = line[i];
      if (!quoted && (c == Char(' ') || c == Char('\t'))) break;
      if (c == Char('\\')) {
        std::size_t n = 0;
        while (i < line.size() && line[i] == Char('\\')) {
          ++n;
          ++i;
        }
        if (i < line.size() && line[i] == Char('"')) {
          arg.append(n / 2, Char('\\'));
          if (n % 2 == 1) {
            arg += Char('"');
            ++i;
          }
        } else {
          arg.append(n, Char('\\'));
        }
        continue;
      }
      if (c == Char('"')) {
        if (quoted && i + 1 < line.size() && line[i + 1] == Char('"')) {
          arg += Char('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace zor::platform
