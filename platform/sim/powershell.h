#pragma once

// The demo desktop's Windows PowerShell: what `powershell.exe
// -EncodedCommand` runs when the fixture lists it with
// `"interpreter": "powershell"` (platform/sim/programs.h). It runs a small
// set of statements agents use to read and write files, on the desktop's
// own file system (the `Files` it is given: the in-memory volume and its
// host-backed folders, never this host's directly, never a host shell):
//
//   Write-Output, echo, write      the values given (quoted strings, bare
//                                  words, comma lists), one a line
//   Get-ChildItem, ls, dir, gci    a folder's entries as PowerShell's table
//                                  (or a file's own row), each row from what
//                                  the listing read of the entry; -Path
//                                  (wildcards * and ? in the last name),
//                                  -LiteralPath, -Name, -File, -Directory
//   Get-Content, cat, type, gc     a file's lines; -Path, -LiteralPath,
//                                  -Raw, -TotalCount
//   Set-Content, sc                a file's whole text, each value a line
//                                  (UTF-8); -Path, -LiteralPath, -Value,
//                                  -NoNewline
//   Test-Path                      True or False; -Path, -LiteralPath,
//                                  -PathType Any|Leaf|Container
//   Get-Location, pwd, gl          the current location's table
//
// Statements are separated by ";" or line breaks; "#" starts a comment.
// Double-quoted strings expand variables, "$name" and "${name}" (letters,
// digits and "_"), as PowerShell does: $HOME is the profile, $PWD the
// location, $true and $false "True" and "False"; every other variable is
// unset and expands to nothing ("a$b" is "a"). Single-quoted strings, and a
// "$" after a backtick, are taken as written.
// "~" and relative paths are the desktop user's profile (the location given
// is where relative paths start; "~" is always the profile). Every path is
// decided on as it resolves, links followed: one that lies outside the
// profile is refused ("Access to the path 'P' is denied."), so ".." never
// leads out of it. What is read or written is decided on the handle that
// opened it: only a file of the volume is, never a pipe or a device, whose
// read could wait for ever (PowerShell's "FileStream was asked to open a
// device that was not a file. ..."). Set-Content writes through a link at
// its path: the file the link leads to gets the text (replaced whole: a new
// file beside it moved over it) and the link stays; a link that leads out
// of the profile, or to nothing, is refused with the access error and
// nothing changes.
//
// Anything else (another command, a variable outside a double-quoted
// string, a scope or drive variable such as "$env:NAME", a pipeline, a
// redirection, a subexpression) answers PowerShell's own error on standard error,
// "NAME : The term 'NAME' is not recognized as the name of a cmdlet,
// function, script file, or operable program. Check the spelling of the
// name, or if a path was included, verify that the path is correct and try
// again.", and exit code 1, and nothing of the script is run: the whole
// script is read and its parameters bound before the first statement runs
// (a parameter the command lacks answers PowerShell's binding error the
// same way). Errors are written as their first line, "NAME : message".
// The exit code is 0 when the last statement succeeded, else 1.
//
// Bounds: a script of at most kScriptLimit UTF-16 units (what a command line
// holds), kStatementLimit statements and kArgumentLimit words a statement;
// its strings at most kOutputLimit bytes once their variables are expanded;
// at most kOutputLimit bytes of output, after which the run stops with an
// error; a listing reads at most kListingLimit entries. Past a bound the
// run ends with a clear error, exit code 1. A run that is stopped (its
// program ended before it) does nothing more.

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "platform/files.h"

namespace zor::platform::sim {

inline constexpr std::size_t kScriptLimit = 32767;
inline constexpr std::size_t kStatementLimit = 1000;
inline constexpr std::size_t kArgumentLimit = 256;
inline constexpr std::size_t kOutputLimit = 1u << 20;
inline constexpr std::size_t kListingLimit = 100000;

struct PowerShellRun {
  std::string output;        // UTF-8, CR LF line ends
  std::string error_output;  // UTF-8, CR LF line ends
  std::uint32_t exit_code = 0;
};

// Where a run stands: the desktop user's profile (a full volume path, such
// as "C:\Users\Ana"; empty: no profile, every path is refused) and the
// location relative paths start from (inside the profile; the profile when
// empty or outside).
struct PowerShellPlace {
  std::u16string profile;
  std::u16string location;
};

// Runs `script` (UTF-8). Times of entries are shown in UTC. Once `stop` is
// requested the run does nothing more (it looks between statements, entries
// and reads) and answers what it wrote so far, exit code 1.
PowerShellRun run_demo_powershell(Files& files, const PowerShellPlace& place, std::string_view script,
                                  std::stop_token stop = {});

}  // namespace zor::platform::sim
