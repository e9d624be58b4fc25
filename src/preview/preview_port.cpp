/*
 * Reads the preview port from the document, replacing zero or unparsable text with the default.
 */
#include "preview/preview_port.h"

#include "core/text_utils.h"

namespace corvane {

Bytes GetPoort(SiteDocument& doc) {
  const Bytes text = doc.Text(Field::ServerPort);
  const auto n = ParseWholeNumber(text);
  if (n && *n != 0) return text;
  // Stored too, so later reads of the field match the returned port.
  doc.SetText(Field::ServerPort, std::to_string(kDefaultPreviewPort));
  return std::to_string(kDefaultPreviewPort);
}

}  // namespace corvane
