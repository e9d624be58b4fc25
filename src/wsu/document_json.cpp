/*
 * Turns a site document into JSON and reads such JSON back into a document. DocumentToJson walks
 * the field table, then adds the reserved strings, the deletion list, the logo and the articles,
 * leaving out passwords and picture bytes unless asked. DocumentFromJson refuses unknown top-level
 * keys first and then lets one DocumentReader read fields, logo and articles in that order,
 * because the articles depend on fields already set, such as the picture switch and the size
 * limits. Errors name the key or article that is wrong; one thrown midway leaves the document
 * partly filled.
 */
#include "wsu/document_json.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "articles/news_article.h"
#include "articles/picture.h"
#include "core/clock.h"
#include "core/codec.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/sha256.h"
#include "core/text_utils.h"
#include "document/article_settings.h"
#include "document/extension_record.h"
#include "html/rich_text.h"
#include "wsu/document_files.h"
#include "wsu/file_commands.h"
#include "wsu/stream_tools.h"
#include "wsu/wsu_file.h"

namespace corvane {

using nlohmann::ordered_json;

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character adds six bits, and a byte leaves as soon as eight are there. For "TWFu", T (19)
// and W (22) give 19 * 64 + 22 = 1238 in 12 bits; shifted right by 4 that is 77, "M", and 4 bits
// wait for the next character. Bits left over at the end are dropped.
Bytes Base64Decode(std::string_view text, const std::string& where) {
  int table[256];
  std::fill(std::begin(table), std::end(table), -1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64[i])] = i;
  Bytes out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    // The first "=" ends the reading; what follows it is not looked at.
    if (c == '=') break;
    if (c == '\n' || c == '\r' || c == ' ') continue;
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) throw CorvaneError(where + ": not base64");
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// Size and hash are written even without the bytes, so two dumps can be compared for changed
// pictures. Such a dump cannot be imported as it stands when it has a picture, since PictureBytes
// needs "base64" or "file".
ordered_json PictureJson(BytesView data, int width, int height, bool withBytes) {
  ordered_json p;
  p["width"] = width;
  p["height"] = height;
  p["size"] = data.size();
  p["sha256"] = Sha256Hex(data);
  if (withBytes) p["base64"] = Base64Encode(data);
  return p;
}

// The bytes of a picture object: its base64, or the file it names.
Bytes PictureBytes(const ordered_json& p, const std::string& baseDir, const std::string& where) {
  if (!p.is_object()) throw CorvaneError(where + ": expected an object");
  if (p.contains("base64") && p.contains("file"))
    throw CorvaneError(where + ": either \"base64\" or \"file\", not both");
  if (p.contains("base64")) {
    if (!p["base64"].is_string()) throw CorvaneError(where + ".base64: expected a string");
    return Base64Decode(p["base64"].get<std::string>(), where + ".base64");
  }
  if (p.contains("file")) {
    if (!p["file"].is_string()) throw CorvaneError(where + ".file: expected a string");
    std::string path = p["file"].get<std::string>();
    // A relative path counts from baseDir: "a.jpg" with baseDir "/site" becomes "/site/a.jpg". An
    // empty path is passed on unchanged.
    if (!path.empty() && path[0] != '/') path = baseDir + "/" + path;
    try {
      return ReadInputFile(path);
    } catch (const CorvaneError& e) {
      throw CorvaneError(where + ".file: " + e.Message(), e.Detail());
    }
  }
  throw CorvaneError(where +
                     ": no picture bytes (\"base64\" or \"file\"); dump with --with-pictures");
}

// The pointer leads into the object itself and is valid only while that object lives unchanged. A
// key holding null is found, so callers test for null themselves.
const ordered_json* Find(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Decides which fields a dump leaves out without withSecrets. A new password field has to be added
// here, or DocumentToJson writes it in plain text.
bool IsPasswordField(Field field) {
  return field == Field::PassWord || field == Field::ProxyPass || field == Field::EditPass ||
         field == Field::EditorPassword;
}

ordered_json DocumentToJson(const SiteDocument& doc, const JsonOptions& options) {
  auto text = [&](BytesView b) { return BytesToUtf8(b, options.codepage); };
  ordered_json j;
  for (const FieldInfo& info : FieldTable()) {
    // A dump is read, pasted and kept about; a password is only in it on request.
    if (!options.withSecrets && IsPasswordField(info.field)) continue;
    const FieldValue& v = doc.Value(info.field);
    if (const auto* s = std::get_if<Bytes>(&v))
      j[info.name] = text(*s);
    else if (const auto* b = std::get_if<bool>(&v))
      j[info.name] = *b;
    else
      j[info.name] = std::get<int>(v);
  }
  j["ReservedStrings"] = ordered_json::array();
  for (const Bytes& r : doc.ReservedStrings) j["ReservedStrings"].push_back(text(r));
  // The settings of the articles are shown with the articles instead. The hashes of the
  // settings and editor passwords (a retrieved backup) are marked with their kind only: salt
  // and hash are left out with the passwords.
  if (auto pairs = ParseExtensionRecord(doc.ReservedStrings[2])) {
    // The count tells whether an article setting was taken out. With secrets asked for and none
    // removed, the string already written stays as it was instead of being composed anew.
    const auto before = pairs->size();
    std::erase_if(*pairs, [](const auto& pair) { return IsArticleSettingKey(pair.first); });
    // Only what stands before the first "$" is kept; a value without one has npos as its length
    // and stays whole.
    if (!options.withSecrets)
      for (auto& [key, value] : *pairs)
        if (key == SiteDocument::PasswordHashKey(Field::EditPass) ||
            key == SiteDocument::PasswordHashKey(Field::EditorPassword))
          value = value.substr(0, value.find('$'));
    if (!options.withSecrets || pairs->size() != before)
      j["ReservedStrings"][2] = text(ComposeExtensionRecord(*pairs));
  }
  j["ImagesToDelete"] = ordered_json::array();
  for (const Bytes& r : doc.ImagesToDelete) j["ImagesToDelete"].push_back(text(r));
  if (const auto& logo = doc.GetLogo()) {
    j["LogoKind"] = text(logo->kind);
    j["Logo"] = PictureJson(logo->data, logo->width, logo->height, options.withPictures);
  } else {
    j["LogoKind"] = nullptr;
    j["Logo"] = nullptr;
  }
  ordered_json articles = ordered_json::array();
  for (const auto& a : doc.Articles()) {
    ordered_json aj;
    aj["Heading"] = text(a->Heading());
    aj["NewsDate"] = a->NewsDate();
    aj["Body"] = text(a->Body());
    aj["CanHaveBitmap"] = a->CanHaveBitmap();
    aj["HasBitmap"] = a->HasBitmap();
    aj["ImageUploaded"] = a->ImageUploaded();
    aj["ImageFilename"] = text(a->ImageFilename());
    aj["ImageAlt"] = text(a->ImageAlt());
    if (a->HasBitmap() && a->Picture())
      aj["Picture"] = PictureJson(a->Picture()->jpeg, a->Picture()->Width(), a->Picture()->Height(),
                                  options.withPictures);
    else
      aj["Picture"] = nullptr;
    // The article's settings of the extension record, where it has them.
    if (a->Draft()) aj["Draft"] = true;
    // Draft and HideFrom appear only where they are set, so a missing key on import means no draft
    // and no day.
    if (a->HideFrom() > 0) aj["HideFrom"] = RecordDay(a->HideFrom());
    articles.push_back(std::move(aj));
  }
  j["Articles"] = std::move(articles);
  return j;
}

namespace {

// The earliest and the day after the latest date a document holds: 0001-01-01 and
// 9999-12-31 (the range of the date-time values the file format was made for).
constexpr double kFirstDay = -693593.0;
// The end is exclusive so that a time on the last day still counts: 2958465.75, 18:00 on
// 9999-12-31, is below it.
constexpr double kEndDay = 2958466.0;

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The keys ReadArticle accepts. A key that DocumentToJson gains for an article must be added here
// too, or its own dumps are refused on import.
const std::vector<std::string_view>& ArticleKeys() {
  static const std::vector<std::string_view> keys = {
      "Heading",       "NewsDate", "Body",    "CanHaveBitmap", "HasBitmap", "ImageUploaded",
      "ImageFilename", "ImageAlt", "Picture", "Draft",         "HideFrom"};
  return keys;
}

// Width, height, size and sha256 are accepted because a dump holds them, but the reader takes only
// "base64" or "file" from a picture object.
const std::vector<std::string_view>& PictureKeys() {
  static const std::vector<std::string_view> keys = {"width",  "height", "size",
                                                     "sha256", "base64", "file"};
  return keys;
}

void RefuseUnknownKeys(const ordered_json& object, const std::vector<std::string_view>& known,
                       const std::string& where) {
  for (const auto& item : object.items())
    if (std::find(known.begin(), known.end(), item.key()) == known.end())
      throw CorvaneError(where + "unknown key \"" + item.key() + "\"");
}

// A whole number from min to max.
long long WholeNumber(const ordered_json& v, long long min, long long max,
                      const std::string& where) {
  if (!v.is_number_integer()) throw CorvaneError(where + ": expected a whole number");
  // The library holds non-negative and negative whole numbers in different types. An unsigned
  // value is compared with max as unsigned before it is cast, since 18446744073709551615 read as
  // signed would become -1 and could pass for a small number.
  const bool inRange =
      v.is_number_unsigned()
          ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::max<long long>(max, 0)) &&
                min <= static_cast<long long>(v.get<std::uint64_t>())
          : v.get<std::int64_t>() >= min && v.get<std::int64_t>() <= max;
  if (!inRange)
    throw CorvaneError(where + ": " + v.dump() + " is out of range (" + std::to_string(min) +
                       " to " + std::to_string(max) + ")");
  return v.is_number_unsigned() ? static_cast<long long>(v.get<std::uint64_t>())
                                : v.get<std::int64_t>();
}

// Ends in ": " so that a key can follow directly: "article 1: " and "Heading" make "article 1:
// Heading". The index counts from 0, the message from 1.
std::string ArticleName(std::size_t i) {
  return "article " + std::to_string(i + 1) + ": ";
}

// ASCII letters folded, so that names one server tells apart and another does not count as
// the same.
Bytes FoldedName(BytesView name) {
  Bytes folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

}  // namespace

// Reads YYYY-MM-DD with an optional time after "T" or a space, moving one position i through the
// text from left to right. The helpers digits and expect share i, so their calls must stay in the
// order of the format. "1900-01-01T12:00" gives 2.5: two days after 1899-12-30 and half a day.
double DaysFromIsoDate(const std::string& text) {
  const auto bad = [&](const std::string& why) -> CorvaneError {
    return CorvaneError("\"" + text + "\" is not an ISO 8601 date (" + why + ")");
  };
  std::size_t i = 0;
  const auto digits = [&](std::size_t n, const char* what) {
    int value = 0;
    for (std::size_t k = 0; k < n; ++k, ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9')
        throw bad(std::string("expected ") + what);
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto expect = [&](char c, const char* what) {
    if (i >= text.size() || text[i] != c) throw bad(std::string("expected ") + what);
    ++i;
  };
  const int year = digits(4, "a four-digit year");
  expect('-', "\"-\" after the year");
  const int month = digits(2, "a two-digit month");
  expect('-', "\"-\" after the month");
  const int day = digits(2, "a two-digit day");
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1) throw bad("no year 0");
  // The month must be tested before the day, which uses it as an index into kMonthDays. February
  // gains a day in leap years: 2024-02-29 passes, 2023-02-29 does not.
  if (month < 1 || month > 12) throw bad("no month " + std::to_string(month));
  if (day < 1 || day > kMonthDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0))
    throw bad("no day " + std::to_string(day) + " in that month");
  double seconds = 0;
  if (i < text.size()) {
    if (text[i] != 'T' && text[i] != ' ') throw bad("expected \"T\" and a time after the date");
    ++i;
    const int hour = digits(2, "a two-digit hour");
    expect(':', "\":\" after the hour");
    const int minute = digits(2, "two-digit minutes");
    int second = 0;
    double fraction = 0;
    if (i < text.size() && text[i] == ':') {
      ++i;
      second = digits(2, "two-digit seconds");
      if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        ++i;
        // Each digit weighs a tenth of the one before: ".25" gives 2 * 0.1 + 5 * 0.01 = 0.25.
        double scale = 0.1;
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
          fraction += (text[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
        if (i == from) throw bad("expected digits after the decimal sign");
      }
    }
    // Whatever is left must be refused, or a time with a zone would be read as local time with its
    // offset lost.
    if (i < text.size()) {
      if (text[i] == 'Z' || text[i] == '+' || text[i] == '-')
        throw bad("a time zone; dates are the site's local time");
      throw bad("unexpected \"" + text.substr(i) + "\"");
    }
    if (hour > 23 || minute > 59 || second > 59) throw bad("no such time of day");
    seconds = hour * 3600.0 + minute * 60.0 + second + fraction;
  }
  // A day of 1 with 06:00 gives 1.25, a day of -1 with 06:00 gives -1.25. Subtracting keeps the
  // whole part the date and the fraction the time of day.
  const double days = ToDateTime(CivilDate{year, month, day, 0, 0, 0});
  // Before 1899-12-30 the time of day counts away from zero, as the date-time type has it.
  return days >= 0 ? days + seconds / 86400.0 : days - seconds / 86400.0;
}

namespace {

// Reads the parts of a document's JSON into a document that ClearAll has just emptied: its
// fields, its logo and its articles. Each reader throws CorvaneError naming the key that is
// wrong.
class DocumentReader {
 public:
  // Keeps references only, so the document, the options and baseDir must outlive the reader. The
  // picture names gather over one import; each import needs a reader of its own.
  DocumentReader(SiteDocument& doc, const JsonOptions& options, const std::string& baseDir)
      : doc_(doc), options_(options), baseDir_(baseDir) {}

  // The reserved strings, every field named by its control, the pictures to delete.
  void ReadFields(const ordered_json& json);
  // "LogoKind" and "Logo": both null (or missing), or the kind and the picture.
  void ReadLogo(const ordered_json& json);
  // "Articles", in their order; an article's errors name it counted from 1.
  void ReadArticles(const ordered_json& json);

 private:
  // A text in the document's code page.
  Bytes Text(const ordered_json& v, const std::string& where) const;
  // An article's text or flag; empty or false when the key is missing.
  Bytes OptionalText(const ordered_json& object, const char* key, const std::string& where) const;
  bool OptionalFlag(const ordered_json& object, const char* key, const std::string& where) const;

  void ReadField(const FieldInfo& info, const ordered_json& v);
  void ReadArticle(const ordered_json& aj, std::size_t i);
  double ReadNewsDate(const ordered_json& d, const std::string& where) const;
  void ReadArticleSettings(NewsArticle& article, const ordered_json& aj,
                           const std::string& where) const;
  void ReadArticlePicture(NewsArticle& article, const ordered_json& aj, const ordered_json& p,
                          std::size_t i);

  SiteDocument& doc_;
  const JsonOptions& options_;
  const std::string& baseDir_;
  // Picture file names taken so far, with the article that took each.
  std::map<Bytes, std::size_t> pictureNames_;
};

// Runs before anything is stored, so a misspelt key leaves the document untouched. Keys that are
// missing are no error here: their fields are simply not set.
void RefuseUnknownDocumentKeys(const ordered_json& json) {
  static const std::string_view kOtherKeys[] = {"ReservedStrings", "ImagesToDelete", "LogoKind",
                                                "Logo", "Articles"};
  for (const auto& item : json.items()) {
    const std::string& key = item.key();
    if (FieldByName(key) ||
        std::find(std::begin(kOtherKeys), std::end(kOtherKeys), key) != std::end(kOtherKeys))
      continue;
    throw CorvaneError("unknown key \"" + key + "\"");
  }
}

Bytes DocumentReader::Text(const ordered_json& v, const std::string& where) const {
  if (!v.is_string()) throw CorvaneError(where + ": expected a string");
  // A character the code page lacks is an error, because the stored text could not be turned back
  // into what was given.
  bool lossy = false;
  Bytes b = Utf8ToBytes(v.get<std::string>(), options_.codepage, &lossy);
  if (lossy) throw CorvaneError(where + ": a character the code page does not have");
  return b;
}

Bytes DocumentReader::OptionalText(const ordered_json& object, const char* key,
                                   const std::string& where) const {
  // Only a missing key gives empty text; null reaches Text and is refused.
  const ordered_json* v = Find(object, key);
  return v ? Text(*v, where + key) : Bytes();
}

bool DocumentReader::OptionalFlag(const ordered_json& object, const char* key,
                                  const std::string& where) const {
  const ordered_json* v = Find(object, key);
  if (!v) return false;
  if (!v->is_boolean()) throw CorvaneError(where + key + ": expected true or false");
  return v->get<bool>();
}

void DocumentReader::ReadFields(const ordered_json& json) {
  // The reserved strings first: the third may hold the extension record, whose settings the
  // named keys below then change.
  if (const auto* r = Find(json, "ReservedStrings")) {
    if (!r->is_array() || r->size() != 3)
      throw CorvaneError("ReservedStrings: expected three strings");
    for (std::size_t i = 0; i < 3; ++i)
      doc_.ReservedStrings[i] = Text((*r)[i], "ReservedStrings[" + std::to_string(i) + "]");
    doc_.ReadExtensionRecord();
  }
  // Fields first, then the articles, as a file is read; the articles' own picture state
  // is then set directly.
  for (const FieldInfo& info : FieldTable())
    if (const ordered_json* v = Find(json, info.name)) ReadField(info, *v);
  // Appended to what the list holds, so the result matches the JSON only for a document that came
  // in emptied.
  if (const auto* list = Find(json, "ImagesToDelete")) {
    if (!list->is_array()) throw CorvaneError("ImagesToDelete: expected a list of strings");
    for (std::size_t i = 0; i < list->size(); ++i)
      doc_.ImagesToDelete.push_back(Text((*list)[i], "ImagesToDelete[" + std::to_string(i) + "]"));
  }
}

void DocumentReader::ReadField(const FieldInfo& info, const ordered_json& v) {
  const std::string where = info.name;
  // An extension field cannot be set while the extensions are off, yet a dump of such a document
  // still holds it. The unchanged value is therefore accepted and nothing is set, so these fields
  // do not stop the dump from being imported.
  if (SiteDocument::IsExtensionField(info.field) && !doc_.ExtensionsUsable()) {
    // Off and not changeable: only the value it has is accepted.
    const FieldValue& now = doc_.Value(info.field);
    // The type is tested before the value is taken, as get on another JSON type can throw the
    // library's error instead of one naming the field.
    const bool same = info.kind == FieldKind::Bool
                          ? v.is_boolean() && v.get<bool>() == std::get<bool>(now)
                      : std::holds_alternative<int>(now)
                          ? v.is_number_integer() && v.get<std::int64_t>() == std::get<int>(now)
                          : v.is_string() && Text(v, where) == std::get<Bytes>(now);
    if (!same) throw CorvaneError(where + ": " + doc_.ExtensionsOffReason());
    return;
  }
  switch (info.kind) {
    case FieldKind::Bool:
      if (!v.is_boolean()) throw CorvaneError(where + ": expected true or false");
      doc_.SetFlag(info.field, v.get<bool>());
      break;
    case FieldKind::Int:
    case FieldKind::Index: {
      const int value = static_cast<int>(WholeNumber(v, info.min, info.max, where));
      if (info.field == Field::BrowserStartState)
        doc_.ChooseBrowserStart(static_cast<BrowserStart>(value));
      else
        doc_.SetInt(info.field, value);
      break;
    }
    default: doc_.SetText(info.field, Text(v, where));
  }
}

void DocumentReader::ReadLogo(const ordered_json& json) {
  const ordered_json* logo = Find(json, "Logo");
  const ordered_json* logoKind = Find(json, "LogoKind");
  // Both keys are judged as a pair: a logo needs a kind, a kind needs a logo, and null counts as
  // missing. Here only the type of the kind is checked; the pairing follows below.
  if (logoKind && !logoKind->is_null() && !logoKind->is_string())
    throw CorvaneError("LogoKind: expected the logo's kind or null");
  if (logo && !logo->is_null()) {
    if (!logo->is_object()) throw CorvaneError("Logo: expected an object or null");
    RefuseUnknownKeys(*logo, PictureKeys(), "Logo: ");
    if (!logoKind || !logoKind->is_string())
      throw CorvaneError("LogoKind: expected the logo's kind");
    Logo l;
    l.kind = Text(*logoKind, "LogoKind");
    if (l.kind != "TBitmap" && l.kind != "TIcon" && l.kind != "TMetafile" && l.kind != "TJPEGImage")
      throw CorvaneError("LogoKind: expected TBitmap, TIcon, TMetafile or TJPEGImage");
    l.data = PictureBytes(*logo, baseDir_, "Logo");
    try {
      const ImageSize size = ReadPictureSize(l.data);
      l.width = size.width;
      l.height = size.height;
    } catch (const PictureError&) {
      // Kept with its bytes; the About box shows no picture for it.
    }
    doc_.SetLogo(std::move(l));
  } else if (logoKind && logoKind->is_string()) {
    throw CorvaneError("LogoKind: there is no Logo");
  }
}

void DocumentReader::ReadArticles(const ordered_json& json) {
  const auto* articles = Find(json, "Articles");
  if (!articles) return;
  if (!articles->is_array()) throw CorvaneError("Articles: expected a list");
  // The panels and the list follow once, after the last article.
  struct Adopted {
    SiteDocument& doc;
    // Runs in a destructor so that it also happens when an article throws: the articles adopted
    // before the error are in the document, and the panels and the list must match them.
    ~Adopted() { doc.ArticlesAdopted(); }
  } adopted{doc_};
  for (std::size_t i = 0; i < articles->size(); ++i) ReadArticle((*articles)[i], i);
}

// Builds one article apart from the document and hands it over only at the end, so an article that
// fails a check is never adopted. The two bitmap flags and the picture must agree: HasBitmap needs
// CanHaveBitmap, and Picture must hold an object when HasBitmap is true and be null or missing
// when it is false.
void DocumentReader::ReadArticle(const ordered_json& aj, std::size_t i) {
  const std::string where = ArticleName(i);
  if (!aj.is_object()) throw CorvaneError("Articles: " + where + "expected an object");
  RefuseUnknownKeys(aj, ArticleKeys(), where);
  auto article = doc_.NewArticleForReading();
  article->SetBody(BodyFromStoredText(OptionalText(aj, "Body", where), options_.codepage));
  if (const ordered_json* d = Find(aj, "NewsDate")) article->SetNewsDate(ReadNewsDate(*d, where));
  article->SetHeading(OptionalText(aj, "Heading", where));
  const bool canHave = OptionalFlag(aj, "CanHaveBitmap", where);
  const bool has = OptionalFlag(aj, "HasBitmap", where);
  const ordered_json* p = Find(aj, "Picture");
  if (has && !canHave) throw CorvaneError(where + "HasBitmap: a picture needs CanHaveBitmap true");
  if (!has && p && !p->is_null())
    throw CorvaneError(where + "Picture: the article has no picture (HasBitmap is false)");
  article->SetCanHaveBitmap(canHave);
  if (has) {
    // Looks at a field of this same import, which is why ReadFields has to run before
    // ReadArticles.
    if (!doc_.Flag(Field::BitCheckBox))
      throw CorvaneError(where + "Picture: the document's pictures are switched off (BitCheckBox)");
    if (!p || p->is_null()) throw CorvaneError(where + "Picture: the article has a picture");
    ReadArticlePicture(*article, aj, *p, i);
  } else {
    // An article without a picture may still carry a file name and the uploaded flag. Its name is
    // not entered in pictureNames_, so it cannot clash with another.
    article->SetImageFilename(OptionalText(aj, "ImageFilename", where));
    article->SetImageUploaded(OptionalFlag(aj, "ImageUploaded", where));
    // Checked, though nothing keeps it.
    if (Find(aj, "ImageAlt")) OptionalText(aj, "ImageAlt", where);
  }
  ReadArticleSettings(*article, aj, where);
  article->hasChanged = true;
  doc_.AdoptArticle(std::move(article));
}

void DocumentReader::ReadArticleSettings(NewsArticle& article, const ordered_json& aj,
                                         const std::string& where) const {
  // The article's settings of the extension record.
  if (!OptionalFlag(aj, "Draft", where) && !Find(aj, "HideFrom")) return;
  // Reached only with Draft true or a HideFrom key, even a null one. "Draft": false alone returns
  // above, so it is accepted while the extensions are off.
  if (!doc_.ExtensionsUsable())
    throw CorvaneError(where + "Draft, HideFrom: " + doc_.ExtensionsOffReason());
  article.SetDraft(OptionalFlag(aj, "Draft", where));
  if (const ordered_json* h = Find(aj, "HideFrom"); h && !h->is_null()) {
    const auto day = h->is_string() ? ParseRecordDay(h->get<std::string>()) : std::nullopt;
    if (!day) throw CorvaneError(where + "HideFrom: expected a date as YYYY-MM-DD, or null");
    article.SetHideFrom(*day);
  }
}

double DocumentReader::ReadNewsDate(const ordered_json& d, const std::string& where) const {
  double days = 0;
  if (d.is_number()) {
    days = d.get<double>();
  } else if (d.is_string()) {
    try {
      days = DaysFromIsoDate(d.get<std::string>());
    } catch (const CorvaneError& e) {
      throw CorvaneError(where + "NewsDate: " + e.Message());
    }
  } else {
    throw CorvaneError(where + "NewsDate: expected a number of days or an ISO 8601 date text");
  }
  // Written as a negated test so that NaN, for which each comparison is false, is refused too.
  // 2958465.5 passes, 2958466 does not.
  if (!(days >= kFirstDay && days < kEndDay))
    throw CorvaneError(where + "NewsDate: " + d.dump() +
                       " is out of range (0001-01-01 to 9999-12-31)");
  return days;
}

// The picture of an article that has one (HasBitmap), with its file name and text.
void DocumentReader::ReadArticlePicture(NewsArticle& article, const ordered_json& aj,
                                        const ordered_json& p, std::size_t i) {
  const std::string where = ArticleName(i);
  if (!p.is_object()) throw CorvaneError(where + "Picture: expected an object");
  RefuseUnknownKeys(p, PictureKeys(), where + "Picture: ");
  const Bytes name = OptionalText(aj, "ImageFilename", where);
  if (name.empty()) throw CorvaneError(where + "ImageFilename: a picture needs a file name");
  // An existing entry is left alone and returned by emplace, so the message can name the article
  // that took the name first. "Photo.JPG" and "photo.jpg" fold to one key and clash. The stored
  // index counts from 0, the message from 1.
  const auto taken = pictureNames_.emplace(FoldedName(name), i);
  if (!taken.second)
    throw CorvaneError(where + "ImageFilename: \"" + BytesToUtf8(name, options_.codepage) +
                       "\" is the picture name of article " +
                       std::to_string(taken.first->second + 1) + " too");
  article.SetPictureAttachedDirect(true);
  article.SetImageFilename(name);
  article.SetImageUploaded(OptionalFlag(aj, "ImageUploaded", where));
  article.SetImageAlt(OptionalText(aj, "ImageAlt", where));
  // True only for "file" alone. With both keys or neither, PictureBytes throws before the value is
  // used.
  const bool fromFile = !p.contains("base64") && p.contains("file");
  try {
    const Bytes data = PictureBytes(p, baseDir_, where + "Picture");
    // Bytes from a file are decoded and attached like a new picture; base64 bytes are loaded as
    // the stored picture they were dumped from, and only the upload picture is rebuilt.
    if (fromFile) {
      // As "Add an Image" attaches it: any kind the program reads, fitted within the
      // document's limits, under the given name, not yet on the server.
      const LoadedPicture loaded = DecodePictureToAttach(data);
      // The limits must be set before the picture is attached, as the fitting uses them.
      article.SetMaxBitmapWidth(doc_.Int(Field::MaxWidth));
      article.SetMaxBitmapHeight(doc_.Int(Field::MaxHeight));
      article.onNeedImageFilename = [](Bytes&) {};  // the name is given
      article.AttachLoadedPicture(loaded);
      article.onNeedImageFilename = nullptr;
    } else {
      article.LoadStoredPicture(data);
      article.RebuildUploadPicture();
      // Import checks what it is given: a picture whose data does not decode is
      // refused here, though opening a document only reads the pictures' headers.
      (void)article.UploadPicture();
    }
  } catch (const PictureError& e) {
    throw CorvaneError(where + "Picture: " + e.Message(), e.Detail());
  }
}

}  // namespace

// Fields whose key is missing are not touched, so doc must come in emptied, or old values would
// remain.
void DocumentFromJson(SiteDocument& doc, const ordered_json& json, const JsonOptions& options,
                      const std::string& baseDir) {
  if (!json.is_object()) throw CorvaneError("expected a JSON object at the top");
  RefuseUnknownDocumentKeys(json);
  DocumentReader reader(doc, options, baseDir);
  reader.ReadFields(json);
  reader.ReadLogo(json);
  reader.ReadArticles(json);
}

}  // namespace corvane
