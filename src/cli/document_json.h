// The document as JSON for corvane-cli: every field under its control's name, the articles,
// the pictures and the logo. Byte strings are decoded from the document's code page, so
// every byte survives dump → import.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/site_document.h"

namespace corvane::cli {

struct JsonOptions {
  int codepage = 0;           // the charset number whose code page the texts are in
  bool withPictures = false;  // picture and logo bytes in base64
};

nlohmann::ordered_json DocumentToJson(const SiteDocument& doc, const JsonOptions& options);

// Fills a document that ClearAll has just emptied. Pictures come from "base64" or from
// "file" (relative to baseDir). Throws CorvaneError naming the key that is wrong.
void DocumentFromJson(SiteDocument& doc, const nlohmann::ordered_json& json,
                      const JsonOptions& options, const std::string& baseDir);

}  // namespace corvane::cli
