/*
 * Prepares the inputs of the publishing tests and plays the person who answers their trust
 * questions. A test fills a document once for its server, then overrides single fields before it
 * starts an update. Pictures are computed from a seed, so expected bytes can be compared after an
 * upload. The transfer log is read only after the fact, by counting lines that match exactly.
 */
#include "upload/publish_site.h"

#include <algorithm>
#include <random>

namespace corvane::test {

void SetUpPublishing(SiteDocument& doc, const PublishTarget& target) {
  doc.SetText(Field::FtpHost, target.host);
  doc.SetText(Field::FtpPort, std::to_string(target.port));
  doc.SetText(Field::UserName, target.user);
  doc.SetText(Field::PassWord, target.password);
  doc.SetFlag(Field::FtpPassive, true);
  doc.SetText(Field::BaseDir, target.baseDir);
  doc.SetText(Field::HTMFileName, "news.htm");
  doc.SetText(Field::CssName, "css/nd.css");
  doc.SetText(Field::ImageDir, "images");
  doc.SetFlag(Field::FrontCheckBox, true);
  doc.SetText(Field::FrontName, "front.htm");
  doc.SetText(Field::fHtm1, "<p>Updated ");
  doc.SetText(Field::fHtm2, "</p>");
  doc.SetFlag(Field::MkBackup, true);
  doc.SetText(Field::BackupName, "private/site.wsu");
  doc.SetFlag(Field::BitCheckBox, true);
  doc.SetText(Field::Htm1, "<html><body>");
  doc.SetText(Field::Htm2, "<h2>");
  doc.SetText(Field::Htm3, "</h2><p>");
  doc.SetText(Field::Htm4, "</p>");
  doc.SetText(Field::Htm6, "</body></html>");
}

LoadedPicture TestPicture(int width, int height, unsigned seed, bool noise) {
  LoadedPicture loaded;
  loaded.kind = PictureKind::Bitmap;
  loaded.image.width = width;
  loaded.image.height = height;
  loaded.image.rgb.resize(static_cast<std::size_t>(width * height * 3));
  std::mt19937 gen(seed);
  // The smooth pattern is i * seed modulo 251: seed 3 gives 0, 3, 6 and so on. The fixed seed
  // makes noise repeatable too.
  for (std::size_t i = 0; i < loaded.image.rgb.size(); ++i)
    loaded.image.rgb[i] = static_cast<std::uint8_t>(noise ? gen() : (i * seed) % 251);
  return loaded;
}

long LogCount(const TStatus& status, const Bytes& line) {
  const auto log = status.Window().Log();
  return std::count(log.begin(), log.end(), line);
}

TrustAnswer TrustingUi::AskTrust(const TrustQuestion& question) {
  trustAsked.push_back(question);
  trustThreads.push_back(std::this_thread::get_id());
  // The question is already recorded here, so one that finds the script empty still counts in
  // trustAsked.
  if (trustAnswers.empty()) return TrustAnswer::Cancel;
  const TrustAnswer answer = trustAnswers.front();
  trustAnswers.pop_front();
  return answer;
}

}  // namespace corvane::test
