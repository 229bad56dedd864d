#pragma once

// Where the links inside an exact folder lead. A capability manifest that
// denies some paths cannot see through a link: a download folder granted to
// the agent may hold a link into a denied folder. So before such a folder is
// confirmed, the folder is walked and the canonical target of every link in
// it (and in the folders those links lead to) is listed; the manifest's deny
// list is then checked against that list too.
//
// The walk reads the volume through the seam's file facility only: listings
// tell links (name-surrogate reparse points: symbolic links and junctions)
// from folders without opening them, and each link is canonicalised with its
// links followed. It blocks on the file system, takes no lock, keeps no
// state and writes nothing.

#include <expected>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "driver/contract/tool_result.h"

namespace zor::platform {
class Platform;
}  // namespace zor::platform

namespace zor::driver::core::confirm {

// The canonical link targets under `root` (a canonical folder path):
//  - a root whose status (links followed) cannot be read gives no targets;
//  - folders are walked depth-first, each folder once (paths compared
//    component by component, case significant), so links that loop end;
//  - a folder that cannot be listed, or a listing that fails part-way,
//    refuses with "a directory in the exact scope could not be read"; a
//    listing that finds no entry at all (file not found: an empty drive
//    root) is an empty folder;
//  - a link whose target cannot be canonicalised refuses with "the exact
//    directory contains a broken symbolic link";
//  - a target that lies within a denied path, or holds one (lower-case
//    comparison), ends the walk: the answer is that target alone;
//  - otherwise every target is listed, and a target that is a folder is
//    walked too; two or more targets are sorted by their bytes and repeats
//    removed.
// Refusals carry the code "protected_resource_scope_invalid". A stop request
// ends the walk between two entries with the "confirmation was canceled"
// refusal.
std::expected<std::vector<std::string>, contract::ToolResult> collect_canonical_link_targets(
    platform::Platform& platform, std::string_view root, std::span<const std::string> denied,
    const std::stop_token& stop = {});

// The same walk over this host's own file system, for the folders the
// driver keeps on this host (a recording's folder, a replay's trajectory):
// `root` is a canonical host path; the folders and links are read through
// the host's file facility, the rest of the seam (its error texts) is
// `desktop`'s.
std::expected<std::vector<std::string>, contract::ToolResult> collect_host_canonical_link_targets(
    platform::Platform& desktop, std::string_view root, std::span<const std::string> denied,
    const std::stop_token& stop = {});

}  // namespace zor::driver::core::confirm
