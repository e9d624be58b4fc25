// The metafile module: opened by the metafile helper for each metafile drawn, never by the
// program itself; a module that is missing or is no module makes every metafile fail with the
// usual load error, never a crash, and leaves the other kinds of picture alone.
//
// Each case runs in a process of its own, so that nothing another case did is mapped: a death test
// in the "threadsafe" style starts this program anew for just that case. The case's checks run in
// that process and end it with status 0, or 1 after writing what went wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "articles/picture.h"
#include "articles/picture_internal.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using picture_detail::MetafileModuleLoaded;

std::string Data(const std::string& name) {
  return test::DataDir("articles") + "/" + name;
}

// Runs the checks, which write their complaints to `problems`, and ends the process.
[[noreturn]] void RunAndExit(const std::function<void(std::ostream& problems)>& checks) {
  int status = 0;
  {
    std::ostringstream problems;
    try {
      checks(problems);
    } catch (const CorvaneError& e) {
      problems << "unexpected error: " << e.FullText() << "\n";
    } catch (const std::exception& e) {
      problems << "unexpected exception: " << e.what() << "\n";
    }
    if (!problems.str().empty()) {
      std::fputs(problems.str().c_str(), stderr);
      status = 1;
    }
  }
  std::fflush(stderr);
  std::_Exit(status);
}

void ExpectSize(std::ostream& problems, const std::string& file, int width, int height) {
  const LoadedPicture loaded = LoadPictureFile(Data(file));
  if (loaded.kind != PictureKind::Metafile || loaded.image.width != width ||
      loaded.image.height != height)
    problems << file << ": decoded as " << loaded.image.width << " x " << loaded.image.height
             << "\n";
}

class MetafileModule : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Whether a file whose path holds `part` is mapped into this process.
bool Mapped(const std::string& part);

TEST_F(MetafileModule, NeverOpensInTheProgram) {
  EXPECT_EXIT(RunAndExit([](std::ostream& problems) {
                LoadPictureFile(Data("bmp_24bit.bmp"));
                // A damaged metafile is refused before anything is drawn.
                Bytes cut = test::ReadFileBytes(Data("emf_rects.emf"));
                cut.resize(100);
                try {
                  DecodePicture(cut);
                  problems << "a cut EMF decoded\n";
                } catch (const PictureError&) {
                }
                ExpectSize(problems, "emf_rects.emf", 200, 100);
                ExpectSize(problems, "wmf_placeable.wmf", 200, 100);
                ExpectSize(problems, "wmf_plain.wmf", 201, 101);
                if (MetafileModuleLoaded()) problems << "counted as open\n";
                for (const char* library : {"corvane-metafile.so", "libwmf", "librsvg", "emf2svg"})
                  if (Mapped(library)) problems << library << " is loaded\n";
              }),
              testing::ExitedWithCode(0), "");
}

// Several pictures loaded at once, the module not yet open: each thread gets the same
// picture as one alone would.
TEST_F(MetafileModule, OpensOnceWhenThreadsDrawAtOnce) {
  EXPECT_EXIT(RunAndExit([](std::ostream& problems) {
                const std::vector<std::string> files = {"emf_rects.emf", "wmf_placeable.wmf",
                                                        "emf_rects.emf", "wmf_plain.wmf"};
                std::vector<LoadedPicture> got(files.size());
                std::vector<std::string> errors(files.size());
                std::vector<std::thread> threads;
                for (std::size_t i = 0; i < files.size(); ++i)
                  threads.emplace_back([&, i] {
                    try {
                      got[i] = LoadPictureFile(Data(files[i]));
                    } catch (const PictureError& e) {
                      errors[i] = e.FullText();
                    }
                  });
                for (auto& t : threads) t.join();
                for (std::size_t i = 0; i < files.size(); ++i) {
                  if (!errors[i].empty())
                    problems << files[i] << ": " << errors[i] << "\n";
                  else if (got[i].image.rgb != LoadPictureFile(Data(files[i])).image.rgb)
                    problems << files[i] << ": another picture than alone\n";
                }
              }),
              testing::ExitedWithCode(0), "");
}

struct BrokenCase {
  const char* name;
  const char* content;        // the file the override names; null: no such file
  bool otherLibrary = false;  // the override names a shared library that is no module
};

// The file of a shared library this program has loaded (libjpeg), from the process's maps.
std::string LoadedLibrary(const std::string& part) {
  const Bytes maps = test::ReadFileBytes("/proc/self/maps");
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);)
    if (const auto at = line.find('/');
        at != std::string::npos && line.find(part, at) != std::string::npos)
      return line.substr(at);
  return {};
}

bool Mapped(const std::string& part) {
  return !LoadedLibrary(part).empty();
}

std::ostream& operator<<(std::ostream& os, const BrokenCase& c) {
  return os << c.name;
}

class MetafileModuleBroken : public MetafileModule,
                             public testing::WithParamInterface<BrokenCase> {};

TEST_P(MetafileModuleBroken, MetafilesGiveTheLoadError) {
  const BrokenCase c = GetParam();
  EXPECT_EXIT(RunAndExit([&c](std::ostream& problems) {
                test::TempDir dir;
                std::string module = dir / "corvane-metafile.so";
                if (c.content) test::WriteFileBytes(module, c.content);
                if (c.otherLibrary) module = LoadedLibrary("libjpeg");
                if (module.empty()) problems << "libjpeg is not loaded\n";
                ::setenv("CORVANE_METAFILE_MODULE", module.c_str(), 1);
                // Twice each: the second attempt meets the same refusal.
                for (const char* file :
                     {"emf_rects.emf", "wmf_placeable.wmf", "emf_rects.emf", "wmf_plain.wmf"}) {
                  try {
                    LoadPictureFile(Data(file));
                    problems << file << ": decoded\n";
                  } catch (const PictureError& e) {
                    if (e.Message() != "Invalid metafile: it could not be drawn" ||
                        e.Detail().find(module) == std::string::npos)
                      problems << file << ": " << e.FullText() << "\n";
                  }
                }
                if (MetafileModuleLoaded()) problems << "counted as open\n";
                const LoadedPicture bmp = LoadPictureFile(Data("bmp_24bit.bmp"));
                if (bmp.image.Empty()) problems << "the bitmap did not decode\n";
              }),
              testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, MetafileModuleBroken,
                         testing::Values(BrokenCase{"missing", nullptr},
                                         BrokenCase{"notALibrary", "not a shared library\n"},
                                         BrokenCase{"empty", ""},
                                         BrokenCase{"otherLibrary", nullptr, true}),
                         [](const testing::TestParamInfo<BrokenCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace corvane
