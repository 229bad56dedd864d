#include "src/activity/covers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "src/activity/internal/overlay_windows.h"

namespace zor::app::activity {
namespace {

std::atomic<std::uint64_t> g_next_seq{1};

std::string scale_text(double scale) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, scale);
  if (error != std::errc{}) return "?";
  return std::string(buffer, end);
}

void append_frame(std::string& out, const WindowFrame& f) {
  char buffer[1400];  // four doubles of up to 309 digits each
  const int n = std::snprintf(buffer, sizeof buffer, "%.0f,%.0f %.0fx%.0f k", f.x, f.y, f.w, f.h);
  if (n > 0) out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
  out += scale_text(f.scale);
}

void append_placement(std::string& out, const std::optional<WindowFrame>& p) {
  if (p) {
    append_frame(out, *p);
  } else {
    out += '-';
  }
}

Json holes_json(const std::vector<Hole>& holes) {
  Json list = Json::array();
  for (const Hole& hole : holes) {
    Json item = Json::object();
    item["x"] = hole.x;
    item["y"] = hole.y;
    item["w"] = hole.w;
    item["h"] = hole.h;
    list.push_back(std::move(item));
  }
  return list;
}

std::uint64_t wall_ms(const Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

}  // namespace

std::vector<Hole> covers_holes(const WindowFrame& p, const std::vector<WindowFrame>& covering) {
  std::vector<Hole> holes;
  for (const WindowFrame& c : covering) {
    if (c.x < p.x + p.w && c.x + c.w > p.x && c.y < p.y + p.h && c.y + c.h > p.y) {
      holes.push_back({(c.x - p.x) / p.scale, (c.y - p.y) / p.scale, c.w / p.scale, c.h / p.scale});
    }
  }
  return holes;
}

std::uint64_t take_covers_seq() { return g_next_seq.fetch_add(1); }

std::string target_description(const AuraTarget& target) {
  switch (target.kind) {
    case AuraTarget::Kind::screen:
      return "the screen";
    case AuraTarget::Kind::window: {
      // One log line per step: a line break in the name is written escaped.
      std::string app;
      for (const char c : target.app_name) {
        if (c == '\n') {
          app += "\\n";
        } else if (c == '\r') {
          app += "\\r";
        } else {
          app += c;
        }
      }
      return "window " + target.handle + " (" + app + ")";
    }
    case AuraTarget::Kind::none:
      break;
  }
  return "-";
}

std::string covers_log_line(std::uint64_t seq, std::string_view target, const std::optional<WindowFrame>& ring,
                            const std::optional<WindowFrame>& card, const std::vector<WindowFrame>& covering) {
  std::string line = "covers #" + std::to_string(seq) + " on ";
  line += target;
  line += ": ring ";
  append_placement(line, ring);
  line += " card ";
  append_placement(line, card);
  line += " masked [";
  for (std::size_t i = 0; i < covering.size(); ++i) {
    if (i > 0) line += "; ";
    append_frame(line, covering[i]);
  }
  line += ']';
  return line;
}

void append_aura_log(const std::filesystem::path& folder, std::uint64_t ms, std::string_view line) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path log = folder / "aura.log";
  const std::uintmax_t size = std::filesystem::file_size(log, ignored);
  if (!ignored && size > kAuraLogLimit) std::filesystem::rename(log, folder / "aura.1.log", ignored);

  std::string text = std::to_string(ms);
  text += ' ';
  text += line;
  text += '\n';
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::uint64_t aura_covers(AuraHost& host, const std::optional<WindowFrame>& ring,
                          const std::optional<WindowFrame>& card, const std::vector<WindowFrame>& covering) {
  const std::uint64_t seq = take_covers_seq();
  std::string target;
  {
    std::lock_guard lock(host.lock);
    target = target_description(host.state.target);
  }
  if (const auto folder = host.shell.log_folder()) {
    append_aura_log(*folder, wall_ms(host.clock), covers_log_line(seq, target, ring, card, covering));
  }
  const auto send = [&](std::string_view label, const WindowFrame& placement) {
    Json payload = Json::object();
    payload["seq"] = seq;
    payload["holes"] = holes_json(covers_holes(placement, covering));
    host.shell.emit_to(label, "covers", payload);
  };
  if (ring) send(kRingLabel, *ring);
  if (card) send(kCardLabel, *card);
  return seq;
}

}  // namespace zor::app::activity
