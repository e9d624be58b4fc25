// The document as JSON, its second file format (corvane-cli dump writes it, import reads it):
// every field under its control's name, the articles, the pictures and the logo. Byte strings
// are decoded from the document's code page, so every byte survives dump → import.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "document/site_document.h"

namespace corvane {

struct JsonOptions {
  int codepage = 0;           // the charset number whose code page the texts are in
  bool withPictures = false;  // picture and logo bytes in base64
  bool withSecrets = false;   // the four passwords, in the clear; left out otherwise
};

// The fields that hold passwords: of the FTP account, the proxy, the settings and the editor.
bool IsPasswordField(Field field);

nlohmann::ordered_json DocumentToJson(const SiteDocument& doc, const JsonOptions& options);

// Fills a document that ClearAll has just emptied. A picture comes from "base64" (the
// stored JPEG bytes, as dump gives them) or from "file" (relative to baseDir; any picture
// kind the program reads, fitted within MaxWidth and MaxHeight as "Add an Image" does).
// Throws CorvaneError with one line naming the key that is wrong and, for an article's key,
// the article counted from 1.
void DocumentFromJson(SiteDocument& doc, const nlohmann::ordered_json& json,
                      const JsonOptions& options, const std::string& baseDir);

// Days since 1899-12-30 of an ISO 8601 date ("2024-05-01", "2024-05-01T10:30",
// "2024-05-01T10:30:15.5"; local time, no zone). Throws CorvaneError saying what is wrong.
double DaysFromIsoDate(const std::string& text);

}  // namespace corvane
