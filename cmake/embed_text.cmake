# Makes a C++ source that holds the bytes of INPUT as corvane::kWindowTextsJson.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
  "// Made by the build from the desktop program's windows; do not edit.\n"
  "#include <string_view>\n"
  "namespace corvane {\n"
  "namespace {\n"
  "const char kData[] = {${bytes} 0};\n"
  "}  // namespace\n"
  "extern const std::string_view kWindowTextsJson;\n"
  "const std::string_view kWindowTextsJson(kData, sizeof(kData) - 1);\n"
  "}  // namespace corvane\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
