// Metafiles are drawn in a helper process with limits of its own: a hostile file that would
// keep libwmf busy for minutes ends with the usual load error once the helper's processor time
// is used up, and the next picture loads; a helper that is missing or misbehaves is a load
// error that says what happened; good metafiles come out exactly as drawn in this process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "articles/picture.h"
#include "articles/picture_internal.h"
#include "support/temp_dir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_TEST_ASAN 1
#endif
#endif

namespace corvane {
namespace {

std::string Data(const std::string& name) {
  return test::DataDir("articles") + "/" + name;
}

void Put16(Bytes& b, int v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, static_cast<int>(v & 0xFFFF));
  Put16(b, static_cast<int>(v >> 16));
}

// A WMF record: its size in 16-bit words, its function and its 16-bit parameters as they
// stand in the file.
Bytes Record(int function, std::initializer_list<int> params) {
  Bytes r;
  Put32(r, static_cast<std::uint32_t>(3 + params.size()));
  Put16(r, function);
  for (int p : params) Put16(r, p);
  return r;
}

// A placeable WMF of a 1-inch box around the records, ended by META_EOF.
Bytes PlaceableWmf(const std::vector<Bytes>& records) {
  Bytes body;
  for (const Bytes& r : records) body += r;
  body += Record(0x0000, {});
  Bytes placeable;
  Put32(placeable, 0x9AC6CDD7);
  for (int v : {0, 0, 0, 1000, 1000, 1000}) Put16(placeable, v);  // handle, box, units an inch
  Put32(placeable, 0);
  int checksum = 0;
  for (std::size_t i = 0; i < placeable.size(); i += 2)
    checksum ^= static_cast<unsigned char>(placeable[i]) |
                (static_cast<unsigned char>(placeable[i + 1]) << 8);
  Put16(placeable, checksum);
  Bytes header;
  for (int v : {1, 9, 0x300}) Put16(header, v);
  Put32(header, static_cast<std::uint32_t>(9 + body.size() / 2));
  Put16(header, 0);  // objects
  Put32(header, 64);
  Put16(header, 0);
  return placeable + header + body;
}

// One line, drawn with a window of one unit a side mapped onto a viewport of 32 767: libwmf
// walks the line pixel by pixel far outside the picture, for minutes.
Bytes LineAcrossAHugeViewport() {
  return PlaceableWmf({Record(0x0103, {8}),               // SETMAPMODE anisotropic
                       Record(0x020B, {0, 0}),            // SETWINDOWORG
                       Record(0x020C, {1, 1}),            // SETWINDOWEXT
                       Record(0x020E, {32767, 32767}),    // SETVIEWPORTEXT
                       Record(0x0214, {-32768, -32768}),  // MOVETO
                       Record(0x0213, {32767, 32767})});  // LINETO
}

void ExpectGoodWmfLoads() {
  const LoadedPicture good = LoadPictureFile(Data("wmf_placeable.wmf"));
  EXPECT_EQ(good.kind, PictureKind::Metafile);
  EXPECT_EQ(good.image.width, 200);
  EXPECT_EQ(good.image.height, 100);
}

TEST(MetafileHelper, HostileWmfStopsWithTheLoadErrorAndTheNextPictureLoads) {
  const Bytes hostile = LineAcrossAHugeViewport();
  try {
    DecodePicture(hostile);
    ADD_FAILURE() << "the hostile WMF decoded";
  } catch (const PictureError& e) {
    EXPECT_EQ(e.Message(), "The picture is too complex to show.");
    // Its processor time, or on a machine busy enough, the wall-clock limit.
    EXPECT_NE(e.Detail().find("drawing it took"), std::string::npos) << e.Detail();
  }
  ExpectGoodWmfLoads();
}

// The helper's address space is limited: a library that asks for more memory than that gets
// none, whether it reports that (WMF here) or crashes on it (EMF here), and the picture fails
// to load as too complex. (A stand-in module does the asking: no small metafile makes the
// real libraries take a gigabyte within the helper's processor time.)
TEST(MetafileHelper, LibraryThatTakesTooMuchMemoryGivesTheLoadError) {
#if defined(__SANITIZE_ADDRESS__) || defined(CORVANE_TEST_ASAN)
  GTEST_SKIP() << "under AddressSanitizer the helper has no address space limit";
#endif
  ::setenv("CORVANE_METAFILE_MODULE", CORVANE_TEST_HOG_MODULE, 1);
  for (const char* file : {"wmf_plain.wmf", "emf_rects.emf"}) {
    try {
      LoadPictureFile(Data(file));
      ADD_FAILURE() << file << ": decoded";
    } catch (const PictureError& e) {
      EXPECT_EQ(e.Message(), "The picture is too complex to show.") << file << ": " << e.Detail();
      EXPECT_NE(e.Detail().find("MiB of memory"), std::string::npos) << file << ": " << e.Detail();
    }
  }
  ::unsetenv("CORVANE_METAFILE_MODULE");
  ExpectGoodWmfLoads();
}

struct HelperCase {
  const char* name;
  const char* script;  // the helper's text (made executable); null: no such file
  const char* message;
  const char* detail;  // a part of the error's detail
};

std::ostream& operator<<(std::ostream& os, const HelperCase& c) {
  return os << c.name;
}

class MetafileHelperBroken : public testing::TestWithParam<HelperCase> {
 protected:
  void TearDown() override { ::unsetenv("CORVANE_METAFILE_HELPER"); }
};

TEST_P(MetafileHelperBroken, MetafilesGiveTheLoadErrorAndTheProgramGoesOn) {
  const HelperCase c = GetParam();
  test::TempDir dir;
  const std::string helper = dir / "corvane-metafile-helper";
  if (c.script) {
    test::WriteFileBytes(helper, c.script);
    ::chmod(helper.c_str(), 0755);
  }
  ::setenv("CORVANE_METAFILE_HELPER", helper.c_str(), 1);
  for (const char* file : {"emf_rects.emf", "wmf_plain.wmf"}) {
    try {
      LoadPictureFile(Data(file));
      ADD_FAILURE() << file << ": decoded";
    } catch (const PictureError& e) {
      EXPECT_EQ(e.Message(), c.message) << file;
      EXPECT_NE(e.Detail().find(c.detail), std::string::npos) << file << ": " << e.Detail();
    }
  }
  EXPECT_FALSE(LoadPictureFile(Data("bmp_24bit.bmp")).image.Empty());
  ::unsetenv("CORVANE_METAFILE_HELPER");
  ExpectGoodWmfLoads();
}

constexpr const char* kCouldNotDraw = "Invalid metafile: it could not be drawn";

INSTANTIATE_TEST_SUITE_P(
    Table, MetafileHelperBroken,
    testing::Values(
        HelperCase{"missing", nullptr, kCouldNotDraw, "the metafile helper was not found"},
        HelperCase{"notAProgram",
                   "\x7f"
                   "ELF nonsense",
                   kCouldNotDraw, "could not be started"},
        HelperCase{"saysNothing", "#!/bin/sh\nexit 0\n", kCouldNotDraw,
                   "gave no valid reply (exit status 0)"},
        HelperCase{"failsAtOnce", "#!/bin/sh\nexit 3\n", kCouldNotDraw, "(exit status 3)"},
        HelperCase{"garbledReply",
                   "#!/bin/sh\nhead -c 40 >/dev/null\nprintf 'no reply of a helper, just words'\n",
                   kCouldNotDraw, "gave no valid reply"},
        HelperCase{"crashes", "#!/bin/sh\nkill -SEGV $$\n", kCouldNotDraw,
                   "ended with signal 11 (SIGSEGV)"},
        HelperCase{"usesUpItsTime", "#!/bin/sh\nkill -XCPU $$\n",
                   "The picture is too complex to show.", "seconds of processor time"}),
    [](const testing::TestParamInfo<HelperCase>& info) { return std::string(info.param.name); });

// A helper that neither draws nor ends is stopped after the wall-clock limit.
TEST(MetafileHelper, HelperThatHangsIsStoppedAfterItsTime) {
  test::TempDir dir;
  const std::string helper = dir / "corvane-metafile-helper";
  test::WriteFileBytes(helper, "#!/bin/sh\nexec sleep 600\n");
  ::chmod(helper.c_str(), 0755);
  ::setenv("CORVANE_METAFILE_HELPER", helper.c_str(), 1);
  try {
    LoadPictureFile(Data("wmf_plain.wmf"));
    ADD_FAILURE() << "decoded";
  } catch (const PictureError& e) {
    EXPECT_EQ(e.Message(), "The picture is too complex to show.");
    EXPECT_NE(e.Detail().find("took longer than 20 seconds"), std::string::npos) << e.Detail();
  }
  ::unsetenv("CORVANE_METAFILE_HELPER");
  ExpectGoodWmfLoads();
}

// Each metafile of the test data comes out of the helper exactly as the module draws it in
// this process; ends the process with 0, or 1 after saying what differed.
[[noreturn]] void CompareWithInProcessAndExit() {
  int status = 0;
  const char* files[] = {"emf_rects.emf", "wmf_placeable.wmf", "wmf_placeable_offset.wmf",
                         "wmf_placeable_twips.wmf", "wmf_plain.wmf"};
  std::vector<LoadedPicture> helped;
  for (const char* file : files) helped.push_back(LoadPictureFile(Data(file)));
  picture_detail::DrawMetafilesInProcess(true);
  for (std::size_t i = 0; i < helped.size(); ++i) {
    const LoadedPicture here = LoadPictureFile(Data(files[i]));
    if (here.image.width != helped[i].image.width || here.image.height != helped[i].image.height ||
        here.image.rgb != helped[i].image.rgb || helped[i].image.Empty()) {
      std::fprintf(stderr, "%s differs\n", files[i]);
      status = 1;
    }
  }
  if (!picture_detail::MetafileModuleLoaded()) {
    std::fprintf(stderr, "not drawn in process\n");
    status = 1;
  }
  std::fflush(stderr);
  std::_Exit(status);
}

// (The module is opened here, so the case runs in a process of its own.)
TEST(MetafileHelper, GoodMetafilesComeOutAsDrawnInProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CompareWithInProcessAndExit(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane
