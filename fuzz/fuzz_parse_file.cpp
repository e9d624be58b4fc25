// Fuzz target of the WSU reader: any bytes either read, are refused by their version, or
// stop with "Stream read error". A document that was read whole is written and read again
// and must come back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "articles/picture.h"
#include "core/errors.h"
#include "core/user_interface.h"
#include "document/site_document.h"
#include "wsu/stream_tools.h"
#include "wsu/wsu_file.h"

namespace {

using corvane::Field;

bool SameDate(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameDocument(const corvane::SiteDocument& a, const corvane::SiteDocument& b) {
  for (const auto& info : corvane::FieldTable()) {
    // The one intended change: an empty port field is stored as 0 and reads back as "0".
    if (info.kind == corvane::FieldKind::Digits && a.Text(info.field).empty() &&
        b.Text(info.field) == "0")
      continue;
    if (a.Value(info.field) != b.Value(info.field)) return false;
  }
  if (a.ArticleCount() != b.ArticleCount() || a.ImagesToDelete != b.ImagesToDelete ||
      a.ReservedStrings != b.ReservedStrings || a.EditorLocked != b.EditorLocked)
    return false;
  if (a.GetLogo().has_value() != b.GetLogo().has_value()) return false;
  if (a.GetLogo() &&
      (a.GetLogo()->kind != b.GetLogo()->kind || a.GetLogo()->data != b.GetLogo()->data))
    return false;
  for (int i = 0; i < a.ArticleCount(); ++i) {
    const auto& x = a.Article(i);
    const auto& y = b.Article(i);
    if (x.Heading() != y.Heading() || x.Body() != y.Body() ||
        !SameDate(x.NewsDate(), y.NewsDate()) || x.CanHaveBitmap() != y.CanHaveBitmap() ||
        x.HasBitmap() != y.HasBitmap() || x.ImageFilename() != y.ImageFilename() ||
        x.ImageUploaded() != y.ImageUploaded() || x.ImageAlt() != y.ImageAlt() ||
        x.Picture().has_value() != y.Picture().has_value())
      return false;
  }
  return true;
}

void WriteSeed(const std::string& dir, const std::string& name, const corvane::Bytes& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// A few small files of the format to start the corpus from: an empty document, a full one
// with a picture and a logo, and the oldest layout.
void WriteSeeds(const std::string& dir) {
  using namespace corvane;
  SilentUserInterface ui;
  SiteDocument empty(ui);
  empty.ClearAll(Sender::OpenCommand);
  WriteSeed(dir, "empty.wsu", MakeFile(empty));

  SiteDocument full(ui);
  full.SetFlag(Field::BitCheckBox, true);
  full.SetText(Field::FtpHost, "ftp.example.org");
  full.SetText(Field::EditorPassword, "pw");
  full.SetFlag(Field::UseSSL, true);
  Image image{4, 4, Pixels(48, 200)};
  LoadedPicture picture{PictureKind::Jpeg, EncodeJpeg(image, 50), image};
  NewsArticle& a = full.AddArticle();
  a.SetHeading("heading");
  a.SetBody("{\\rtf1 body}\r\n");
  a.AttachLoadedPicture(picture);
  full.AddArticle().SetHeading("second");
  full.ImagesToDelete.push_back("img/Corv0.jpg");
  full.SetLogo(Logo{"TJPEGImage", picture.data, 4, 4});
  WriteSeed(dir, "full.wsu", MakeFile(full));

  Bytes v1;
  WriteInt(1, v1);
  for (int i = 0; i < 15; ++i) WriteStr("x", v1);
  WriteBool(true, v1);
  for (int i = 0; i < 4; ++i) WriteStr("y", v1);
  WriteInt(7, v1);
  WriteInt(1, v1);
  WriteLines("{\\rtf1 a}", v1);
  WriteDate(40000.0, v1);
  WriteStr("h", v1);
  ScrambleStream(FileKey, v1);
  WriteSeed(dir, "version1.wsu", v1);
}

}  // namespace

// With FUZZ_WRITE_SEEDS=folder the program writes its seed files there and ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::SilentUserInterface ui;
  corvane::SiteDocument doc(ui);
  doc.ClearAll(corvane::Sender::OpenCommand);
  bool whole = false;
  try {
    whole = corvane::ParseFile(doc, corvane::Bytes(reinterpret_cast<const char*>(data), size));
  } catch (const corvane::CorvaneError&) {
    return 0;  // a damaged file: the expected error
  }
  if (!whole) return 0;
  // Reading BitCheckBox gives every article the picture part: write what was read, read it
  // back, and compare the two readings.
  const corvane::Bytes file = corvane::MakeFile(doc);
  corvane::SiteDocument again(ui);
  again.ClearAll(corvane::Sender::OpenCommand);
  if (!corvane::ParseFile(again, file) || !SameDocument(doc, again)) __builtin_trap();
  return 0;
}
