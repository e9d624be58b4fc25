// The toolkit's own texts (Yes, No, Cancel, the colour and file dialogs) in the language of
// the localization file, from the translations that come with Qt.
#pragma once

#include <string>

namespace corvane::ui {

// Takes Qt's translation for `language` ("de", "pt_BR"; empty: none, Qt's English), in place
// of one taken before. False when Qt has no translation for it (Qt then speaks English).
bool LoadQtTranslations(const std::string& language);

}  // namespace corvane::ui
