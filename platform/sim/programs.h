#pragma once

// Programs the simulated desktop can run (`Processes::run_program`), as the
// fixture's "programs" section gives them, and the runs asked for so far.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace zor::platform::sim {

struct World;

// One run asked of the desktop, started or not: the path and arguments as
// given.
struct ProgramRunRecord {
  std::u16string path;
  std::vector<std::u16string> arguments;

  friend bool operator==(const ProgramRunRecord&, const ProgramRunRecord&) = default;
};

struct SimProgram {
  std::uint32_t launch_error = 0;  // non-zero: CreateProcessW fails with it
  std::uint32_t exit_code = 0;
  std::string output;  // written to standard output, raw bytes
  // How long it runs on the desktop's clock before it exits; none: it never
  // exits by itself.
  std::optional<std::chrono::milliseconds> runs_for = std::chrono::milliseconds{0};
};

// Guarded by World::mutex.
struct ProgramsState {
  std::map<std::u16string, SimProgram> programs;  // by the path's fault-target key
  std::vector<ProgramRunRecord> runs;             // the latest kRunLogLimit
  static constexpr std::size_t kRunLogLimit = 1024;
};

// The fixture's "programs" section: an array of programs, each `path` (or
// `path_units`, an absolute path), and optionally `error` (the code
// starting it fails with), `exit_code`, `output` (UTF-8 text) or
// `output_bytes` (bytes 0 to 255), `runs_ms` (how long it runs; 0 unless
// given) or `hangs` (true: it never exits by itself).
std::expected<void, std::string> read_programs_fixture(World& world, const Json& section);

// The fixture's "graphics" section: `d3d11_device`, the HRESULT device
// creation answers.
std::expected<void, std::string> read_graphics_fixture(World& world, const Json& section);

// The runs asked for so far, oldest first.
std::vector<ProgramRunRecord> program_run_records(World& world);

}  // namespace zor::platform::sim
