// What the About box shows of the document, where its links lead, the logo loaded from a
// file, and the hidden unlock of the settings.
#include "app/about.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "articles/picture.h"

namespace corvane {

namespace {

// The position in this list is also the position in AboutFollower's seen_, which holds six texts,
// so both sizes must change together.
constexpr std::array<Field, 6> kAboutTexts{Field::CTextEdit, Field::CNEdit, Field::CDEdit,
                                           Field::CSEdit,    Field::SDEdit, Field::SWEdit};

// Only `text` is lowered, so `prefix` must be given in lower case. The cast keeps bytes above 127
// from reaching tolower as negative values, which is undefined.
bool StartsWithNoCase(BytesView text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// These names must match the ones LogoKindForExtension returns, because LoadLogoFile compares the
// two as texts. A kind not listed gives "", which equals none of them and is therefore refused.
const char* KindName(PictureKind kind) {
  switch (kind) {
    case PictureKind::Jpeg: return "TJPEGImage";
    case PictureKind::Bitmap: return "TBitmap";
    case PictureKind::Icon: return "TIcon";
    case PictureKind::Metafile: return "TMetafile";
    default: return "";
  }
}

}  // namespace

const std::array<AboutLineInfo, kAboutLineCount>& AboutLines() {
  static const std::array<AboutLineInfo, kAboutLineCount> lines{{
      {AboutLine::DeveloperEmail, Field::SDEdit, Field::SDL, "No Email", "mailto:"},
      {AboutLine::DeveloperSite, Field::SWEdit, Field::SWL, "No Website", "http://"},
      {AboutLine::CustomerName, Field::CNEdit, std::nullopt, "Customer name", ""},
      {AboutLine::CustomerEmail, Field::CDEdit, Field::CDL, "Customer email", "mailto:"},
      {AboutLine::CustomerSite, Field::CSEdit, Field::CSL, "Customer website", "http://"},
  }};
  return lines;
}

// The line's enum value is the index, so the rows of AboutLines() must stand in the order of
// AboutLine.
const AboutLineInfo& AboutLineOf(AboutLine line) {
  return AboutLines()[static_cast<std::size_t>(line)];
}

bool IsAboutField(Field field) {
  switch (field) {
    case Field::CTextEdit:
    case Field::CNEdit:
    case Field::CDEdit:
    case Field::CSEdit:
    case Field::SDEdit:
    case Field::SWEdit:
    case Field::CDL:
    case Field::CSL:
    case Field::SDL:
    case Field::SWL:
    case Field::LogoPresent: return true;
    default: return false;
  }
}

Bytes AboutLinkTarget(AboutLine line, BytesView text) {
  const std::string_view scheme = AboutLineOf(line).scheme;
  if (scheme == "mailto:") {
    if (StartsWithNoCase(text, "mailto:")) return Bytes(text);
  } else if (StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://")) {
    return Bytes(text);
  }
  return Bytes(scheme) + Bytes(text);
}

AboutContent AboutFollower::Follow(const SiteDocument& doc) {
  // The loop runs on after the first difference so that every text in seen_ is brought up to date.
  // shown_ is never reset, so clearing the fields later does not bring the initial captions back.
  for (std::size_t i = 0; i < kAboutTexts.size(); ++i) {
    const Bytes& now = doc.Text(kAboutTexts[i]);
    if (now != seen_[i]) {
      seen_[i] = now;
      shown_ = true;
    }
  }
  AboutContent content;
  content.text = doc.Text(Field::CTextEdit);
  for (std::size_t i = 0; i < AboutLines().size(); ++i) {
    const AboutLineInfo& info = AboutLines()[i];
    content.captions[i] = shown_ ? doc.Text(info.field) : Bytes(info.initialCaption);
    content.links[i] = info.linkBox && doc.Flag(*info.linkBox);
  }
  return content;
}

// With the password "abcdefg", typing "abx" empties the buffer at "x", and the next "a" starts
// over. A password of six characters or fewer returns before anything is collected. After a match
// the buffer outgrows the password, substr stops at the password's end, and the comparison fails,
// which clears it.
bool AboutKeyBuffer::KeyPress(BytesView typed, BytesView settingsPassword) {
  if (settingsPassword.size() <= 6) return false;
  buffer_.append(typed);
  if (buffer_ == settingsPassword) return true;
  if (BytesView(buffer_) != settingsPassword.substr(0, buffer_.size())) buffer_.clear();
  return false;
}

std::optional<Bytes> LogoKindForExtension(std::string_view extension) {
  std::string ext(extension);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "jpg" || ext == "jpeg") return Bytes("TJPEGImage");
  if (ext == "bmp") return Bytes("TBitmap");
  if (ext == "ico") return Bytes("TIcon");
  if (ext == "emf" || ext == "wmf") return Bytes("TMetafile");
  return std::nullopt;
}

Logo LoadLogoFile(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  const std::optional<Bytes> kind = LogoKindForExtension(ext);
  // The extension is judged before the file is opened, so an unsupported one is reported as such
  // even if the file does not exist.
  if (!kind) throw PictureError("Unknown picture file extension (." + ext + ")", path);
  LoadedPicture picture = LoadPictureFile(path);
  if (*kind != KindName(picture.kind))
    throw PictureError("The file " + path + " is not a picture of the kind its extension names",
                       "extension ." + ext + ", contents " + KindName(picture.kind));
  return Logo{*kind, std::move(picture.data), picture.image.width, picture.image.height};
}

}  // namespace corvane
