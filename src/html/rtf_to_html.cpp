// Article body RTF to HTML. The converter reads the editor's RTF by plain text search:
// control-word runs end at the next space, text between them is converted byte by byte.
// Output goes through a writer that keeps it free of the clean-up patterns as it grows, so
// the clean-up costs one pass however often a pattern would reappear after a removal.
#include "html/rtf_to_html.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/codec.h"
#include "core/errors.h"
#include "core/text_utils.h"
#include "html/rich_text.h"

namespace corvane {

namespace {

const std::vector<TReplaceEntry> kEntities = {
    {0x22, "&quot;"},   {0x26, "&amp;"},    {0x3C, "&lt;"},     {0x3E, "&gt;"},
    {0x80, "&euro;"},   {0x82, "&sbquo;"},  {0x84, "&bdquo;"},  {0x86, "&dagger;"},
    {0x87, "&Dagger;"}, {0x88, "&circ;"},   {0x89, "&permil;"}, {0x8A, "&Scaron;"},
    {0x8B, "&lsaquo;"}, {0x8C, "&OElig;"},  {0x96, "&ndash;"},  {0x97, "&mdash;"},
    {0x98, "&tilde;"},  {0x99, "&trade;"},  {0x9A, "&scaron;"}, {0x9B, "&rsaquo;"},
    {0x9C, "&oelig;"},  {0x9F, "&Yuml;"},   {0xA1, "&iexcl;"},  {0xA2, "&cent;"},
    {0xA3, "&pound;"},  {0xA4, "&curren;"}, {0xA5, "&yen;"},    {0xA6, "&brvbar;"},
    {0xA7, "&sect;"},   {0xA8, "&uml;"},    {0xA9, "&copy;"},   {0xAA, "&ordf;"},
    {0xAB, "&laquo;"},  {0xAD, "&shy;"},    {0xAE, "&reg;"},    {0xAF, "&macr;"},
    {0xB0, "&deg;"},    {0xB1, "&plusmn;"}, {0xB2, "&sup2;"},   {0xB3, "&sup3;"},
    {0xB4, "&acute;"},  {0xB5, "&micro;"},  {0xB7, "&middot;"}, {0xB8, "&cedil;"},
    {0xB9, "&sup1;"},   {0xBA, "&ordm;"},   {0xBB, "&raquo;"},  {0xBC, "&frac14;"},
    {0xBD, "&frac12;"}, {0xBE, "&frac34;"}, {0xBF, "&iquest;"}, {0xC0, "&Agrave;"},
    {0xC1, "&Aacute;"}, {0xC2, "&Acirc;"},  {0xC3, "&Atilde;"}, {0xC4, "&Auml;"},
    {0xC5, "&Aring;"},  {0xC6, "&AElig;"},  {0xC7, "&Ccedil;"}, {0xC8, "&Egrave;"},
    {0xC9, "&Eacute;"}, {0xCA, "&Ecirc;"},  {0xCB, "&Euml;"},   {0xCC, "&Igrave;"},
    {0xCD, "&Iacute;"}, {0xCE, "&Icirc;"},  {0xCF, "&Iuml;"},   {0xD0, "&ETH;"},
    {0xD1, "&Ntilde;"}, {0xD2, "&Ograve;"}, {0xD3, "&Oacute;"}, {0xD4, "&Ocirc;"},
    {0xD5, "&Otilde;"}, {0xD6, "&Ouml;"},   {0xD7, "&times;"},  {0xD8, "&Oslash;"},
    {0xD9, "&Ugrave;"}, {0xDA, "&Uacute;"}, {0xDB, "&Ucirc;"},  {0xDC, "&Uuml;"},
    {0xDD, "&Yacute;"}, {0xDE, "&THORN;"},  {0xDF, "&szlig;"},  {0xE0, "&agrave;"},
    {0xE1, "&aacute;"}, {0xE2, "&acirc;"},  {0xE3, "&atilde;"}, {0xE4, "&auml;"},
    {0xE5, "&aring;"},  {0xE6, "&aelig;"},  {0xE7, "&ccedil;"}, {0xE8, "&egrave;"},
    {0xE9, "&eacute;"}, {0xEA, "&ecirc;"},  {0xEB, "&euml;"},   {0xEC, "&igrave;"},
    {0xED, "&iacute;"}, {0xEE, "&icirc;"},  {0xEF, "&iuml;"},   {0xF0, "&eth;"},
    {0xF1, "&ntilde;"}, {0xF2, "&ograve;"}, {0xF3, "&oacute;"}, {0xF4, "&ocirc;"},
    {0xF5, "&otilde;"}, {0xF6, "&ouml;"},   {0xF7, "&divide;"}, {0xF8, "&oslash;"},
    {0xF9, "&ugrave;"}, {0xFA, "&uacute;"}, {0xFB, "&ucirc;"},  {0xFC, "&uuml;"},
    {0xFD, "&yacute;"}, {0xFE, "&thorn;"},  {0xFF, "&yuml;"},
};

// The characters beyond ASCII that HTML names, by code point: HTML 4.01's entities, which
// every browser knows, but for lang and rang, which HTML5 gives other characters.
struct NamedCharacter {
  char32_t c;
  const char* name;
};
const NamedCharacter kNamedCharacters[] = {
    {0xA0, "nbsp"},     {0xA1, "iexcl"},     {0xA2, "cent"},     {0xA3, "pound"},
    {0xA4, "curren"},   {0xA5, "yen"},       {0xA6, "brvbar"},   {0xA7, "sect"},
    {0xA8, "uml"},      {0xA9, "copy"},      {0xAA, "ordf"},     {0xAB, "laquo"},
    {0xAC, "not"},      {0xAD, "shy"},       {0xAE, "reg"},      {0xAF, "macr"},
    {0xB0, "deg"},      {0xB1, "plusmn"},    {0xB2, "sup2"},     {0xB3, "sup3"},
    {0xB4, "acute"},    {0xB5, "micro"},     {0xB6, "para"},     {0xB7, "middot"},
    {0xB8, "cedil"},    {0xB9, "sup1"},      {0xBA, "ordm"},     {0xBB, "raquo"},
    {0xBC, "frac14"},   {0xBD, "frac12"},    {0xBE, "frac34"},   {0xBF, "iquest"},
    {0xC0, "Agrave"},   {0xC1, "Aacute"},    {0xC2, "Acirc"},    {0xC3, "Atilde"},
    {0xC4, "Auml"},     {0xC5, "Aring"},     {0xC6, "AElig"},    {0xC7, "Ccedil"},
    {0xC8, "Egrave"},   {0xC9, "Eacute"},    {0xCA, "Ecirc"},    {0xCB, "Euml"},
    {0xCC, "Igrave"},   {0xCD, "Iacute"},    {0xCE, "Icirc"},    {0xCF, "Iuml"},
    {0xD0, "ETH"},      {0xD1, "Ntilde"},    {0xD2, "Ograve"},   {0xD3, "Oacute"},
    {0xD4, "Ocirc"},    {0xD5, "Otilde"},    {0xD6, "Ouml"},     {0xD7, "times"},
    {0xD8, "Oslash"},   {0xD9, "Ugrave"},    {0xDA, "Uacute"},   {0xDB, "Ucirc"},
    {0xDC, "Uuml"},     {0xDD, "Yacute"},    {0xDE, "THORN"},    {0xDF, "szlig"},
    {0xE0, "agrave"},   {0xE1, "aacute"},    {0xE2, "acirc"},    {0xE3, "atilde"},
    {0xE4, "auml"},     {0xE5, "aring"},     {0xE6, "aelig"},    {0xE7, "ccedil"},
    {0xE8, "egrave"},   {0xE9, "eacute"},    {0xEA, "ecirc"},    {0xEB, "euml"},
    {0xEC, "igrave"},   {0xED, "iacute"},    {0xEE, "icirc"},    {0xEF, "iuml"},
    {0xF0, "eth"},      {0xF1, "ntilde"},    {0xF2, "ograve"},   {0xF3, "oacute"},
    {0xF4, "ocirc"},    {0xF5, "otilde"},    {0xF6, "ouml"},     {0xF7, "divide"},
    {0xF8, "oslash"},   {0xF9, "ugrave"},    {0xFA, "uacute"},   {0xFB, "ucirc"},
    {0xFC, "uuml"},     {0xFD, "yacute"},    {0xFE, "thorn"},    {0xFF, "yuml"},
    {0x152, "OElig"},   {0x153, "oelig"},    {0x160, "Scaron"},  {0x161, "scaron"},
    {0x178, "Yuml"},    {0x192, "fnof"},     {0x2C6, "circ"},    {0x2DC, "tilde"},
    {0x391, "Alpha"},   {0x392, "Beta"},     {0x393, "Gamma"},   {0x394, "Delta"},
    {0x395, "Epsilon"}, {0x396, "Zeta"},     {0x397, "Eta"},     {0x398, "Theta"},
    {0x399, "Iota"},    {0x39A, "Kappa"},    {0x39B, "Lambda"},  {0x39C, "Mu"},
    {0x39D, "Nu"},      {0x39E, "Xi"},       {0x39F, "Omicron"}, {0x3A0, "Pi"},
    {0x3A1, "Rho"},     {0x3A3, "Sigma"},    {0x3A4, "Tau"},     {0x3A5, "Upsilon"},
    {0x3A6, "Phi"},     {0x3A7, "Chi"},      {0x3A8, "Psi"},     {0x3A9, "Omega"},
    {0x3B1, "alpha"},   {0x3B2, "beta"},     {0x3B3, "gamma"},   {0x3B4, "delta"},
    {0x3B5, "epsilon"}, {0x3B6, "zeta"},     {0x3B7, "eta"},     {0x3B8, "theta"},
    {0x3B9, "iota"},    {0x3BA, "kappa"},    {0x3BB, "lambda"},  {0x3BC, "mu"},
    {0x3BD, "nu"},      {0x3BE, "xi"},       {0x3BF, "omicron"}, {0x3C0, "pi"},
    {0x3C1, "rho"},     {0x3C2, "sigmaf"},   {0x3C3, "sigma"},   {0x3C4, "tau"},
    {0x3C5, "upsilon"}, {0x3C6, "phi"},      {0x3C7, "chi"},     {0x3C8, "psi"},
    {0x3C9, "omega"},   {0x3D1, "thetasym"}, {0x3D2, "upsih"},   {0x3D6, "piv"},
    {0x2002, "ensp"},   {0x2003, "emsp"},    {0x2009, "thinsp"}, {0x200C, "zwnj"},
    {0x200D, "zwj"},    {0x200E, "lrm"},     {0x200F, "rlm"},    {0x2013, "ndash"},
    {0x2014, "mdash"},  {0x2018, "lsquo"},   {0x2019, "rsquo"},  {0x201A, "sbquo"},
    {0x201C, "ldquo"},  {0x201D, "rdquo"},   {0x201E, "bdquo"},  {0x2020, "dagger"},
    {0x2021, "Dagger"}, {0x2022, "bull"},    {0x2026, "hellip"}, {0x2030, "permil"},
    {0x2032, "prime"},  {0x2033, "Prime"},   {0x2039, "lsaquo"}, {0x203A, "rsaquo"},
    {0x203E, "oline"},  {0x2044, "frasl"},   {0x20AC, "euro"},   {0x2111, "image"},
    {0x2118, "weierp"}, {0x211C, "real"},    {0x2122, "trade"},  {0x2135, "alefsym"},
    {0x2190, "larr"},   {0x2191, "uarr"},    {0x2192, "rarr"},   {0x2193, "darr"},
    {0x2194, "harr"},   {0x21B5, "crarr"},   {0x21D0, "lArr"},   {0x21D1, "uArr"},
    {0x21D2, "rArr"},   {0x21D3, "dArr"},    {0x21D4, "hArr"},   {0x2200, "forall"},
    {0x2202, "part"},   {0x2203, "exist"},   {0x2205, "empty"},  {0x2207, "nabla"},
    {0x2208, "isin"},   {0x2209, "notin"},   {0x220B, "ni"},     {0x220F, "prod"},
    {0x2211, "sum"},    {0x2212, "minus"},   {0x2217, "lowast"}, {0x221A, "radic"},
    {0x221D, "prop"},   {0x221E, "infin"},   {0x2220, "ang"},    {0x2227, "and"},
    {0x2228, "or"},     {0x2229, "cap"},     {0x222A, "cup"},    {0x222B, "int"},
    {0x2234, "there4"}, {0x223C, "sim"},     {0x2245, "cong"},   {0x2248, "asymp"},
    {0x2260, "ne"},     {0x2261, "equiv"},   {0x2264, "le"},     {0x2265, "ge"},
    {0x2282, "sub"},    {0x2283, "sup"},     {0x2284, "nsub"},   {0x2286, "sube"},
    {0x2287, "supe"},   {0x2295, "oplus"},   {0x2297, "otimes"}, {0x22A5, "perp"},
    {0x22C5, "sdot"},   {0x2308, "lceil"},   {0x2309, "rceil"},  {0x230A, "lfloor"},
    {0x230B, "rfloor"}, {0x25CA, "loz"},     {0x2660, "spades"}, {0x2663, "clubs"},
    {0x2665, "hearts"}, {0x2666, "diams"},
};

// The entity of every byte, empty for bytes copied unchanged: the sorted table spread out
// so that a byte costs one look-up.
const std::array<BytesView, 256>& EntityOfByte() {
  static const std::array<BytesView, 256> table = [] {
    std::array<BytesView, 256> t{};
    for (const auto& row : kEntities) t[row.Ch] = row.Entity;
    return t;
  }();
  return table;
}

const std::vector<TStrReplaceEntry> kControlWords = {
    {"b", "<b>", TagKind::Open, 1},
    {"b0", "</b>", TagKind::Close, -1},
    {"cf", "", TagKind::Colour, -1},
    {"i", "<i>", TagKind::Open, 4},
    {"i0", "</i>", TagKind::Close, -1},
    {"par", "<br />", TagKind::Insert, -1},
    {"strike", "<del>", TagKind::Open, 7},
    {"strike0", "</del>", TagKind::Close, -1},
    {"tab", "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;", TagKind::Insert, -1},
    {"ul", "<u>", TagKind::Open, 10},
    {"ulnone", "</u>", TagKind::Close, -1},
    {"tclroff", "</span>", TagKind::Close, -1},
};
constexpr int kParRow = 5;

int ControlWordRow(BytesView key) {
  for (std::size_t r = 0; r < kControlWords.size(); ++r) {
    const BytesView find = kControlWords[r].Find;
    if (find.size() == key.size() && find[0] == key[0] && find == key) return static_cast<int>(r);
  }
  return -1;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Byte classes, one look-up each: ends a clean-up pattern, has an entity, ends an address.
enum : std::uint8_t { kEndsPattern = 1, kHasEntity = 2, kDelimiter = 4 };
const std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {'>', ' ', '\n'}) t[c] |= kEndsPattern;
  for (const auto& row : kEntities) t[row.Ch] |= kHasEntity;
  for (unsigned char c : {' ', '\r', '<', '>', ',', '*'}) t[c] |= kDelimiter;
  return t;
}();
const std::array<std::uint8_t, 256>& ByteClass() {
  return kByteClass;
}
bool IsDelimiter(char c) {
  return ByteClass()[static_cast<unsigned char>(c)] & kDelimiter;
}

// Keeps its text free of the clean-up patterns while it is written. The patterns only
// shorten the text and no two of them can be resolved in conflicting ways, so every order
// of removal ends in the same text; removing at the tail as each byte arrives is one such
// order, and it costs constant work per byte.
class CleanWriter {
 public:
  static bool EndsPattern(char c) {
    return ByteClass()[static_cast<unsigned char>(c)] & kEndsPattern;
  }

  void Put(char c) {
    out_.push_back(c);
    if (EndsPattern(c)) Reduce();
  }
  void Append(BytesView text) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!EndsPattern(text[i])) continue;
      out_.append(text.data() + from, i + 1 - from);
      Reduce();
      from = i + 1;
    }
    out_.append(text.data() + from, text.size() - from);
  }
  // Text known to hold no byte that ends a pattern.
  void AppendInert(BytesView text) { out_.append(text.data(), text.size()); }
  Bytes Take() { return std::move(out_); }
  void Reserve(std::size_t n) { out_.reserve(n); }

 private:
  bool Tail(BytesView pattern) const {
    return out_.size() >= pattern.size() &&
           BytesView(out_).substr(out_.size() - pattern.size()) == pattern;
  }
  // The byte before the last one, or 0.
  char BeforeLast() const { return out_.size() >= 2 ? out_[out_.size() - 2] : '\0'; }

  void Reduce() {
    while (!out_.empty()) {
      const char last = out_.back();
      if (last == '>') {
        // Every pattern ending in '>' has one of these bytes before it.
        const char before = BeforeLast();
        if (before == 'l' && Tail("<del></del>")) {
          out_.resize(out_.size() - 11);
        } else if (before == 'u' && Tail("<u></u>")) {
          out_.resize(out_.size() - 7);
        } else if (before == 'i' && Tail("<i></i>")) {
          out_.resize(out_.size() - 7);
        } else if (before == 'b' && Tail("<b></b>")) {
          out_.resize(out_.size() - 7);
        } else if (before == '/' && Tail(" <br />")) {
          out_.erase(out_.size() - 7, 1);
        } else {
          return;
        }
      } else if (last == ' ') {
        const char before = BeforeLast();
        if (before != ' ' && !(before == '>' && Tail("<br /> "))) return;
        out_.pop_back();
      } else if (last == '\n') {
        if (BeforeLast() != '\r') return;
        out_.resize(out_.size() - 2);
        out_.push_back(' ');
      } else {
        return;
      }
    }
  }

  Bytes out_;
};

// Where the text of a body without the "viewkind4" mark begins: after the header groups
// (font table, colour table, style sheet, information, ignorable destinations) that stand
// at the start of the document, so that none of them is taken as text.
std::size_t BodyStartWithoutMark(BytesView s) {
  static const std::vector<BytesView> kHeaderWords = {
      "fonttbl",           "colortbl", "stylesheet",   "info",      "listtable",
      "listoverridetable", "rsidtbl",  "revtbl",       "filetbl",   "pgdsctbl",
      "generator",         "xmlnstbl", "latentstyles", "themedata", "colorschememapping",
      "datastore",         "defchp",   "defpap",       "mmathPr"};
  std::size_t i = 0;
  std::size_t start = 0;
  if (!s.empty() && s[0] == '{') i = start = 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\r' || c == '\n') {
      if (i == start) ++start;  // the line end after the header is not text either
      ++i;
    } else if (c == '\\' && i + 1 < s.size() && IsLetter(s[i + 1])) {
      // A control word of the document: letters, an optional number and its delimiter.
      ++i;
      while (i < s.size() && IsLetter(s[i])) ++i;
      if (i < s.size() && s[i] == '-') ++i;
      while (i < s.size() && IsDigit(s[i])) ++i;
      if (i < s.size() && s[i] == ' ') ++i;
    } else if (c == '{') {
      std::size_t w = i + 1;
      if (w < s.size() && s[w] == '\\') ++w;
      std::size_t wordEnd = w;
      while (wordEnd < s.size() && IsLetter(s[wordEnd])) ++wordEnd;
      const BytesView word = s.substr(w, wordEnd - w);
      const bool header =
          (w < s.size() && s[w] == '*') ||
          std::find(kHeaderWords.begin(), kHeaderWords.end(), word) != kHeaderWords.end();
      if (!header) break;
      // Skip the group, escaped braces and backslashes included.
      int depth = 0;
      for (; i < s.size(); ++i) {
        if (s[i] == '\\') {
          ++i;
        } else if (s[i] == '{') {
          ++depth;
        } else if (s[i] == '}' && --depth == 0) {
          ++i;
          break;
        }
      }
      start = std::min(i, s.size());
      i = start;
    } else {
      break;
    }
  }
  return start;
}

// The bytes below 0x80, but the blank, that have an entity or end a clean-up pattern.
struct LowSpecialBytes {
  std::array<char, 8> bytes{};
  std::size_t count = 0;  // more than 8: none are looked for sixteen at a time
};
const LowSpecialBytes& LowSpecials() {
  static const LowSpecialBytes low = [] {
    LowSpecialBytes l;
    for (int c = 0; c < 0x80; ++c)
      if (c != ' ' && (kByteClass[static_cast<std::size_t>(c)] & (kHasEntity | kEndsPattern))) {
        if (l.count < l.bytes.size()) l.bytes[l.count] = static_cast<char>(c);
        ++l.count;
      }
    return l;
  }();
  return low;
}

// The first place at or after `i` in `text` that may hold a byte with an entity or that ends
// a clean-up pattern: every byte from 0x80 on, the low ones of LowSpecials, and a blank after
// one of those or after a blank (a blank after a plain byte ends nothing); text.size() when
// there is none. Sixteen bytes are looked at a time; the caller decides each place found.
std::size_t MaybeSpecial(BytesView text, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const LowSpecialBytes& low = LowSpecials();
  if (i == 0 || low.count > low.bytes.size()) return i;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  __m128i lows[8];
  for (std::size_t k = 0; k < 8; ++k) lows[k] = _mm_set1_epi8(low.bytes[k < low.count ? k : 0]);
  const auto candidates = [&](__m128i block) {
    // From 0x80 on: the sign bit; the low ones; the blank.
    __m128i c =
        _mm_or_si128(_mm_cmplt_epi8(block, _mm_setzero_si128()), _mm_cmpeq_epi8(block, space));
    for (std::size_t k = 0; k < low.count; ++k) c = _mm_or_si128(c, _mm_cmpeq_epi8(block, lows[k]));
    return c;
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
    const __m128i blanks = _mm_cmpeq_epi8(block, space);
    const __m128i hits = _mm_or_si128(_mm_andnot_si128(blanks, candidates(block)),
                                      _mm_and_si128(blanks, candidates(before)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  if (i < n && n >= 17) {
    // The last sixteen bytes, of which those before `i` are passed already.
    const std::size_t last = n - 16;
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + last));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + last - 1));
    const __m128i blanks = _mm_cmpeq_epi8(block, space);
    const __m128i hits = _mm_or_si128(_mm_andnot_si128(blanks, candidates(block)),
                                      _mm_and_si128(blanks, candidates(before)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)) & (0xFFFFu << (i - last));
    return mask != 0 ? last + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  return i;  // a short text is looked at byte by byte
}

class Converter {
 public:
  Converter(TColorStyleArr& styles, bool disableConversion, int charset)
      : styles_(styles),
        disableConversion_(disableConversion),
        charset_(charset),
        bytesAsCharacters_(!disableConversion && !IsWindows1252(charset)) {}

  void Reserve(std::size_t n) { out_.Reserve(n); }

  // Checks, while converting, that the body `s` (without its ending) is in the editor's
  // shape after "\viewkind4" (as IsEditorShape decides it); `inWords`: the conversion starts
  // right after a control word that a backslash follows.
  void CheckShape(BytesView s, bool inWords) {
    checking_ = true;
    shapeBody_ = s;
    inWords_ = inWords;
  }
  // Whether the body turned out in the editor's shape; only once the whole body is converted.
  bool InEditorShape() const { return shapeOk_ && !inWords_; }

  // Text of the body, s[from, to), between control words: no braces, no control characters
  // but a paragraph break's CR LF right before "\par".
  void CheckText(std::size_t from, std::size_t to) {
    if (!checking_ || !shapeOk_) return;
    const BytesView s = shapeBody_;
    std::size_t i = from;
    while ((i = PlainTextEnd(s.substr(0, to), i)) < to) {
      if (s[i] == '\r' && i + 2 == to && s[i + 1] == '\n' && s.substr(to, 4) == "\\par") break;
      shapeOk_ = false;
      return;
    }
  }

  // The styles by their number in this body's colour table (the last style wins).
  void IndexStyles() {
    std::size_t top = 0;
    for (const auto& style : styles_)
      if (style.Index > 0) top = std::max(top, static_cast<std::size_t>(style.Index));
    styleOfIndex_.assign(top + 1, -1);
    for (std::size_t i = 0; i < styles_.size(); ++i)
      if (styles_[i].Index > 0)
        styleOfIndex_[static_cast<std::size_t>(styles_[i].Index)] = static_cast<int>(i);
  }

  // Text between control-word runs, converted; a pending Unicode fall-back is dropped first.
  void Text(BytesView text) {
    std::size_t i = 0;
    while (skip_ > 0 && i < text.size()) {
      const char c = text[i++];
      if (c == '\r' || c == '\n') {
        Converted(BytesView(&text[i - 1], 1));
      } else {
        --skip_;
      }
    }
    Converted(text.substr(i));
  }

  // A run: a backslash and what follows it up to and including the next space (or to the
  // end of the body). `offset` is its place in the body, for error messages.
  void Run(BytesView run, std::size_t offset) {
    std::size_t i = 0;
    while (i + 1 < run.size()) {
      const char x = run[i + 1];
      std::size_t next = run.find('\\', i + 2);
      if (next == BytesView::npos) next = run.size();
      const BytesView word = run.substr(i + 1, next - i - 1);
      const BytesView after = word.substr(1);
      if (checking_) CheckWord(word, offset + i + 1, offset + next, next == run.size());
      switch (x) {
        case '\\':
        case '{':
        case '}':
          // An escaped character stands for itself, and so does the text after it.
          Text(word);
          break;
        case '~':
          Special("&nbsp;");
          Text(after);
          break;
        case '_':
          Special("-");
          Text(after);
          break;
        case '\'': CharacterWord(word); break;
        case '\r':
        case '\n':
          // A backslash at the end of a line is a paragraph mark.
          Raw(kControlWords[kParRow].Replace);
          Text(after);
          break;
        default:
          if (IsLetter(x)) {
            Word(word, offset + i);
          } else {
            Text(after);  // other control symbols mean nothing in a news article
          }
      }
      i = next;
    }
    if (checking_ && i + 1 == run.size()) shapeOk_ = false;  // a backslash ends the body
  }

  // The shape of a word of a run, s[from, to): `last` when the run ends with it.
  void CheckWord(BytesView word, std::size_t from, std::size_t to, bool last) {
    if (!shapeOk_) return;
    const char x = word[0];
    if (IsLetter(x)) {
      BytesView key = word;
      const bool spaced = !key.empty() && key.back() == ' ';
      if (spaced) key.remove_suffix(1);
      if (!IsShapeWord(key) || (!last && spaced)) shapeOk_ = false;
      inWords_ = !spaced;  // a word the run's space does not end is followed by a backslash
      return;
    }
    if (x == '\\' || x == '{' || x == '}') {
      CheckSymbol(word);
      CheckText(from + 1, to);
      return;
    }
    if (x == '\'') {
      CheckSymbol(word);
      CheckText(std::min(from + 3, to), to);
      return;
    }
    shapeOk_ = false;  // another control symbol
  }

  // Closes what is still open, the innermost first.
  void Finish() {
    FlushSurrogate();
    FlushLead();
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
      Raw(kControlWords[static_cast<std::size_t>(it->Pair)].Replace);
    open_.clear();
  }

  Bytes Take() { return out_.Take(); }

 private:
  void Word(BytesView word, std::size_t offset) {
    BytesView key = word;
    if (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (key.empty()) return;
    const int row = ControlWordRow(key);
    if (row >= 0) {
      const auto& entry = kControlWords[static_cast<std::size_t>(row)];
      switch (entry.Kind) {
        case TagKind::Open: Open(row); break;
        case TagKind::Insert: Raw(entry.Replace); break;
        case TagKind::Close: Close(row); break;
        case TagKind::Colour: break;
      }
      return;
    }
    if (key.size() >= 2 && key[0] == 'c' && key[1] == 'f') {
      ColourChange(key, offset);
    } else if (key[0] == 'u' && key.size() >= 2 &&
               (IsDigit(key[1]) || (key[1] == '-' && key.size() >= 3 && IsDigit(key[2])))) {
      UnicodeWord(word);
    } else if (key.size() >= 3 && key[0] == 'u' && key[1] == 'c' && IsDigit(key[2])) {
      const auto n = ParseWholeNumber(key.substr(2));
      uc_ = n ? std::clamp(*n, 0, 16) : 1;
    }
    // Every other control word (fonts, sizes, paragraph formatting, languages) is dropped.
  }

  void ColourChange(BytesView key, std::size_t offset) {
    const auto n = ParseWholeNumber(key.substr(2));
    if (!n) {
      const Bytes shown = key.size() > 40 ? Bytes(key.substr(0, 40)) + "..." : Bytes(key);
      throw CorvaneError(
          "The colour word \\" + shown + " in an article text is not a valid colour number.",
          "RTF control word at byte " + std::to_string(offset + 1) + " of the body");
    }
    CloseColour();
    if (*n <= 0 || static_cast<std::size_t>(*n) >= styleOfIndex_.size()) return;
    const int style = styleOfIndex_[static_cast<std::size_t>(*n)];
    if (style < 0) return;
    Bytes tag = "<span class=\"" + styles_[static_cast<std::size_t>(style)].Name + "\">";
    Raw(tag);
    open_.push_back({"", std::move(tag), TagKind::Colour, kColourCloseRow});
  }

  void CloseColour() {
    for (const auto& entry : open_)
      if (entry.Pair == kColourCloseRow) {
        Close(kColourCloseRow);
        return;
      }
  }

  // An open word. A kind that is open already stays open once: its close word ends it,
  // as the editor means it, and the stack of open tags never grows beyond one entry per kind.
  void Open(int row) {
    const auto& entry = kControlWords[static_cast<std::size_t>(row)];
    for (const auto& open : open_)
      if (open.Pair == entry.Pair) return;
    Raw(entry.Replace);
    open_.push_back(entry);
  }

  // A close word: the innermost open tag of its kind is closed; tags opened inside it are
  // closed before it and opened again after it, so the HTML stays properly nested.
  void Close(int row) {
    if (open_.empty()) return;
    if (open_.back().Pair == row) {
      Raw(kControlWords[static_cast<std::size_t>(row)].Replace);
      open_.pop_back();
      return;
    }
    std::size_t j = open_.size();
    while (j > 0 && open_[j - 1].Pair != row) --j;
    if (j == 0) return;
    const std::size_t at = j - 1;
    for (std::size_t k = open_.size(); k > at; --k)
      Raw(kControlWords[static_cast<std::size_t>(open_[k - 1].Pair)].Replace);
    for (std::size_t k = at + 1; k < open_.size(); ++k) Raw(open_[k].Replace);
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // \'hh: the byte with that code, then the rest of the word as text.
  void CharacterWord(BytesView word) {
    const BytesView hex = word.substr(1, 2);
    int code = hex.empty() ? -1 : 0;
    for (char c : hex) {
      const int v = HexValue(c);
      if (v < 0) {
        code = -1;
        break;
      }
      code = code * 16 + v;
    }
    if (code < 0) code = '!';
    const BytesView rest = word.size() > 3 ? word.substr(3) : BytesView();
    if (skip_ > 0) {
      --skip_;  // the character is the fall-back of a Unicode escape
    } else {
      const char byte = static_cast<char>(code);
      Converted(BytesView(&byte, 1));
    }
    Text(rest);
  }

  // \uN: the character as a numeric reference; the fall-back characters that follow are
  // dropped. A space right after the number is the word's delimiter.
  void UnicodeWord(BytesView word) {
    std::size_t i = 1;
    const bool negative = word[i] == '-';
    if (negative) ++i;
    long long value = 0;
    std::size_t digits = 0;
    for (; i < word.size() && IsDigit(word[i]); ++i, ++digits)
      if (digits < 12) value = value * 10 + (word[i] - '0');
    if (negative) value = -value;
    if (value < 0) value += 65536;
    char32_t cp =
        (digits > 7 || value < 0 || value > 0x10FFFF) ? 0xFFFD : static_cast<char32_t>(value);
    BytesView rest = word.substr(i);
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    CodePoint(cp);
    skip_ = uc_;
    Text(rest);
  }

  void CodePoint(char32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      FlushSurrogate();
      highSurrogate_ = cp;
      return;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      if (highSurrogate_ == 0) {
        cp = 0xFFFD;
      } else {
        cp = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (cp - 0xDC00);
        highSurrogate_ = 0;
      }
    }
    if (cp == 0 || (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r')) cp = 0xFFFD;
    Raw("&#" + std::to_string(static_cast<unsigned long>(cp)) + ";");
  }

  void FlushSurrogate() {
    if (highSurrogate_ == 0) return;
    highSurrogate_ = 0;
    out_.Append("&#65533;");
  }

  // A character given by a control symbol; it may be the fall-back of a Unicode escape.
  void Special(BytesView html) {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    Raw(html);
  }

  void Raw(BytesView html) {
    FlushSurrogate();
    FlushLead();
    out_.Append(html);
  }

  // A lead byte whose second byte never came stands for no character.
  void FlushLead() {
    if (lead_ < 0) return;
    lead_ = -1;
    Character(0xFFFD);
  }

  void Character(char32_t c) {
    char buffer[16];
    out_.AppendInert(BytesView(buffer, WriteHtmlCharacter(c, buffer)));
  }

  void Converted(BytesView text) {
    if (text.empty()) return;
    FlushSurrogate();
    if (disableConversion_) {
      out_.Append(text);
      return;
    }
    if (bytesAsCharacters_) {
      ConvertedCharacters(text);
      return;
    }
    ConvertedBytes(text);
  }

  // Text of a code page other than Windows-1252: ASCII as in ConvertedBytes, every other
  // character (one byte, or a lead byte and the byte after it, which may come in the next
  // piece of text) as the character it stands for.
  void ConvertedCharacters(BytesView text) {
    std::size_t from = 0, i = 0;
    while (i < text.size()) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (lead_ < 0 && b < 0x80) {
        ++i;
        continue;
      }
      ConvertedBytes(text.substr(from, i - from));
      if (lead_ >= 0) {
        const char pair[2] = {static_cast<char>(lead_), text[i]};
        lead_ = -1;
        const CodePageChar c = DecodeCharacter(BytesView(pair, 2), charset_);
        Character(c.c);
        if (c.length == 2) ++i;  // otherwise this byte is read anew
        from = i;
        continue;
      }
      const CodePageChar c = DecodeCharacter(text.substr(i), charset_);
      if (c.length == 0) {
        lead_ = b;
        from = i = text.size();
        break;
      }
      Character(c.c);
      i += c.length;
      from = i;
    }
    ConvertedBytes(text.substr(from));
  }

  // Windows-1252 text (and the ASCII of every code page): the bytes of the entity table as
  // their entities.
  void ConvertedBytes(BytesView text) {
    if (text.empty()) return;
    // Stretches of plain bytes go to the writer whole; one look-up classifies each byte.
    const auto& entity = EntityOfByte();
    const auto& cls = ByteClass();
    std::size_t from = 0;
    constexpr std::uint8_t kSpecial = kHasEntity | kEndsPattern;
    for (std::size_t i = 0; (i = MaybeSpecial(text, i)) < text.size(); ++i) {
      const std::uint8_t k = cls[static_cast<unsigned char>(text[i])];
      if (!(k & kSpecial)) continue;
      // A blank after a plain byte ends no pattern: the written text ends in that byte, which
      // is neither a blank nor the end of a tag.
      if (text[i] == ' ' && i > 0 && !(cls[static_cast<unsigned char>(text[i - 1])] & kSpecial))
        continue;
      out_.AppendInert(text.substr(from, i - from));
      if (k & kHasEntity) {
        out_.Append(entity[static_cast<unsigned char>(text[i])]);
      } else {
        out_.Put(text[i]);
      }
      from = i + 1;
    }
    out_.AppendInert(text.substr(from));
  }

  // A control word of the editor's shape: letters, then a number (with a minus sign or not).
  static bool IsShapeWord(BytesView key) {
    std::size_t i = 0;
    while (i < key.size() && IsLetter(key[i])) ++i;
    if (i == 0) return false;
    if (i < key.size() && key[i] == '-') {
      ++i;
      if (i == key.size()) return false;
    }
    while (i < key.size() && IsDigit(key[i])) ++i;
    return i == key.size();
  }

  // A control symbol of the editor's shape (an escaped character or \'hh) is never written
  // right after a control word.
  void CheckSymbol(BytesView word) {
    if (!checking_) return;
    if (inWords_) shapeOk_ = false;
    const char x = word[0];
    if (x == '\'' && !(word.size() >= 3 && HexValue(word[1]) >= 0 && HexValue(word[2]) >= 0))
      shapeOk_ = false;
  }

  bool checking_ = false;
  bool shapeOk_ = true;
  bool inWords_ = false;
  BytesView shapeBody_;
  TColorStyleArr& styles_;
  bool disableConversion_;
  int charset_;
  bool bytesAsCharacters_;  // a code page other than Windows-1252, converted
  int lead_ = -1;           // the lead byte of a character whose second byte is still to come
  std::vector<int> styleOfIndex_;
  TStrReplaceList open_;  // OpenTags
  CleanWriter out_;
  int uc_ = 1;    // fall-back characters after a Unicode escape
  int skip_ = 0;  // fall-back characters still to drop
  char32_t highSurrogate_ = 0;
};

// "Trim": bytes up to and including the blank removed from both ends.
BytesView Trimmed(BytesView text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

}  // namespace

const std::vector<TStrReplaceEntry>& ControlWordTable() {
  return kControlWords;
}
const std::vector<TReplaceEntry>& EntityTable() {
  return kEntities;
}

std::size_t WriteHtmlCharacter(char32_t c, char* out) {
  // The C1 controls and what is no character at all have no place in a page (a browser
  // would read a reference to 128 to 159 as Windows-1252).
  if (c == 0 || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  const auto* end = std::end(kNamedCharacters);
  const auto* named = std::lower_bound(std::begin(kNamedCharacters), end, c,
                                       [](const NamedCharacter& n, char32_t v) { return n.c < v; });
  if (named != end && named->c == c) {
    return static_cast<std::size_t>(std::snprintf(out, 16, "&%s;", named->name));
  }
  return static_cast<std::size_t>(std::snprintf(out, 16, "&#%lu;", static_cast<unsigned long>(c)));
}

Bytes HtmlCharacter(char32_t c) {
  char buffer[16];
  return Bytes(buffer, WriteHtmlCharacter(c, buffer));
}

Bytes EscapeHtml(BytesView text, int charset) {
  const auto& entity = EntityOfByte();
  const bool characters = !IsWindows1252(charset);
  Bytes out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (characters && static_cast<unsigned char>(c) >= 0x80) {
      CodePageChar ch = DecodeCharacter(text.substr(i), charset);
      if (ch.length == 0) ch = {0xFFFD, 1};  // the text ends after a lead byte
      char buffer[16];
      out.append(buffer, WriteHtmlCharacter(ch.c, buffer));
      i += ch.length;
      continue;
    }
    const BytesView e = entity[static_cast<unsigned char>(c)];
    if (e.empty()) {
      out.push_back(c);
    } else {
      out.append(e);
    }
    ++i;
  }
  return out;
}

void ReadColorTable(BytesView rtf, TColorStyleArr& styles) {
  static constexpr BytesView kStart = "{\\colortbl ;";
  const std::size_t t = rtf.find(kStart);
  if (t == BytesView::npos) return;
  const std::size_t e = rtf.find('}', t);
  if (e == BytesView::npos) return;
  const std::size_t begin = t + kStart.size();
  // The semicolon that ends the last entry is left out.
  if (e < begin + 2) return;
  const BytesView table = rtf.substr(begin, e - 1 - begin);
  if (table.empty()) return;

  std::unordered_map<std::int32_t, std::size_t> byColour;
  for (std::size_t i = 0; i < styles.size(); ++i) byColour[styles[i].Color] = i;

  // Copy with the rules of 1-based positions: a start before the text counts from its
  // beginning, a count of zero or less gives nothing.
  auto copy = [](BytesView s, long long start, long long count) -> BytesView {
    if (start < 1) start = 1;
    if (count <= 0 || start > static_cast<long long>(s.size())) return {};
    return s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
  };
  auto pos = [](BytesView s, char c) -> long long {
    const std::size_t p = s.find(c);
    return p == BytesView::npos ? 0 : static_cast<long long>(p) + 1;
  };
  auto number = [](BytesView s) -> std::uint32_t {
    const auto n = ParseWholeNumber(s);
    return n ? static_cast<std::uint32_t>(*n) : 0;
  };

  std::int32_t entryNumber = 0;
  std::size_t from = 0;
  for (;;) {
    std::size_t to = table.find(';', from);
    if (to == BytesView::npos) to = table.size();
    const BytesView entry = table.substr(from, to - from);
    ++entryNumber;
    const long long d = pos(entry, 'd'), g = pos(entry, 'g'), n = pos(entry, 'n'),
                    b = pos(entry, 'b'), u = pos(entry, 'u');
    const std::uint32_t red = number(copy(entry, d + 1, g - d - 2));
    const std::uint32_t green = number(copy(entry, n + 1, b - n - 2));
    const std::uint32_t blue = number(copy(entry, u + 2, static_cast<long long>(entry.size())));
    const auto colour = static_cast<std::int32_t>(red * 65536u + green * 256u + blue);
    auto it = byColour.find(colour);
    if (it != byColour.end()) {
      styles[it->second].Index = entryNumber;
    } else {
      TColorStyle style;
      style.Color = colour;
      style.Name = "nd" + std::to_string(styles.size());
      style.Index = entryNumber;
      byColour[colour] = styles.size();
      styles.push_back(std::move(style));
    }
    if (to == table.size()) break;
    from = to + 1;
  }
}

namespace {

// The body's HTML before its addresses are linked. With `shape`, whether the body is in the
// editor's shape is decided along the way (*shape: false when it is not, or when that could
// not be decided this way); `shapeMark` is where EditorShapeBodyStart found "\viewkind4".
Bytes ConvertBody(BytesView rtf, TColorStyleArr& styles, bool disableConversion, int charset,
                  bool* shape = nullptr, std::size_t shapeMark = BytesView::npos) {
  for (auto& style : styles) style.Index = 0;
  // The last paragraph mark, the closing brace and the final line end.
  const BytesView s = rtf.size() > 10 ? rtf.substr(0, rtf.size() - 10) : BytesView();
  if (s.find("{\\colortbl ;") != BytesView::npos) ReadColorTable(s, styles);

  Converter converter(styles, disableConversion, charset);
  converter.IndexStyles();
  converter.Reserve(s.size() + s.size() / 2);  // tags and entities lengthen the text
  const std::size_t mark = s.find("viewkind4");
  std::size_t p = mark == BytesView::npos ? BodyStartWithoutMark(s) : mark + 9;
  if (shape) {
    // The conversion starts right after "viewkind4", which a backslash or the space that
    // ends the word must follow.
    *shape = mark != BytesView::npos && mark == shapeMark + 1 && p < s.size() &&
             (s[p] == '\\' || s[p] == ' ');
    if (!*shape) return {};
    converter.CheckShape(s, s[p] == '\\');
  }
  while (p < s.size()) {
    const std::size_t b = s.find('\\', p);
    if (b == BytesView::npos) {
      converter.CheckText(p, s.size());
      converter.Text(s.substr(p));
      break;
    }
    converter.CheckText(p, b);
    converter.Text(s.substr(p, b - p));
    const std::size_t c = s.find(' ', b + 1);
    const std::size_t end = c == BytesView::npos ? s.size() : c + 1;
    converter.Run(s.substr(b, end - b), b);
    p = end;
  }
  converter.Finish();
  if (shape) *shape = converter.InEditorShape();
  return converter.Take();
}

}  // namespace

bool RtfToHtmlInEditorShape(BytesView rtf, BytesView urlAttributes, TColorStyleArr& styles,
                            bool disableConversion, const HtmlSink& sink, int charset) {
  const std::size_t mark = EditorShapeBodyStart(rtf);
  if (mark == BytesView::npos) return false;
  if (disableConversion || !IsWindows1252(charset)) {
    // These conversions are rarer: the shape is decided first.
    if (!IsEditorShape(rtf)) return false;
    RtfToHtml(rtf, urlAttributes, styles, disableConversion, sink, charset);
    return true;
  }
  TColorStyleArr before = styles;
  bool shape = false;
  Bytes html;
  try {
    html = ConvertBody(rtf, styles, disableConversion, charset, &shape, mark);
  } catch (const CorvaneError&) {
    // A fault met before the shape is decided: the caller's way for other shapes decides
    // the shape first and meets the fault again if the body is in the editor's shape.
    shape = false;
  }
  if (!shape) {
    styles = std::move(before);
    return false;
  }
  LinkAddresses(html, urlAttributes, sink);
  return true;
}

Bytes RtfToHtml(BytesView rtf, BytesView urlAttributes, TColorStyleArr& styles,
                bool disableConversion, int charset) {
  return LinkAddresses(ConvertBody(rtf, styles, disableConversion, charset), urlAttributes);
}

void RtfToHtml(BytesView rtf, BytesView urlAttributes, TColorStyleArr& styles,
               bool disableConversion, const HtmlSink& sink, int charset) {
  LinkAddresses(ConvertBody(rtf, styles, disableConversion, charset), urlAttributes, sink);
}

namespace {

// Finds, going backwards, the bytes that end a pattern. Most bytes of a text end none, so
// they are passed over sixteen at a time where the patterns end in at most four different
// bytes, and one at a time otherwise.
class PatternEnds {
 public:
  explicit PatternEnds(const std::vector<BytesView>& patterns) {
    for (BytesView p : patterns) {
      if (p.empty()) continue;
      const auto b = static_cast<unsigned char>(p.back());
      if (ends_[b]) continue;
      ends_[b] = true;
      if (distinct_ < kVectorBytes) vectorBytes_[distinct_] = b;
      ++distinct_;
    }
#if defined(__SSE2__)
    for (std::size_t k = 0; k < kVectorBytes; ++k)
      vectors_[k] = _mm_set1_epi8(static_cast<char>(vectorBytes_[k < distinct_ ? k : 0]));
#endif
  }

  // The last position before `end` whose byte ends a pattern; npos when there is none.
  std::size_t Before(const unsigned char* text, std::size_t end) const {
    if (distinct_ == 0) return BytesView::npos;
#if defined(__SSE2__)
    if (distinct_ <= kVectorBytes) {
      for (; end >= 16; end -= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + end - 16));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, vectors_[0]), _mm_cmpeq_epi8(block, vectors_[1])),
            _mm_or_si128(_mm_cmpeq_epi8(block, vectors_[2]), _mm_cmpeq_epi8(block, vectors_[3])));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return end - 16 + static_cast<std::size_t>(31 - __builtin_clz(mask));
      }
    }
#endif
    while (end > 0)
      if (ends_[text[--end]]) return end;
    return BytesView::npos;
  }

 private:
  static constexpr std::size_t kVectorBytes = 4;
  std::array<bool, 256> ends_{};
  std::size_t distinct_ = 0;
  std::array<unsigned char, kVectorBytes> vectorBytes_{};
#if defined(__SSE2__)
  __m128i vectors_[kVectorBytes]{};
#endif
};

}  // namespace

TPlaces FindPlaces(BytesView text, const std::vector<BytesView>& patterns) {
  TPlaces places;
  const PatternEnds ends(patterns);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t end = text.size();  // one past the end position being tried
  while (end > 0) {
    const std::size_t at = ends.Before(bytes, end);
    if (at == BytesView::npos) break;
    end = at + 1;
    bool found = false;
    for (std::size_t k = patterns.size(); k-- > 0;) {
      const BytesView p = patterns[k];
      const std::size_t n = p.size();
      if (n == 0 || n > end || text[end - 1] != p[n - 1]) continue;
      // The byte before tells most near misses ("</" before a "//") without a compare.
      if (n >= 2 && text[end - 2] != p[n - 2]) continue;
      if (text.substr(end - n, n) != p) continue;
      places.push_back({end - n, static_cast<int>(k)});
      end -= n;
      found = true;
      break;
    }
    if (!found) --end;
  }
  std::reverse(places.begin(), places.end());
  return places;
}

Bytes CleanUpHtml(BytesView html) {
  CleanWriter writer;
  writer.Reserve(html.size());
  writer.Append(html);
  return writer.Take();
}

namespace {

// The links of LinkAddresses, written to `out`. With a sink, `out` is handed on in pieces as
// it grows: always up to a delimiter, since an e-mail link takes back only the text after
// the last delimiter, which therefore stays in `out`.
void LinkInto(BytesView text, BytesView urlAttributes, Bytes& out, const HtmlSink* sink) {
  enum Kind { Scheme, Web, Host, Mail };
  // "https://" is a web address like "http://", not text before a "www." host.
  static const std::vector<BytesView> kPatterns = {"nntp://",  "ftp://", "http://",
                                                   "https://", "www.",   "@"};
  static const Kind kKinds[] = {Scheme, Scheme, Web, Web, Host, Mail};
  const TPlaces places = FindPlaces(text, kPatterns);
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::size_t searched = 0;  // out[0, searched) holds no delimiter since the last hand-over
  std::size_t handedAt = 0;  // size of out at the last search
  auto handOver = [&] {
    if (!sink || out.size() < handedAt + kPiece) return;
    const std::size_t stop = std::min(searched, out.size());
    std::size_t cut = out.size();
    while (cut > stop && !IsDelimiter(out[cut - 1])) --cut;
    searched = handedAt = out.size();
    if (cut == stop) return;  // no delimiter came since the last search
    (*sink)(BytesView(out).substr(0, cut));
    out.erase(0, cut);
    searched = handedAt = out.size();
  };

  // The places come in ascending order, so every search below moves forward only and the
  // whole pass stays linear in the length of the text.
  std::size_t delimiterFrom = 0, delimiterAt = 0;  // last search for the next delimiter
  bool delimiterKnown = false;
  auto nextDelimiter = [&](std::size_t from) {
    if (from > text.size()) from = text.size();
    if (delimiterKnown && from >= delimiterFrom && from <= delimiterAt) return delimiterAt;
    std::size_t i = from;
    while (i < text.size() && !IsDelimiter(text[i])) ++i;
    delimiterFrom = from;
    delimiterAt = i;
    delimiterKnown = true;
    return i;
  };
  struct DotCursor {
    BytesView text;
    std::size_t pos = 0, dots = 0;
    std::size_t Before(std::size_t to) {  // dots in text[0, to)
      while (pos < to) {
        const void* dot = std::memchr(text.data() + pos, '.', to - pos);
        if (!dot) {
          pos = to;
          break;
        }
        ++dots;
        pos = static_cast<std::size_t>(static_cast<const char*>(dot) - text.data()) + 1;
      }
      return dots;
    }
  };
  DotCursor fromDots{text}, toDots{text};
  // a: just after the last delimiter before s. Looked for backwards from s, but never below
  // the s of the previous call, so every byte is looked at once at most.
  std::size_t lookedFrom = 0, afterDelimiter = 0;
  auto startOfWord = [&](std::size_t s) {
    for (std::size_t i = s; i > lookedFrom; --i)
      if (IsDelimiter(text[i - 1])) {
        afterDelimiter = i;
        break;
      }
    lookedFrom = s;
    return afterDelimiter;
  };
  const Bytes attributes(Trimmed(urlAttributes));

  if (!sink) out.reserve(text.size() + text.size() / 4);
  std::size_t q = 0;
  for (const TPlace& place : places) {
    const std::size_t s = place.start;
    if (s < q) continue;
    handOver();
    out.append(text.substr(q, s - q));
    const BytesView pattern = kPatterns[static_cast<std::size_t>(place.pattern)];
    const Kind kind = kKinds[place.pattern];
    const std::size_t from = std::min(s + 3, text.size());
    std::size_t n = nextDelimiter(from);
    const std::size_t dots = n > from ? toDots.Before(n) - fromDots.Before(from) : 0;
    if (dots < (kind == Mail ? 1u : 2u)) {
      out.append(pattern);
      q = s + pattern.size();
      continue;
    }
    Bytes target = ToLowerAscii(Trimmed(text.substr(s, n - s)));
    while (!target.empty() && target.back() == '.') {
      target.pop_back();
      --n;
    }
    if (kind == Mail) {
      const std::size_t a = startOfWord(s);
      const BytesView local = Trimmed(text.substr(a, s - a));
      const auto ats = std::count(local.begin(), local.end(), '@') +
                       std::count(target.begin(), target.end(), '@');
      if (a < s && ats == 1 && out.size() >= s - a) {
        out.resize(out.size() - (s - a));
        out += "<a href=\"mailto:";
        out += local;
        out += target;
        out += "\">";
        out += text.substr(a, n - a);
        out += "</a>";
      } else {
        out.append(text.substr(s, n - s));
      }
      q = n;
      continue;
    }
    if (kind == Host) target.insert(0, "http://");
    out += "<a href=\"";
    out += target;
    out += urlAttributes.empty() ? "\">" : "\" " + attributes + " >";
    out += Trimmed(text.substr(s, n - s));
    out += "</a>";
    q = n;
  }
  // The rest after the last place, in pieces when there is a sink.
  while (q < text.size()) {
    const std::size_t piece =
        sink ? std::min<std::size_t>(text.size() - q, 1 << 16) : text.size() - q;
    out.append(text.substr(q, piece));
    q += piece;
    handOver();
  }
  if (sink && !out.empty()) {
    (*sink)(out);
    out.clear();
  }
}

}  // namespace

Bytes LinkAddresses(BytesView text, BytesView urlAttributes) {
  Bytes out;
  LinkInto(text, urlAttributes, out, nullptr);
  return out;
}

void LinkAddresses(BytesView text, BytesView urlAttributes, const HtmlSink& sink) {
  Bytes out;
  LinkInto(text, urlAttributes, out, &sink);
}

Bytes MakeStyleSheet(const TColorStyleArr& styles) {
  Bytes sheet;
  for (auto it = styles.rbegin(); it != styles.rend(); ++it) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06X",
                  static_cast<unsigned>(static_cast<std::uint32_t>(it->Color)));
    sheet += "." + it->Name + "{ color: #" + hex + " }\r\n";
  }
  return sheet;
}

}  // namespace corvane
