// HTML pasted into a body, read into the model: what is kept (text, the five formats, the
// addresses of links), what becomes lines (lists, tables) and what is left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "html/rich_text.h"

namespace corvane {
namespace {

// A text in a short notation: paragraphs joined by "|", a formatted run as {flags:text} with
// b, i, u, s and #rrggbb for the colour.
std::string Show(const RichText& text) {
  std::string out;
  for (std::size_t p = 0; p < text.paragraphs.size(); ++p) {
    if (p) out += "|";
    for (const TextRun& run : text.paragraphs[p].runs) {
      const CharFormat& f = run.format;
      std::string flags;
      if (f.bold) flags += "b";
      if (f.italic) flags += "i";
      if (f.underline) flags += "u";
      if (f.strikeOut) flags += "s";
      if (f.color) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(*f.color));
        flags += colour;
      }
      out += flags.empty() ? run.text : "{" + flags + ":" + run.text + "}";
    }
  }
  return out;
}

TEST(HtmlPaste, KeepsWhatTheModelHolds) {
  const struct {
    const char* html;
    const char* model;
  } cases[] = {
      // formats from tags and from inline styles
      {"<b>bold</b> <i>italic</i> <u>under</u> <s>gone</s>",
       "{b:bold} {i:italic} {u:under} {s:gone}"},
      {"<strong>a</strong><em>b</em><del>c</del><strike>d</strike>", "{b:a}{i:b}{s:cd}"},
      {"<span style=\"font-weight: 700; font-style:italic\">x</span>"
       "<span style='text-decoration: underline line-through'>y</span>",
       "{bi:x}{us:y}"},
      // an office program wraps everything in a bold tag whose style says normal
      {"<b style=\"font-weight:normal;\" id=\"docs-internal-guid-1\"><span>plain</span> "
       "<span style=\"font-weight:700\">strong</span></b>",
       "plain {b:strong}"},
      // colours: <font>, hexadecimal, short hexadecimal, rgb(), names; transparent is none
      {"<font color=\"#FF0000\">r</font><span style=\"color:#0f0\">g</span>"
       "<span style=\"color: rgb(0, 0, 255)\">b</span><span style=\"color:navy\">n</span>"
       "<span style=\"color:rgba(1,2,3,0)\">t</span>",
       "{#ff0000:r}{#00ff00:g}{#0000ff:b}{#000080:n}t"},
      // spaces collapse as a browser shows them; entities are characters
      {"  one \n\t two&nbsp;&nbsp;three &amp; &lt;four&gt; &eacute;&#233;&#xE9; &euro;",
       "one two\u00A0\u00A0three & <four> \u00E9\u00E9\u00E9 \u20AC"},
      {"&bogus; &amp &#0; a <3", "&bogus; & &#0; a <3"},
      // blocks and line breaks end paragraphs; no empty lines around the text
      {"<p>first</p>\n<p>second<br>third</p><div><h2>Title</h2>after</div>",
       "first|second|third|{b:Title}|after"},
      {"<br><p></p>a<br><br>b<p>", "a||b"},
      {"<pre>  two  spaces\nnext</pre>", "  two  spaces|next"},
      // head, styles, scripts and comments are no text
      {"<html><head><title>T</title><style>p{color:red}</style></head><body>"
       "<!--StartFragment--><script>var a = '<b>';</script>text<!--EndFragment--></body></html>",
       "text"},
      // pictures are left out, without an error
      {"before <img src=\"a.jpg\" alt=\"A\"> after<picture><source srcset=x><img src=y></picture>",
       "before after"},
      // malformed input: unclosed tags, stray ends, a lone "<"
      {"<b>open <i>both</b> end</i> 1 < 2 </span>", "{b:open }{bi:both} end 1 < 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(RichTextFromHtml(c.html)), c.model) << c.html;
}

TEST(HtmlPaste, LinksKeepTheirAddressAsText) {
  const struct {
    const char* html;
    const char* model;
  } cases[] = {
      {"See <a href=\"https://example.org/news\">our news</a>.",
       "See our news (https://example.org/news)."},
      // the link's own colour and underline are not formatting; the text's bold is
      {"<a href=\"https://example.org/\" style=\"color: rgb(6, 69, 173); text-decoration: "
       "underline\">"
       "<b>club</b></a> day",
       "{b:club} (https://example.org/) day"},
      {"<span style=\"color:#ff0000\">red <a href=\"http://a.example/\"><font "
       "color=blue><u>link</u></font></a></span>",
       "{#ff0000:red link (http://a.example/)}"},
      // a link whose text is its address stays the address alone
      {"<a href=\"https://example.org/\">https://example.org/</a>", "https://example.org/"},
      {"<a href=\"https://www.example.org\">www.example.org</a>", "www.example.org"},
      {"<a href=\"mailto:club@example.org\">club@example.org</a>", "club@example.org"},
      {"<a href=\"mailto:club@example.org\">write to us</a>",
       "write to us (mailto:club@example.org)"},
      // in-page anchors, scripts, links without text or address: the text only
      {"<a href=\"#top\">top</a> <a href=\"javascript:void(0)\">js</a> <a name=\"x\">named</a> "
       "<a href=\"https://example.org/\"><img src=\"logo.png\"></a>end",
       "top js named end"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(RichTextFromHtml(c.html)), c.model) << c.html;
}

TEST(HtmlPaste, ListsAndTablesBecomeLines) {
  const struct {
    const char* html;
    const char* model;
  } cases[] = {
      {"<ul><li>apples<li>pears</ul>after", "\u2022 apples|\u2022 pears|after"},
      {"<ol><li><b>one</b></li>\n<li>two</li></ol>", "1. {b:one}|2. two"},
      {"<ol start=\"4\"><li>four</li><li>five</li></ol>", "4. four|5. five"},
      {"<ul><li>outer<ol><li>inner</li></ol></li><li>next</li></ul>",
       "\u2022 outer|1. inner|\u2022 next"},
      {"<table><tr><th>Day</th><th>Time</th></tr><tr><td>Mon</td><td><p>10:00</p><p>late</p></td></"
       "tr>"
       "<tr><td>Tue<td>11:00</table>end",
       "{b:Day\tTime}|Mon\t10:00 late|Tue\t11:00|end"},
      {"<table><tbody><tr><td> a </td><td></td><td>c<br>d</td></tr></tbody></table>", "a\t\tc d"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(RichTextFromHtml(c.html)), c.model) << c.html;
}

TEST(HtmlPaste, NothingReadableGivesOneEmptyParagraph) {
  for (const char* html : {"", "<img src=x>", "<p> </p>", "<!-- only a comment", "<script>x"}) {
    const RichText text = RichTextFromHtml(html);
    EXPECT_EQ(ToPlainText(text), "") << html;
    EXPECT_EQ(text.paragraphs.size(), 1u) << html;
  }
}

TEST(HtmlPaste, DeepOrEndlessMarkupIsReadQuickly) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<span><b>";
  deep += "deep";
  for (int i = 0; i < 50000; ++i) deep += "<script>x</SCRIPT>";
  const RichText text = RichTextFromHtml(deep);
  EXPECT_EQ(ToPlainText(text), "deep");
  EXPECT_TRUE(text.paragraphs[0].runs[0].format.bold);
}

}  // namespace
}  // namespace corvane
