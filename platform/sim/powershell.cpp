#include "platform/sim/powershell.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <stop_token>
#include <tuple>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

// What .NET's FileStream says of a handle that is no file of a volume (a
// pipe, a device), which is what PowerShell answers when it is asked to
// read or write one.
constexpr std::string_view kNotAFile =
    "FileStream was asked to open a device that was not a file. For support for devices like 'com1:' or 'lpt1:', "
    "call CreateFile, then use the FileStream constructors that take an OS handle as an IntPtr.";

constexpr std::string_view kNotRecognized =
    " is not recognized as the name of a cmdlet, function, script file, or operable program. Check the spelling of "
    "the name, or if a path was included, verify that the path is correct and try again.";

// --- Reading the script ---

// One word of a statement: a value (quoted or bare), a parameter's name
// ("-Path", its value attached after a colon or not), a comma between
// values, or something this PowerShell does not run.
struct Word {
  enum class Kind { value, parameter, comma, unsupported };
  Kind kind = Kind::value;
  std::string text;     // a value's text; a parameter's name without "-"
  std::string written;  // as written, for the error that names it
  std::optional<std::string> attached;  // "-Name:value"
};

struct Statement {
  std::vector<Word> words;
};

// A fault of the script as a whole: the run ends with it before anything is done.
struct ScriptFault {
  std::string text;  // the whole line written to standard error
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool ends_statement(char c) { return c == ';' || c == '\n' || c == '\r'; }
// Characters that make a bare word something more than text.
bool is_special(char c) {
  return c == '(' || c == ')' || c == '{' || c == '}' || c == '@' || c == '$' || c == '&' || c == '<' || c == '>' ||
         c == '`' || c == '\'' || c == '"' || c == '|';
}

// The text of a bare word from `at`: up to a space, a statement's end, a
// comma or a pipe.
std::size_t bare_end(std::string_view s, std::size_t at) {
  while (at < s.size() && !is_space(s[at]) && !ends_statement(s[at]) && s[at] != ',' && s[at] != '|') ++at;
  return at;
}

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool name_char(char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The variables a fresh session has that this PowerShell knows; any other
// is unset, and expands to nothing.
struct Variables {
  std::string home;      // $HOME: the profile
  std::string location;  // $PWD: where the run stands
  std::string value(std::string_view name) const {
    if (equal_ignoring_case(name, "HOME")) return home;
    if (equal_ignoring_case(name, "PWD")) return location;
    if (equal_ignoring_case(name, "true")) return "True";
    if (equal_ignoring_case(name, "false")) return "False";
    return {};
  }
};

// A variable in a double-quoted string from `at` (just past its "$"):
// a name, or a name in braces. Answers where the reference ends and the
// name; none for what this PowerShell does not expand (a scope or drive
// ("$env:NAME"), a name in braces that is not a plain name).
std::optional<std::pair<std::size_t, std::string_view>> variable_reference(std::string_view s, std::size_t at) {
  if (at < s.size() && s[at] == '{') {
    const std::size_t start = at + 1;
    std::size_t end = start;
    while (end < s.size() && name_char(s[end])) ++end;
    if (end == start || end >= s.size() || s[end] != '}') return std::nullopt;
    return std::pair{end + 1, s.substr(start, end - start)};
  }
  std::size_t end = at;
  while (end < s.size() && name_char(s[end])) ++end;
  if (end < s.size() && s[end] == ':') return std::nullopt;
  return std::pair{end, s.substr(at, end - at)};
}

std::expected<std::vector<Statement>, ScriptFault> read_script(std::string_view s, const Variables& variables) {
  // What expanded variables add to the script's strings, bounded.
  std::size_t expanded = 0;
  std::vector<Statement> statements;
  Statement current;
  const auto end_statement = [&] {
    if (!current.words.empty()) statements.push_back(std::move(current));
    current = Statement{};
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    if (ends_statement(c)) {
      end_statement();
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
      continue;
    }
    // A backtick before a line break continues the statement.
    if (c == '`' && i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) {
      i += s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n' ? 3 : 2;
      continue;
    }
    if (c == ',') {
      current.words.push_back({Word::Kind::comma, ",", ",", std::nullopt});
      ++i;
      continue;
    }
    if (c == '|') {
      // A pipeline: what it pipes into is what this PowerShell cannot run.
      std::size_t at = i + 1;
      while (at < s.size() && is_space(s[at])) ++at;
      const std::size_t end = bare_end(s, at);
      const std::string name = end > at ? std::string(s.substr(at, end - at)) : std::string("|");
      current.words.push_back({Word::Kind::unsupported, name, name, std::nullopt});
      i = std::max(end, i + 1);
      continue;
    }
    if (c == '\'' || c == '"') {
      const std::size_t start = i;
      std::string text;
      bool closed = false;
      bool expands = false;
      ++i;
      while (i < s.size()) {
        const char d = s[i];
        if (d == c) {
          if (i + 1 < s.size() && s[i + 1] == c) {  // a doubled quote is one
            text.push_back(c);
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        if (c == '"' && d == '`' && i + 1 < s.size()) {
          const char e = s[i + 1];
          switch (e) {
            case 'n': text.push_back('\n'); break;
            case 'r': text.push_back('\r'); break;
            case 't': text.push_back('\t'); break;
            case '0': text.push_back('\0'); break;
            case 'a': text.push_back('\a'); break;
            case 'b': text.push_back('\b'); break;
            case 'f': text.push_back('\f'); break;
            case 'v': text.push_back('\v'); break;
            default: text.push_back(e); break;
          }
          i += 2;
          continue;
        }
        if (c == '"' && d == '$' && i + 1 < s.size() && (name_char(s[i + 1]) || s[i + 1] == '{')) {
          // A variable: its value (an unset one is empty).
          if (const auto reference = variable_reference(s, i + 1)) {
            const std::string value = variables.value(reference->second);
            expanded += value.size();
            if (expanded > kOutputLimit) {
              return std::unexpected(ScriptFault{"The script's strings hold more than " + std::to_string(kOutputLimit) +
                                                 " bytes once their variables are expanded."});
            }
            text += value;
            i = reference->first;
            continue;
          }
          expands = true;  // a scope, a drive, or braces this PowerShell does not read
        }
        if (c == '"' && d == '$' && i + 1 < s.size() &&
            (s[i + 1] == '(' || s[i + 1] == ':' || s[i + 1] == '?' || s[i + 1] == '^')) {
          expands = true;  // a subexpression or an automatic variable inside the string
        }
        text.push_back(d);
        ++i;
      }
      if (!closed) return std::unexpected(ScriptFault{std::string("The string is missing the terminator: ") + c + "."});
      // Text glued to the string ('a'b) makes an expression of it.
      if (i < s.size() && !is_space(s[i]) && !ends_statement(s[i]) && s[i] != ',' && s[i] != '|') {
        const std::size_t end = bare_end(s, i);
        current.words.push_back({Word::Kind::unsupported, {}, std::string(s.substr(start, end - start)), std::nullopt});
        i = end;
        continue;
      }
      const std::string written(s.substr(start, i - start));
      current.words.push_back({expands ? Word::Kind::unsupported : Word::Kind::value, std::move(text), written, std::nullopt});
      continue;
    }
    // A bare word.
    const std::size_t end = bare_end(s, i);
    const std::string_view word = s.substr(i, end - i);
    i = end;
    if (std::any_of(word.begin(), word.end(), is_special)) {
      current.words.push_back({Word::Kind::unsupported, {}, std::string(word), std::nullopt});
      continue;
    }
    if (word.size() > 1 && word[0] == '-' && (letter(word[1]) || word[1] == '_')) {
      const auto colon = word.find(':');
      Word parameter{Word::Kind::parameter, std::string(word.substr(1, colon == std::string_view::npos ? colon : colon - 1)),
                     std::string(word), std::nullopt};
      if (colon != std::string_view::npos) parameter.attached = std::string(word.substr(colon + 1));
      current.words.push_back(std::move(parameter));
      continue;
    }
    current.words.push_back({Word::Kind::value, std::string(word), std::string(word), std::nullopt});
  }
  end_statement();
  return statements;
}

// --- The commands and their parameters ---

enum class Command { write_output, get_child_item, get_content, set_content, test_path, get_location };

struct Parameter {
  std::string_view name;
  bool is_switch = false;
  int position = -1;  // its place among the values given without a name; -1: named only
};

struct CommandEntry {
  Command command;
  std::string_view name;
  std::vector<std::string_view> aliases;
  std::vector<Parameter> parameters;
  bool takes_every_value = false;  // Write-Output: every value given without a name
};

const std::vector<CommandEntry>& commands() {
  static const std::vector<CommandEntry> table{
      {Command::write_output, "Write-Output", {"echo", "write"}, {{"InputObject", false, 0}, {"NoEnumerate", true, -1}}, true},
      {Command::get_child_item, "Get-ChildItem", {"ls", "dir", "gci"},
       {{"Path", false, 0}, {"LiteralPath", false, -1}, {"Name", true, -1}, {"File", true, -1}, {"Directory", true, -1}}},
      {Command::get_content, "Get-Content", {"cat", "type", "gc"},
       {{"Path", false, 0}, {"LiteralPath", false, -1}, {"Raw", true, -1}, {"TotalCount", false, -1}}},
      {Command::set_content, "Set-Content", {"sc"},
       {{"Path", false, 0}, {"LiteralPath", false, -1}, {"Value", false, 1}, {"NoNewline", true, -1}}},
      {Command::test_path, "Test-Path", {}, {{"Path", false, 0}, {"LiteralPath", false, -1}, {"PathType", false, -1}}},
      {Command::get_location, "Get-Location", {"pwd", "gl"}, {}},
  };
  return table;
}

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : commands()) {
    if (equal_ignoring_case(name, entry.name)) return &entry;
    for (std::string_view alias : entry.aliases) {
      if (equal_ignoring_case(name, alias)) return &entry;
    }
  }
  return nullptr;
}

// A statement ready to run: its command, the name it was called by, and
// the values of its parameters (switches present with no value).
struct Bound {
  const CommandEntry* entry = nullptr;
  std::string called;
  std::vector<std::pair<std::string_view, std::vector<std::string>>> values;

  const std::vector<std::string>* get(std::string_view name) const {
    for (const auto& [parameter, given] : values) {
      if (parameter == name) return &given;
    }
    return nullptr;
  }
  bool has(std::string_view name) const { return get(name) != nullptr; }
};

std::string not_recognized(std::string_view name) {
  return std::string(name) + " : The term '" + std::string(name) + "'" + std::string(kNotRecognized);
}

std::expected<Bound, ScriptFault> bind(const Statement& statement) {
  const Word& head = statement.words.front();
  if (head.kind != Word::Kind::value || head.written.empty() || head.written.front() == '\'' ||
      head.written.front() == '"') {
    return std::unexpected(ScriptFault{not_recognized(head.written)});
  }
  const CommandEntry* entry = find_command(head.text);
  if (entry == nullptr) return std::unexpected(ScriptFault{not_recognized(head.text)});
  Bound bound{entry, head.text, {}};
  const std::string& called = bound.called;
  for (const Word& word : statement.words) {
    if (word.kind == Word::Kind::unsupported) return std::unexpected(ScriptFault{not_recognized(word.written)});
  }
  if (statement.words.size() > kArgumentLimit + 1) {
    return std::unexpected(ScriptFault{called + " : The statement has more than " + std::to_string(kArgumentLimit) +
                                       " arguments."});
  }
  // The values of one argument: a value, or values joined by commas.
  std::size_t at = 1;
  const auto take_values = [&](std::vector<std::string>& into) -> std::expected<void, ScriptFault> {
    while (true) {
      if (at >= statement.words.size() || statement.words[at].kind != Word::Kind::value) {
        return std::unexpected(ScriptFault{"Missing expression after ','."});
      }
      into.push_back(statement.words[at].text);
      ++at;
      if (at < statement.words.size() && statement.words[at].kind == Word::Kind::comma) {
        ++at;
        continue;
      }
      return {};
    }
  };
  std::vector<std::vector<std::string>> positional;
  while (at < statement.words.size()) {
    const Word& word = statement.words[at];
    if (word.kind == Word::Kind::comma) return std::unexpected(ScriptFault{"Missing argument in parameter list."});
    if (word.kind == Word::Kind::value) {
      std::vector<std::string> values;
      if (auto taken = take_values(values); !taken) return std::unexpected(taken.error());
      positional.push_back(std::move(values));
      continue;
    }
    // A parameter: its full name or a prefix only it has.
    std::vector<const Parameter*> matches;
    for (const Parameter& parameter : entry->parameters) {
      if (equal_ignoring_case(parameter.name, word.text)) {
        matches = {&parameter};
        break;
      }
      if (starts_ignoring_case(parameter.name, word.text)) matches.push_back(&parameter);
    }
    if (matches.empty()) {
      return std::unexpected(
          ScriptFault{called + " : A parameter cannot be found that matches parameter name '" + word.text + "'."});
    }
    if (matches.size() > 1) {
      std::string possible;
      for (const Parameter* parameter : matches) possible += " -" + std::string(parameter->name);
      return std::unexpected(ScriptFault{called + " : Parameter cannot be processed because the parameter name '" +
                                         word.text + "' is ambiguous. Possible matches include:" + possible + "."});
    }
    const Parameter& parameter = *matches.front();
    if (bound.has(parameter.name)) {
      return std::unexpected(ScriptFault{called + " : Cannot bind parameter because parameter '" +
                                         std::string(parameter.name) + "' is specified more than once."});
    }
    ++at;
    std::vector<std::string> values;
    if (parameter.is_switch) {
      if (word.attached && !equal_ignoring_case(*word.attached, "$true")) {
        return std::unexpected(ScriptFault{not_recognized(word.written)});
      }
    } else if (word.attached) {
      values.push_back(*word.attached);
    } else {
      if (at >= statement.words.size() || statement.words[at].kind != Word::Kind::value) {
        return std::unexpected(ScriptFault{called + " : Missing an argument for parameter '" + std::string(parameter.name) +
                                           "'. Specify a parameter of type 'System.String[]' and try again."});
      }
      if (auto taken = take_values(values); !taken) return std::unexpected(taken.error());
    }
    bound.values.emplace_back(parameter.name, std::move(values));
  }
  // The values given without a name take the places left, in order.
  if (entry->takes_every_value) {
    std::vector<std::string> every;
    for (auto& values : positional) every.insert(every.end(), values.begin(), values.end());
    if (!every.empty()) bound.values.emplace_back("InputObject", std::move(every));
    return bound;
  }
  std::vector<const Parameter*> places;
  for (const Parameter& parameter : entry->parameters) {
    if (parameter.position >= 0) places.push_back(&parameter);
  }
  std::sort(places.begin(), places.end(), [](const Parameter* a, const Parameter* b) { return a->position < b->position; });
  std::size_t place = 0;
  for (auto& values : positional) {
    while (place < places.size() && bound.has(places[place]->name)) ++place;
    // -LiteralPath fills the place of -Path.
    while (place < places.size() && places[place]->name == "Path" && bound.has("LiteralPath")) ++place;
    if (place >= places.size()) {
      return std::unexpected(
          ScriptFault{called + " : A positional parameter cannot be found that accepts argument '" + values.front() + "'."});
    }
    bound.values.emplace_back(places[place]->name, std::move(values));
    ++place;
  }
  if (bound.has("Path") && bound.has("LiteralPath")) {
    return std::unexpected(ScriptFault{called + " : Parameter set cannot be resolved using the specified named parameters."});
  }
  return bound;
}

// --- Running ---

// What a run writes, bounded.
class Output {
 public:
  bool out(std::string_view text) { return put(output, text); }
  bool err(std::string_view text) { return put(error_output, text); }
  bool full() const { return overflowed_; }

  std::string output;
  std::string error_output;

 private:
  bool put(std::string& into, std::string_view text) {
    if (overflowed_) return false;
    if (output.size() + error_output.size() + text.size() > kOutputLimit) {
      into.append(text.substr(0, kOutputLimit - std::min(kOutputLimit, output.size() + error_output.size())));
      overflowed_ = true;
      return false;
    }
    into.append(text);
    return true;
  }
  bool overflowed_ = false;
};

std::u16string u16(std::string_view text) { return utf8_to_utf16(text); }
std::string u8(std::u16string_view text) { return utf16_to_utf8(text); }

std::u16string without_verbatim(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\") && path.size() >= 6 && path[5] == u':') return std::u16string(path.substr(4));
  return std::u16string(path);
}

// The names of a full path, upper-cased, its drive first.
std::vector<std::u16string> name_keys(std::u16string_view path) {
  std::vector<std::u16string> keys;
  const bool verbatim = path_prefix(path).is_verbatim();
  for (const PathComponent& c : path_components(path)) {
    if (c.kind == PathComponentKind::prefix) keys.push_back(upcase_name(verbatim ? c.text.substr(4) : c.text));
    if (c.kind == PathComponentKind::normal) keys.push_back(upcase_name(c.text));
  }
  return keys;
}

bool lies_within(std::u16string_view path, std::u16string_view folder) {
  const auto a = name_keys(path);
  const auto b = name_keys(folder);
  return !b.empty() && a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

// A name matching a wildcard pattern (* any run, ? one unit), as the
// volume compares names.
bool wildcard_match(std::u16string_view name, std::u16string_view pattern) {
  const std::u16string n = upcase_name(name);
  const std::u16string p = upcase_name(pattern);
  std::size_t i = 0, j = 0, star = std::u16string::npos, mark = 0;
  while (i < n.size()) {
    if (j < p.size() && (p[j] == u'?' || p[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == u'*') {
      star = j++;
      mark = i;
    } else if (star != std::u16string::npos) {
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == u'*') ++j;
  return j == p.size();
}

bool has_wildcard(std::u16string_view text) { return text.find_first_of(u"*?") != std::u16string_view::npos; }

// "M/d/yyyy" and "h:mm AM" of a FILETIME, in UTC.
std::pair<std::string, std::string> date_and_time(std::uint64_t filetime) {
  constexpr std::int64_t kTicksTo1970 = 116444736000000000;
  const std::int64_t seconds = (static_cast<std::int64_t>(filetime) - kTicksTo1970) / 10000000;
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  const std::chrono::year_month_day date(days);
  const std::int64_t of_day = seconds - std::chrono::duration_cast<std::chrono::seconds>(days.time_since_epoch()).count();
  const int hour = static_cast<int>(of_day / 3600);
  const int minute = static_cast<int>(of_day / 60 % 60);
  char d[32];
  char t[16];
  std::snprintf(d, sizeof d, "%u/%u/%d", static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(date.year()));
  std::snprintf(t, sizeof t, "%d:%02d %s", hour % 12 == 0 ? 12 : hour % 12, minute, hour < 12 ? "AM" : "PM");
  return {d, t};
}

std::string padded_left(std::string_view text, std::size_t width) {
  return text.size() >= width ? std::string(text) : std::string(width - text.size(), ' ') + std::string(text);
}

// A failed step: its message, the statement fails.
struct Failure {
  std::string message;
};

// Where a run stands: the location given when it lies in the profile, else
// the profile.
std::u16string starting_location(const PowerShellPlace& place) {
  return !place.location.empty() && !place.profile.empty() && lies_within(place.location, place.profile) ? place.location
                                                                                                        : place.profile;
}

class Runner {
 public:
  Runner(Files& files, const PowerShellPlace& place, Output& output, std::stop_token stop)
      : files_(files), output_(output), profile_(place.profile), location_(starting_location(place)),
        stop_(std::move(stop)) {}

  // Runs one statement; false when it failed (its errors written).
  bool run(const Bound& statement) {
    failed_ = false;
    called_ = statement.called;
    switch (statement.entry->command) {
      case Command::write_output:
        if (const auto* values = statement.get("InputObject")) {
          for (const std::string& value : *values) {
            if (!output_.out(value + "\r\n")) return false;
          }
        }
        return true;
      case Command::get_location:
        output_.out("\r\nPath\r\n----\r\n" + u8(location_) + "\r\n\r\n\r\n");
        return true;
      case Command::test_path: return test_path(statement);
      case Command::get_child_item: return get_child_item(statement);
      case Command::get_content: return get_content(statement);
      case Command::set_content: return set_content(statement);
    }
    return false;
  }

 private:
  void error(const std::string& message) {
    failed_ = true;
    output_.err(called_ + " : " + message + "\r\n");
  }

  // The full path a text names: "~" is the profile, a relative path starts
  // at the location.
  std::expected<std::u16string, Failure> full_path(const std::string& text) {
    std::u16string given = u16(text);
    if (given.empty()) {
      return std::unexpected(Failure{"Cannot bind argument to parameter 'Path' because it is an empty string."});
    }
    if (given.size() > kMaxPathUnits) return std::unexpected(Failure{"The specified path, file name, or both are too long."});
    if (given[0] == u'~' && (given.size() == 1 || is_path_separator(given[1]))) given = profile_ + given.substr(1);
    // Another provider's drive ("env:", "HKLM:").
    if (const auto colon = given.find(u':'); colon != std::u16string::npos && colon > 1) {
      bool word = true;
      for (std::size_t i = 0; i < colon; ++i) {
        const char16_t c = given[i];
        word = word && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_');
      }
      if (word) {
        return std::unexpected(Failure{"Cannot find drive. A drive with the name '" + u8(given.substr(0, colon)) +
                                       "' does not exist."});
      }
    }
    auto full = full_path_name(given, location_);
    if (!full || full->size() > kMaxPathUnits) {
      return std::unexpected(Failure{"Cannot find path '" + text + "' because it does not exist."});
    }
    std::u16string out = without_verbatim(*full);
    // A folder named with a separator after it is the folder.
    while (out.size() > 3 && is_path_separator(out.back())) out.pop_back();
    return out;
  }

  std::string denied(std::u16string_view path) { return "Access to the path '" + u8(path) + "' is denied."; }
  std::string missing(std::u16string_view path) { return "Cannot find path '" + u8(path) + "' because it does not exist."; }

  std::string opening_failure(std::u16string_view path, std::uint32_t code) {
    switch (code) {
      case os_error::file_not_found:
      case os_error::path_not_found: return missing(path);
      case os_error::access_denied: return denied(path);
      case os_error::sharing_violation:
        return "The process cannot access the file '" + u8(path) + "' because it is being used by another process.";
      case os_error::invalid_name: return "Illegal characters in path.";
      default: return "The path '" + u8(path) + "' cannot be opened (error " + std::to_string(code) + ").";
    }
  }

  // What a full path opens, links followed: its attributes and its final
  // path, which must lie in the profile.
  struct Entry {
    std::u16string path;   // as named
    std::u16string final;  // where it resolved
    bool folder = false;
  };
  std::expected<Entry, Failure> look(const std::u16string& path) {
    if (profile_.empty() || !lies_within(path, profile_)) return std::unexpected(Failure{denied(path)});
    auto opened = files_.open(path, LinkHandling::follow);
    if (!opened) return std::unexpected(Failure{opening_failure(path, opened.error().code)});
    UniqueFileHandle handle(files_, *opened);
    auto tag = files_.attribute_tag(handle.get());
    if (!tag) return std::unexpected(Failure{opening_failure(path, tag.error().code)});
    auto final = files_.final_path(handle.get(), kMaxPathUnits + 1);
    if (!final || !final->fits()) {
      return std::unexpected(Failure{opening_failure(path, final ? os_error::filename_exced_range : final.error().code)});
    }
    const std::u16string resolved = without_verbatim(final->text);
    if (!lies_within(resolved, profile_)) return std::unexpected(Failure{denied(path)});
    return Entry{path, resolved, (tag->attributes & file_attribute::directory) != 0};
  }

  // The entries of a folder (final path), at most kListingLimit.
  std::expected<std::vector<FindData>, Failure> list(const Entry& folder) {
    std::vector<FindData> out;
    auto first = files_.find_first(folder.final);
    if (!first) return std::unexpected(Failure{opening_failure(folder.path, first.error().code)});
    UniqueFindHandle search(files_, first->search);
    std::optional<FindData> next = std::move(first->first);
    while (next) {
      if (stopped()) return std::unexpected(Failure{"The script was stopped."});
      if (next->name != u"." && next->name != u"..") out.push_back(std::move(*next));
      if (out.size() > kListingLimit) {
        return std::unexpected(Failure{"The folder '" + u8(folder.path) + "' holds more than " +
                                       std::to_string(kListingLimit) + " entries."});
      }
      auto more = files_.find_next(search.get());
      next = more ? std::optional<FindData>(std::move(*more)) : std::nullopt;
    }
    return out;
  }

  // The paths a -Path value names: itself, or with wildcards in its last
  // name the entries of its folder that match (none: an error).
  std::expected<std::vector<Entry>, Failure> matches(const std::string& text, bool literal) {
    auto full = full_path(text);
    if (!full) return std::unexpected(full.error());
    const auto name = path_file_name(*full);
    if (literal || !name || !has_wildcard(*name)) {
      auto entry = look(*full);
      if (!entry) return std::unexpected(entry.error());
      return std::vector<Entry>{*entry};
    }
    const auto parent = parent_path(*full);
    if (!parent || has_wildcard(*parent)) return std::unexpected(Failure{missing(*full)});
    auto folder = look(std::u16string(*parent));
    if (!folder) return std::unexpected(folder.error());
    auto entries = list(*folder);
    if (!entries) return std::unexpected(entries.error());
    std::vector<Entry> out;
    for (const FindData& found : *entries) {
      if (stopped()) break;
      if (!wildcard_match(found.name, *name)) continue;
      auto entry = look(join_paths(folder->path, found.name));
      if (entry) out.push_back(std::move(*entry));
    }
    return out;
  }

  std::vector<std::string> paths_of(const Bound& statement, bool& literal) {
    literal = statement.has("LiteralPath");
    if (const auto* given = statement.get(literal ? "LiteralPath" : "Path")) return *given;
    return {};
  }

  bool test_path(const Bound& statement) {
    bool literal = false;
    const auto paths = paths_of(statement, literal);
    if (paths.empty()) {
      error("Cannot process command because of one or more missing mandatory parameters: Path.");
      return false;
    }
    std::string kind = "Any";
    if (const auto* type = statement.get("PathType")) {
      kind = type->front();
      if (!equal_ignoring_case(kind, "Any") && !equal_ignoring_case(kind, "Leaf") && !equal_ignoring_case(kind, "Container")) {
        error("Cannot bind parameter 'PathType'. Cannot convert value \"" + kind +
              "\" to type \"Microsoft.PowerShell.Commands.TestPathType\". Error: \"Unable to match the identifier name " +
              kind + " to a valid enumerator name. Specify one of the following enumerator names and try again:\r\n"
              "Any, Container, Leaf\"");
        return false;
      }
    }
    for (const std::string& path : paths) {
      auto found = matches(path, literal);
      bool there = found && !found->empty();
      if (there && equal_ignoring_case(kind, "Leaf")) there = !found->front().folder;
      if (there && equal_ignoring_case(kind, "Container")) there = found->front().folder;
      if (!output_.out(there ? "True\r\n" : "False\r\n")) return false;
    }
    return true;
  }

  // One row of the folder table, from what the listing read of the entry.
  static std::string row(const FindData& entry) {
    const bool is_folder = (entry.attributes & file_attribute::directory) != 0;
    const bool link = (entry.attributes & file_attribute::reparse_point) != 0;
    std::string mode = is_folder ? "d" : "-";
    mode += (entry.attributes & file_attribute::archive) != 0 ? "a" : "-";
    mode += "---";
    mode += link ? "l" : "-";
    const auto [date, time] = date_and_time(entry.last_write_time);
    std::string line = mode + "       " + padded_left(date, 10) + padded_left(time, 10);
    line += padded_left(is_folder ? std::string() : std::to_string(entry.file_size), 15);
    return line + " " + u8(entry.name) + "\r\n";
  }

  // The row of an entry named alone (or found by a wildcard): its kind as
  // its links lead, its time and size its own.
  FindData named_row(const Entry& entry) {
    FindData data;
    data.name = std::u16string(path_file_name(entry.path).value_or(entry.path));
    data.attributes = entry.folder ? file_attribute::directory : file_attribute::archive;
    if (auto opened = files_.open(entry.path, LinkHandling::open_reparse_point)) {
      UniqueFileHandle handle(files_, *opened);
      if (auto time = files_.last_write_time(handle.get())) data.last_write_time = *time;
      if (auto bytes = files_.file_size(handle.get())) data.file_size = *bytes;
    }
    return data;
  }

  bool get_child_item(const Bound& statement) {
    bool literal = false;
    auto paths = paths_of(statement, literal);
    if (paths.empty()) paths.push_back(u8(location_));
    const bool names = statement.has("Name");
    const bool only_files = statement.has("File");
    const bool only_folders = statement.has("Directory");
    bool ok = true;
    for (const std::string& path : paths) {
      auto found = matches(path, literal);
      if (!found) {
        error(found.error().message);
        ok = false;
        continue;
      }
      // A folder named alone is listed; files (and what wildcards found)
      // are rows of their own folder.
      std::vector<std::pair<std::u16string, std::vector<FindData>>> groups;
      const bool whole_folder = found->size() == 1 && found->front().folder &&
                                (literal || !has_wildcard(path_file_name(found->front().path).value_or(u"")));
      if (whole_folder) {
        auto entries = list(found->front());
        if (!entries) {
          error(entries.error().message);
          ok = false;
          continue;
        }
        // Folders first, then files, each by name as the volume compares names.
        std::vector<std::tuple<bool, std::u16string, std::size_t>> keys;
        keys.reserve(entries->size());
        for (std::size_t i = 0; i < entries->size(); ++i) {
          const bool is_file = ((*entries)[i].attributes & file_attribute::directory) == 0;
          keys.emplace_back(is_file, upcase_name((*entries)[i].name), i);
        }
        std::sort(keys.begin(), keys.end());
        std::vector<FindData> sorted;
        sorted.reserve(keys.size());
        for (const auto& [is_file, key, at] : keys) sorted.push_back(std::move((*entries)[at]));
        groups.emplace_back(found->front().path, std::move(sorted));
      } else {
        for (const Entry& entry : *found) {
          if (stopped()) return false;
          const auto parent = parent_path(entry.path);
          const std::u16string folder = parent ? std::u16string(*parent) : entry.path;
          if (groups.empty() || groups.back().first != folder) groups.emplace_back(folder, std::vector<FindData>{});
          groups.back().second.push_back(named_row(entry));
        }
      }
      for (auto& [folder, entries] : groups) {
        std::erase_if(entries, [&](const FindData& e) {
          const bool is_folder = (e.attributes & file_attribute::directory) != 0;
          return (only_files && is_folder) || (only_folders && !is_folder);
        });
        if (entries.empty()) continue;
        if (names) {
          for (const FindData& entry : entries) {
            if (!output_.out(u8(entry.name) + "\r\n")) return false;
          }
          continue;
        }
        std::string text = "\r\n\r\n    Directory: " + u8(folder) + "\r\n\r\n\r\n";
        text += "Mode                LastWriteTime         Length Name\r\n";
        text += "----                -------------         ------ ----\r\n";
        if (!output_.out(text)) return false;
        for (const FindData& entry : entries) {
          if (stopped() || !output_.out(row(entry))) return false;
        }
        if (!output_.out("\r\n\r\n")) return false;
      }
    }
    return ok;
  }

  // A file a handle opened (links followed) that may be read or written:
  // one of the profile, no folder (access denied), and a file of the
  // volume, not a pipe or a device (FileStream's refusal).
  // Answers the file's final path.
  std::expected<std::u16string, Failure> decide_file(FileHandle handle, std::u16string_view named) {
    auto tag = files_.attribute_tag(handle);
    if (!tag) return std::unexpected(Failure{opening_failure(named, tag.error().code)});
    auto final = files_.final_path(handle, kMaxPathUnits + 1);
    if (!final || !final->fits()) {
      return std::unexpected(Failure{opening_failure(named, final ? os_error::filename_exced_range : final.error().code)});
    }
    if (!lies_within(without_verbatim(final->text), profile_) || (tag->attributes & file_attribute::directory) != 0) {
      return std::unexpected(Failure{denied(named)});
    }
    auto type = files_.file_type(handle);
    if (!type) return std::unexpected(Failure{opening_failure(named, type.error().code)});
    if (*type != FileType::disk) return std::unexpected(Failure{std::string(kNotAFile)});
    return without_verbatim(final->text);
  }

  // A file's text: UTF-16 after its byte order mark, else UTF-8 (its mark
  // dropped), read no further than the output could hold.
  // What is read is decided on the handle it is read through: it lies in
  // the profile and is a file of the volume, never a pipe or a device, which
  // is not opened for reading at all (its read could wait for ever).
  std::expected<std::string, Failure> read_text(const Entry& file) {
    auto opened = files_.open(file.final, LinkHandling::follow);
    if (!opened) return std::unexpected(Failure{opening_failure(file.path, opened.error().code)});
    UniqueFileHandle handle(files_, *opened);
    if (auto ok = decide_file(handle.get(), file.path); !ok) return std::unexpected(ok.error());
    auto reading = files_.reopen_for_reading(handle.get());
    if (!reading) return std::unexpected(Failure{opening_failure(file.path, reading.error().code)});
    UniqueFileHandle reader(files_, *reading);
    std::string bytes;
    std::string chunk(65536, '\0');
    while (bytes.size() <= kOutputLimit) {
      if (stopped()) return std::unexpected(Failure{"The script was stopped."});
      auto n = files_.read(reader.get(), std::as_writable_bytes(std::span(chunk)));
      if (!n) return std::unexpected(Failure{opening_failure(file.path, n.error().code)});
      if (*n == 0) break;
      bytes.append(chunk.data(), *n);
    }
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
      std::u16string units;
      for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
      }
      return u8(units);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    return u8(u16(bytes));
  }

  bool get_content(const Bound& statement) {
    bool literal = false;
    const auto paths = paths_of(statement, literal);
    if (paths.empty()) {
      error("Cannot process command because of one or more missing mandatory parameters: Path.");
      return false;
    }
    std::optional<std::uint64_t> count;
    if (const auto* total = statement.get("TotalCount")) {
      const std::string& text = total->front();
      std::uint64_t n = 0;
      bool number = !text.empty() && text.size() <= 18;
      for (const char c : text) number = number && c >= '0' && c <= '9' && ((n = n * 10 + static_cast<unsigned>(c - '0')), true);
      if (!number) {
        error("Cannot bind parameter 'TotalCount'. Cannot convert value \"" + text + "\" to type \"System.Int64\". "
              "Error: \"Input string was not in a correct format.\"");
        return false;
      }
      count = n;
    }
    bool ok = true;
    for (const std::string& path : paths) {
      auto found = matches(path, literal);
      if (!found || found->empty()) {
        error(found ? missing(u16(path)) : found.error().message);
        ok = false;
        continue;
      }
      for (const Entry& file : *found) {
        if (file.folder) {
          error(denied(file.path));
          ok = false;
          continue;
        }
        auto text = read_text(file);
        if (!text) {
          error(text.error().message);
          ok = false;
          continue;
        }
        if (statement.has("Raw")) {
          if (!output_.out(*text + "\r\n")) return false;
          continue;
        }
        // Its lines, whatever ends them (CR LF, LF or CR); the last line
        // break ends a line, it does not start one.
        std::uint64_t lines = 0;
        std::size_t at = 0;
        while (at < text->size() && (!count || lines < *count)) {
          const std::size_t end = std::min(text->find_first_of("\r\n", at), text->size());
          if (!output_.out(std::string_view(*text).substr(at, end - at))) return false;
          if (!output_.out("\r\n")) return false;
          ++lines;
          if (end == text->size()) break;
          at = (*text)[end] == '\r' && end + 1 < text->size() && (*text)[end + 1] == '\n' ? end + 2 : end + 1;
        }
      }
    }
    return ok;
  }

  bool set_content(const Bound& statement) {
    bool literal = false;
    const auto paths = paths_of(statement, literal);
    if (paths.empty()) {
      error("Cannot process command because of one or more missing mandatory parameters: Path.");
      return false;
    }
    std::string bytes;
    if (!statement.has("Value")) {
      error("Cannot process command because of one or more missing mandatory parameters: Value.");
      return false;
    }
    if (const auto* values = statement.get("Value")) {
      for (std::size_t i = 0; i < values->size(); ++i) {
        bytes += (*values)[i];
        if (!statement.has("NoNewline")) bytes += "\r\n";
      }
    }
    bool ok = true;
    for (const std::string& path : paths) {
      auto full = full_path(path);
      if (!full) {
        error(full.error().message);
        ok = false;
        continue;
      }
      if (!write_file(*full, bytes)) ok = false;
    }
    return ok;
  }

  // The whole file written: into a new file beside it, then moved over it,
  // so a reader sees the old text or the new, never a part. A link at the
  // name is written through: the file it leads to is replaced and the link
  // kept, when that file lies in the profile; a link that leads out of it,
  // or to nothing, is refused and nothing changes.
  bool write_file(const std::u16string& path, const std::string& bytes) {
    const auto parent = parent_path(path);
    const auto name = path_file_name(path);
    if (!parent || !name) {
      error(denied(path));
      return false;
    }
    auto folder = look(std::u16string(*parent));
    if (!folder) {
      error(folder.error().message.starts_with("Cannot find path") ? "Could not find a part of the path '" + u8(path) + "'."
                                                                   : folder.error().message);
      return false;
    }
    if (!folder->folder) {
      error("Could not find a part of the path '" + u8(path) + "'.");
      return false;
    }
    std::u16string target = join_paths(folder->final, *name);
    if (auto held = files_.open(target, LinkHandling::open_reparse_point)) {
      UniqueFileHandle handle(files_, *held);
      auto tag = files_.attribute_tag(handle.get());
      if (!tag) {
        error(opening_failure(path, tag.error().code));
        return false;
      }
      if ((tag->attributes & file_attribute::reparse_point) != 0) {
        // The file the link leads to, decided on as it is opened.
        handle.reset();
        auto led = files_.open(target, LinkHandling::follow);
        if (!led) {
          const std::uint32_t code = led.error().code;
          error(code == os_error::file_not_found || code == os_error::path_not_found ? denied(path)
                                                                                      : opening_failure(path, code));
          return false;
        }
        handle = UniqueFileHandle(files_, *led);
      }
      auto decided = decide_file(handle.get(), path);
      if (!decided) {
        error(decided.error().message);
        return false;
      }
      target = std::move(*decided);
    } else if (held.error().code != os_error::file_not_found) {
      error(opening_failure(path, held.error().code));
      return false;
    }
    const auto target_folder = parent_path(target);
    const auto target_name = path_file_name(target);
    if (!target_folder || !target_name) {
      error(denied(path));
      return false;
    }
    std::optional<std::u16string> temporary;
    FileHandle made{};
    for (int n = 1; n <= 100 && !temporary; ++n) {
      std::u16string sibling = u"~";
      sibling += *target_name;
      sibling += u'.';
      sibling += u16(std::to_string(n));
      sibling += u".tmp";
      const std::u16string candidate = join_paths(*target_folder, sibling);
      auto created = files_.create_new_file(candidate);
      if (created) {
        temporary = candidate;
        made = *created;
      } else if (created.error().code != os_error::file_exists && created.error().code != os_error::already_exists) {
        error(opening_failure(path, created.error().code));
        return false;
      }
    }
    if (!temporary) {
      error(denied(path));
      return false;
    }
    std::optional<std::uint32_t> failed;
    {
      UniqueFileHandle writer(files_, made);
      std::string_view rest = bytes;
      while (!rest.empty() && !failed) {
        auto n = files_.write(writer.get(), std::as_bytes(std::span(rest.data(), rest.size())));
        if (!n || *n == 0) {
          failed = n ? os_error::gen_failure : n.error().code;
        } else {
          rest.remove_prefix(*n);
        }
      }
    }
    if (!failed) {
      if (auto moved = files_.move_replacing(*temporary, target); !moved) failed = moved.error().code;
    }
    if (failed) {
      (void)files_.delete_file(*temporary);
      error(opening_failure(path, *failed));
      return false;
    }
    return true;
  }

  // The run was stopped (its program ended): nothing more is done.
  bool stopped() const { return stop_.stop_requested(); }

  Files& files_;
  Output& output_;
  std::u16string profile_;
  std::u16string location_;
  std::stop_token stop_;
  std::string called_;
  bool failed_ = false;
};

}  // namespace

PowerShellRun run_demo_powershell(Files& files, const PowerShellPlace& place, std::string_view script,
                                  std::stop_token stop) {
  PowerShellRun run;
  const auto fault = [&](const std::string& text) {
    run.error_output = text + "\r\n";
    run.exit_code = 1;
    return run;
  };
  if (script.size() > kScriptLimit * 3 || utf8_to_utf16(script).size() > kScriptLimit) {
    return fault("The script is longer than " + std::to_string(kScriptLimit) + " characters.");
  }
  const Variables variables{utf16_to_utf8(place.profile), utf16_to_utf8(starting_location(place))};
  auto statements = read_script(script, variables);
  if (!statements) return fault(statements.error().text);
  if (statements->size() > kStatementLimit) {
    return fault("The script has more than " + std::to_string(kStatementLimit) + " statements.");
  }
  // Every statement is bound before the first one runs.
  std::vector<Bound> bound;
  bound.reserve(statements->size());
  for (const Statement& statement : *statements) {
    auto made = bind(statement);
    if (!made) return fault(made.error().text);
    bound.push_back(std::move(*made));
  }
  Output output;
  Runner runner(files, place, output, stop);
  bool last = true;
  for (const Bound& statement : bound) {
    if (stop.stop_requested()) {
      last = false;
      break;
    }
    last = runner.run(statement);
    if (output.full()) break;
  }
  run.output = std::move(output.output);
  run.error_output = std::move(output.error_output);
  if (output.full()) {
    run.error_output += "The output is longer than " + std::to_string(kOutputLimit) + " bytes; the script was stopped.\r\n";
    last = false;
  }
  run.exit_code = last ? 0 : 1;
  return run;
}

}  // namespace zor::platform::sim
