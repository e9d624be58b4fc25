/*
 * Computes digests of pictures and files, and carries the results of an update into a document.
 * ApplyUpdateResults takes over a result only where the document still matches it, and returns how
 * many changes it made. PictureHash and IdentityOf both rest on DigestOf, so a change to its
 * mixing changes every digest they give.
 */
#include "wsu/update_results.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "document/article_settings.h"

namespace corvane {

namespace {

constexpr std::uint64_t kOdd1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kOdd2 = 0xC2B2AE3D27D4EB4Full;

// n must lie between 1 and 63, as a shift by 64 is undefined.
constexpr std::uint64_t Rotl(std::uint64_t x, int n) {
  return (x << n) | (x >> (64 - n));
}

// Spreads every bit of x over the whole word.
constexpr std::uint64_t Finish(std::uint64_t x) {
  // Each step can be undone (the multipliers are odd), so different inputs never give the same
  // result.
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 32);
}

std::uint64_t Word(const char* p) {
  std::uint64_t w;
  // Copied because p may not be aligned for a 64-bit read. The value follows the machine's byte
  // order.
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

ContentDigest DigestOf(BytesView bytes) {
  // Two lanes of eight bytes each step, each lane a multiply-rotate chain of its own.
  std::uint64_t a = kOdd1 ^ bytes.size(), b = kOdd2 + bytes.size();
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 16; p += 16, left -= 16) {
    a = Rotl(a ^ (Word(p) * kOdd2), 29) * kOdd1;
    b = Rotl(b ^ (Word(p + 8) * kOdd1), 31) * kOdd2;
  }
  // The rest is padded with zeros and mixed in even when empty. 40 bytes make two steps and leave
  // 8, so the tail's second word is zero. The size in the starting values tells such padding from
  // real zero bytes.
  char tail[16] = {};
  std::memcpy(tail, p, left);
  a = Rotl(a ^ (Word(tail) * kOdd2), 29) * kOdd1;
  b = Rotl(b ^ (Word(tail + 8) * kOdd1), 31) * kOdd2;
  return {Finish(a ^ Rotl(b, 17)), Finish(b ^ Rotl(a, 43))};
}

std::optional<ContentDigest> PictureHash(const NewsArticle& article) {
  if (!article.HasBitmap() || !article.Picture()) return std::nullopt;
  return DigestOf(article.Picture()->jpeg.View());
}

int ApplyUpdateResults(SiteDocument& doc, const UpdateResults& results) {
  int changes = 0;
  for (const UploadedPicture& sent : results.uploaded) {
    // A picture sent to another folder or at another quality says nothing about what the document
    // would send now.
    if (doc.Text(Field::ImageDir) != sent.imageDir ||
        doc.Int(Field::JpegCompression) != sent.quality)
      continue;
    for (const auto& article : doc.Articles()) {
      if (article->ImageUploaded() || article->ImageFilename() != sent.fileName) continue;
      // The file name alone is not enough: the picture may have been replaced under the same name.
      if (PictureHash(*article) != sent.picture) continue;
      article->SetImageUploaded(true);
      ++changes;
    }
  }
  for (const Bytes& entry : results.deleted) {
    auto& list = doc.ImagesToDelete;
    // Takes out one entry for each deletion, and passes over one no longer listed.
    if (auto it = std::find(list.begin(), list.end(), entry); it != list.end()) {
      list.erase(it);
      ++changes;
    }
  }
  if (results.updatedAt) {
    const auto last = LastUpdateTime(doc);
    // The time only moves forward, so late results cannot set it back.
    if ((!last || *last < *results.updatedAt) && SetLastUpdateTime(doc, *results.updatedAt))
      ++changes;
  }
  if (results.archiveSent && doc.Text(Field::ArchiveSent) != *results.archiveSent) {
    doc.SetText(Field::ArchiveSent, *results.archiveSent);
    ++changes;
  }
  return changes;
}

std::optional<FileIdentity> IdentityOf(const std::string& path, BytesView bytes) {
  // Size and time come from the file on disk, the digest from the bytes handed in; the file is not
  // read here.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{std::int64_t{st.st_size},
                      std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
                      DigestOf(bytes)};
}

}  // namespace corvane
