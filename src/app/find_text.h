// Find and replace across the document: the texts searched (each article's heading, body and
// picture text, articles in the order the News Editor shows them, newest first), the rules of
// a match (match case, whole words), where the next or previous match is (wrapping at the end),
// and replacing in them, in a body's rich text keeping each run's format.
// Positions are UTF-16 code units, as the text widgets count them; a body's text is its
// paragraphs joined by one line break each, so its positions are those of the body editor.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "html/rich_text.h"

namespace corvane {

class SiteDocument;

struct FindOptions {
  bool matchCase = false;
  bool wholeWords = false;
};

struct TextMatch {
  std::size_t start = 0;
  std::size_t length = 0;
  bool operator==(const TextMatch&) const = default;
};

// Every match of `what` in `text`, in order, not overlapping. Without match case, letters of
// the Latin, Greek and Cyrillic alphabets match in either case. A whole word has no letter,
// digit or underscore right before or after it. Nothing matches an empty `what`.
std::vector<TextMatch> FindAll(std::u16string_view text, std::u16string_view what,
                               const FindOptions& options);

// The part of an article a text comes from, in the order the panel shows them.
enum class TextPart { Heading, Body, PictureText };

// One place in the document: an article (its position in the document's articles), a part
// and a stretch of its text.
struct FindPlace {
  int article = -1;
  TextPart part = TextPart::Heading;
  std::size_t start = 0;
  std::size_t length = 0;
  bool operator==(const FindPlace&) const = default;
};

struct SearchText {
  int article = -1;
  TextPart part = TextPart::Heading;
  std::u16string text;
};

// A body's text as the editor holds it: its paragraphs joined by "\n".
std::u16string BodyText(const RichText& body);

// The texts searched, in the order they are shown: the articles that can be edited (those the
// page shows), newest first; of each its heading, its body and, when it has a picture, its
// picture text. Headings and picture texts are decoded in `charset`.
std::vector<SearchText> SearchTexts(const SiteDocument& doc, int charset);

struct FindResult {
  std::optional<FindPlace> place;  // none: no match anywhere
  bool wrapped = false;            // the search went past the end (or the start) and on
};

// The match after `from` (a caret or the current selection: forward finds the first match
// that begins at or after its end, backward the last one that begins before its start), in
// the order of `texts`; past the last text the search goes on from the first (backward: from
// the last). Without `from` it starts at the top (backward: the bottom). A `from` in a text
// that is not searched counts as the top.
FindResult FindNext(const std::vector<SearchText>& texts, std::u16string_view what,
                    const FindOptions& options, const std::optional<FindPlace>& from,
                    bool backward = false);

// Replaces the stretches of a body's text (ascending, not overlapping) by `with`, which takes
// the format of the first character it replaces. A line break in `with` starts a new
// paragraph; a stretch across paragraphs joins them.
RichText ReplaceInRichText(const RichText& body, const std::vector<TextMatch>& matches,
                           std::u16string_view with);
// The same on stored body RTF: read, replaced and written in the editor's shape.
Bytes ReplaceInBody(BytesView rtf, int charset, const std::vector<TextMatch>& matches,
                    std::u16string_view with);
// The same on a one-line text (a heading, a picture text) in the code page of `charset`.
Bytes ReplaceInLine(BytesView text, int charset, const std::vector<TextMatch>& matches,
                    std::u16string_view with);

// One field that a replacement changed, its value before and after.
struct TextChange {
  int article = -1;
  TextPart part = TextPart::Heading;
  Bytes before;
  Bytes after;
  int replaced = 0;  // the matches replaced in it
};

struct ReplaceAllResult {
  int replaced = 0;
  std::vector<TextChange> changes;
};

// What "Replace All" changes: every match in the texts searched, nothing changed yet.
ReplaceAllResult PlanReplaceAll(const SiteDocument& doc, int charset, std::u16string_view what,
                                std::u16string_view with, const FindOptions& options);
// Stores the changes' values in their articles (after; or before, to take them back), each
// through the article's setter.
void ApplyTextChanges(SiteDocument& doc, const std::vector<TextChange>& changes,
                      bool takeBack = false);

}  // namespace corvane
