#include "platform/path.h"

#include <unicode/uchar.h>

namespace zor::platform {
namespace {

constexpr bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

constexpr char16_t ascii_upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

constexpr bool is_backslash(char16_t c) { return c == u'\\'; }

// The text up to the first separator `is_separator` accepts (all of it when
// there is none).
template <class IsSeparator>
std::u16string_view up_to_separator(std::u16string_view text, IsSeparator is_separator) {
  std::size_t i = 0;
  while (i < text.size() && !is_separator(text[i])) {
    ++i;
  }
  return text.substr(0, i);
}

bool ascii_iequal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

}  // namespace

PathPrefix path_prefix(std::u16string_view path) {
  PathPrefix out;
  if (path.size() >= 4 && path[0] == u'\\' && path[1] == u'\\' && path[2] == u'?' && path[3] == u'\\') {
    const std::u16string_view rest = path.substr(4);
    if (rest.size() >= 4 && ascii_iequal(rest.substr(0, 3), u"UNC") && rest[3] == u'\\') {
      out.kind = PathPrefixKind::verbatim_unc;
      out.server = up_to_separator(rest.substr(4), is_backslash);
      out.length = 8 + out.server.size();
      if (out.length < path.size()) {
        out.share = up_to_separator(path.substr(out.length + 1), is_backslash);
        out.length += 1 + out.share.size();
      }
      return out;
    }
    const std::u16string_view name = up_to_separator(rest, is_backslash);
    if (name.size() == 2 && is_ascii_letter(name[0]) && name[1] == u':') {
      out.kind = PathPrefixKind::verbatim_drive;
      out.drive = name[0];
      out.length = 6;
      return out;
    }
    out.kind = PathPrefixKind::verbatim;
    out.name = name;
    out.length = 4 + name.size();
    return out;
  }
  if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
    if (path.size() >= 3 && (path[2] == u'.' || path[2] == u'?') && (path.size() == 3 || is_path_separator(path[3]))) {
      out.kind = PathPrefixKind::device;
      if (path.size() == 3) {
        out.length = 3;
        return out;
      }
      out.name = up_to_separator(path.substr(4), is_path_separator);
      out.length = 4 + out.name.size();
      return out;
    }
    out.kind = PathPrefixKind::unc;
    out.server = up_to_separator(path.substr(2), is_path_separator);
    out.length = 2 + out.server.size();
    if (out.length < path.size()) {
      out.share = up_to_separator(path.substr(out.length + 1), is_path_separator);
      out.length += 1 + out.share.size();
    }
    return out;
  }
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == u':') {
    out.kind = PathPrefixKind::drive;
    out.drive = path[0];
    out.length = 2;
  }
  return out;
}

bool is_absolute_path(std::u16string_view path) {
  switch (path_prefix(path).kind) {
    case PathPrefixKind::none:
      return false;
    case PathPrefixKind::drive:
      return path.size() > 2 && is_path_separator(path[2]);
    default:
      return true;
  }
}

std::vector<PathComponent> path_components(std::u16string_view path) {
  std::vector<PathComponent> out;
  const PathPrefix prefix = path_prefix(path);
  const bool verbatim = prefix.is_verbatim();
  const auto is_separator = [&](char16_t c) { return verbatim ? c == u'\\' : is_path_separator(c); };
  std::size_t pos = prefix.length;
  if (prefix.kind != PathPrefixKind::none) {
    out.push_back({PathComponentKind::prefix, path.substr(0, pos)});
  }
  const bool implied_root = prefix.kind != PathPrefixKind::none && prefix.kind != PathPrefixKind::drive;
  if (pos < path.size() && is_separator(path[pos])) {
    out.push_back({PathComponentKind::root, path.substr(pos, 1)});
    ++pos;
  } else if (implied_root) {
    out.push_back({PathComponentKind::root, path.substr(pos, 0)});
  }
  while (pos < path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !is_separator(path[end])) {
      ++end;
    }
    const std::u16string_view segment = path.substr(pos, end - pos);
    if (segment.empty()) {
      // repeated or trailing separator
    } else if (segment == u".") {
      if (verbatim) out.push_back({PathComponentKind::current, segment});
    } else if (segment == u"..") {
      out.push_back({PathComponentKind::parent, segment});
    } else {
      out.push_back({PathComponentKind::normal, segment});
    }
    pos = end + 1;
  }
  return out;
}

std::optional<std::u16string_view> parent_path(std::u16string_view path) {
  const auto components = path_components(path);
  if (components.empty()) {
    return std::nullopt;
  }
  const PathComponentKind last = components.back().kind;
  if (last == PathComponentKind::prefix || last == PathComponentKind::root) {
    return std::nullopt;
  }
  if (components.size() == 1) {
    return path.substr(0, 0);
  }
  const std::u16string_view before = components[components.size() - 2].text;
  const auto end = static_cast<std::size_t>(before.data() - path.data()) + before.size();
  return path.substr(0, end);
}

std::optional<std::u16string_view> path_file_name(std::u16string_view path) {
  const auto components = path_components(path);
  if (components.empty() || components.back().kind != PathComponentKind::normal) {
    return std::nullopt;
  }
  return components.back().text;
}

std::u16string join_paths(std::u16string_view base, std::u16string_view more) {
  if (path_prefix(more).kind != PathPrefixKind::none) {
    return std::u16string(more);
  }
  const PathPrefix base_prefix = path_prefix(base);
  if (base_prefix.is_verbatim() && !more.empty()) {
    // A verbatim path evaluates nothing itself: add `more` name by name.
    std::vector<std::u16string_view> names;
    for (const auto& c : path_components(base)) {
      if (c.kind != PathComponentKind::prefix && c.kind != PathComponentKind::root) names.push_back(c.text);
    }
    for (const auto& c : path_components(more)) {
      switch (c.kind) {
        case PathComponentKind::root:
          names.clear();
          break;
        case PathComponentKind::parent:
          // Only a name goes; a verbatim "." or ".." of `base` stays.
          if (!names.empty() && names.back() != u"." && names.back() != u"..") {
            names.pop_back();
          }
          break;
        case PathComponentKind::normal:
          names.push_back(c.text);
          break;
        default:
          break;
      }
    }
    std::u16string out(base.substr(0, base_prefix.length));
    out.push_back(u'\\');
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out.push_back(u'\\');
      out.append(names[i]);
    }
    return out;
  }
  if (!more.empty() && is_path_separator(more.front())) {
    std::u16string out(base.substr(0, base_prefix.length));
    out.append(more);
    return out;
  }
  std::u16string out(base);
  const bool bare_drive = base_prefix.kind == PathPrefixKind::drive && base.size() == 2;
  if (!base.empty() && !is_path_separator(base.back()) && !bare_drive) {
    out.push_back(u'\\');
  }
  out.append(more);
  return out;
}

std::optional<std::u16string> normalize_path(std::u16string_view path) {
  if (!is_absolute_path(path)) {
    return std::nullopt;
  }
  const PathPrefix prefix = path_prefix(path);
  if (prefix.is_verbatim()) {
    return std::u16string(path);
  }
  std::u16string out;
  switch (prefix.kind) {
    case PathPrefixKind::drive:
      out = {prefix.drive, u':', u'\\'};
      break;
    case PathPrefixKind::unc:
      out = u"\\\\";
      out.append(prefix.server);
      out.push_back(u'\\');
      out.append(prefix.share);
      break;
    default:  // device
      out = {u'\\', u'\\', path[2], u'\\'};
      out.append(prefix.name);
      break;
  }
  const bool trailing = path.size() > prefix.length && is_path_separator(path.back());

  // The names after the prefix, with the last one trimmed first.
  std::vector<std::u16string_view> segments;
  std::size_t pos = prefix.length;
  while (pos < path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !is_path_separator(path[end])) {
      ++end;
    }
    segments.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  if (!trailing && !segments.empty()) {
    std::u16string_view& last = segments.back();
    if (last != u"." && last != u"..") {
      std::size_t n = last.size();
      while (n > 0 && (last[n - 1] == u'.' || last[n - 1] == u' ')) {
        --n;
      }
      last = last.substr(0, n);
    }
  }
  std::vector<std::u16string_view> names;
  for (const auto segment : segments) {
    if (segment.empty() || segment == u".") {
      continue;
    }
    if (segment == u"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(segment);
  }
  const bool drive = prefix.kind == PathPrefixKind::drive;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!(drive && i == 0)) out.push_back(u'\\');
    out.append(names[i]);
  }
  if (trailing && (!names.empty() || !drive)) {
    out.push_back(u'\\');
  }
  return out;
}

std::optional<std::u16string> full_path_name(std::u16string_view path, std::u16string_view current_directory) {
  if (path.empty()) {
    return std::nullopt;
  }
  const PathPrefix prefix = path_prefix(path);
  if (prefix.is_verbatim()) {
    return std::u16string(path);
  }
  if (is_absolute_path(path)) {
    return normalize_path(path);
  }
  if (!is_absolute_path(current_directory)) {
    return std::nullopt;
  }
  std::u16string joined;
  if (prefix.kind == PathPrefixKind::drive) {
    // "C:x": the current folder when it is on drive C, else C's root.
    const PathPrefix current = path_prefix(current_directory);
    const bool same_drive = (current.kind == PathPrefixKind::drive || current.kind == PathPrefixKind::verbatim_drive) &&
                            ascii_upper(current.drive) == ascii_upper(prefix.drive);
    const std::u16string_view rest = path.substr(2);
    if (!same_drive) {
      joined = {prefix.drive, u':', u'\\'};
      joined.append(rest);
    } else if (rest.empty()) {
      joined = std::u16string(current_directory);
    } else {
      joined = join_paths(current_directory, rest);
    }
  } else {
    // "\x" keeps the current folder's prefix; "x" follows the folder.
    joined = join_paths(current_directory, path);
  }
  if (path_prefix(joined).is_verbatim()) {
    return joined;
  }
  return normalize_path(joined);
}

char16_t upcase_unit(char16_t unit) {
  if (unit < 0x80) {
    return ascii_upper(unit);
  }
  if (unit >= 0xD800 && unit <= 0xDFFF) {
    return unit;
  }
  const UChar32 upper = u_toupper(static_cast<UChar32>(unit));
  return upper >= 0 && upper <= 0xFFFF && !(upper >= 0xD800 && upper <= 0xDFFF) ? static_cast<char16_t>(upper) : unit;
}

std::u16string upcase_name(std::u16string_view name) {
  std::u16string out(name.size(), u'\0');
  for (std::size_t i = 0; i < name.size(); ++i) {
    out[i] = upcase_unit(name[i]);
  }
  return out;
}

bool names_equal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && upcase_unit(a[i]) != upcase_unit(b[i])) return false;
  }
  return true;
}

bool is_valid_file_name(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxNameUnits || name == u"." || name == u"..") {
    return false;
  }
  for (const char16_t c : name) {
    switch (c) {
      case u'<': case u'>': case u':': case u'"': case u'/': case u'\\': case u'|': case u'?': case u'*':
        return false;
      default:
        if (c < 0x20) return false;
    }
  }
  return true;
}

}  // namespace zor::platform
