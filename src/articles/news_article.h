// One news article: heading, date, rich-text body and one optional picture, with the rules
// by which its fields change and the notifications that tie it to the document.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "articles/picture.h"
#include "core/bytes.h"
#include "core/shared_bytes.h"
#include "core/user_interface.h"

namespace corvane {

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The size of a W × H picture scaled to fit a bw × bh box, computed in 80-bit extended
// precision (so 380 × 323 into 300 × 300 gives 300 × 254). Only called when the picture is
// larger than the box in at least one direction.
PictureSize FitWithin(int boxWidth, int boxHeight, int width, int height);

// Where an editor panel shows the thumbnail of a picture of the given size inside its picture
// part: at its own size when it fits 130 × 110, else FitWithin (130, 110, …); centred in a
// 140 × 110 area (left 70 − width div 2, top 55 − height div 2), or at left 5 when 130 wide,
// at top 0 when 110 high.
struct ThumbnailRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ThumbnailRect&) const = default;
};
ThumbnailRect LayoutThumbnail(int pictureWidth, int pictureHeight);

// How many full-size pictures may be decoded at once for web copies (and for saving).
int WebCopyDecodesAtOnce();

// A JPEG picture: its JPEG bytes and its size. The raster is not kept: a picture is decoded
// only where its pixels are needed (the web copy, the thumbnail, the viewer).
struct JpegPicture {
  SharedBytes jpeg;
  int width = 0;
  int height = 0;
  int Width() const { return width; }
  int Height() const { return height; }
  // The picture at full size. Throws PictureError when its data does not decode.
  Image Decode() const { return DecodeJpeg(jpeg); }
};

// What the picture commands change: the picture, its attached state, its name on the site
// and whether it is there. Kept by the document's Undo, which puts it back as it was.
struct PictureState {
  std::optional<JpegPicture> picture;
  bool attached = false;
  Bytes filename;
  bool uploaded = false;
};

class NewsArticle {
 public:
  static constexpr int kNoLimit = INT_MAX;

  // `now` is the creation moment (days since 1899-12-30).
  NewsArticle(double now, bool canHaveBitmap);
  ~NewsArticle();
  NewsArticle(const NewsArticle&) = delete;
  NewsArticle& operator=(const NewsArticle&) = delete;

  // Notifications the document wires to the article.
  std::function<void(NewsArticle&)> onChange;
  std::function<void(NewsArticle&)> onDelete;
  std::function<void(Bytes& filename)> onNeedImageFilename;
  // The document's JPEG quality for the published copy of the picture.
  std::function<int()> uploadQuality;
  // Where questions and errors go; set by the document.
  UserInterface* ui = nullptr;

  const Bytes& Heading() const { return heading_; }
  double NewsDate() const { return newsDate_; }
  const Bytes& Body() const { return body_; }
  const Bytes& ImageAlt() const { return imageAlt_; }
  const Bytes& ImageFilename() const { return imageFilename_; }
  bool ImageUploaded() const { return imageUploaded_; }
  bool CanHaveBitmap() const { return canHaveBitmap_; }
  bool PictureAttached() const { return pictureAttached_; }
  bool HasBitmap() const { return canHaveBitmap_ && pictureAttached_; }
  const std::optional<JpegPicture>& Picture() const { return picture_; }
  // Grows whenever Picture changes (a window showing the picture redraws it then).
  std::uint64_t PictureVersion() const { return pictureVersion_; }
  // The web copy: the picture encoded at the document's JpegCompression quality. Made on
  // first use, a few rows at a time without the whole raster, then kept until the picture
  // or the quality changes. Empty without a picture. Safe to call from several threads at
  // once. Throws PictureError when the stored picture does not decode.
  Bytes UploadPicture() const;
  // The same bytes, shared rather than copied.
  std::shared_ptr<const Bytes> WebCopy() const;
  int MaxBitmapWidth() const { return maxWidth_; }
  int MaxBitmapHeight() const { return maxHeight_; }
  bool NEnabled() const { return nEnabled_; }

  // Edits: each stores the value and calls MarkChanged (also when the value is equal, as
  // every edit in the panel does).
  void SetHeading(Bytes value);
  void SetNewsDate(double value);
  void SetBody(Bytes value);
  void SetImageAlt(Bytes value);

  // A different name clears ImageUploaded; an equal name changes nothing.
  void SetImageFilename(Bytes value);
  void SetImageUploaded(bool value) { imageUploaded_ = value; }
  // True adds the picture part without a picture; false removes Picture, ImageAlt and the
  // attached state, keeping ImageFilename and ImageUploaded.
  void SetCanHaveBitmap(bool value);
  // 0 or less means no limit; applies to the next picture attached.
  void SetMaxBitmapWidth(int value);
  void SetMaxBitmapHeight(int value);
  void SetNEnabled(bool value) { nEnabled_ = value; }

  // A draft is on no page, feed or upload; "Hide from date" takes the article off them from
  // that day on (days since 1899-12-30 at midnight; 0: never). Both call MarkChanged when
  // they change. The document keeps them in its extension record (core/article_settings.h).
  bool Draft() const { return draft_; }
  void SetDraft(bool value);
  double HideFrom() const { return hideFrom_; }
  void SetHideFrom(double day);
  // The number under which the extension record keeps this article's settings; 0: none yet.
  int settingsId = 0;

  // Loads a picture file, scales it into the limits, names it and prepares the upload copy.
  // A file that cannot be decoded is reported through the user interface and changes
  // nothing. Returns whether a picture was attached.
  bool AttachPicture(const std::string& path);
  // Attaches an already decoded picture (the same steps from the scaling on).
  void AttachLoadedPicture(const LoadedPicture& loaded);
  // Removes the picture; an uploaded one is confirmed first. Returns false when refused.
  bool DetachPicture();
  // Drops the web copy; the next use makes it anew at the quality in effect now.
  void RebuildUploadPicture();
  // Appends the web copy (made now if needed). Throws PictureError like UploadPicture.
  void WriteUploadPicture(Bytes& stream) const;
  // Makes the web copy now if it is not made yet (another thread may be sending others).
  // Safe from any thread while the article lives; throws PictureError like UploadPicture.
  void PrepareUploadPicture() const;
  // The user's delete request with the keys held then.
  void RequestDelete(KeyState keys);

  // Used by the file reader: sets the attached state and the stored JPEG picture directly,
  // without attaching, naming or asking.
  void SetPictureAttachedDirect(bool value);
  // Keeps the stored JPEG bytes and reads only their header (nothing is decoded). Throws
  // PictureError for bytes that are no JPEG or whose header is refused.
  void LoadStoredPicture(SharedBytes jpeg);
  // The picture as every save stores it, at quality 100: bytes that already are a
  // quality-100 encoding as they are; others decoded and encoded anew, which Picture keeps.
  BytesView EncodePictureForFile();

  // The picture as it stands, and putting one back (Undo and Redo of the picture commands):
  // the web copy is made anew at the quality in effect. An article that may have no picture
  // takes only the name and the uploaded mark.
  PictureState SavePictureState() const;
  void RestorePictureState(const PictureState& state);

  void MarkChanged();
  // The date as the pages show it.
  Bytes DateText() const;

  // Fragment cache of the page assembly.
  bool hasChanged = true;
  Bytes cachedFragment;

 private:
  Bytes heading_;
  double newsDate_;
  Bytes body_;
  bool canHaveBitmap_;
  bool pictureAttached_ = false;
  void SetPicture(std::optional<JpegPicture> picture);

  std::optional<JpegPicture> picture_;
  std::uint64_t pictureVersion_ = 0;
  // Guards the web copy and the picture bytes it is made from against the threads that
  // serve or publish the picture.
  mutable std::mutex pictureMutex_;
  mutable std::shared_ptr<const Bytes> uploadPicture_;
  // The quality of the web copy, fixed when the copy was last asked to be rebuilt.
  int uploadQualityInEffect_ = 90;
  Bytes imageAlt_;
  Bytes imageFilename_;
  bool imageUploaded_ = false;
  int maxWidth_ = kNoLimit;
  int maxHeight_ = kNoLimit;
  bool nEnabled_ = true;
  bool draft_ = false;
  double hideFrom_ = 0;
};

}  // namespace corvane
