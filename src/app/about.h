// What the About box shows of the document: the site developer's and the customer's lines,
// which of them are links and where a link leads, the logo a person loads from a file, and
// the hidden unlock of the settings by typing the settings password into the box's texts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "document/site_document.h"

namespace corvane {

// The five contact lines of the developer's page, top to bottom.
enum class AboutLine { DeveloperEmail, DeveloperSite, CustomerName, CustomerEmail, CustomerSite };
inline constexpr int kAboutLineCount = 5;

struct AboutLineInfo {
  AboutLine line;
  Field field;                   // the field whose text the line shows
  std::optional<Field> linkBox;  // the "Link" box that makes the line clickable
  const char* initialCaption;    // shown until the custom About fields are first changed
  const char* scheme;            // put in front of the text of a clickable line
};
const std::array<AboutLineInfo, kAboutLineCount>& AboutLines();
const AboutLineInfo& AboutLineOf(AboutLine line);

// The fields the About box follows (the six texts, the four link boxes and the logo).
bool IsAboutField(Field field);

// Where a clickable line leads: the scheme ("mailto:" or "http://") and the line's text
// unchanged. A text that already carries the scheme of its kind ("mailto:" on an e-mail
// line, "http://" or "https://" on a site line, in any case) is handed on as it stands, so
// that "http://www.example.org" does not become "http://http://www.example.org". Any other
// text gets the scheme, so a line never leads anywhere but to mail or the web.
Bytes AboutLinkTarget(AboutLine line, BytesView text);

// What the developer's page shows. The captions keep their initial texts until one of the
// six custom About texts differs for the first time from what the box last saw (the box
// starts from empty texts); from then on they show the fields, also when empty.
struct AboutContent {
  Bytes text;                                   // the custom About text
  std::array<Bytes, kAboutLineCount> captions;  // in the order of AboutLines()
  std::array<bool, kAboutLineCount> links{};    // the line is a clickable link
};

class AboutFollower {
 public:
  AboutContent Follow(const SiteDocument& doc);
  bool FieldsShown() const { return shown_; }

 private:
  std::array<Bytes, 6> seen_;
  bool shown_ = false;
};

// The hidden unlock: every character typed into the About box's texts. Works only with a
// settings password of 7 or more characters. The characters are collected while they spell
// the beginning of the password; one that does not empties the collection (itself with it).
class AboutKeyBuffer {
 public:
  // `typed` is one character in the document's code page. True when the collection now
  // equals the password: the settings unlock. The collection is kept then, so the next
  // character empties it.
  bool KeyPress(BytesView typed, BytesView settingsPassword);
  const Bytes& Text() const { return buffer_; }

 private:
  Bytes buffer_;
};

// The logo's kind for a file name's extension (without the dot, any case): "jpg" and
// "jpeg" a JPEG image, "bmp" a bitmap, "ico" an icon, "emf" and "wmf" a metafile; none for
// any other.
std::optional<Bytes> LogoKindForExtension(std::string_view extension);

// Loads a picture file as the logo, kept as it is (its own bytes). Throws PictureError with
// "Unknown picture file extension (.ext)" for another extension, and with the decoder's
// message when the file cannot be read, cannot be decoded or its contents are not of the
// kind its extension names.
Logo LoadLogoFile(const std::string& path);

}  // namespace corvane
