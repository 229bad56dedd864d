#pragma once

// Windows path rules, as pure functions on UTF-16 path text: prefixes,
// absolute paths, components, parents, final names, joins, the lexical
// normalisation the desktop applies before it opens a path, and the
// comparison of file names. Nothing here touches a file system.
//
// Prefixes (what a path starts with):
//   drive           "C:"                    (then "\" for an absolute path)
//   verbatim_drive  "\\?\C:"
//   verbatim_unc    "\\?\UNC\server\share"  ("UNC" in any letter case)
//   unc             "\\server\share"        (either separator)
//   device          "\\.\name"              (either separator; also "//?/name",
//                                            which the desktop normalises like "\\.\")
//   verbatim        "\\?\name"              (any other verbatim path, e.g. a volume GUID)
// Verbatim paths ("\\?\" with backslashes exactly) are taken as written:
// only "\" separates, "." and ".." are names, nothing is normalised. In every
// other path "\" and "/" both separate.
//
// Every function is linear in the length of its input and recurses nowhere,
// so hostile text (very long, many components, embedded NULs) costs no more
// than its length; NULs are ordinary units here (the file system refuses
// them, see platform/files.h).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::platform {

// The longest path the desktop's kernel accepts, in UTF-16 units.
inline constexpr std::size_t kMaxPathUnits = 32767;
// The longest name of one file or folder, in UTF-16 units.
inline constexpr std::size_t kMaxNameUnits = 255;

enum class PathPrefixKind { none, drive, verbatim_drive, verbatim_unc, unc, device, verbatim };

struct PathPrefix {
  PathPrefixKind kind = PathPrefixKind::none;
  // The units of the text the prefix takes (for UNC kinds up to the end of
  // the share name; the separator after it is the root).
  std::size_t length = 0;
  char16_t drive = 0;           // drive kinds: the letter as written
  std::u16string_view server;   // UNC kinds
  std::u16string_view share;    // UNC kinds; empty when the path names none
  std::u16string_view name;     // device and other verbatim kinds: the name after "\\.\" or "\\?\"

  bool is_verbatim() const {
    return kind == PathPrefixKind::verbatim_drive || kind == PathPrefixKind::verbatim_unc ||
           kind == PathPrefixKind::verbatim;
  }
};

// "\" or "/".
constexpr bool is_path_separator(char16_t c) { return c == u'\\' || c == u'/'; }

PathPrefix path_prefix(std::u16string_view path);

// A drive with a separator ("C:\x"), a UNC path, a device path and a verbatim
// path are absolute; "\x" (rooted on the current drive), "C:x" (relative to
// drive C's current folder) and "x" are not.
bool is_absolute_path(std::u16string_view path);

enum class PathComponentKind {
  prefix,   // the prefix, as written
  root,     // the separator after the prefix; UNC, device and verbatim paths always have one (maybe empty text)
  current,  // "." (kept only in verbatim paths)
  parent,   // ".."
  normal,   // a name
};

struct PathComponent {
  PathComponentKind kind = PathComponentKind::normal;
  // A view into the path given (for an implied root, an empty view where
  // the root would be).
  std::u16string_view text;

  friend bool operator==(const PathComponent& a, const PathComponent& b) {
    return a.kind == b.kind && a.text == b.text;
  }
};

// The components in order: the prefix, the root, then the names. Empty
// names (repeated separators, a trailing separator) are skipped; "." is
// dropped except in verbatim paths; ".." is kept.
std::vector<PathComponent> path_components(std::u16string_view path);

// The path without its last component, as a view of the text given (trailing
// separators dropped, the root's kept); nothing when the last component is a
// prefix or a root (a drive root, a share, an empty path). A relative name
// alone has the empty parent.
std::optional<std::u16string_view> parent_path(std::u16string_view path);

// The last component when it is a name; nothing for a root, a prefix or "..".
std::optional<std::u16string_view> path_file_name(std::u16string_view path);

// `more` joined to `base`, as the desktop's path join does: a `more` with a
// prefix (a drive, "C:x" included) or that is absolute replaces `base`; a
// `more` with a root but no prefix ("\x") keeps only the prefix of `base`;
// otherwise `more` follows `base` after a "\" (none after a bare drive
// "C:"). Onto a verbatim `base` the components of `more` are added one by
// one ("." skipped, ".." removing the last name, never the root), since a
// verbatim path does not evaluate them itself.
std::u16string join_paths(std::u16string_view base, std::u16string_view more);

// The lexical normalisation the desktop applies to an absolute path it opens:
// "/" becomes "\", repeated separators become one, "." and ".." are evaluated
// without climbing above the root (the drive's root, "\\server\share", or
// "\\.\name"), and when the path does not end in a separator, trailing
// periods and spaces of its last name are trimmed (a last name of periods
// and spaces only goes). A verbatim path comes back unchanged. Nothing for a
// path that is not absolute (see `full_path_name`).
std::optional<std::u16string> normalize_path(std::u16string_view path);

// The full path the desktop makes of `path` before it opens it
// (GetFullPathNameW's rules, lexically): "x" follows the current folder,
// "\x" the root of the current folder's drive or share, "C:x" the current
// folder when it is on drive C and "C:\" otherwise (per-drive current folders
// are not kept); the result is normalised. A verbatim path comes back
// unchanged. Nothing for an empty path or a current folder that is not
// absolute.
std::optional<std::u16string> full_path_name(std::u16string_view path, std::u16string_view current_directory);

// File names compare one UTF-16 unit at a time after simple upper-casing of
// each unit (the volume's upcase table): no full case folding, so "ß" and
// "SS" differ; surrogate units are kept as they are.
char16_t upcase_unit(char16_t unit);
std::u16string upcase_name(std::u16string_view name);
bool names_equal(std::u16string_view a, std::u16string_view b);

// A name the file system accepts: 1 to kMaxNameUnits units, not "." or "..",
// none of them a control unit (below 0x20) or one of < > : " / \ | ? *.
bool is_valid_file_name(std::u16string_view name);

}  // namespace zor::platform
