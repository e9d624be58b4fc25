// The WSU reader and writer. One table lists the fields of the main record and of the
// custom About block in file order, with the version that introduced each; the writer
// walks it for version 12, the reader skips what the file's version lacks.
#include "wsu/wsu_file.h"

#include <algorithm>
#include <new>
#include <span>
#include <string>

#include "articles/picture.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/password_hash.h"
#include "core/text_utils.h"
#include "document/article_settings.h"
#include "document/extension_record.h"
#include "html/rich_text.h"
#include "wsu/file_reading.h"

namespace corvane {

namespace {

enum class Kind {
  Str,     // a text field as it stands
  Secret,  // a text field scrambled with its own key
  Bool,
  Int,             // an integer field (the setter clamps it to the field's range)
  Number,          // a digits field stored as a whole number
  Articles,        // the count, then the article records
  BrowserStart,    // one byte: 0 normal, 1 minimized, else maximized
  SslVersion,      // present only while UseSSL is set
  AboutPresent,    // whether the custom About block follows the main record
  ImagesToDelete,  // the count, then the entries
  Reserved,        // one of the three uninterpreted strings of the About block
  Logo,            // present flag, kind name, then the picture up to the end of the file
};

struct Item {
  int since;
  Kind kind;
  Field field = Field::Count_;
  std::uint8_t key = 0;  // Secret: the key; Reserved: which string
};

using F = Field;
using K = Kind;

// The main record after the version, in file order. Fields 58 to 62 belong to version 4 but
// stand behind the fields added later.
constexpr Item kMainRecord[] = {
    {1, K::Str, F::FtpHost},
    {1, K::Str, F::UserName},
    {1, K::Secret, F::PassWord, FtpPasswordKey},
    {1, K::Str, F::BaseDir},
    {1, K::Str, F::URLlink},
    {1, K::Str, F::HTMFileName},
    {1, K::Str, F::FrontName},
    {1, K::Str, F::Htm1},
    {1, K::Str, F::Htm2},
    {1, K::Str, F::Htm3},
    {1, K::Str, F::Htm4},
    {1, K::Str, F::Htm5},
    {1, K::Str, F::Htm6},
    {1, K::Str, F::fHtm1},
    {1, K::Str, F::fHtm2},
    {1, K::Bool, F::InCheckBox},
    {1, K::Str, F::InHtm1},
    {1, K::Str, F::InHtm2},
    {1, K::Str, F::InHtm3},
    {1, K::Secret, F::EditPass, SettingsPasswordKey},
    {1, K::Int, F::SpinEdit1},
    {1, K::Articles},
    {2, K::Bool, F::FrontCheckBox},
    {2, K::BrowserStart},
    {3, K::Str, F::FtpPort},
    {3, K::Bool, F::UseSSL},
    {3, K::SslVersion, F::SSLVersion},
    {3, K::AboutPresent},
    {4, K::Bool, F::HideStatus},
    {4, K::Str, F::ImageDir},
    {4, K::Str, F::ImagePrefix},
    {4, K::Str, F::BmpHtm01},
    {4, K::Str, F::BmpHtm02},
    {4, K::Str, F::BmpHtm03},
    {4, K::Str, F::ImgElements},
    {5, K::Str, F::HtmUrlAtt},
    {6, K::ImagesToDelete},
    {7, K::Bool, F::FtpPassive},
    {7, K::Int, F::ProxyType},
    {7, K::Number, F::ProxyPort},
    {7, K::Str, F::ProxyHost},
    {7, K::Str, F::ProxyName},
    {7, K::Str, F::ProxyPass},
    {8, K::Bool, F::HtmDisableCC},
    {8, K::Bool, F::MkBackup},
    {8, K::Bool, F::RetShow},
    {8, K::Str, F::BackupName},
    {9, K::Number, F::ServerPort},
    {9, K::Bool, F::AutoSync},
    {9, K::Bool, F::AutoROM},
    {9, K::Bool, F::DontSaveNow},
    {10, K::Str, F::AltNewsBrowse},
    {11, K::Int, F::JpegCompression},
    {12, K::Str, F::CssName},
    {12, K::Bool, F::HtmNoDate},
    {4, K::Bool, F::ImgBeforeBody},
    {4, K::Bool, F::BitCheckBox},
    {4, K::Int, F::MaxWidth},
    {4, K::Int, F::MaxHeight},
    {4, K::Int, F::ImageCounter},
};

// The custom About block. Each check box stands before an edit other than its own.
constexpr Item kAboutBlock[] = {
    {4, K::Secret, F::EditorPassword, EditorPasswordKey},
    {3, K::Reserved, F::Count_, 0},
    {3, K::Str, F::CTextEdit},
    {3, K::Reserved, F::Count_, 1},
    {3, K::Str, F::CNEdit},
    {3, K::Reserved, F::Count_, 2},
    {3, K::Bool, F::SWL},
    {3, K::Str, F::CDEdit},
    {3, K::Bool, F::SDL},
    {3, K::Str, F::CSEdit},
    {3, K::Bool, F::CSL},
    {3, K::Str, F::SDEdit},
    {3, K::Bool, F::CDL},
    {3, K::Str, F::SWEdit},
    {3, K::Logo},
};

bool IsLogoKind(BytesView kind) {
  return kind == "TBitmap" || kind == "TIcon" || kind == "TMetafile" || kind == "TJPEGImage";
}

CorvaneError ReadError(std::size_t offset, const std::string& what) {
  return CorvaneError(kStreamReadError, "offset " + std::to_string(offset) + ": " + what);
}

// A count of records or entries that must not be negative.
std::int32_t ReadCount(StreamReader& stream, const char* what) {
  const std::size_t at = stream.Position();
  const std::int32_t count = ReadInt(stream);
  if (count < 0) throw ReadError(at, std::string("negative ") + what + " " + std::to_string(count));
  return count;
}

// ---- Writing -------------------------------------------------------------------------------

// What the copy for the web space writes in place of the settings and editor passwords, and
// the extension record that holds their hashes.
struct UploadedSecrets {
  Bytes settingsPassword, editorPassword, record;
};

UploadedSecrets HashForUpload(const SiteDocument& doc, const PasswordHashes* made) {
  UploadedSecrets out;
  out.record = doc.ReservedStrings[2];
  auto pairs = ParseExtensionRecord(doc.ReservedStrings[2]);
  for (F field : {F::EditPass, F::EditorPassword}) {
    Bytes& text = field == F::EditPass ? out.settingsPassword : out.editorPassword;
    const Bytes& password = doc.Text(field);
    const char* key = SiteDocument::PasswordHashKey(field);
    const auto drop = [&] {
      if (pairs) std::erase_if(*pairs, [key](const auto& pair) { return pair.first == key; });
    };
    if (password.empty()) {
      drop();
      continue;
    }
    // Never the password itself: without room for its hash (a third reserved string that is
    // not a record of ours) the copy stays locked for good.
    text = HashedPasswordText();
    if (!pairs || doc.PasswordHashOf(field)) continue;  // a retrieved hash goes back as it came
    drop();
    if (password == HashedPasswordText()) continue;  // its hash is lost: locked for good
    const auto known = made ? made->find(password) : PasswordHashes::const_iterator();
    pairs->emplace_back(
        key,
        ComposePasswordHash(made && known != made->end() ? known->second : HashPassword(password)));
  }
  if (pairs) out.record = ComposeExtensionRecord(*pairs);
  return out;
}

void WriteItems(SiteDocument& doc, std::span<const Item> items, Bytes& out,
                AccountPasswords passwords, const UploadedSecrets* uploaded) {
  const auto text = [&](F field) -> const Bytes& {
    static const Bytes kEmpty;
    if (passwords == AccountPasswords::Left && (field == F::PassWord || field == F::ProxyPass))
      return kEmpty;
    if (uploaded && field == F::EditPass) return uploaded->settingsPassword;
    if (uploaded && field == F::EditorPassword) return uploaded->editorPassword;
    return doc.Text(field);
  };
  for (const Item& item : items) {
    switch (item.kind) {
      case K::Str: WriteStr(text(item.field), out); break;
      case K::Secret: WriteStr(ScrambleText(item.key, text(item.field)), out); break;
      case K::Bool: WriteBool(doc.Flag(item.field), out); break;
      case K::Int: WriteInt(doc.Int(item.field), out); break;
      case K::Number: WriteInt(StoredNumber(doc.Text(item.field)), out); break;
      case K::Articles:
        WriteInt(doc.ArticleCount(), out);
        for (const auto& article : doc.Articles()) WriteArticleRecord(*article, out);
        break;
      case K::BrowserStart:
        WriteByte(static_cast<std::uint8_t>(doc.BrowserStartState()), out);
        break;
      case K::SslVersion:
        if (doc.Flag(F::UseSSL)) WriteInt(doc.Int(item.field), out);
        break;
      case K::AboutPresent: WriteBool(true, out); break;
      case K::ImagesToDelete:
        WriteInt(static_cast<std::int32_t>(doc.ImagesToDelete.size()), out);
        for (const Bytes& entry : doc.ImagesToDelete) WriteStr(entry, out);
        break;
      case K::Reserved:
        WriteStr(uploaded && item.key == 2 ? uploaded->record : doc.ReservedStrings[item.key], out);
        break;
      case K::Logo: {
        const auto& logo = doc.GetLogo();
        WriteBool(logo.has_value(), out);
        if (logo) {
          WriteStr(logo->kind, out);
          out += logo->data;
        }
        break;
      }
    }
  }
}

// ---- Reading -------------------------------------------------------------------------------

struct ReadState {
  SiteDocument& doc;
  StreamReader& in;
  int version;
  bool aboutPresent = false;
};

void ReadArticles(ReadState& st) {
  const std::int32_t count = ReadCount(st.in, "article count");
  // The panels and the list follow once, also when a record is cut short.
  struct Adopted {
    SiteDocument& doc;
    ~Adopted() { doc.ArticlesAdopted(); }
  } adopted{st.doc};
  // Every record takes at least 16 bytes, so a huge count ends at the end of the stream.
  for (std::int32_t i = 0; i < count; ++i) {
    if (st.doc.ReadingStopRequested()) throw ReadingStopped();
    auto article = st.doc.NewArticleForReading();
    ReadArticleRecord(*article, st.in, st.version);
    st.doc.AdoptArticle(std::move(article));  // only a record read whole joins the list
  }
}

void ReadLogo(ReadState& st) {
  if (!ReadBool(st.in)) return;
  Bytes kind = ReadStr(st.in);
  Bytes data = st.in.TakeRest();
  if (!IsLogoKind(kind)) return;  // an unknown kind sets no logo; its bytes are ignored
  Logo logo{std::move(kind), std::move(data)};
  try {
    // A JPEG logo's size comes from its header: opening decodes no picture.
    const ImageSize size = ReadPictureSize(logo.data);
    logo.width = size.width;
    logo.height = size.height;
  } catch (const std::exception&) {
    // Kept with its bytes, so that saving writes it back unchanged.
  }
  st.doc.SetLogo(std::move(logo));
}

void ReadItems(ReadState& st, std::span<const Item> items) {
  SiteDocument& doc = st.doc;
  StreamReader& in = st.in;
  for (const Item& item : items) {
    if (st.version < item.since) continue;
    switch (item.kind) {
      case K::Str: doc.SetText(item.field, ReadStr(in)); break;
      case K::Secret: doc.SetText(item.field, ScrambleText(item.key, ReadStr(in))); break;
      case K::Bool: doc.SetFlag(item.field, ReadBool(in)); break;
      case K::Int: {
        std::int32_t value = ReadInt(in);
        // A stored quality outside 1 to 100 would encode nothing sensible.
        if (item.field == F::JpegCompression) value = std::clamp<std::int32_t>(value, 1, 100);
        doc.SetInt(item.field, value);
        break;
      }
      case K::Number: doc.SetText(item.field, std::to_string(ReadInt(in))); break;
      case K::Articles: ReadArticles(st); break;
      case K::BrowserStart: {
        const std::uint8_t state = ReadByte(in);
        doc.ChooseBrowserStart(state == 0   ? BrowserStart::Normal
                               : state == 1 ? BrowserStart::Minimized
                                            : BrowserStart::Maximized);
        break;
      }
      case K::SslVersion:
        if (doc.Flag(F::UseSSL)) doc.SetInt(item.field, ReadInt(in));
        break;
      case K::AboutPresent: st.aboutPresent = ReadBool(in); break;
      case K::ImagesToDelete: {
        const std::int32_t count = ReadCount(in, "entry count");
        for (std::int32_t i = 0; i < count; ++i) {
          if (doc.ReadingStopRequested()) throw ReadingStopped();
          doc.ImagesToDelete.push_back(ReadStr(in));
        }
        break;
      }
      case K::Reserved:
        doc.ReservedStrings[item.key] = ReadStr(in);
        if (item.key == 2) doc.ReadExtensionRecord();  // the extension settings it holds
        break;
      case K::Logo: ReadLogo(st); break;
    }
    if (item.field == F::MaxHeight) {
      // The limits apply to the pictures attached from now on (0 means no limit).
      for (const auto& article : doc.Articles()) {
        article->SetMaxBitmapWidth(doc.Int(F::MaxWidth));
        article->SetMaxBitmapHeight(doc.Int(F::MaxHeight));
      }
    }
    if (item.field == F::EditorPassword && !doc.Text(F::EditorPassword).empty())
      doc.EditorLocked = true;  // nothing is shown until the password is given
  }
}

}  // namespace

std::int32_t StoredNumber(BytesView text) {
  return ParseWholeNumber(text).value_or(0);
}

void WriteArticleRecord(NewsArticle& article, Bytes& out) {
  WriteLines(article.Body(), out);
  WriteDate(article.NewsDate(), out);
  WriteStr(article.Heading(), out);
  WriteBool(article.CanHaveBitmap(), out);
  if (!article.CanHaveBitmap()) return;
  WriteBool(article.HasBitmap(), out);
  if (!article.HasBitmap()) return;
  WriteBool(article.ImageUploaded(), out);
  WriteStr(article.ImageFilename(), out);
  WriteStr(article.ImageAlt(), out);
  const BytesView jpeg = article.EncodePictureForFile();
  WriteInt(static_cast<std::int32_t>(jpeg.size()), out);
  out += jpeg;
}

void ReadArticleRecord(NewsArticle& article, StreamReader& in, int version) {
  // A body that is not RTF is plain text, held as the RTF the editor would make of it.
  Bytes stored = ReadLines(in);
  article.SetBody(stored.empty() || IsEditorShape(stored) ? std::move(stored)
                                                          : BodyFromStoredText(stored));
  article.SetNewsDate(ReadDate(in));
  article.SetHeading(ReadStr(in));
  if (version < 4) return;
  article.SetCanHaveBitmap(ReadBool(in));
  if (!article.CanHaveBitmap()) return;
  const bool attached = ReadBool(in);
  article.SetPictureAttachedDirect(attached);
  if (!attached) return;
  const bool uploaded = ReadBool(in);
  Bytes filename = ReadStr(in);
  Bytes alt = ReadStr(in);
  const std::size_t at = in.Position();
  const std::int32_t size = ReadInt(in);
  if (size < 0) throw ReadError(at, "negative picture size " + std::to_string(size));
  SharedBytes jpeg = in.TakeShared(static_cast<std::size_t>(size), "a picture");
  // The picture's header and the next record lie far apart in a large file, in memory the
  // cache lost long ago: both are asked for at once, before the header is read.
  {
    const char* next = in.Data().data() + in.Position();
    const std::size_t ahead = std::min<std::size_t>(in.Left(), 1024);
    for (std::size_t k = 0; k < ahead; k += 64) __builtin_prefetch(next + k);
    const std::size_t header = std::min<std::size_t>(jpeg.size(), 1024);
    for (std::size_t k = 64; k < header; k += 64) __builtin_prefetch(jpeg.data() + k);
  }
  article.SetImageFilename(std::move(filename));
  // The stored flag wins: naming the picture while reading must not mark it for upload.
  article.SetImageUploaded(uploaded);
  article.SetImageAlt(std::move(alt));
  if (!jpeg.empty()) {
    try {
      article.LoadStoredPicture(std::move(jpeg));
    } catch (const PictureError& e) {
      throw ReadError(at + 4, "the picture of an article does not decode: " + e.FullText());
    }
  }
  article.RebuildUploadPicture();
}

std::vector<Bytes> PasswordsToHash(const SiteDocument& doc) {
  std::vector<Bytes> passwords;
  if (!doc.ExtensionsUsable()) return passwords;
  for (F field : {F::EditPass, F::EditorPassword}) {
    const Bytes& password = doc.Text(field);
    if (!password.empty() && password != HashedPasswordText()) passwords.push_back(password);
  }
  return passwords;
}

Bytes MakeFile(SiteDocument& doc, AccountPasswords passwords, const PasswordHashes* made) {
  StoreArticleSettings(doc);  // drafts and hide dates go in the extension record
  Bytes out;
  WriteInt(kWsuVersion, out);
  std::optional<UploadedSecrets> uploaded;
  if (passwords == AccountPasswords::Left) uploaded = HashForUpload(doc, made);
  const UploadedSecrets* secrets = uploaded ? &*uploaded : nullptr;
  WriteItems(doc, kMainRecord, out, passwords, secrets);
  WriteItems(doc, kAboutBlock, out, passwords, secrets);
  ScrambleStream(FileKey, out);
  return out;
}

bool ParseFile(SiteDocument& doc, Bytes data) {
  return ParseUnscrambled(doc, UnscrambleFile(std::move(data)));
}

StreamReader UnscrambleFile(Bytes data) {
  StreamReader in(std::move(data));
  ScrambleStream(FileKey, in);
  return in;
}

bool ParseUnscrambled(SiteDocument& doc, const StreamReader& file) {
  StreamReader in = file.Reread();
  const std::int32_t version = ReadInt(in);
  if (version > kWsuVersion) {
    doc.Ui().ShowError(Msg(MsgVersionNotSupported));
    return false;
  }
  // 0 and negative versions read like version 1.
  ReadState st{doc, in, version < 1 ? 1 : version};
  ReadItems(st, kMainRecord);
  if (st.aboutPresent) ReadItems(st, kAboutBlock);
  // The articles come before JpegCompression in the file: their web copies take the quality
  // the file holds, not the one in effect while they were read.
  for (int k = 0; k < doc.ArticleCount(); ++k) doc.Article(k).RebuildUploadPicture();
  return true;
}

std::optional<FileProblem> CheckFileReads(const StreamReader& file) {
  return FileReading(file).Problem();
}

}  // namespace corvane
