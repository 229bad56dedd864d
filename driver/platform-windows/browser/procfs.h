#pragma once

// What the browser platform reads of this host's processes and sockets,
// from a procfs root ("/proc", or a fake one in tests). Every read is
// bounded; anything unreadable or malformed is no answer.
//
// Listening sockets come from the kernel's socket diagnostics, asked for
// one port (`platform/host/tcp_listeners.h`), on the host's own root; the
// socket tables ("net/tcp", "net/tcp6") are read whole only under another
// root or when the kernel does not answer the query.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/core/browser/platform_adapter.h"

namespace zor::driver::platform_windows::browser {

// The fields of a process's stat line that the platform uses.
struct ProcStat {
  std::int64_t pid = 0;
  std::int64_t parent = 0;        // field 4
  std::int64_t process_group = 0; // field 5
  std::uint64_t start_time = 0;   // field 22, clock ticks since boot
  // Field 3 is Z or X: the process has ended and is not reaped yet.
  bool ended = false;
};

// One stat line ("pid (name) state ppid pgrp ..."), read past the last ")"
// so that a name holding ") " cannot shift the fields.
std::optional<ProcStat> parse_proc_stat(std::string_view line);

// A loopback TCP socket in the LISTEN state.
struct LoopbackListener {
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
  bool ipv6 = false;
};

// The loopback LISTEN sockets of one table ("net/tcp" or "net/tcp6" text):
// 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104.
std::vector<LoopbackListener> parse_loopback_listeners(std::string_view table, bool ipv6);

class ProcFs {
 public:
  explicit ProcFs(std::filesystem::path root = "/proc");
  const std::filesystem::path& root() const { return root_; }

  std::optional<ProcStat> stat(std::int64_t pid) const;
  // Start time from the stat line, executable from the "exe" link (none when
  // it cannot be read); none when there is no such process, or it has ended
  // (a zombie).
  std::optional<core::browser::ProcessIdentity> identity(std::int64_t pid) const;
  // Every process id present now.
  std::vector<std::int64_t> pids() const;
  // The loopback LISTEN sockets of both families, every port.
  std::vector<LoopbackListener> loopback_listeners() const;
  // Those of one family on `port` (0: every port).
  std::vector<LoopbackListener> loopback_listeners(bool ipv6, std::uint16_t port) const;
  // The first of the process's descriptors that is one of the sockets
  // `inodes`: the descriptor and the socket's inode. The descriptor that
  // answered for this pid last time is read first (one link, where the
  // process keeps its listener open), then every other in order.
  std::optional<std::pair<int, std::uint64_t>> descriptor_holding(std::int64_t pid,
                                                                  const std::set<std::uint64_t>& inodes) const;
  // The loopback listener on `port` of one family that `pid` holds now, or
  // none: the proof of a DevTools port's owner.
  std::optional<LoopbackListener> listener_held_by(std::int64_t pid, std::uint16_t port, bool ipv6) const;

 private:
  struct Hints;
  std::filesystem::path root_;
  bool host_root_ = false;
  std::shared_ptr<Hints> hints_;
};

}  // namespace zor::driver::platform_windows::browser
