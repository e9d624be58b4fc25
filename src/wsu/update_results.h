// What a site update changed in its document, kept apart from the document so that it can be
// applied to a newer version of the file: a save made elsewhere while the update ran (by
// another window, or by corvane-cli import) must not be lost when the update saves its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "document/site_document.h"

namespace corvane {

// A fingerprint of some bytes that tells whether they changed: 128 bits mixed from every
// byte, made at several gigabytes a second (a cryptographic digest of a document and its
// pictures cost a site update about a tenth of a second). Not for telling bytes apart that
// somebody chose to collide.
using ContentDigest = std::array<std::uint64_t, 2>;
ContentDigest DigestOf(BytesView bytes);

// A picture the update put on the server: where it went, which picture it was (the digest of
// its stored JPEG) and the quality of the web copy that was sent.
struct UploadedPicture {
  Bytes imageDir;
  Bytes fileName;
  ContentDigest picture{};
  int quality = 0;
};

struct UpdateResults {
  std::vector<UploadedPicture> uploaded;
  // Entries of the deletion list the update dealt with; they leave the list.
  std::vector<Bytes> deleted;
  // A run that completed: the moment it started, kept as the document's last update
  // (core/article_settings.h).
  std::optional<double> updatedAt;
  // The archive pages on the server after the update (the new ArchiveSent), when it changed.
  std::optional<Bytes> archiveSent;
  bool Empty() const { return uploaded.empty() && deleted.empty() && !archiveSent; }
};

// The hash an UploadedPicture names the article's picture by; nothing without a picture.
std::optional<ContentDigest> PictureHash(const NewsArticle& article);

// Applies the results to a document read from the file: an article whose picture has the same
// name, the same bytes and the same folder and quality is marked uploaded; every deleted entry
// leaves the deletion list once; the archive pages sent are recorded. Anything the newer file
// changed (another picture under the name, another quality) is left as it is: the next update sends
// it. Returns how many changes were made.
int ApplyUpdateResults(SiteDocument& doc, const UpdateResults& results);

// What a document file was when it was read or written here: its size, modification time
// and the digest of its bytes. Two of them differ when the file was replaced or written since.
struct FileIdentity {
  std::int64_t size = -1;
  std::int64_t mtimeNs = -1;
  ContentDigest hash{};
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at `path` with the bytes just read from it; nothing when the file
// cannot be looked at.
std::optional<FileIdentity> IdentityOf(const std::string& path, BytesView bytes);

}  // namespace corvane
