// Writes every embedded guide file, byte for byte, to the folder given as
// the only argument, with the skill's own records beside them: "SHA256SUMS"
// from the skill object's digests in the form `sha256sum --check` reads
// ("<64 digits>  <file name>" per line), and "SIZES" ("<size> <file name>"
// per line) from its sizes. The peer test has coreutils check both over the
// same bytes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "driver/core/guide/skill.h"

int main(int argc, char** argv) {
  namespace guide = zor::driver::core::guide;
  if (argc != 2) {
    std::fputs("usage: skill_digest_dump FOLDER\n", stderr);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  const guide::CanonicalSkill& skill = guide::canonical_skill();
  std::ofstream sums(folder / "SHA256SUMS", std::ios::binary);
  std::ofstream sizes(folder / "SIZES", std::ios::binary);
  const auto files = guide::guide_files();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name(files[i].name);
    std::ofstream(folder / name, std::ios::binary).write(files[i].text.data(),
                                                         static_cast<std::streamsize>(files[i].text.size()));
    const zor::Json& record = skill.skill["resources"][i];
    const std::string digest = record["digest"].get<std::string>();
    if (record["uri"] != std::string(guide::kSkillUriPrefix) + name || !digest.starts_with("sha256:")) {
      std::fprintf(stderr, "resource %zu is not %s\n", i, name.c_str());
      return 1;
    }
    sums << digest.substr(7) << "  " << name << "\n";
    sizes << record["size"].get<std::size_t>() << " " << name << "\n";
  }
  return 0;
}
