// Turns the body of a news article, held as the RTF that the article editor writes, into
// the HTML fragment the news page shows: bold, italic, underline, strike-through, colours
// (as style-sheet classes), paragraph breaks, tabs, entities and links for the addresses
// found in the text. Every step runs in time linear in the size of the body.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/bytes.h"
#include "core/color_style.h"

namespace corvane {

// What a row of the control-word table does.
enum class TagKind { Open, Close, Colour, Insert };

// A row of the control-word table, and an entry of the stack of open tags.
struct TStrReplaceEntry {
  BytesView Find;  // the control word
  Bytes Replace;   // what is written (for an open tag: the opening text that was written)
  TagKind Kind;
  int Pair;  // the row of the closing word; -1 when there is none
};
using TStrReplaceList = std::vector<TStrReplaceEntry>;

// The row that closes colour spans.
inline constexpr int kColourCloseRow = 11;
// The control words the converter knows, in row order.
const std::vector<TStrReplaceEntry>& ControlWordTable();

// A byte and its HTML entity.
struct TReplaceEntry {
  unsigned char Ch;
  BytesView Entity;
};
// The 115 bytes of Windows-1252 that have a named HTML 4.01 entity and are converted,
// sorted by byte.
const std::vector<TReplaceEntry>& EntityTable();

// One character for a page whatever charset the page declares: its HTML 4.01 entity where
// there is one, a numeric reference otherwise; the C1 controls and what is no character
// become U+FFFD. Writes at most 15 bytes to `out` and returns how many.
std::size_t WriteHtmlCharacter(char32_t c, char* out);
Bytes HtmlCharacter(char32_t c);

// Text of the document's code page for a page. With Windows-1252 (`charset` 0, a "Use
// Charset" number) every byte of the entity table is replaced by its entity and all other
// bytes are copied. With any other code page the ASCII bytes are treated the same way, and
// every other character (one byte, or two in a multi-byte code page) is written as
// HtmlCharacter of the character it stands for in that code page.
Bytes EscapeHtml(BytesView text, int charset = 0);

// The body's HTML. `urlAttributes` go into the start tag of every web link made from an
// address; `disableConversion` (HtmDisableCC) leaves the text's bytes unconverted; otherwise
// the text is converted as EscapeHtml does for the code page `charset`. Styles for colours
// met for the first time are appended to `styles`; the Index of every style holds its number
// in this body's colour table afterwards. Throws CorvaneError when a colour word's number is
// not a decimal number.
Bytes RtfToHtml(BytesView rtf, BytesView urlAttributes, TColorStyleArr& styles,
                bool disableConversion, int charset = 0);

// Receives generated HTML in pieces, in order.
using HtmlSink = std::function<void(BytesView)>;
// The same HTML handed to `sink` in pieces as it is made, so that a large body's fragment is
// never held whole twice.
void RtfToHtml(BytesView rtf, BytesView urlAttributes, TColorStyleArr& styles,
               bool disableConversion, const HtmlSink& sink, int charset = 0);

// RtfToHtml handing the HTML to `sink` when `rtf` is in the editor's shape (IsEditorShape),
// which is decided while converting; false, with nothing handed on and `styles` as they were,
// when it is not.
bool RtfToHtmlInEditorShape(BytesView rtf, BytesView urlAttributes, TColorStyleArr& styles,
                            bool disableConversion, const HtmlSink& sink, int charset = 0);

// Reads the first colour table of `rtf` into `styles` (appending new colours, setting the
// Index of the styles whose colour the table holds).
void ReadColorTable(BytesView rtf, TColorStyleArr& styles);

// A place found by FindPlaces: 0-based start and the number of the pattern found there.
struct TPlace {
  std::size_t start;
  int pattern;
};
using TPlaces = std::vector<TPlace>;

// The places of the patterns in `text`, in ascending order of their start. The text is
// scanned from its end; at each end position the highest-numbered pattern wins and places
// never overlap.
TPlaces FindPlaces(BytesView text, const std::vector<BytesView>& patterns);

// Removes empty <del>, <u>, <i> and <b> pairs, blanks next to "<br />", line ends and
// doubled blanks, until none is left.
Bytes CleanUpHtml(BytesView html);

// Makes links of the web, FTP, news and e-mail addresses in `text`.
Bytes LinkAddresses(BytesView text, BytesView urlAttributes);
void LinkAddresses(BytesView text, BytesView urlAttributes, const HtmlSink& sink);

// The style sheet: one class per style, the last style first.
Bytes MakeStyleSheet(const TColorStyleArr& styles);

}  // namespace corvane
