#pragma once

// The driver's guide: eleven markdown files compiled into the program (the
// build writes `docs/` into a generated source). get_guide shows them in
// sections; the embedded skill serves them whole as its resources.

#include <span>
#include <string_view>

namespace zor::driver::core::guide {

struct GuideFile {
  std::string_view name;  // "SKILL.md"
  std::string_view text;  // the file's bytes
};

// The files in their fixed order: BROWSER.md, EMBEDDING.md, LINUX.md,
// MACOS.md, README.md, RECORDING.md, RUNTIME.md, SKILL.md, VISUAL.md,
// WORKFLOW.md, WINDOWS.md.
std::span<const GuideFile> guide_files();

// The file named `name` exactly (case included) among `files`; null if none.
const GuideFile* find_guide_file(std::span<const GuideFile> files, std::string_view name);

}  // namespace zor::driver::core::guide
