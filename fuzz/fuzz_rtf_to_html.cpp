// Fuzz target: the article body converter and the rich-text reader on hostile bodies. The
// converter may only refuse with its error, its output stays within a fixed multiple of its
// input, the reader's text survives writing and reading again, and a body brought to the
// editor's shape in one pass is the one that reading it into paragraphs and writing them gives.
#include <cstddef>
#include <cstdint>

#include "core/errors.h"
#include "html/rich_text.h"
#include "html/rtf_to_html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const BytesView input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the switches, so both conversions and both link forms are explored.
  const std::uint8_t switches = size > 0 ? data[0] : 0;
  TColorStyleArr styles;
  try {
    const Bytes html =
        RtfToHtml(input, (switches & 2) ? "" : " target=\"_blank\" ", styles, (switches & 1) != 0);
    if (html.size() > 64 * size + 1024) __builtin_trap();
    MakeStyleSheet(styles);
  } catch (const CorvaneError&) {
    // A colour word that is not a number: refused with an error, as it should be.
  }

  const RichText text = ReadRtf(input);
  const Bytes rtf = WriteRtf(text);
  if (!(ReadRtf(rtf) == text)) __builtin_trap();
  // What the writer makes, the converter reads without an error.
  RtfToHtml(rtf, "", styles, false);

  // A body in the editor's shape is kept as it is (and converted, or refused, as above).
  if (input.empty() || IsEditorShape(input)) return 0;
  const int charset = (switches & 4) ? 128 : (switches & 8) ? 204 : 0;
  const Bytes body = BodyFromStoredText(input, charset);
  if (IsRtf(input) && body != WriteRtf(ReadRtf(input, charset), charset)) __builtin_trap();
  if (!IsEditorShape(body)) __builtin_trap();
  RtfToHtml(body, "", styles, false);
  return 0;
}
