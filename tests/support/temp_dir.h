// A temporary folder that removes itself.
#pragma once

#include <filesystem>
#include <string>

#include "core/bytes.h"

namespace corvane::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, BytesView data);
// The folder of a test's data files: tests/<folder>/data.
std::string DataDir(const std::string& folder);

}  // namespace corvane::test
