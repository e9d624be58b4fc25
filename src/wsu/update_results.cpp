#include "wsu/update_results.h"

#include <sys/stat.h>

#include <algorithm>

namespace corvane {

std::optional<Sha256Digest> PictureHash(const NewsArticle& article) {
  if (!article.HasBitmap() || !article.Picture()) return std::nullopt;
  return Sha256Of(article.Picture()->jpeg.View());
}

int ApplyUpdateResults(SiteDocument& doc, const UpdateResults& results) {
  int changes = 0;
  for (const UploadedPicture& sent : results.uploaded) {
    if (doc.Text(Field::ImageDir) != sent.imageDir || doc.Int(Field::JpegCompression) != sent.quality)
      continue;
    for (const auto& article : doc.Articles()) {
      if (article->ImageUploaded() || article->ImageFilename() != sent.fileName) continue;
      if (PictureHash(*article) != sent.picture) continue;
      article->SetImageUploaded(true);
      ++changes;
    }
  }
  for (const Bytes& entry : results.deleted) {
    auto& list = doc.ImagesToDelete;
    if (auto it = std::find(list.begin(), list.end(), entry); it != list.end()) {
      list.erase(it);
      ++changes;
    }
  }
  return changes;
}

std::optional<FileIdentity> IdentityOf(const std::string& path, BytesView bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{std::int64_t{st.st_size},
                      std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
                      Sha256Of(bytes)};
}

}  // namespace corvane
