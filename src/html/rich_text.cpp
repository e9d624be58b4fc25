// The rich-text model of an article body with its RTF writer and reader.
#include "html/rich_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Characters the writer copies as they are: printable ASCII but the RTF specials.
bool IsPlainAscii(char c) {
  return c >= 0x20 && c < 0x7F && c != '\\' && c != '{' && c != '}';
}

// Writes the body in the editor's shape as its text arrives. Colours are numbered in the
// order the text first uses them, and the colour table goes into the header at the end.
class RtfWriter {
 public:
  explicit RtfWriter(int charset, std::size_t expectedSize = 0) : charset_(charset) {
    out_ = kHeader;
    out_.reserve(kHeader.size() + expectedSize + expectedSize / 8 + 64);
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
      if (f.color) {
        n = static_cast<std::size_t>(std::find(colours_.begin(), colours_.end(), *f.color) -
                                     colours_.begin()) +
            1;
        if (n > colours_.size()) colours_.push_back(*f.color);
      }
      words_ += "\\cf" + std::to_string(n);
    }
    if (!current_.bold && f.bold) words_ += "\\b";
    if (!current_.italic && f.italic) words_ += "\\i";
    if (!current_.underline && f.underline) words_ += "\\ul";
    if (!current_.strikeOut && f.strikeOut) words_ += "\\strike";
    current_ = f;
  }

  // A run of text in UTF-8 in format `f`: each character in the document's code page when it
  // has it. Empty runs write nothing.
  void Run(std::string_view text, const CharFormat& f) {
    if (text.empty()) return;
    Format(f);
    TextUtf8(text);
  }

  // Text in UTF-8: each character in the document's code page when it has it.
  void TextUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      if (IsPlainAscii(text[i])) {
        i = Plain(text, i);
        continue;
      }
      std::size_t length = 0;
      const std::size_t at = i;
      const char32_t c = NextUtf8(text, i, length);
      if (c < 0x80) {
        Ascii(static_cast<char>(c), at < text.size() ? text.substr(at + 1) : std::string_view());
        continue;
      }
      const Encoded& encoded = Encode(text.substr(at, length));
      if (!encoded.lossy && !encoded.bytes.empty() &&
          (IsMultiByteCharset(charset_) || encoded.bytes.size() == 1)) {
        for (char b : encoded.bytes) Hex(static_cast<unsigned char>(b));
      } else {
        Unicode(c);
      }
    }
  }

  // Whether RunBytes can take text in `charset`: it is the writer's own single-byte code page
  // and every byte from 0x80 up decodes to one character that is not ASCII.
  bool TakesBytesOf(int charset) {
    if (charset != charset_ || !IsSingleByteCharset(charset)) return false;
    if (!bytesChecked_) {
      bytesChecked_ = true;
      takesBytes_ = true;
      for (int b = 0x80; b < 0x100; ++b) {
        const std::string utf8 = BytesToUtf8(Bytes(1, static_cast<char>(b)), charset_);
        std::size_t i = 0, length = 0;
        const char32_t c = utf8.empty() ? 0 : NextUtf8(utf8, i, length);
        if (utf8.empty() || c < 0x80 || i != utf8.size()) {
          takesBytes_ = false;
          break;
        }
        const Encoded& encoded = Encode(utf8);
        ByteWrite& w = byteWrites_[static_cast<std::size_t>(b - 0x80)];
        w.hex = !encoded.lossy && !encoded.bytes.empty() &&
                (IsMultiByteCharset(charset_) || encoded.bytes.size() == 1);
        w.bytes = encoded.bytes;
        w.c = c;
      }
    }
    return takesBytes_;
  }

  // A run of text in the writer's code page (TakesBytesOf said yes) in format `f`: written as
  // the run decoded to UTF-8 would be.
  void RunBytes(BytesView text, const CharFormat& f) {
    if (text.empty()) return;
    Format(f);
    EachByte(text, [this](unsigned char b) {
      const ByteWrite& w = byteWrites_[b - 0x80];
      if (w.hex) {
        for (char x : w.bytes) Hex(static_cast<unsigned char>(x));
      } else {
        Unicode(w.c);
      }
    });
  }

  // A run of printable ASCII but the RTF specials (which every code page the writer takes
  // bytes of reads as ASCII) in format `f`, copied as it is.
  void PlainRun(BytesView text, const CharFormat& f) {
    if (text.empty()) return;
    Format(f);
    Flush();
    out_.append(text.data(), text.size());
  }

  // Text already in the document's code page.
  void TextBytes(BytesView text) {
    EachByte(text, [this](unsigned char b) { Hex(b); });
  }

  Bytes Finish() {
    Flush();
    out_ += "\r\n\\par }\r\n";
    if (!colours_.empty()) {
      std::string table = "{\\colortbl ;";
      for (std::uint32_t c : colours_)
        table += "\\red" + std::to_string((c >> 16) & 0xFF) + "\\green" +
                 std::to_string((c >> 8) & 0xFF) + "\\blue" + std::to_string(c & 0xFF) + ";";
      table += "}\r\n";
      out_.insert(kHeader.size(), table);
    }
    return std::move(out_);
  }

 private:
  static constexpr std::string_view kHeader =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New "
      "Roman;}}\r\n";

  // A character's bytes in the document's code page, and whether it lacks the character.
  struct Encoded {
    Bytes bytes;
    bool lossy = false;
  };

  // Encodes one character (its UTF-8 bytes, or one byte that stands for itself), remembering
  // the answer: a body uses few distinct characters, and each may be met a million times.
  const Encoded& Encode(std::string_view utf8) {
    std::uint64_t key = utf8.size();
    for (char b : utf8) key = (key << 8) | static_cast<unsigned char>(b);
    auto it = encoded_.find(key);
    if (it == encoded_.end()) {
      Encoded e;
      e.bytes = Utf8ToBytes(utf8, charset_, &e.lossy);
      it = encoded_.emplace(key, std::move(e)).first;
    }
    return it->second;
  }

  // Writes bytes of the document's code page: stretches of printable ASCII copied at once,
  // the other ASCII characters escaped or made into control words, and each byte from 0x80 up
  // handed to `high`, which writes it as its caller has it written.
  template <class High>
  void EachByte(BytesView text, High high) {
    for (std::size_t i = 0; i < text.size();) {
      if (IsPlainAscii(text[i])) {
        i = Plain(text, i);
        continue;
      }
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        Ascii(static_cast<char>(b), text.substr(i + 1));
      } else {
        high(b);
      }
      ++i;
    }
  }

  // Copies the printable characters from `i` on at once; returns where they end.
  std::size_t Plain(std::string_view text, std::size_t i) {
    std::size_t j = i + 1;
    while (j < text.size() && IsPlainAscii(text[j])) ++j;
    Flush();
    out_.append(text.data() + i, j - i);
    return j;
  }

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
    static constexpr char kDigits[] = "0123456789abcdef";
    Flush();
    const char escape[4] = {'\\', '\'', kDigits[b >> 4], kDigits[b & 0xF]};
    out_.append(escape, sizeof escape);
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
  std::vector<std::uint32_t> colours_;  // in the order the text first uses them
  CharFormat current_;
  Bytes out_;
  Bytes words_;
  std::unordered_map<std::uint64_t, Encoded> encoded_;
  // How RunBytes writes each byte from 0x80 up: as its bytes in \'hh escapes, or as a
  // Unicode escape of the character it decodes to.
  struct ByteWrite {
    bool hex = false;
    Bytes bytes;
    char32_t c = 0;
  };
  std::array<ByteWrite, 128> byteWrites_;
  bool bytesChecked_ = false, takesBytes_ = false;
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

// The bytes that end a stretch of text in the reader: group marks, control words, line ends
// (which RTF ignores), and the NUL and tab that TextByte treats on their own.
struct TextStops {
  std::array<bool, 256> stop{};
  constexpr TextStops() {
    for (unsigned char c : {'{', '}', '\\', '\r', '\n', '\0', '\t'}) stop[c] = true;
  }
};
constexpr TextStops kTextStops;

// The same, and every byte the writer does not copy as it is: controls and bytes from 0x7F up.
struct PlainStops {
  std::array<bool, 256> stop{};
  constexpr PlainStops() {
    for (int c = 0; c < 256; ++c)
      stop[static_cast<std::size_t>(c)] =
          kTextStops.stop[static_cast<std::size_t>(c)] || c < 0x20 || c >= 0x7F;
  }
};
constexpr PlainStops kPlainStops;

// Reads body RTF and hands its text to `Sink` as it goes: Run(text, format) for each run of
// text in UTF-8, RunBytes(bytes, charset, format) for a run of bytes of the code page,
// EndParagraph() at each paragraph break, and Finish() at the end. A sink that takes plain
// text as it comes (TakesPlain) gets stretches of printable ASCII at once with PlainBytes.
template <class Sink>
class RtfReader {
 public:
  RtfReader(BytesView rtf, int charset, Sink& sink)
      : rtf_(rtf), charset_(charset), sink_(sink), plain_(sink.TakesPlain(charset)) {}

  void Read() {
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
        const auto& stops = plain_ ? kPlainStops.stop : kTextStops.stop;
        if (stops[static_cast<unsigned char>(c)] || state_.colourTable || skipFallback_ > 0) {
          TextByte(static_cast<unsigned char>(c));
          ++i;
          continue;
        }
        // A stretch of ordinary text: all of it in the same state, taken at once.
        std::size_t j = i + 1;
        while (j < rtf_.size() && !stops[static_cast<unsigned char>(rtf_[j])]) ++j;
        TextBytes(rtf_.substr(i, j - i));
        i = j;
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
          if (!state_.skip && !state_.colourTable) EndParagraph();
          continue;
        default: groupStart = false; continue;  // optional hyphens and other symbols show nothing
      }
    }
    FlushBytes();
    FlushSurrogate();
    sink_.Finish();
  }

 private:
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The underline styles of RTF, each of which turns underline on; other words that begin
  // with "ul" (\ulc, the underline's colour, or words of later writers) are not underline.
  static bool IsUnderlineWord(std::string_view word) {
    static constexpr std::string_view kWords[] = {
        "ul",         "uld",       "uldash",     "uldashd", "uldashdd", "uldb",
        "ulhwave",    "ulldash",   "ulth",       "ulthd",   "ulthdash", "ulthdashd",
        "ulthdashdd", "ulthldash", "ululdbwave", "ulw",     "ulwave"};
    for (std::string_view w : kWords)
      if (word == w) return true;
    return false;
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
    } else if (IsUnderlineWord(word)) {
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
      sink_.Run("\t", f);
      return;
    }
    pendingBytes_ += static_cast<char>(b);
  }

  // Ordinary text bytes (none a NUL, tab or line end; only printable ASCII for a sink that
  // takes plain text) outside the colour table with no fall-back characters to skip: what
  // TextByte does with each of them, done at once.
  void TextBytes(BytesView bytes) {
    if (!Visible()) return;  // with no fall-back to skip, this changes nothing
    const CharFormat f = Effective();
    if (!pendingBytes_.empty() && !(f == pendingFormat_)) FlushBytes();
    FlushSurrogate();
    pendingFormat_ = f;
    if (plain_) {
      // The bytes waiting have this format too; they go first, then the stretch.
      FlushBytes();
      sink_.PlainBytes(bytes, f);
      return;
    }
    pendingBytes_.append(bytes.data(), bytes.size());
  }

  void Character(char32_t c) {
    if (!Visible() || state_.colourTable) return;  // a symbol between colour entries
    FlushBytes();
    FlushSurrogate();
    std::string utf8;
    AppendUtf8(utf8, c);
    sink_.Run(utf8, Effective());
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
    sink_.Run(utf8, Effective());
  }

  void FlushSurrogate() {
    if (high_ == 0) return;
    high_ = 0;
    sink_.Run("\xEF\xBF\xBD", Effective());
  }

  void FlushBytes() {
    if (pendingBytes_.empty()) return;
    sink_.RunBytes(pendingBytes_, charset_, pendingFormat_);
    pendingBytes_.clear();
  }

  void EndParagraph() {
    FlushBytes();
    FlushSurrogate();
    skipFallback_ = 0;
    sink_.EndParagraph();
  }

  struct ColourEntry {
    int red = 0, green = 0, blue = 0;
    bool seen = false;
  };

  BytesView rtf_;
  int charset_;
  Sink& sink_;
  const bool plain_;  // the sink takes stretches of plain text as they come
  GroupState state_;
  std::vector<GroupState> stack_;
  std::vector<std::optional<std::uint32_t>> colours_;
  ColourEntry entry_;
  int skipFallback_ = 0;
  char32_t high_ = 0;
  Bytes pendingBytes_;
  CharFormat pendingFormat_;
};

// Gathers what the reader reads into paragraphs of runs.
class TextSink {
 public:
  void Run(std::string_view text, const CharFormat& format) { AppendRun(current_, text, format); }
  void RunBytes(BytesView bytes, int charset, const CharFormat& format) {
    Run(BytesToUtf8(bytes, charset), format);
  }
  bool TakesPlain(int) const { return false; }
  void PlainBytes(BytesView bytes, const CharFormat& format) { Run(bytes, format); }
  void EndParagraph() {
    text_.paragraphs.push_back(std::move(current_));
    current_ = {};
  }
  void Finish() {
    if (!current_.runs.empty() || text_.paragraphs.empty())
      text_.paragraphs.push_back(std::move(current_));
  }
  RichText Take() { return Normalized(std::move(text_)); }

 private:
  Paragraph current_;
  RichText text_;
};

// Writes what the reader reads in the editor's shape as it comes, as writing the text that
// TextSink gathers would: a paragraph break between paragraphs, none after a last paragraph
// that holds no text (unless no text came at all).
class WriterSink {
 public:
  explicit WriterSink(RtfWriter& writer) : writer_(writer) {}
  void Run(std::string_view text, const CharFormat& format) {
    if (text.empty()) return;
    for (; breaks_ > 0; --breaks_) writer_.ParagraphBreak();
    writer_.Run(text, format);
  }
  // Bytes of the document's code page; the writer takes those of a single-byte code page as
  // they are, without decoding them to UTF-8 first.
  void RunBytes(BytesView bytes, int charset, const CharFormat& format) {
    if (!writer_.TakesBytesOf(charset)) {
      Run(BytesToUtf8(bytes, charset), format);
      return;
    }
    if (bytes.empty()) return;
    for (; breaks_ > 0; --breaks_) writer_.ParagraphBreak();
    writer_.RunBytes(bytes, format);
  }
  // Printable ASCII stands for itself in every single-byte code page, and the writer copies
  // it as it is; a run cut into such pieces is written as the whole run would be.
  bool TakesPlain(int charset) { return writer_.TakesBytesOf(charset); }
  void PlainBytes(BytesView bytes, const CharFormat& format) {
    if (bytes.empty()) return;
    for (; breaks_ > 0; --breaks_) writer_.ParagraphBreak();
    writer_.PlainRun(bytes, format);
  }
  void EndParagraph() { ++breaks_; }
  void Finish() {
    // The paragraph after the last break is dropped when it is empty, and so is its break.
    for (; breaks_ > 1; --breaks_) writer_.ParagraphBreak();
  }

 private:
  RtfWriter& writer_;
  std::size_t breaks_ = 0;  // paragraph breaks since the last text
};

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
  RtfWriter writer(charset);
  for (std::size_t i = 0; i < text.paragraphs.size(); ++i) {
    if (i) writer.ParagraphBreak();
    for (const auto& run : text.paragraphs[i].runs) writer.Run(run.text, run.format);
  }
  return writer.Finish();
}

RichText ReadRtf(BytesView rtf, int charset) {
  if (!IsRtf(rtf)) return FromPlainText(BytesToUtf8(rtf, charset));
  TextSink sink;
  RtfReader<TextSink>(rtf, charset, sink).Read();
  return sink.Take();
}

bool IsRtf(BytesView stored) {
  return StartsWith(stored, "{\\rtf");
}

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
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

// Where `word` first stands in s, or npos: one search over s (looking up each backslash in
// turn and comparing after it costs a call for every control word of a header).
std::size_t FindWord(BytesView s, BytesView word, std::size_t from = 0) {
  if (from > s.size()) return BytesView::npos;
  const void* at = ::memmem(s.data() + from, s.size() - from, word.data(), word.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - s.data()) : BytesView::npos;
}

}  // namespace

// Where the plain text starting at `i` ends: the first byte at or after `i` that is a
// backslash, a brace or a control character (s.size() when there is none). Sixteen bytes
// are looked at a time, so that a body's text costs little more than reading it.
std::size_t PlainTextEnd(BytesView s, std::size_t i) {
#if defined(__SSE2__)
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const __m128i backslash = _mm_set1_epi8('\\'), open = _mm_set1_epi8('{'),
                close = _mm_set1_epi8('}'), below = _mm_set1_epi8(0x1F);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // A byte is a control character when its unsigned minimum with 0x1F is itself.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, below), block);
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, backslash), control),
                     _mm_or_si128(_mm_cmpeq_epi8(block, open), _mm_cmpeq_epi8(block, close)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' || c == '{' || c == '}' || static_cast<unsigned char>(c) < 0x20) return i;
  }
  return i;
}

std::size_t EditorShapeBodyStart(BytesView rtf) {
  static constexpr BytesView kEnding = "\r\n\\par }\r\n";
  if (!IsRtf(rtf) || rtf.size() <= kEnding.size() ||
      rtf.substr(rtf.size() - kEnding.size()) != kEnding)
    return BytesView::npos;
  const BytesView s = rtf.substr(0, rtf.size() - kEnding.size());
  const std::size_t mark = FindWord(s, "\\viewkind4");
  if (mark == BytesView::npos) return BytesView::npos;
  // The header: at most one colour table, and that one in the shape the converter reads.
  const BytesView header = s.substr(0, mark);
  const std::size_t table = FindWord(header, "\\colortbl");
  if (table != BytesView::npos &&
      (table == 0 || FindWord(header, "\\colortbl", table + 1) != BytesView::npos ||
       !IsEditorColourTable(header, table - 1)))
    return BytesView::npos;
  return mark;
}

bool IsEditorShape(BytesView rtf) {
  const std::size_t mark = EditorShapeBodyStart(rtf);
  if (mark == BytesView::npos) return false;
  const BytesView s = rtf.substr(0, rtf.size() - 10);  // without the ending CR LF \par } CR LF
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
    if (const std::size_t end = PlainTextEnd(s, i); end > i) {
      i = end;
      continue;
    }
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
  // It is read and written in one pass, which gives what writing the text read would.
  if (IsRtf(stored)) {
    RtfWriter writer(charset, stored.size());
    WriterSink sink(writer);
    RtfReader<WriterSink>(stored, charset, sink).Read();
    return writer.Finish();
  }
  RtfWriter writer(0, stored.size());
  const std::vector<Bytes> lines = SplitLines(stored);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) writer.ParagraphBreak();
    writer.TextBytes(lines[i]);
  }
  return writer.Finish();
}

}  // namespace corvane
