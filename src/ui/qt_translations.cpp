/*
 * Replaces the installed Qt translator with the one for a given language. The old one is removed
 * first, so an empty language or a failed load leaves Qt's own English texts.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace corvane::ui {

bool LoadQtTranslations(const std::string& language) {
  // Kept between calls so that the next one can remove it.
  static QTranslator* installed = nullptr;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  if (language.empty() || !QCoreApplication::instance()) return false;
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QLocale locale(QString::fromStdString(language));
  // "qtbase_de" for "de", "de_AT" or "de-AT" alike: the closest one Qt comes with.
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace corvane::ui
