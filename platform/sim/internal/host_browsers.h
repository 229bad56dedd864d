#pragma once

// The person's own browser on the simulated desktop is this host's: a listed
// program with `host_browser` (platform/sim/programs.h), started for the
// person, runs Debian's Chromium (the trusted binary only,
// platform/host/trusted_chromium.h) headless on the profile folder where
// this host keeps the desktop's "Chromium\User Data", in the program's data
// folder (platform/host/browser_profiles.h; never a folder of this host's
// own browsers), with its own temporary folder, which is also its HOME and
// XDG folders (platform/host/browser_temp.h). Nothing of it runs until it is
// launched.
//
// The desktop speaks DevTools to it over the pipe pair of
// --remote-debugging-pipe (no port), and shows each of its windows as a
// top-level window of its real pid ("Chrome_WidgetWin_1", the active tab's
// title and " - Chromium", the bounds the browser reports) with its tabs,
// its address bar and its page in the window's accessibility tree, all as
// the browser reports them. With the desktop's `browser_remote_debugging`
// setting on, the browser also listens on a loopback DevTools port of its
// own choosing and writes DevToolsActivePort into its profile, as a
// browser whose person turned remote debugging on does; with it off there
// is no port. The desktop neither shows nor answers a remote-debugging
// prompt.
//
// Its end is seen as it happens (a watch on its process): its process and
// windows leave the desktop, its temporary folder goes, and what it left in
// its profile (its port file, a killed browser's Singleton links) goes
// unless another browser holds the profile. Terminating its process on the
// desktop, and destroying the desktop, end it as a person's close does:
// it leaves the desktop at once, gets Browser.close over its pipe and is
// killed when it still runs 3 s later (the desktop's end waits for that).
//
// What it shows of the browser is bounded: 64 windows, 256 tabs a window,
// titles of 512 characters, addresses of 8,192 bytes, DevTools messages of
// 16 MiB (a longer one ends the browser).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform::sim {

struct World;
struct SimProgram;

// Starts the host browser of the listed program at `path` (World::mutex not
// held), with the addresses among `arguments` (a command line's arguments,
// without the program's name; only http, https and about:blank addresses
// are taken, nothing else reaches the browser): its pid, or the desktop's
// code (2: no trusted browser on this host, 3: no profile folder, 8: the
// browser did not start, 183: the desktop holds its pid already). A browser
// of the desktop that has ended and is still closing is waited for first.
OsResult<ProcessId> start_host_browser(World& world, const std::u16string& path, const SimProgram& program,
                                       std::u16string_view arguments);
// A start of a single-instance host browser that runs already (World::mutex
// not held): the addresses among `arguments` open as new tabs of its first
// window, or, without any, a new window opens. False when none runs.
bool hand_over_to_host_browser(World& world, const std::u16string& path, std::u16string_view arguments);
// Whether `pid` is a host browser (World::mutex held).
bool is_host_browser(const World& world, ProcessId pid);
// Ends the host browser `pid` (World::mutex held): it leaves the desktop at
// once and is closed, then killed after its bound.
void kill_host_browser(World& world, ProcessId pid);
// Closes every host browser (at once, their bounds side by side) and waits
// for each to end and for the desktop's part of each to stop (World::mutex
// not held): the desktop's end.
void stop_host_browsers(World& world);

// The addresses a host browser takes from a command line's arguments (the
// desktop's quoting rules): http and https addresses and about:blank, at
// most 16, each at most 8,192 bytes without spaces or control characters.
std::vector<std::string> host_browser_addresses(std::u16string_view arguments);

}  // namespace zor::platform::sim
