# Writes the embedded guide files as a C++ source: one byte array per file
# and the table `guide_files` in the order given.
# "@ZOR_GUIDE_HOMEPAGE@" in a file becomes HOMEPAGE (the build's setting).
#   cmake -DOUTPUT=<file.cpp> -DDOCS=<folder> -DNAMES=<a.md,b.md,...> -DHOMEPAGE=<address>
#         -P embed_guide.cmake
set(content "// Generated from driver/core/guide/docs/ by embed_guide.cmake: do not edit.\n")
string(APPEND content "#include \"driver/core/guide/guide_files.h\"\n\n")
string(APPEND content "#include <array>\n\nnamespace zor::driver::core::guide {\nnamespace {\n\n")
set(index 0)
set(table "")
string(REPLACE "," ";" names "${NAMES}")
foreach(name IN LISTS names)
  file(READ "${DOCS}/${name}" text)
  string(REPLACE "@ZOR_GUIDE_HOMEPAGE@" "${HOMEPAGE}" text "${text}")
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the array into lines of 24 bytes.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND content "// ${name}: ${size} bytes.\nconstexpr unsigned char kFile${index}[] = {\n    ${bytes}0x00};\n\n")
  string(APPEND table "    GuideFile{\"${name}\", std::string_view(reinterpret_cast<const char*>(kFile${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND content "}  // namespace\n\nstd::span<const GuideFile> guide_files() {\n")
string(APPEND content "  static const std::array<GuideFile, ${index}> files{{\n${table}  }};\n  return files;\n}\n\n")
string(APPEND content "}  // namespace zor::driver::core::guide\n")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
