/*
 * Converts a SiteDocument to ordered JSON and fills one from such JSON. Both directions walk
 * FieldTable(), so a field is written and read under the same key, and texts pass through the code
 * page in the options, which must be the same both ways for the bytes to come back. Pictures are
 * dumped with their size and hash, and with their bytes only on request; an import needs the
 * bytes, as base64 or from a named file. The import stores values while it checks them, so an
 * error thrown midway leaves the document partly filled.
 */
#include "cli/document_json.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "articles/picture.h"
#include "core/codec.h"
#include "core/errors.h"
#include "html/rich_text.h"

namespace corvane::cli {

using nlohmann::ordered_json;

namespace {

// A character's position is its six-bit value. The encoder indexes this string and the decoder
// builds its reverse table from it, so the order must not change.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters of six bits each: "Man" is 0x4D616E and gives "TWFu". A
// shorter rest is padded, so "Ma" gives "TWE=" and "M" gives "TQ==".
std::string Base64Encode(BytesView data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for data of fewer than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  // One or two bytes are left. The missing low bits count as zero, and the third character is a
  // real one only if there is a second byte.
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < data.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Collects six bits per character and emits a byte as soon as eight are there. For "TQ==", T is 19
// and Q is 16, so the buffer holds 19 * 64 + 16 = 1232 with 12 bits; shifted right by 4 this is
// 77, "M". The four bits left over are dropped.
Bytes Base64Decode(std::string_view text, const std::string& where) {
  int table[256];
  // -1 marks the characters that are not in the alphabet; the cast to unsigned char keeps bytes
  // above 127 from becoming negative indexes.
  std::fill(std::begin(table), std::end(table), -1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64[i])] = i;
  Bytes out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' ) break;
    if (c == '\n' || c == '\r' || c == ' ') continue;
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) throw CorvaneError(where + ": not base64");
    // The buffer is never cleared: used bits move up and fall off the top of the unsigned value,
    // and the mask below takes just the eight that are wanted.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The digest has 32 bytes, so the result has 64 lower-case digits, high half of each byte first.
std::string Sha256Hex(BytesView data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    const unsigned char b = digest[i];
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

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
  // When both keys are present, "base64" wins and the file is not opened.
  if (!p.is_object()) throw CorvaneError(where + ": expected an object");
  if (p.contains("base64")) return Base64Decode(p["base64"].get<std::string>(), where + ".base64");
  if (p.contains("file")) {
    std::string path = p["file"].get<std::string>();
    if (!path.empty() && path[0] != '/') path = baseDir + "/" + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CorvaneError(where + ".file: cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  throw CorvaneError(where + ": no picture bytes (\"base64\" or \"file\"); dump with --with-pictures");
}

// The pointer refers into the object and is valid only while that object lives unchanged. A key
// that holds null gives a pointer to the null value, not nullptr, so callers that accept null test
// for it separately.
const ordered_json* Find(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

ordered_json DocumentToJson(const SiteDocument& doc, const JsonOptions& options) {
  auto text = [&](BytesView b) { return BytesToUtf8(b, options.codepage); };
  ordered_json j;
  for (const FieldInfo& info : FieldTable()) {
    const FieldValue& v = doc.Value(info.field);
    if (const auto* s = std::get_if<Bytes>(&v)) j[info.name] = text(*s);
    else if (const auto* b = std::get_if<bool>(&v)) j[info.name] = *b;
    else j[info.name] = std::get<int>(v);
  }
  // Set to an array first, so that an empty list is written as [] and not as null.
  j["ReservedStrings"] = ordered_json::array();
  for (const Bytes& r : doc.ReservedStrings) j["ReservedStrings"].push_back(text(r));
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
    // A picture that is flagged but not loaded is written as null, as is a missing one.
    if (a->HasBitmap() && a->Picture())
      aj["Picture"] = PictureJson(a->Picture()->jpeg, a->Picture()->Width(),
                                  a->Picture()->Height(), options.withPictures);
    else
      aj["Picture"] = nullptr;
    articles.push_back(std::move(aj));
  }
  j["Articles"] = std::move(articles);
  return j;
}

void DocumentFromJson(SiteDocument& doc, const ordered_json& json, const JsonOptions& options,
                      const std::string& baseDir) {
  if (!json.is_object()) throw CorvaneError("expected a JSON object at the top");
  auto bytes = [&](const ordered_json& v, const std::string& where) {
    if (!v.is_string()) throw CorvaneError(where + ": expected a string");
    // A character that the code page lacks is refused instead of being replaced, since the stored
    // text would silently differ from the JSON.
    bool lossy = false;
    Bytes b = Utf8ToBytes(v.get<std::string>(), options.codepage, &lossy);
    if (lossy) throw CorvaneError(where + ": a character the code page does not have");
    return b;
  };
  static const std::string_view kOtherKeys[] = {"ReservedStrings", "ImagesToDelete", "LogoKind",
                                                 "Logo", "Articles"};
  // Keys are checked before anything is stored, so a misspelled key at the top level leaves the
  // document untouched.
  for (const auto& item : json.items()) {
    const std::string& key = item.key();
    if (FieldByName(key) ||
        std::find(std::begin(kOtherKeys), std::end(kOtherKeys), key) != std::end(kOtherKeys))
      continue;
    throw CorvaneError("unknown key \"" + key + "\"");
  }
  // Fields first, then the articles, as a file is read; the articles' own picture state
  // is then set directly.
  for (const FieldInfo& info : FieldTable()) {
    const ordered_json* v = Find(json, info.name);
    // A missing key leaves the field with the value it already has.
    if (!v) continue;
    const std::string where = info.name;
    switch (info.kind) {
      case FieldKind::Bool:
        if (!v->is_boolean()) throw CorvaneError(where + ": expected true or false");
        doc.SetFlag(info.field, v->get<bool>());
        break;
      case FieldKind::Int:
      case FieldKind::Index:
        if (!v->is_number_integer()) throw CorvaneError(where + ": expected a whole number");
        // This field is stored through its own method and clamped to 0 to 2 before the cast, so a
        // 7 becomes 2 and no value outside that range reaches the enum.
        if (info.field == Field::BrowserStartState)
          doc.ChooseBrowserStart(static_cast<BrowserStart>(std::clamp(v->get<int>(), 0, 2)));
        else
          doc.SetInt(info.field, v->get<int>());
        break;
      default:
        doc.SetText(info.field, bytes(*v, where));
    }
  }
  if (const auto* r = Find(json, "ReservedStrings")) {
    if (!r->is_array() || r->size() != 3) throw CorvaneError("ReservedStrings: expected three strings");
    for (std::size_t i = 0; i < 3; ++i)
      doc.ReservedStrings[i] = bytes((*r)[i], "ReservedStrings[" + std::to_string(i) + "]");
  }
  if (const auto* list = Find(json, "ImagesToDelete")) {
    if (!list->is_array()) throw CorvaneError("ImagesToDelete: expected a list of strings");
    // The entries are appended to the list, so one that was not emptied beforehand would keep its
    // old entries too.
    for (std::size_t i = 0; i < list->size(); ++i)
      doc.ImagesToDelete.push_back(bytes((*list)[i], "ImagesToDelete[" + std::to_string(i) + "]"));
  }
  const ordered_json* logo = Find(json, "Logo");
  // Without a logo, or with null, LogoKind is not looked at; this matches a dump that writes both
  // as null.
  if (logo && !logo->is_null()) {
    const ordered_json* kind = Find(json, "LogoKind");
    if (!kind || !kind->is_string()) throw CorvaneError("LogoKind: expected the logo's kind");
    Logo l;
    l.kind = bytes(*kind, "LogoKind");
    if (l.kind != "TBitmap" && l.kind != "TIcon" && l.kind != "TMetafile" && l.kind != "TJPEGImage")
      throw CorvaneError("LogoKind: expected TBitmap, TIcon, TMetafile or TJPEGImage");
    l.data = PictureBytes(*logo, baseDir, "Logo");
    // The size is taken from the decoded bytes; the "width" and "height" in the JSON are not read.
    try {
      const LoadedPicture p = DecodePicture(l.data);
      l.width = p.image.width;
      l.height = p.image.height;
    } catch (const PictureError&) {
      // Kept with its bytes; the About box shows no picture for it.
    }
    doc.SetLogo(std::move(l));
  }
  if (const auto* articles = Find(json, "Articles")) {
    if (!articles->is_array()) throw CorvaneError("Articles: expected a list");
    for (std::size_t i = 0; i < articles->size(); ++i) {
      const ordered_json& aj = (*articles)[i];
      const std::string where = "Articles[" + std::to_string(i) + "]";
      if (!aj.is_object()) throw CorvaneError(where + ": expected an object");
      // The article stays outside the document until AdoptArticle at the end of the loop, so an
      // error in one of its keys never adds a half-filled article. Those before it have been
      // adopted by then.
      auto article = doc.NewArticleForReading();
      auto str = [&](const char* key) {
        const ordered_json* v = Find(aj, key);
        return v ? bytes(*v, where + "." + key) : Bytes();
      };
      // A missing flag counts as false, and a missing text in the helper above as empty.
      auto flag = [&](const char* key) {
        const ordered_json* v = Find(aj, key);
        if (!v) return false;
        if (!v->is_boolean()) throw CorvaneError(where + "." + key + ": expected true or false");
        return v->get<bool>();
      };
      article->SetBody(BodyFromStoredText(str("Body")));
      if (const ordered_json* d = Find(aj, "NewsDate")) {
        if (!d->is_number()) throw CorvaneError(where + ".NewsDate: expected a number of days");
        article->SetNewsDate(d->get<double>());
      }
      article->SetHeading(str("Heading"));
      article->SetCanHaveBitmap(flag("CanHaveBitmap"));
      // The flag is read back from the article, so HasBitmap has no effect where CanHaveBitmap is
      // false.
      if (article->CanHaveBitmap() && flag("HasBitmap")) {
        article->SetPictureAttachedDirect(true);
        article->SetImageFilename(str("ImageFilename"));
        article->SetImageUploaded(flag("ImageUploaded"));
        article->SetImageAlt(str("ImageAlt"));
        const ordered_json* p = Find(aj, "Picture");
        // An article that claims a picture must bring one. A dump made without picture bytes
        // passes this test, but PictureBytes then refuses it.
        if (!p || p->is_null()) throw CorvaneError(where + ".Picture: the article has a picture");
        try {
          article->LoadStoredPicture(PictureBytes(*p, baseDir, where + ".Picture"));
        } catch (const PictureError& e) {
          throw CorvaneError(where + ".Picture: " + e.Message(), e.Detail());
        }
        article->RebuildUploadPicture();
      } else {
        article->SetImageFilename(str("ImageFilename"));
        article->SetImageUploaded(flag("ImageUploaded"));
      }
      article->hasChanged = true;
      doc.AdoptArticle(std::move(article));
    }
  }
}

}  // namespace corvane::cli
