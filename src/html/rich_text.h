// The article body as the editor sees it: paragraphs of runs of text with bold, italic,
// underline, strike-through and a colour, and the RTF that the document stores for it.
// The writer produces exactly the shape that the HTML converter reads; the reader reads that
// shape and ordinary RTF of other writers, skipping what it does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace corvane {

struct CharFormat {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  std::optional<std::uint32_t> color;  // 0xRRGGBB; none: the automatic text colour
  bool operator==(const CharFormat&) const = default;
};

struct TextRun {
  std::string text;  // UTF-8; a tab is a tab, line breaks are paragraph breaks
  CharFormat format;
  bool operator==(const TextRun&) const = default;
};

struct Paragraph {
  std::vector<TextRun> runs;
  bool operator==(const Paragraph&) const = default;
};

struct RichText {
  std::vector<Paragraph> paragraphs;
  bool operator==(const RichText&) const = default;
};

// The canonical form of a text: no empty runs, neighbouring runs of one format joined, at
// least one paragraph. The reader always returns this form, and writing then reading a text
// gives its canonical form.
RichText Normalized(RichText text);

// A text without formatting: one paragraph per line (CR, LF or CR LF end a line).
RichText FromPlainText(std::string_view utf8);
// The text of every paragraph, joined with CR LF.
std::string ToPlainText(const RichText& text);

// HTML pasted from another program read into a text. Bold, italic, underline, strike-through
// and colours are kept (from tags, <font color> and inline styles); a link's own colour and
// underline are not: a link whose text is not its address becomes its text followed by the
// address in parentheses, as text. List items become paragraphs beginning "• " or "1. ",
// table rows lines with a tab between cells; pictures, scripts, styles and everything else
// are left out. Line breaks and blocks end paragraphs; spaces collapse as a browser shows
// them. Never throws on malformed input.
RichText RichTextFromHtml(std::string_view html);

// The body RTF of a text. `charset` is the document's character set (0: Windows-1252):
// characters it holds are written as \'hh bytes, others as Unicode escapes.
Bytes WriteRtf(const RichText& text, int charset = 0);

// Reads body RTF (of this program or of another writer) into a text. Bytes are decoded with
// `charset`. Input that is not RTF is read as plain text. Never throws on malformed input.
RichText ReadRtf(BytesView rtf, int charset = 0);

// Whether a stored body is RTF: it begins with "{\rtf".
bool IsRtf(BytesView stored);

// Whether body RTF has exactly the shape the writer above gives it, which is the shape the
// HTML converter reads: a header, an optional colour table "{\colortbl ;" of red, green and
// blue entries, "\viewkind4", runs of control words each ended by a space (or by the escaped
// character or byte that follows), paragraph breaks as CR LF "\par", no groups in the body,
// and the ending CR LF "\par }" CR LF.
bool IsEditorShape(BytesView rtf);
// Where the plain text starting at `i` ends: the first byte at or after `i` that is a
// backslash, a brace or a control character (s.size() when there is none), sixteen bytes at
// a time.
std::size_t PlainTextEnd(BytesView s, std::size_t i);
// Where "\viewkind4" stands when the start, the header and the ending of body RTF are in
// the editor's shape (what follows is still to be looked at); npos otherwise.
std::size_t EditorShapeBodyStart(BytesView rtf);

// A body as the document holds it. RTF in the editor's shape is kept as it is; RTF of another
// shape (another program's, or written by hand) is read and written anew in the editor's
// shape, its bytes decoded and encoded with `charset`; any other stored text is plain text
// in the document's code page, taken line by line as the editor would load it and held as the
// RTF the writer makes of it (every byte kept).
Bytes BodyFromStoredText(BytesView stored, int charset = 0);

}  // namespace corvane
