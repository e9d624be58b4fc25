// HTML pasted from another program (a browser, an office program, a mail) read into the
// rich-text model: its text with bold, italic, underline, strike-through and colour, the
// addresses of its links as text, lists and tables as lines. Everything else is left out.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec.h"
#include "html/rich_text.h"
#include "html/rtf_to_html.h"

namespace corvane {

namespace {

// The cast to unsigned char keeps bytes from 0x80 on inside the range std::tolower accepts; a
// negative char passed to it would be undefined behaviour.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Returns a view into the caller's text, not a copy, so the result is valid no longer than the
// string behind s. Text of white space alone gives an empty view.
std::string_view Trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool IsHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// ---- Character references ----------------------------------------------------------------

const std::map<std::string, char32_t>& NamedEntities() {
  // Built on the first call and kept for the life of the program. The keys keep their case,
  // because "Dagger" and "dagger" name different characters, so DecodeReferences must look a name
  // up as it was written.
  static const std::map<std::string, char32_t> names = [] {
    std::map<std::string, char32_t> m;
    // The named entities of Windows-1252's characters, which the page writer uses too.
    for (const TReplaceEntry& e : EntityTable()) {
      std::string name(e.Entity.substr(1, e.Entity.size() - 2));  // "&amp;" → "amp"
      // The byte's character, decoded from its UTF-8 form (one to three bytes).
      const std::string utf8 = BytesToUtf8(Bytes(1, static_cast<char>(e.Ch)), 0);
      const auto b = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(utf8[k]));
      };
      // Joins the payload bits of the UTF-8 bytes: E2 82 AC gives (0x2 << 12) | (0x02 << 6) | 0x2C
      // = 0x20AC. A form of any other length leaves c at 0, and such a name is not entered.
      char32_t c = 0;
      if (utf8.size() == 1)
        c = b(0);
      else if (utf8.size() == 2)
        c = ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
      else if (utf8.size() == 3)
        c = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
      if (c) m.emplace(std::move(name), c);
    }
    // emplace keeps an entry that exists already, so a name the table above has supplied, such as
    // "amp", is not changed by this list.
    for (const auto& [name, c] : std::initializer_list<std::pair<const char*, char32_t>>{
             {"amp", U'&'},         {"lt", U'<'},         {"gt", U'>'},
             {"quot", U'"'},        {"apos", U'\''},      {"nbsp", U'\u00A0'},
             {"ensp", U'\u2002'},   {"emsp", U'\u2003'},  {"thinsp", U'\u2009'},
             {"zwnj", U'\u200C'},   {"zwj", U'\u200D'},   {"lrm", U'\u200E'},
             {"rlm", U'\u200F'},    {"minus", U'\u2212'}, {"larr", U'\u2190'},
             {"rarr", U'\u2192'},   {"uarr", U'\u2191'},  {"darr", U'\u2193'},
             {"hearts", U'\u2665'}, {"check", U'\u2713'}})
      m.emplace(name, c);
    return m;
  }();
  return names;
}

// Text with its character references replaced by the characters they stand for; a reference
// that stands for nothing stays as it is.
std::string DecodeReferences(std::string_view s) {
  // One pass from left to right. A decoded character goes straight to out and is not read again,
  // so "&amp;lt;" becomes the text "&lt;" and not "<".
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t end = i + 1;
    // The body stops after 32 characters, so a long run of letters after an '&' costs a bounded
    // scan and a bounded look-up key.
    while (end < s.size() && end - i <= 32 &&
           (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '#'))
      ++end;
    const std::string_view body = s.substr(i + 1, end - i - 1);
    // The semicolon is optional: "&amp" followed by a blank is decoded too. It is noted here so
    // that it is swallowed with the reference when it is there.
    const bool semicolon = end < s.size() && s[end] == ';';
    char32_t c = 0;
    if (body.size() > 1 && body[0] == '#') {
      const bool hex = body[1] == 'x' || body[1] == 'X';
      const std::string digits(body.substr(hex ? 2 : 1));
      // Eight digits at most, so the value fits an unsigned long of 32 bits: FFFFFFFF is the
      // largest that strtoul can meet here.
      if (!digits.empty() && digits.size() <= 8) {
        char* stop = nullptr;
        const unsigned long v = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
        // The test of *stop refuses mixed digits such as "12a". Zero, surrogates and values above
        // 0x10FFFF are refused as well, since they have no UTF-8 form or would clash with c == 0,
        // which means "nothing found".
        if (*stop == '\0' && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF))
          c = static_cast<char32_t>(v);
      }
    } else if (!body.empty()) {
      const auto it = NamedEntities().find(std::string(body));
      if (it != NamedEntities().end()) c = it->second;
    }
    if (!c) {
      // Just the '&' is copied; the letters after it are then read as ordinary text, which leaves
      // the unknown reference as it was.
      out += s[i++];
      continue;
    }
    AppendUtf8(out, c);
    i = end + (semicolon ? 1 : 0);
  }
  return out;
}

// ---- Tags ----------------------------------------------------------------------------------

struct Tag {
  std::string name;  // lower case
  bool closing = false;
  bool selfClosing = false;
  std::vector<std::pair<std::string, std::string>> attributes;  // names lower case, values decoded

  // Gives the first attribute of that name when a tag repeats it, or null when it has none. An
  // attribute without a value is found with an empty string. The pointer leads into this tag and
  // must not outlive it.
  const std::string* Attribute(std::string_view name) const {
    for (const auto& [n, v] : attributes)
      if (n == name) return &v;
    return nullptr;
  }
};

// Reads the tag that starts at s[i] == '<'; i ends after its '>'.
Tag ReadTag(std::string_view s, std::size_t& i) {
  // Each turn of the loop below moves i forward, and each read of s[i] is guarded by the length,
  // so a tag cut off by the end of the text yields what was read so far and leaves i at s.size().
  Tag tag;
  ++i;
  if (i < s.size() && s[i] == '/') {
    tag.closing = true;
    ++i;
  }
  std::size_t start = i;
  while (i < s.size() &&
         (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == ':' || s[i] == '-'))
    ++i;
  tag.name = Lower(s.substr(start, i - start));
  while (i < s.size() && s[i] != '>') {
    if (IsHtmlSpace(s[i])) {
      ++i;
      continue;
    }
    // A slash marks the tag as self-closing just when '>' follows at once; any other slash between
    // attributes is passed over.
    if (s[i] == '/') {
      ++i;
      if (i < s.size() && s[i] == '>') tag.selfClosing = true;
      continue;
    }
    start = i;
    while (i < s.size() && !IsHtmlSpace(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
    std::string name = Lower(s.substr(start, i - start));
    // The name is empty here when s[i] is '=', as the other bytes that stop a name are handled
    // above. Without the step forward the loop would stay on that byte for ever.
    if (name.empty()) {
      ++i;  // a stray quote or '=': skipped
      continue;
    }
    while (i < s.size() && IsHtmlSpace(s[i])) ++i;
    std::string value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && IsHtmlSpace(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        // Inside quotes '>' and '/' are plain characters, so a '>' in a value does not end the
        // tag. Without a closing quote the value runs to the end of the text.
        const char quote = s[i++];
        start = i;
        while (i < s.size() && s[i] != quote) ++i;
        value = DecodeReferences(s.substr(start, i - start));
        if (i < s.size()) ++i;
      } else {
        // An unquoted value ends at white space or '>', not at '/', so addresses keep their
        // slashes. In "<a href=x/>" the value is therefore "x/" and the tag does not count as
        // self-closing.
        start = i;
        while (i < s.size() && !IsHtmlSpace(s[i]) && s[i] != '>') ++i;
        value = DecodeReferences(s.substr(start, i - start));
      }
    }
    tag.attributes.emplace_back(std::move(name), std::move(value));
  }
  if (i < s.size()) ++i;  // '>'
  return tag;
}

// Where "</name" starts at or after `from` (any case), or npos.
std::size_t FindEndTag(std::string_view s, std::size_t from, const std::string& name) {
  // The page's side alone is lowered for the comparison, so name must come in lower case, as
  // ReadTag delivers it.
  for (std::size_t k = s.find("</", from); k != std::string_view::npos; k = s.find("</", k + 2)) {
    // Later places have even less text after them, so once the name does not fit the search can
    // end.
    if (k + 2 + name.size() > s.size()) break;
    if (Lower(s.substr(k + 2, name.size())) == name) return k;
  }
  return std::string_view::npos;
}

bool OneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Elements whose content is never text of the page (or is a picture): left out whole.
bool SkipsContent(const std::string& name) {
  return OneOf(name,
               {"head", "style", "script", "title", "template", "noscript", "svg", "math", "object",
                "iframe", "video", "audio", "canvas", "select", "textarea", "picture", "map"});
}

// These elements have no end tag. On the stack of open elements they would stay open until
// something around them closes, so OpenTag returns before pushing them.
bool IsVoid(const std::string& name) {
  return OneOf(name, {"br", "img", "hr", "meta", "link", "input", "area", "base", "col", "embed",
                      "param", "source", "track", "wbr"});
}

// Opening or ending one of these asks for a new paragraph, and opening one ends an open "p". The
// cells td and th are not in the list: they stay on their row's line, parted by tabs.
bool IsBlock(const std::string& name) {
  return OneOf(
      name,
      {"p",          "div",     "h1",      "h2",     "h3",         "h4",      "h5",      "h6",
       "ul",         "ol",      "li",      "table",  "thead",      "tbody",   "tfoot",   "tr",
       "blockquote", "pre",     "dl",      "dt",     "dd",         "section", "article", "header",
       "footer",     "nav",     "aside",   "figure", "figcaption", "address", "main",    "form",
       "fieldset",   "legend",  "caption", "center", "details",    "summary", "hr",      "body",
       "html",       "listing", "xmp"});
}

// ---- Colours and inline styles -------------------------------------------------------------

std::optional<std::uint32_t> ParseColour(std::string_view text) {
  // The result is 0xRRGGBB. nullopt means that the text gives no usable colour, and the callers
  // then keep the colour the element has inherited.
  const std::string v = Lower(Trim(text));
  if (v.size() > 1 && v[0] == '#') {
    const std::string hex = v.substr(1);
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    const unsigned long n = std::strtoul(hex.c_str(), nullptr, 16);
    if (hex.size() == 6) return static_cast<std::uint32_t>(n);
    // Each digit is doubled, which is a multiplication by 0x11 at its place: "#f80" gives 0xF *
    // 0x110000 + 0x8 * 0x1100 + 0 = 0xFF8800.
    if (hex.size() == 3)
      return static_cast<std::uint32_t>(((n >> 8) & 0xF) * 0x110000 + ((n >> 4) & 0xF) * 0x1100 +
                                        (n & 0xF) * 0x11);
    return std::nullopt;
  }
  if (v.rfind("rgb", 0) == 0) {
    const auto open = v.find('('), close = v.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
      return std::nullopt;
    std::string inside = v.substr(open + 1, close - open - 1);
    // With commas and the slash turned into blanks, strtod reads the older "rgb(1, 2, 3)" and the
    // newer "rgb(1 2 3 / 50%)" in the same loop, as it skips leading blanks itself.
    for (char& c : inside)
      if (c == ',' || c == '/') c = ' ';
    // The fourth part is the opacity and starts at 1, so a colour that leaves it out is opaque.
    double parts[4] = {0, 0, 0, 1};
    int count = 0;
    const char* p = inside.c_str();
    while (count < 4) {
      char* stop = nullptr;
      double d = std::strtod(p, &stop);
      if (stop == p) break;
      if (*stop == '%') {
        d = count < 3 ? d * 255.0 / 100.0 : d / 100.0;
        ++stop;
      }
      parts[count++] = d;
      p = stop;
    }
    if (count < 3) return std::nullopt;
    if (count == 4 && parts[3] <= 0) return std::nullopt;  // transparent: no colour
    std::uint32_t rgb = 0;
    // Adding 0.5 rounds, as the cast cuts off the fraction: 50% is 127.5, becomes 128.0 and gives
    // 0x80. The clamp comes before the cast because converting a double outside the target's range
    // is undefined; 300 ends as 255 and -20 as 0.
    for (int k = 0; k < 3; ++k)
      rgb = (rgb << 8) | static_cast<std::uint32_t>(std::clamp(parts[k] + 0.5, 0.0, 255.0));
    return rgb;
  }
  static const std::map<std::string, std::uint32_t> named{
      {"black", 0x000000},     {"white", 0xFFFFFF},   {"red", 0xFF0000},   {"green", 0x008000},
      {"blue", 0x0000FF},      {"yellow", 0xFFFF00},  {"cyan", 0x00FFFF},  {"aqua", 0x00FFFF},
      {"magenta", 0xFF00FF},   {"fuchsia", 0xFF00FF}, {"gray", 0x808080},  {"grey", 0x808080},
      {"silver", 0xC0C0C0},    {"maroon", 0x800000},  {"olive", 0x808000}, {"lime", 0x00FF00},
      {"navy", 0x000080},      {"purple", 0x800080},  {"teal", 0x008080},  {"orange", 0xFFA500},
      {"brown", 0xA52A2A},     {"pink", 0xFFC0CB},    {"gold", 0xFFD700},  {"darkred", 0x8B0000},
      {"darkgreen", 0x006400}, {"darkblue", 0x00008B}};
  const auto it = named.find(v);
  if (it != named.end()) return it->second;
  return std::nullopt;
}

// The formats a style="" attribute sets on top of what the element has.
void ApplyStyle(std::string_view style, CharFormat& f) {
  // Declarations are taken from left to right, so of two for the same property the later one wins.
  // A piece without a colon is passed over, and a value that is not understood leaves f as it was.
  while (!style.empty()) {
    const auto semicolon = style.find(';');
    const std::string_view declaration = style.substr(0, semicolon);
    style = semicolon == std::string_view::npos ? std::string_view() : style.substr(semicolon + 1);
    const auto colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string property = Lower(Trim(declaration.substr(0, colon)));
    std::string value = Lower(Trim(declaration.substr(colon + 1)));
    // The mark is cut off so that the value compares equal to the plain words below; it gives the
    // declaration no precedence here.
    if (const auto important = value.find("!important"); important != std::string::npos)
      value = std::string(Trim(std::string_view(value).substr(0, important)));
    if (property == "font-weight") {
      // Numeric weights count as bold from 600 up: "700" sets bold, "400" clears it, even when the
      // parent is bold.
      if (value == "bold" || value == "bolder")
        f.bold = true;
      else if (value == "normal" || value == "lighter")
        f.bold = false;
      else if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0])))
        f.bold = std::atoi(value.c_str()) >= 600;
    } else if (property == "font-style") {
      if (value == "italic" || value.rfind("oblique", 0) == 0)
        f.italic = true;
      else if (value == "normal")
        f.italic = false;
    } else if (property == "text-decoration" || property == "text-decoration-line") {
      // The value is searched, not compared, so that a shorthand such as "underline dotted red"
      // works. "none" is tested first, because it clears both flags before the other words set
      // them.
      if (value.find("none") != std::string::npos) f.underline = f.strikeOut = false;
      if (value.find("underline") != std::string::npos) f.underline = true;
      if (value.find("line-through") != std::string::npos) f.strikeOut = true;
    } else if (property == "color") {
      if (const auto colour = ParseColour(value)) f.color = colour;
    }
  }
}

// The format an element gives its content, on top of its parent's.
CharFormat FormatOf(const Tag& tag, CharFormat f) {
  // f arrives as a copy of the parent's format. The style attribute is applied last and so
  // overrules the element: "<b style='font-weight: normal'>" gives text that is not bold.
  const std::string& n = tag.name;
  if (OneOf(n, {"b", "strong", "h1", "h2", "h3", "h4", "h5", "h6", "th", "dt"})) f.bold = true;
  if (OneOf(n, {"i", "em", "cite", "var", "dfn", "address"})) f.italic = true;
  if (OneOf(n, {"u", "ins"})) f.underline = true;
  if (OneOf(n, {"s", "strike", "del"})) f.strikeOut = true;
  if (n == "font")
    if (const std::string* colour = tag.Attribute("color"))
      if (const auto c = ParseColour(*colour)) f.color = c;
  if (const std::string* style = tag.Attribute("style")) ApplyStyle(*style, f);
  return f;
}

// ---- The reader ----------------------------------------------------------------------------

struct Open {
  // One entry for each open element on the stack. The format is complete, with all that the
  // parents gave, so the innermost entry alone tells how the next character looks.
  std::string name;
  CharFormat format;
  // Inside a link: the format around the link, whose colour and underline the link's text keeps.
  std::optional<CharFormat> aroundLink;
  std::string href;  // of the link this element opens
  bool opensLink = false;
  bool ordered = false;  // a list
  int counter = 1;       // the next number of an ordered list
  int cells = 0;         // the cells of a table row so far
};

class Reader {
 public:
  // InPre, InCell and the searches for end tags walk the stack, so this limit also bounds what
  // each piece of text or tag can cost.
  static constexpr std::size_t kMaxDepth = 256;

  RichText Read(std::string_view html) {
    // There is a paragraph from the start, and the trimming at the end leaves at least one, so
    // Last() has something to refer to throughout.
    text_.paragraphs.emplace_back();
    std::size_t i = 0;
    while (i < html.size()) {
      const std::size_t lt = html.find('<', i);
      const std::size_t stop = lt == std::string_view::npos ? html.size() : lt;
      if (stop > i) Text(DecodeReferences(html.substr(i, stop - i)));
      i = stop;
      if (i >= html.size()) break;
      if (html.compare(i, 4, "<!--") == 0) {
        // A comment is skipped up to "-->", since it may hold '<' and '>' of its own. One that
        // does not end takes the rest of the text with it.
        const std::size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
      } else if (i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '?')) {
        const std::size_t end = html.find('>', i);
        i = end == std::string_view::npos ? html.size() : end + 1;
      } else if (i + 1 < html.size() && (std::isalpha(static_cast<unsigned char>(html[i + 1])) ||
                                         (html[i + 1] == '/' && i + 2 < html.size() &&
                                          std::isalpha(static_cast<unsigned char>(html[i + 2]))))) {
        const Tag tag = ReadTag(html, i);
        if (tag.closing) {
          Close(tag.name);
        } else if (SkipsContent(tag.name) && !tag.selfClosing) {
          // Up to its end tag; a head without one skips nothing.
          const std::size_t end = FindEndTag(html, i, tag.name);
          if (end != std::string_view::npos) {
            // The end tag is read here and dropped. The element was not pushed, so passing its end
            // to Close could close an outer element of the same name.
            i = end;
            ReadTag(html, i);
          } else if (tag.name != "head") {
            i = html.size();
          }
        } else {
          OpenTag(tag);
        }
      } else {
        // A '<' that begins no tag, as in "a < b", is text. The step of one lets the next
        // character be read normally.
        Text("<");
        ++i;
      }
    }
    while (!stack_.empty()) Pop();
    // No empty lines before or after the text.
    auto& ps = text_.paragraphs;
    const auto empty = [](const Paragraph& p) {
      return std::all_of(p.runs.begin(), p.runs.end(),
                         [](const TextRun& r) { return r.text.empty(); });
    };
    while (ps.size() > 1 && empty(ps.back())) ps.pop_back();
    while (ps.size() > 1 && empty(ps.front())) ps.erase(ps.begin());
    // The text is moved out, so a Reader serves for one call of Read.
    return Normalized(std::move(text_));
  }

 private:
  CharFormat Current() const { return stack_.empty() ? CharFormat{} : stack_.back().format; }
  bool InPre() const {
    return std::any_of(stack_.begin(), stack_.end(), [](const Open& o) {
      return o.name == "pre" || o.name == "listing" || o.name == "xmp";
    });
  }
  // Inside a table cell, whose content stays on the row's line.
  bool InCell() const {
    // The innermost of cell and table decides: directly inside a table nested in a cell the answer
    // is false, and the nested rows start lines of their own.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      if (it->name == "td" || it->name == "th") return true;
      if (it->name == "table") return false;
    }
    return false;
  }
  // Each element copies aroundLink from its parent when it opens, so a look at the innermost one
  // is enough.
  bool InLink() const { return !stack_.empty() && stack_.back().aroundLink.has_value(); }

  Paragraph& Last() { return text_.paragraphs.back(); }
  bool LastEmpty() {
    for (const TextRun& r : Last().runs)
      if (!r.text.empty()) return false;
    return true;
  }
  char LastChar() {
    for (auto it = Last().runs.rbegin(); it != Last().runs.rend(); ++it)
      if (!it->text.empty()) return it->text.back();
    return '\0';
  }

  // Writes at once and does not look at a waiting break or space; a caller that wants those first
  // must call Flush. Text with the format of the last run is added to that run.
  void Append(std::string_view s, const CharFormat& f) {
    if (s.empty()) return;
    auto& runs = Last().runs;
    if (!runs.empty() && runs.back().format == f)
      runs.back().text += s;
    else
      runs.push_back({std::string(s), f});
    if (InLink()) linkText_ += s;
  }

  // What waits before the next character: a new paragraph, a space.
  void Flush() {
    // The break is settled before the space. In "<p>a</p> <p>b</p>" both wait when "b" comes: the
    // break opens a new paragraph, which is empty, and so the space is dropped rather than written
    // at its start. In a cell the break itself becomes a space, which the second part then writes.
    if (pendingBreak_) {
      pendingBreak_ = false;
      if (!LastEmpty()) {
        if (InCell())
          Space();
        else
          text_.paragraphs.emplace_back();
      }
    }
    if (pendingSpace_) {
      pendingSpace_ = false;
      const char last = LastChar();
      if (!LastEmpty() && last != ' ' && last != '\t') Append(" ", spaceFormat_);
    }
  }

  // Collapsed white space: one space, in the format where the white space began.
  void Space() {
    // The first white space of a stretch sets the format: in "<u>a </u> b" the one space written
    // is underlined.
    if (pendingSpace_) return;
    pendingSpace_ = true;
    spaceFormat_ = Current();
  }

  // Opens the paragraph immediately instead of leaving it to Flush, so "<br><br>" gives an empty
  // line, whereas several block ends in a row amount to a single break.
  void LineBreak() {
    pendingSpace_ = false;
    if (InCell()) {
      Space();
      return;
    }
    pendingBreak_ = false;
    text_.paragraphs.emplace_back();
  }

  void Text(std::string_view s) {
    const bool pre = InPre();
    std::string chunk;
    // Waiting breaks and spaces are written just before real characters, so white space alone adds
    // nothing to the text.
    const auto flushChunk = [&] {
      if (chunk.empty()) return;
      Flush();
      Append(chunk, Current());
      chunk.clear();
    };
    for (char c : s) {
      if (pre) {
        if (c == '\r') continue;
        if (c == '\n') {
          // A line end right after "<pre>" is not part of its content. The '\r' above leaves the
          // flag alone, so "\r\n" there counts as that one line end.
          if (skipPreNewline_) {
            skipPreNewline_ = false;
            continue;
          }
          flushChunk();
          LineBreak();
          continue;
        }
        skipPreNewline_ = false;
        chunk += c;
      } else if (IsHtmlSpace(c)) {
        flushChunk();
        Space();
      } else {
        chunk += c;
      }
    }
    flushChunk();
  }

  // Pops what an opening tag closes by itself: a list item the next one, a cell the next
  // cell, a row the next row, a paragraph any block.
  void CloseImplied(const std::string& name) {
    // Looks from the innermost element outwards and gives up at a barrier. In "<li>a<ul><li>b" the
    // second "li" meets "ul" first, so the outer item stays open around the nested list.
    const auto popTo = [&](std::initializer_list<const char*> targets,
                           std::initializer_list<const char*> barriers) {
      for (std::size_t k = stack_.size(); k-- > 0;) {
        if (OneOf(stack_[k].name, barriers)) return;
        if (OneOf(stack_[k].name, targets)) {
          while (stack_.size() > k) Pop();
          return;
        }
      }
    };
    if (name == "li") popTo({"li"}, {"ul", "ol", "table"});
    if (name == "dt" || name == "dd") popTo({"dt", "dd"}, {"dl", "table"});
    if (name == "td" || name == "th") popTo({"td", "th"}, {"tr", "table"});
    if (name == "tr") popTo({"tr"}, {"table"});
    if (name == "thead" || name == "tbody" || name == "tfoot")
      popTo({"thead", "tbody", "tfoot"}, {"table"});
    if (IsBlock(name)) {
      // A paragraph ends where a block starts; only inline elements may stand above it.
      for (std::size_t k = stack_.size(); k-- > 0;) {
        if (stack_[k].name == "p") {
          while (stack_.size() > k) Pop();
          break;
        }
        if (IsBlock(stack_[k].name)) break;
      }
    }
  }

  void OpenTag(const Tag& tag) {
    const std::string& name = tag.name;
    if (name == "br") {
      // A break that waits from a block's end must be written first: LineBreak clears it, and the
      // line it stands for would be lost.
      Flush();
      LineBreak();
      return;
    }
    if (name == "img" || name == "wbr" || (IsVoid(name) && name != "hr"))
      return;  // pictures are left out
    CloseImplied(name);
    if (IsBlock(name)) pendingBreak_ = true;
    if (name == "hr") return;
    if ((name == "tr" || name == "table") && !InCell()) {
      // A row starts a line of its own at once: its cells follow on that line.
      pendingBreak_ = false;
      pendingSpace_ = false;
      if (!LastEmpty()) text_.paragraphs.emplace_back();
    }

    Open open;
    open.name = name;
    open.format = FormatOf(tag, Current());
    if (!stack_.empty()) open.aroundLink = stack_.back().aroundLink;
    // An "a" inside an open link opens no link of its own, so at most one link is being collected
    // in linkText_ at a time.
    if (name == "a" && !open.aroundLink) {
      if (const std::string* href = tag.Attribute("href")) {
        open.opensLink = true;
        open.href = std::string(Trim(*href));
        open.aroundLink = Current();
        linkText_.clear();
      }
    }
    // This comes after FormatOf and applies to elements inside the link too, so a coloured span in
    // a link is brought back as well. Bold, italic and strike-through are kept.
    if (open.aroundLink) {
      // A link's own colour and underline are not formatting of the text.
      open.format.color = open.aroundLink->color;
      open.format.underline = open.aroundLink->underline;
    }
    if (name == "ol" || name == "ul") {
      open.ordered = name == "ol";
      if (const std::string* start = tag.Attribute("start"))
        open.counter = std::atoi(start->c_str());
    }
    if (name == "pre" || name == "listing" || name == "xmp") skipPreNewline_ = true;
    // On the names listed "/>" has no effect and the element stays open; others, such as "<b/>",
    // are pushed and popped again at the end of this method.
    const bool selfClosing =
        tag.selfClosing && !OneOf(name, {"p", "div", "li", "td", "th", "tr", "a"});
    // Nesting deeper than any real page adds nothing but time: deeper elements only show
    // their text.
    if (stack_.size() >= kMaxDepth) return;
    stack_.push_back(std::move(open));

    if (name == "li") {
      // The mark of the item: "• ", or its number in an ordered list.
      std::string mark = "\u2022 ";
      // Starts at the parent of the new item and stops at the nearest list. The number is used and
      // then raised: a list with start="3" marks its items "3. " and "4. ".
      for (std::size_t k = stack_.size() - 1; k-- > 0;) {
        if (stack_[k].name == "ul") break;
        if (stack_[k].name == "ol") {
          mark = std::to_string(stack_[k].counter++) + ". ";
          break;
        }
      }
      Flush();
      pendingSpace_ = false;
      Append(mark, Current());
    }
    if (name == "td" || name == "th") {
      for (std::size_t k = stack_.size() - 1; k-- > 0;) {
        if (stack_[k].name == "table") break;
        if (stack_[k].name == "tr") {
          // The first cell gets no tab and each later one gets one, even after an empty cell, so
          // the columns stay in place: cells "a", "" and "b" give "a", two tabs, "b".
          if (stack_[k].cells++ > 0) {
            pendingBreak_ = false;
            pendingSpace_ = false;
            Append("\t", Current());
          }
          break;
        }
      }
      // Drops a break left by a block in the cell before, or by the row itself, which has its line
      // already; otherwise the cell's text would not follow directly.
      pendingBreak_ = false;
    }
    if (selfClosing) Pop();
  }

  void Close(const std::string& name) {
    if (name == "br") {
      Flush();
      LineBreak();
      return;
    }
    // Elements opened inside the one that ends are closed with it: in "<b><i>x</b>y" the "y" is
    // neither bold nor italic. An end tag that matches nothing open is ignored.
    for (std::size_t k = stack_.size(); k-- > 0;) {
      if (stack_[k].name == name) {
        while (stack_.size() > k) Pop();
        return;
      }
    }
    if (name == "p") pendingBreak_ = true;  // "</p>" without its start: an empty paragraph's end
  }

  void Pop() {
    // The entry leaves the stack before EndLink runs, so the address is written outside the link
    // and does not enter linkText_. Read pops what is left at the end, so an unclosed link gets
    // its address too.
    Open open = std::move(stack_.back());
    stack_.pop_back();
    if (IsBlock(open.name)) pendingBreak_ = true;
    if (open.opensLink) EndLink(open);
  }

  // The address of a link follows its text, unless the text is the address already: the
  // page makes a link of every address it finds.
  void EndLink(const Open& link) {
    const std::string shown(Trim(linkText_));
    linkText_.clear();
    const std::string& href = link.href;
    const std::string lower = Lower(href);
    // A link without text, such as one around a picture, and one that leads to a place in its own
    // page or to a script have no address worth showing.
    if (href.empty() || shown.empty() || href[0] == '#' || lower.rfind("javascript:", 0) == 0)
      return;
    const auto bare = [](std::string s) {
      s = Lower(s);
      for (const char* scheme : {"mailto:", "https://", "http://"})
        if (s.rfind(scheme, 0) == 0) {
          s.erase(0, std::string_view(scheme).size());
          break;
        }
      if (s.rfind("www.", 0) == 0) s.erase(0, 4);
      while (!s.empty() && s.back() == '/') s.pop_back();
      return s;
    };
    if (bare(shown) == bare(href)) return;
    // A space that waits at the end of the link's text belongs after the address: "<a>text </a>b"
    // becomes "text (address) b".
    const bool space = pendingSpace_;
    pendingSpace_ = false;
    if (pendingBreak_) Flush();
    Append(" (" + href + ")", link.aroundLink.value_or(CharFormat{}));
    pendingSpace_ = space;
  }

  RichText text_;
  std::vector<Open> stack_;
  std::string linkText_;
  // Both flags are requests that Flush carries out when the next character comes, so repeated
  // requests merge and those at the end of the page leave no trace.
  bool pendingBreak_ = false;
  bool pendingSpace_ = false;
  CharFormat spaceFormat_;
  bool skipPreNewline_ = false;
};

}  // namespace

// A new Reader for each call, since its stack, flags and text are not reset.
RichText RichTextFromHtml(std::string_view html) {
  return Reader().Read(html);
}

}  // namespace corvane
