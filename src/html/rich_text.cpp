// The rich-text model of an article body with its RTF writer and reader.
#include "html/rich_text.h"

#include <algorithm>
#include <cstdio>

#include "core/codec.h"
#include "core/text_utils.h"

namespace corvane {

namespace {

// One UTF-8 character starting at i; a byte that starts no valid sequence stands for itself.
char32_t NextUtf8(std::string_view s, std::size_t& i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](std::size_t k) { return i + k < s.size() && (byte(k) & 0xC0) == 0x80; };
  const unsigned char c = byte(0);
  length = 1;
  char32_t r = c;
  if (c >= 0xC2 && c < 0xE0 && cont(1)) {
    r = ((c & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    length = 2;
  } else if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
    r = ((c & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    length = 3;
  } else if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
    r = ((c & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
        (byte(3) & 0x3Fu);
    length = 4;
  }
  i += length;
  return r;
}

bool IsMultiByteCharset(int charset) {
  return charset == 128 || charset == 129 || charset == 134 || charset == 136;
}

void AppendRun(Paragraph& paragraph, std::string_view text, const CharFormat& format) {
  if (text.empty()) return;
  if (!paragraph.runs.empty() && paragraph.runs.back().format == format) {
    paragraph.runs.back().text += text;
  } else {
    paragraph.runs.push_back({std::string(text), format});
  }
}

// ---- Writer --------------------------------------------------------------------------------

class RtfWriter {
 public:
  RtfWriter(const std::vector<std::uint32_t>& colours, int charset) : charset_(charset) {
    out_ =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New "
        "Roman;}}\r\n";
    if (!colours.empty()) {
      out_ += "{\\colortbl ;";
      for (std::uint32_t c : colours)
        out_ += "\\red" + std::to_string((c >> 16) & 0xFF) + "\\green" +
                std::to_string((c >> 8) & 0xFF) + "\\blue" + std::to_string(c & 0xFF) + ";";
      out_ += "}\r\n";
    }
    colours_ = colours;
    words_ = "\\viewkind4\\uc1\\pard\\f0\\fs24";
  }

  void ParagraphBreak() {
    Flush();
    out_ += "\r\n";
    words_ = "\\par";
  }

  void Format(const CharFormat& f) {
    if (current_.bold && !f.bold) words_ += "\\b0";
    if (current_.italic && !f.italic) words_ += "\\i0";
    if (current_.underline && !f.underline) words_ += "\\ulnone";
    if (current_.strikeOut && !f.strikeOut) words_ += "\\strike0";
    if (current_.color != f.color) {
      std::size_t n = 0;
      if (f.color)
        n = static_cast<std::size_t>(std::find(colours_.begin(), colours_.end(), *f.color) -
                                     colours_.begin()) +
            1;
      words_ += "\\cf" + std::to_string(n);
    }
    if (!current_.bold && f.bold) words_ += "\\b";
    if (!current_.italic && f.italic) words_ += "\\i";
    if (!current_.underline && f.underline) words_ += "\\ul";
    if (!current_.strikeOut && f.strikeOut) words_ += "\\strike";
    current_ = f;
  }

  // Text in UTF-8: each character in the document's code page when it has it.
  void TextUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      std::size_t length = 0;
      const std::size_t at = i;
      const char32_t c = NextUtf8(text, i, length);
      if (c < 0x80) {
        Ascii(static_cast<char>(c), at < text.size() ? text.substr(at + 1) : std::string_view());
        continue;
      }
      bool lossy = false;
      const Bytes bytes = Utf8ToBytes(text.substr(at, length), charset_, &lossy);
      if (!lossy && !bytes.empty() && (IsMultiByteCharset(charset_) || bytes.size() == 1)) {
        for (char b : bytes) Hex(static_cast<unsigned char>(b));
      } else {
        Unicode(c);
      }
    }
  }

  // Text already in the document's code page.
  void TextBytes(BytesView text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        Ascii(static_cast<char>(b), text.substr(i + 1));
      } else {
        Hex(b);
      }
    }
  }

  Bytes Finish() {
    Flush();
    out_ += "\r\n\\par }\r\n";
    return std::move(out_);
  }

 private:
  // Control words wait for the text after them; one space ends each run of them.
  void Flush() {
    if (words_.empty()) return;
    out_ += words_;
    out_ += ' ';
    words_.clear();
  }

  void Ascii(char c, std::string_view rest) {
    switch (c) {
      case '\0': return;  // a memo cannot hold it, and it would end the page where it is written
      case '\t': words_ += "\\tab"; return;
      case '\r':
        if (!rest.empty() && rest[0] == '\n') return;  // CR LF is one break, made at the LF
        ParagraphBreak();
        return;
      case '\n': ParagraphBreak(); return;
      case '\\':
      case '{':
      case '}':
        Flush();
        out_ += '\\';
        out_ += c;
        return;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          Hex(static_cast<unsigned char>(c));
          return;
        }
        Flush();
        out_ += c;
    }
  }

  void Hex(unsigned char b) {
    Flush();
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\'%02x", b);
    out_ += buffer;
  }

  void Unicode(char32_t c) {
    auto escape = [&](unsigned unit) {
      words_ += "\\u" + std::to_string(static_cast<int>(
                            static_cast<std::int16_t>(static_cast<std::uint16_t>(unit))));
      Flush();
      out_ += '?';
    };
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      escape(0xD800 + (v >> 10));
      escape(0xDC00 + (v & 0x3FF));
    } else {
      escape(c);
    }
  }

  int charset_;
  std::vector<std::uint32_t> colours_;
  CharFormat current_;
  Bytes out_;
  Bytes words_;
};

// ---- Reader --------------------------------------------------------------------------------

struct GroupState {
  bool bold = false, italic = false, underline = false, strikeOut = false, hidden = false;
  int colour = 0;            // number in the colour table; 0: automatic
  int uc = 1;                // fall-back characters after a Unicode escape
  bool skip = false;         // a destination whose text is not part of the body
  bool colourTable = false;  // inside the colour table
};

// Destinations whose content is not body text.
bool IsSkippedDestination(std::string_view word) {
  static const std::vector<std::string_view> kWords = {"fonttbl",
                                                       "stylesheet",
                                                       "info",
                                                       "pict",
                                                       "object",
                                                       "header",
                                                       "headerl",
                                                       "headerr",
                                                       "headerf",
                                                       "footer",
                                                       "footerl",
                                                       "footerr",
                                                       "footerf",
                                                       "footnote",
                                                       "annotation",
                                                       "listtable",
                                                       "listoverridetable",
                                                       "rsidtbl",
                                                       "revtbl",
                                                       "filetbl",
                                                       "pgdsctbl",
                                                       "generator",
                                                       "xmlnstbl",
                                                       "themedata",
                                                       "colorschememapping",
                                                       "latentstyles",
                                                       "datastore",
                                                       "fldinst",
                                                       "bkmkstart",
                                                       "bkmkend",
                                                       "shp",
                                                       "shppict",
                                                       "nonshppict",
                                                       "listtext",
                                                       "pntext",
                                                       "pntxta",
                                                       "pntxtb",
                                                       "pn",
                                                       "txe",
                                                       "xe",
                                                       "tc",
                                                       "atnid",
                                                       "atnauthor",
                                                       "private",
                                                       "userprops",
                                                       "docvar",
                                                       "mmathPr",
                                                       "template",
                                                       "company",
                                                       "operator",
                                                       "title",
                                                       "author",
                                                       "comment",
                                                       "subject",
                                                       "keywords",
                                                       "doccomm",
                                                       "nextfile",
                                                       "field_inst"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

class RtfReader {
 public:
  RtfReader(BytesView rtf, int charset) : rtf_(rtf), charset_(charset) {}

  RichText Read() {
    std::size_t i = 0;
    bool groupStart = false;
    bool ignorable = false;  // the group began with \*
    while (i < rtf_.size()) {
      const char c = rtf_[i];
      if (c == '{') {
        stack_.push_back(state_);
        groupStart = true;
        ignorable = false;
        skipFallback_ = 0;
        ++i;
        continue;
      }
      if (c == '}') {
        if (stack_.empty()) break;
        state_ = stack_.back();
        stack_.pop_back();
        groupStart = false;
        skipFallback_ = 0;
        ++i;
        if (stack_.empty()) break;  // the end of the document
        continue;
      }
      if (c == '\r' || c == '\n') {
        ++i;
        continue;
      }
      if (c != '\\') {
        groupStart = false;
        TextByte(static_cast<unsigned char>(c));
        ++i;
        continue;
      }
      // A backslash.
      if (i + 1 >= rtf_.size()) break;
      const char x = rtf_[i + 1];
      if ((x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z')) {
        std::size_t j = i + 1;
        while (j < rtf_.size() && j - i <= 32 &&
               ((rtf_[j] >= 'a' && rtf_[j] <= 'z') || (rtf_[j] >= 'A' && rtf_[j] <= 'Z')))
          ++j;
        const std::string_view word = rtf_.substr(i + 1, j - i - 1);
        bool hasParam = false;
        bool negative = false;
        long long param = 0;
        if (j < rtf_.size() && rtf_[j] == '-' && j + 1 < rtf_.size() && rtf_[j + 1] >= '0' &&
            rtf_[j + 1] <= '9') {
          negative = true;
          ++j;
        }
        for (int digits = 0; j < rtf_.size() && rtf_[j] >= '0' && rtf_[j] <= '9'; ++j, ++digits) {
          hasParam = true;
          if (digits < 10) param = param * 10 + (rtf_[j] - '0');
        }
        if (negative) param = -param;
        if (j < rtf_.size() && rtf_[j] == ' ') ++j;
        i = j;
        if (groupStart) {
          groupStart = false;
          if (ignorable || IsSkippedDestination(word)) state_.skip = true;
          if (word == "colortbl") state_.colourTable = true;
        }
        if (word == "bin" && hasParam && param > 0) {
          i += static_cast<std::size_t>(
              std::min<long long>(param, static_cast<long long>(rtf_.size() - i)));
          continue;
        }
        ControlWord(word, hasParam, param);
        continue;
      }
      i += 2;
      switch (x) {
        case '*':
          if (groupStart) ignorable = true;
          continue;  // the destination word follows
        case '\'': {
          int value = -1;
          if (i + 1 < rtf_.size()) {
            const int hi = Hex(rtf_[i]), lo = Hex(rtf_[i + 1]);
            if (hi >= 0 && lo >= 0) value = hi * 16 + lo;
          }
          groupStart = false;
          if (value >= 0) {
            i += 2;
            TextByte(static_cast<unsigned char>(value));
          }
          continue;
        }
        case '\\':
        case '{':
        case '}':
          groupStart = false;
          TextByte(static_cast<unsigned char>(x));
          continue;
        case '~':
          groupStart = false;
          Character(0xA0);
          continue;
        case '_':
          groupStart = false;
          Character('-');
          continue;
        case '\r':
        case '\n':
          groupStart = false;
          if (!state_.skip) EndParagraph();
          continue;
        default: groupStart = false; continue;  // optional hyphens and other symbols show nothing
      }
    }
    FlushBytes();
    FlushSurrogate();
    if (!current_.runs.empty() || paragraphs_.paragraphs.empty())
      paragraphs_.paragraphs.push_back(std::move(current_));
    return Normalized(std::move(paragraphs_));
  }

 private:
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void ControlWord(std::string_view word, bool hasParam, long long param) {
    const bool on = !hasParam || param != 0;
    if (state_.colourTable) {
      if (word == "red") entry_.red = static_cast<int>(param), entry_.seen = true;
      if (word == "green") entry_.green = static_cast<int>(param), entry_.seen = true;
      if (word == "blue") entry_.blue = static_cast<int>(param), entry_.seen = true;
      return;
    }
    if (state_.skip) return;
    if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
      EndParagraph();
    } else if (word == "tab" || word == "cell" || word == "nestcell") {
      Character('\t');
    } else if (word == "b") {
      state_.bold = on;
    } else if (word == "i") {
      state_.italic = on;
    } else if (word == "strike" || word == "striked") {
      state_.strikeOut = on;
    } else if (word == "ulnone") {
      state_.underline = false;
    } else if (word.size() >= 2 && word.substr(0, 2) == "ul" && word != "ulc") {
      state_.underline = on;
    } else if (word == "plain") {
      state_.bold = state_.italic = state_.underline = state_.strikeOut = state_.hidden = false;
      state_.colour = 0;
    } else if (word == "cf") {
      state_.colour = hasParam ? static_cast<int>(param) : 0;
    } else if (word == "v") {
      state_.hidden = on;
    } else if (word == "uc") {
      state_.uc = static_cast<int>(std::clamp<long long>(param, 0, 16));
    } else if (word == "u" && hasParam) {
      long long v = param;
      if (v < 0) v += 65536;
      CodePoint(v < 0 || v > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(v));
      skipFallback_ = state_.uc;
    } else if (word == "emdash") {
      Character(0x2014);
    } else if (word == "endash") {
      Character(0x2013);
    } else if (word == "lquote") {
      Character(0x2018);
    } else if (word == "rquote") {
      Character(0x2019);
    } else if (word == "ldblquote") {
      Character(0x201C);
    } else if (word == "rdblquote") {
      Character(0x201D);
    } else if (word == "bullet") {
      Character(0x2022);
    } else if (word == "emspace") {
      Character(0x2003);
    } else if (word == "enspace") {
      Character(0x2002);
    }
  }

  CharFormat Effective() const {
    CharFormat f;
    f.bold = state_.bold;
    f.italic = state_.italic;
    f.underline = state_.underline;
    f.strikeOut = state_.strikeOut;
    if (state_.colour > 0 && static_cast<std::size_t>(state_.colour) < colours_.size())
      f.color = colours_[static_cast<std::size_t>(state_.colour)];
    return f;
  }

  bool Visible() {
    if (skipFallback_ > 0) {
      --skipFallback_;
      return false;
    }
    return !state_.skip && !state_.hidden;
  }

  void TextByte(unsigned char b) {
    if (state_.colourTable) {
      if (b == ';') {
        colours_.push_back(entry_.seen ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(
                                             ((entry_.red & 0xFF) << 16) |
                                             ((entry_.green & 0xFF) << 8) | (entry_.blue & 0xFF)))
                                       : std::nullopt);
        entry_ = {};
      }
      return;
    }
    if (!Visible()) return;
    if (b == 0) return;
    if (b == '\r' || b == '\n') {  // a line end given as a character: a paragraph break
      EndParagraph();
      return;
    }
    const CharFormat f = Effective();
    if (!pendingBytes_.empty() && !(f == pendingFormat_)) FlushBytes();
    FlushSurrogate();
    pendingFormat_ = f;
    if (b == '\t') {
      FlushBytes();
      AppendRun(current_, "\t", f);
      return;
    }
    pendingBytes_ += static_cast<char>(b);
  }

  void Character(char32_t c) {
    if (!Visible()) return;
    FlushBytes();
    FlushSurrogate();
    std::string utf8;
    AppendUtf8(utf8, c);
    AppendRun(current_, utf8, Effective());
  }

  void CodePoint(char32_t c) {
    if (state_.skip || state_.hidden) return;
    FlushBytes();
    if (c >= 0xD800 && c <= 0xDBFF) {
      FlushSurrogate();
      high_ = c;
      return;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
      if (high_ == 0) {
        c = 0xFFFD;
      } else {
        c = 0x10000 + ((high_ - 0xD800) << 10) + (c - 0xDC00);
        high_ = 0;
      }
    }
    FlushSurrogate();
    if (c == 0) return;
    if (c == '\r' || c == '\n') {
      EndParagraph();
      return;
    }
    std::string utf8;
    AppendUtf8(utf8, c);
    AppendRun(current_, utf8, Effective());
  }

  void FlushSurrogate() {
    if (high_ == 0) return;
    high_ = 0;
    AppendRun(current_, "\xEF\xBF\xBD", Effective());
  }

  void FlushBytes() {
    if (pendingBytes_.empty()) return;
    AppendRun(current_, BytesToUtf8(pendingBytes_, charset_), pendingFormat_);
    pendingBytes_.clear();
  }

  void EndParagraph() {
    FlushBytes();
    FlushSurrogate();
    skipFallback_ = 0;
    paragraphs_.paragraphs.push_back(std::move(current_));
    current_ = {};
  }

  struct ColourEntry {
    int red = 0, green = 0, blue = 0;
    bool seen = false;
  };

  BytesView rtf_;
  int charset_;
  GroupState state_;
  std::vector<GroupState> stack_;
  std::vector<std::optional<std::uint32_t>> colours_;
  ColourEntry entry_;
  int skipFallback_ = 0;
  char32_t high_ = 0;
  Bytes pendingBytes_;
  CharFormat pendingFormat_;
  Paragraph current_;
  RichText paragraphs_;
};

std::vector<std::uint32_t> ColoursInOrder(const RichText& text) {
  std::vector<std::uint32_t> colours;
  for (const auto& p : text.paragraphs)
    for (const auto& r : p.runs)
      if (r.format.color && !r.text.empty() &&
          std::find(colours.begin(), colours.end(), *r.format.color) == colours.end())
        colours.push_back(*r.format.color);
  return colours;
}

}  // namespace

RichText Normalized(RichText text) {
  RichText out;
  out.paragraphs.reserve(text.paragraphs.size());
  for (auto& p : text.paragraphs) {
    Paragraph q;
    for (auto& r : p.runs) AppendRun(q, r.text, r.format);
    out.paragraphs.push_back(std::move(q));
  }
  if (out.paragraphs.empty()) out.paragraphs.emplace_back();
  return out;
}

RichText FromPlainText(std::string_view utf8) {
  RichText text;
  Paragraph p;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
      text.paragraphs.push_back(std::move(p));
      p = {};
      continue;
    }
    if (c == '\0') continue;  // no text can hold it (the writer drops it too)
    AppendRun(p, std::string_view(&utf8[i], 1), {});
  }
  if (!p.runs.empty() || text.paragraphs.empty()) text.paragraphs.push_back(std::move(p));
  return Normalized(std::move(text));
}

std::string ToPlainText(const RichText& text) {
  std::string out;
  for (std::size_t i = 0; i < text.paragraphs.size(); ++i) {
    if (i) out += "\r\n";
    for (const auto& r : text.paragraphs[i].runs) out += r.text;
  }
  return out;
}

Bytes WriteRtf(const RichText& text, int charset) {
  RtfWriter writer(ColoursInOrder(text), charset);
  for (std::size_t i = 0; i < text.paragraphs.size(); ++i) {
    if (i) writer.ParagraphBreak();
    for (const auto& run : text.paragraphs[i].runs) {
      if (run.text.empty()) continue;
      writer.Format(run.format);
      writer.TextUtf8(run.text);
    }
  }
  return writer.Finish();
}

RichText ReadRtf(BytesView rtf, int charset) {
  if (!IsRtf(rtf)) return FromPlainText(BytesToUtf8(rtf, charset));
  return RtfReader(rtf, charset).Read();
}

bool IsRtf(BytesView stored) {
  return StartsWith(stored, "{\\rtf");
}

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A decimal number at `i`; moves past it. False when there is none.
bool SkipNumber(BytesView s, std::size_t& i) {
  const std::size_t from = i;
  while (i < s.size() && IsAsciiDigit(s[i])) ++i;
  return i > from;
}

// "{\colortbl ;", entries "\redN\greenN\blueN;", then "}", starting at `i`.
bool IsEditorColourTable(BytesView s, std::size_t i) {
  static constexpr BytesView kStart = "{\\colortbl ;";
  if (s.substr(i, kStart.size()) != kStart) return false;
  i += kStart.size();
  while (i < s.size() && s[i] != '}') {
    for (BytesView word : {BytesView("\\red"), BytesView("\\green"), BytesView("\\blue")}) {
      if (s.substr(i, word.size()) != word) return false;
      i += word.size();
      if (!SkipNumber(s, i)) return false;
    }
    if (i >= s.size() || s[i] != ';') return false;
    ++i;
  }
  return i < s.size();
}

}  // namespace

bool IsEditorShape(BytesView rtf) {
  static constexpr BytesView kEnding = "\r\n\\par }\r\n";
  if (!IsRtf(rtf) || rtf.size() <= kEnding.size() ||
      rtf.substr(rtf.size() - kEnding.size()) != kEnding)
    return false;
  const BytesView s = rtf.substr(0, rtf.size() - kEnding.size());
  const std::size_t mark = s.find("\\viewkind4");
  if (mark == BytesView::npos) return false;
  // The header: at most one colour table, and that one in the shape the converter reads.
  const BytesView header = s.substr(0, mark);
  const std::size_t table = header.find("\\colortbl");
  if (table != BytesView::npos &&
      (table == 0 || header.find("\\colortbl", table + 1) != BytesView::npos ||
       !IsEditorColourTable(header, table - 1)))
    return false;
  // The body: every run of control words ends at a space, which is its delimiter.
  std::size_t i = mark;
  bool inWords = true;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      const char x = s[i + 1];
      if (IsAsciiLetter(x)) {
        ++i;
        while (i < s.size() && IsAsciiLetter(s[i])) ++i;
        if (i < s.size() && s[i] == '-') {
          ++i;
          if (!SkipNumber(s, i)) return false;
        } else {
          SkipNumber(s, i);
        }
        if (i >= s.size() || (s[i] != '\\' && s[i] != ' ')) return false;
        inWords = s[i] == '\\';
        if (!inWords) ++i;
        continue;
      }
      if (inWords) return false;
      if (x == '\\' || x == '{' || x == '}') {  // an escaped character
        i += 2;
        continue;
      }
      if (x == '\'') {  // a byte of the code page
        if (i + 3 >= s.size() || !IsHexDigit(s[i + 2]) || !IsHexDigit(s[i + 3])) return false;
        i += 4;
        continue;
      }
      return false;  // another control symbol
    }
    if (inWords) return false;
    if (c == '{' || c == '}') return false;  // a group inside the body
    if (c == '\r') {
      // A paragraph break: CR LF and the run that holds "par".
      if (s.substr(i, 6) != "\r\n\\par") return false;
      i += 2;
      inWords = true;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) return false;  // LF alone, tabs, controls
    ++i;
  }
  return !inWords;
}

Bytes BodyFromStoredText(BytesView stored, int charset) {
  // An empty body is an article never written in; it stays empty.
  if (stored.empty() || IsEditorShape(stored)) return Bytes(stored);
  // Another program's RTF: the converter reads only the editor's shape.
  if (IsRtf(stored)) return WriteRtf(ReadRtf(stored, charset), charset);
  RtfWriter writer({}, 0);
  const std::vector<Bytes> lines = SplitLines(stored);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) writer.ParagraphBreak();
    writer.TextBytes(lines[i]);
  }
  return writer.Finish();
}

}  // namespace corvane
