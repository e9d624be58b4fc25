/*
 * Finds and replaces text in the articles, counting positions in UTF-16 units. SearchTexts turns
 * the enabled articles into plain texts, FindAll lists the matches in one text, and FindNext walks
 * the texts from a given place, wrapping round at the end. PlanReplaceAll works out the old and
 * new bytes without touching the document; ApplyTextChanges then writes one or the other. Match
 * offsets link these steps, so finding and replacing must read a text with the same charset.
 */
#include "app/find_text.h"

#include <algorithm>

#include "core/codec.h"
#include "document/site_document.h"

namespace corvane {

namespace {

// The lower case of the Latin, Greek and Cyrillic letters; other characters are themselves.
char16_t Folded(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  // Capital and small letters alternate here. The capital has the odd code in the two ranges
  // tested below, so 0x141 becomes 0x142; elsewhere it has the even code, so 0x100 becomes 0x101.
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    return static_cast<char16_t>(c | 1);
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
  // Capital sigma folds to 0x3C3 above, so the final form must too, or a word in capitals would
  // not match its small spelling.
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}

// Letters, digits and the underscore: what a whole word may not touch.
bool IsWordChar(char16_t c) {
  if (c < 0x80)
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows
  if (c >= 0x2E00 && c <= 0x2E7F) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;  // emoji and the like
  if (c >= 0xFE10 && c <= 0xFE6F) return false;
  if (c >= 0xFF00 && c <= 0xFF0F) return false;
  if (c >= 0xFFF0) return false;
  // Whatever is left counts as a letter, Chinese and Japanese characters included, so in text
  // without spaces a whole word is found just where punctuation or an end of the text bounds it.
  return true;
}

bool SameChar(char16_t a, char16_t b, bool matchCase) {
  return matchCase ? a == b : Folded(a) == Folded(b);
}

// A body as characters, each with its format; "\n" between paragraphs.
struct FlatChar {
  char16_t c;
  CharFormat format;
};

// Index k here is index k in BodyText of the same body. ReplaceInRichText depends on this, so
// change both loops together.
std::vector<FlatChar> Flatten(const RichText& body) {
  std::vector<FlatChar> flat;
  bool first = true;
  for (const Paragraph& p : body.paragraphs) {
    // The break borrows the format before it, so a replacement that looks back and meets a break
    // still gets the preceding text's format.
    if (!first) flat.push_back({u'\n', flat.empty() ? CharFormat{} : flat.back().format});
    first = false;
    for (const TextRun& run : p.runs)
      for (char16_t c : Utf8ToUtf16(run.text)) flat.push_back({c, run.format});
  }
  return flat;
}

RichText Unflatten(const std::vector<FlatChar>& flat) {
  RichText text;
  text.paragraphs.emplace_back();
  std::u16string chunk;
  CharFormat format;
  auto flush = [&] {
    if (!chunk.empty()) text.paragraphs.back().runs.push_back({Utf16ToUtf8(chunk), format});
    chunk.clear();
  };
  for (const FlatChar& fc : flat) {
    if (fc.c == u'\n') {
      flush();
      text.paragraphs.emplace_back();
      continue;
    }
    if (!chunk.empty() && !(fc.format == format)) flush();
    if (chunk.empty()) format = fc.format;
    chunk += fc.c;
  }
  flush();
  return Normalized(std::move(text));
}

std::u16string LineText(BytesView bytes, int charset) {
  return Utf8ToUtf16(BytesToUtf8(bytes, charset));
}

}  // namespace

std::vector<TextMatch> FindAll(std::u16string_view text, std::u16string_view what,
                               const FindOptions& options) {
  std::vector<TextMatch> matches;
  // An empty search text would match with length 0, and the loop below would then not advance.
  if (what.empty() || what.size() > text.size()) return matches;
  for (std::size_t i = 0; i + what.size() <= text.size();) {
    bool hit = true;
    for (std::size_t k = 0; k < what.size(); ++k)
      if (!SameChar(text[i + k], what[k], options.matchCase)) {
        hit = false;
        break;
      }
    if (hit && options.wholeWords) {
      // An edge is refused when the characters on both sides of it are word characters. So "cat"
      // is not found in "cats", but "C++" is found in "C++x", because "+" is not a word character.
      const std::size_t end = i + what.size();
      if ((i > 0 && IsWordChar(text[i - 1]) && IsWordChar(what.front())) ||
          (end < text.size() && IsWordChar(text[end]) && IsWordChar(what.back())))
        hit = false;
    }
    if (hit) {
      matches.push_back({i, what.size()});
      i += what.size();
    } else {
      // A hit refused by the whole-word rule also advances by one, since a valid match may begin
      // inside it.
      ++i;
    }
  }
  return matches;
}

std::u16string BodyText(const RichText& body) {
  std::u16string text;
  bool first = true;
  for (const Paragraph& p : body.paragraphs) {
    if (!first) text += u'\n';
    first = false;
    for (const TextRun& run : p.runs) text += Utf8ToUtf16(run.text);
  }
  return text;
}

std::vector<SearchText> SearchTexts(const SiteDocument& doc, int charset) {
  std::vector<SearchText> texts;
  for (int i = doc.ArticleCount() - 1; i >= 0; --i) {
    const NewsArticle& a = doc.Article(i);
    if (!a.NEnabled()) continue;
    texts.push_back({i, TextPart::Heading, LineText(a.Heading(), charset)});
    texts.push_back({i, TextPart::Body, BodyText(ReadRtf(a.Body(), charset))});
    if (a.HasBitmap()) texts.push_back({i, TextPart::PictureText, LineText(a.ImageAlt(), charset)});
  }
  return texts;
}

FindResult FindNext(const std::vector<SearchText>& texts, std::u16string_view what,
                    const FindOptions& options, const std::optional<FindPlace>& from,
                    bool backward) {
  FindResult result;
  const int n = static_cast<int>(texts.size());
  if (n == 0 || what.empty()) return result;
  int at = -1;  // the text of `from`
  // If the text of `from` is not in the list, say because its article is now disabled, `at` stays
  // -1 and the search starts afresh, with wrapped false.
  if (from) {
    for (int t = 0; t < n; ++t)
      if (texts[t].article == from->article && texts[t].part == from->part) at = t;
  }
  auto matchesOf = [&](int t) { return FindAll(texts[t].text, what, options); };
  auto place = [&](int t, const TextMatch& m) {
    return FindPlace{texts[t].article, texts[t].part, m.start, m.length};
  };
  if (!backward) {
    const int start = at < 0 ? 0 : at;
    const std::size_t after = at < 0 ? 0 : from->start + from->length;
    // One step more than there are texts, so the starting text is visited twice: first for what
    // follows `from`, last for what precedes it. With n = 3 and start = 1 the order is 1, 2, 0, 1.
    for (int step = 0; step <= n; ++step) {
      const int t = (start + step) % n;
      const bool wrappedHere = at >= 0 ? (start + step >= n || step == n) : false;
      for (const TextMatch& m : matchesOf(t)) {
        if (step == 0 && at >= 0 && m.start < after) continue;
        // A match at `from` itself starts before `after`, so a sole match is found again, as
        // wrapped.
        if (step == n && m.start >= after) continue;  // back in the first text: only before
        result.place = place(t, m);
        result.wrapped = wrappedHere;
        return result;
      }
    }
  } else {
    const int start = at < 0 ? n - 1 : at;
    const std::size_t before = at < 0 ? 0 : from->start;
    for (int step = 0; step <= n; ++step) {
      // A negative remainder stays negative in C++, hence the second one: start 0, step 1, n 3
      // gives -1, then 2.
      const int t = ((start - step) % n + n) % n;
      const bool wrappedHere = at >= 0 ? (start - step < 0 || step == n) : false;
      const std::vector<TextMatch> matches = matchesOf(t);
      for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        if (step == 0 && at >= 0 && it->start >= before) continue;
        if (step == n && it->start < before) continue;
        result.place = place(t, *it);
        result.wrapped = wrappedHere;
        return result;
      }
    }
  }
  return result;
}

// The matches must be ascending, non-overlapping offsets into this body's BodyText, as FindAll
// gives them. Going from last to first keeps the earlier offsets valid while the length changes.
RichText ReplaceInRichText(const RichText& body, const std::vector<TextMatch>& matches,
                           std::u16string_view with) {
  std::vector<FlatChar> flat = Flatten(body);
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    if (it->start > flat.size()) continue;
    const std::size_t end = std::min(flat.size(), it->start + it->length);
    // The format of the first replaced character (a paragraph break has none of its own: the
    // character after it, else the one before).
    CharFormat format;
    std::size_t k = it->start;
    while (k < end && flat[k].c == u'\n') ++k;
    if (k < end)
      format = flat[k].format;
    else if (it->start > 0)
      format = flat[it->start - 1].format;
    else if (end < flat.size())
      format = flat[end].format;
    std::vector<FlatChar> inserted;
    for (char16_t c : with) {
      // Thus "\r\n" leaves one "\n", which Unflatten turns into one new paragraph.
      if (c == u'\r') continue;
      inserted.push_back({c, format});
    }
    flat.erase(flat.begin() + static_cast<std::ptrdiff_t>(it->start),
               flat.begin() + static_cast<std::ptrdiff_t>(end));
    flat.insert(flat.begin() + static_cast<std::ptrdiff_t>(it->start), inserted.begin(),
                inserted.end());
  }
  return Unflatten(flat);
}

Bytes ReplaceInBody(BytesView rtf, int charset, const std::vector<TextMatch>& matches,
                    std::u16string_view with) {
  return WriteRtf(ReplaceInRichText(ReadRtf(rtf, charset), matches, with), charset);
}

Bytes ReplaceInLine(BytesView text, int charset, const std::vector<TextMatch>& matches,
                    std::u16string_view with) {
  std::u16string line = LineText(text, charset);
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    if (it->start > line.size()) continue;
    line.replace(it->start, std::min(it->length, line.size() - it->start), with);
  }
  return Utf8ToBytes(Utf16ToUtf8(line), charset);
}

// Each change keeps the whole stored value from before, so taking it back restores the exact bytes
// instead of encoding the text again.
ReplaceAllResult PlanReplaceAll(const SiteDocument& doc, int charset, std::u16string_view what,
                                std::u16string_view with, const FindOptions& options) {
  ReplaceAllResult result;
  for (const SearchText& t : SearchTexts(doc, charset)) {
    const std::vector<TextMatch> matches = FindAll(t.text, what, options);
    if (matches.empty()) continue;
    const NewsArticle& a = doc.Article(t.article);
    TextChange change{t.article, t.part, {}, {}, static_cast<int>(matches.size())};
    switch (t.part) {
      case TextPart::Heading:
        change.before = a.Heading();
        change.after = ReplaceInLine(a.Heading(), charset, matches, with);
        break;
      case TextPart::Body:
        change.before = a.Body();
        change.after = ReplaceInBody(a.Body(), charset, matches, with);
        break;
      case TextPart::PictureText:
        change.before = a.ImageAlt();
        change.after = ReplaceInLine(a.ImageAlt(), charset, matches, with);
        break;
    }
    result.replaced += change.replaced;
    result.changes.push_back(std::move(change));
  }
  return result;
}

// Changes address articles by index and hold whole values, so the articles must stand in the order
// they had when the plan was made, and later edits to a listed part are overwritten.
void ApplyTextChanges(SiteDocument& doc, const std::vector<TextChange>& changes, bool takeBack) {
  for (const TextChange& c : changes) {
    if (c.article < 0 || c.article >= doc.ArticleCount()) continue;
    NewsArticle& a = doc.Article(c.article);
    const Bytes& value = takeBack ? c.before : c.after;
    switch (c.part) {
      case TextPart::Heading: a.SetHeading(value); break;
      case TextPart::Body: a.SetBody(value); break;
      case TextPart::PictureText: a.SetImageAlt(value); break;
    }
  }
}

}  // namespace corvane
