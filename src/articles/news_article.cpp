#include "articles/news_article.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <semaphore>
#include <thread>

#include "core/clock.h"
#include "core/messages.h"

namespace corvane {

namespace {

// Whether a JPEG is already a quality-100 encoding: every quantisation table it defines
// holds only ones. Encoding such a picture again would only add generation loss.
bool IsQuality100Jpeg(BytesView jpeg) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
  std::size_t i = 2;
  bool sawTable = false;
  while (i + 4 <= jpeg.size()) {
    if (byte(i) != 0xFF) return false;
    const unsigned char marker = byte(i + 1);
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // the scan starts: all tables are known
    const std::size_t length = (byte(i + 2) << 8) | byte(i + 3);
    if (length < 2 || i + 2 + length > jpeg.size()) return false;
    if (marker == 0xDB) {
      std::size_t k = i + 4;
      const std::size_t end = i + 2 + length;
      while (k < end) {
        const bool wide = (byte(k) >> 4) != 0;
        ++k;
        const std::size_t size = wide ? 128 : 64;
        if (k + size > end) return false;
        for (std::size_t q = 0; q < 64; ++q) {
          const unsigned v = wide ? (byte(k + 2 * q) << 8) | byte(k + 2 * q + 1) : byte(k + q);
          if (v != 1) return false;
        }
        k += size;
        sawTable = true;
      }
    }
    i += 2 + length;
  }
  return sawTable;
}

// How many full-size pictures are decoded at once, whichever threads ask: one for each
// processor core (the thread that sends spends its time waiting for the server, not on a
// core), at most four, so that the memory held by decoded pictures stays a small multiple
// of the largest one.
int DecodesAtOnce() {
  static const int count =
      static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  return count;
}

class DecodeSlot {
 public:
  DecodeSlot() { Slots().acquire(); }
  ~DecodeSlot() { Slots().release(); }
  DecodeSlot(const DecodeSlot&) = delete;
  DecodeSlot& operator=(const DecodeSlot&) = delete;

 private:
  static std::counting_semaphore<4>& Slots() {
    static std::counting_semaphore<4> slots(DecodesAtOnce());
    return slots;
  }
};

}  // namespace

PictureSize FitWithin(int boxWidth, int boxHeight, int width, int height) {
  // Extended precision, inner quotient first: 380 × 323 into 300 × 300 gives 300 × 254.
  const long double w = width, h = height, bw = boxWidth, bh = boxHeight;
  if (w / bw >= h / bh) {
    const long double scale = bw / w;
    return {boxWidth, static_cast<int>(std::trunc(h * scale))};
  }
  const long double scale = bh / h;
  return {static_cast<int>(std::trunc(w * scale)), boxHeight};
}

ThumbnailRect LayoutThumbnail(int pictureWidth, int pictureHeight) {
  constexpr int kBoxWidth = 130, kBoxHeight = 110;
  ThumbnailRect r{0, 0, pictureWidth, pictureHeight};
  if (pictureWidth > kBoxWidth || pictureHeight > kBoxHeight) {
    const PictureSize size = FitWithin(kBoxWidth, kBoxHeight, pictureWidth, pictureHeight);
    r.width = size.width;
    r.height = size.height;
  }
  r.left = r.width >= kBoxWidth ? 5 : 70 - r.width / 2;
  r.top = r.height >= kBoxHeight ? 0 : 55 - r.height / 2;
  return r;
}

NewsArticle::NewsArticle(double now, bool canHaveBitmap)
    : newsDate_(now), canHaveBitmap_(canHaveBitmap) {}

NewsArticle::~NewsArticle() = default;

void NewsArticle::MarkChanged() {
  hasChanged = true;
  if (onChange) onChange(*this);
}

void NewsArticle::SetHeading(Bytes value) {
  heading_ = std::move(value);
  MarkChanged();
}

void NewsArticle::SetNewsDate(double value) {
  newsDate_ = value;
  MarkChanged();
}

void NewsArticle::SetDraft(bool value) {
  if (draft_ == value) return;
  draft_ = value;
  MarkChanged();
}

void NewsArticle::SetHideFrom(double day) {
  if (day < 0) day = 0;
  if (hideFrom_ == day) return;
  hideFrom_ = day;
  MarkChanged();
}

void NewsArticle::SetBody(Bytes value) {
  body_ = std::move(value);
  MarkChanged();
}

void NewsArticle::SetImageAlt(Bytes value) {
  imageAlt_ = std::move(value);
  MarkChanged();
}

void NewsArticle::SetImageFilename(Bytes value) {
  if (value == imageFilename_) return;
  imageFilename_ = std::move(value);
  imageUploaded_ = false;
}

void NewsArticle::SetCanHaveBitmap(bool value) {
  if (value == canHaveBitmap_) return;
  canHaveBitmap_ = value;
  if (!value) {
    SetPicture(std::nullopt);
    imageAlt_.clear();
    pictureAttached_ = false;
  } else {
    pictureAttached_ = false;
  }
}

void NewsArticle::SetMaxBitmapWidth(int value) {
  maxWidth_ = value <= 0 ? kNoLimit : value;
}
void NewsArticle::SetMaxBitmapHeight(int value) {
  maxHeight_ = value <= 0 ? kNoLimit : value;
}

bool NewsArticle::AttachPicture(const std::string& path) {
  LoadedPicture loaded;
  try {
    loaded = LoadPictureFile(path);
  } catch (const PictureError& e) {
    if (ui) ui->ReportError(e.Message(), e.Detail());
    return false;
  }
  AttachLoadedPicture(loaded);
  return true;
}

void NewsArticle::AttachLoadedPicture(const LoadedPicture& loaded) {
  const Image& image = loaded.image;
  JpegPicture picture;
  Image scaled;
  const Image* raster = &image;
  if (image.width > maxWidth_ || image.height > maxHeight_) {
    const PictureSize size = FitWithin(maxWidth_, maxHeight_, image.width, image.height);
    scaled = ScaleImage(image, std::max(size.width, 1), std::max(size.height, 1));
    raster = &scaled;
    picture.jpeg = EncodeJpeg(scaled, 100);
  } else if (loaded.kind == PictureKind::Jpeg && ReadJpegOrientation(loaded.data) == 1) {
    picture.jpeg = loaded.data;  // kept with its own encoding
  } else {
    // Other kinds, and a phone's photo turned upright, are encoded anew: the photo is stored
    // upright, without the Exif segment that said how to turn it.
    picture.jpeg = EncodeJpeg(image, 100);
  }
  picture.width = raster->width;
  picture.height = raster->height;
  SetPicture(std::move(picture));
  pictureAttached_ = true;
  imageUploaded_ = false;
  if (onNeedImageFilename) {
    Bytes name = imageFilename_;
    onNeedImageFilename(name);
    imageFilename_ = std::move(name);
  } else if (ui) {
    ui->ShowError(Msg(MsgNoImageFilename));
  }
  RebuildUploadPicture();
  {
    // The raster is at hand: the web copy is made from it now, as it would be from the
    // picture's own pixels, and the raster is not kept.
    const int quality = uploadQualityInEffect_;
    auto copy = std::make_shared<const Bytes>(EncodeJpeg(*raster, quality));
    std::lock_guard lock(pictureMutex_);
    uploadPicture_ = std::move(copy);
  }
  MarkChanged();
}

bool NewsArticle::DetachPicture() {
  if (imageUploaded_ && ui) {
    if (ui->Ask(Msg(MsgRemoveImage), Buttons::YesCancel, MessageKind::Confirmation) !=
        Answer::Yes) {
      pictureAttached_ = true;
      return false;
    }
  }
  SetPicture(std::nullopt);
  pictureAttached_ = false;
  MarkChanged();
  return true;
}

void NewsArticle::SetPicture(std::optional<JpegPicture> picture) {
  std::lock_guard lock(pictureMutex_);
  picture_ = std::move(picture);
  uploadPicture_.reset();
  ++pictureVersion_;
}

void NewsArticle::RebuildUploadPicture() {
  if (!pictureAttached_) return;
  std::lock_guard lock(pictureMutex_);
  uploadPicture_.reset();
  uploadQualityInEffect_ = uploadQuality ? uploadQuality() : 90;
}

std::shared_ptr<const Bytes> NewsArticle::WebCopy() const {
  static const auto kNone = std::make_shared<const Bytes>();
  std::lock_guard lock(pictureMutex_);
  if (uploadPicture_) return uploadPicture_;
  if (!pictureAttached_ || !picture_) return kNone;
  // The copy is made a few rows at a time; only a picture in several scans needs memory of
  // its size for it, and waits for its turn.
  std::optional<DecodeSlot> slot;
  auto copy = std::make_shared<const Bytes>(
      ReencodeJpeg(picture_->jpeg, uploadQualityInEffect_, [&slot] { slot.emplace(); }));
  uploadPicture_ = copy;
  return copy;
}

Bytes NewsArticle::UploadPicture() const {
  return *WebCopy();
}

void NewsArticle::WriteUploadPicture(Bytes& stream) const {
  stream += *WebCopy();
}

void NewsArticle::PrepareUploadPicture() const {
  WebCopy();
}

int WebCopyDecodesAtOnce() {
  return DecodesAtOnce();
}

void NewsArticle::RequestDelete(KeyState keys) {
  if (!keys.ShiftXorCtrl()) {
    if (!ui) return;
    if (ui->Ask(Msg(MsgDeleteArticle), Buttons::YesCancel, MessageKind::Confirmation) !=
        Answer::Yes)
      return;
  }
  if (onChange) onChange(*this);
  if (onDelete) onDelete(*this);
}

PictureState NewsArticle::SavePictureState() const {
  std::lock_guard lock(pictureMutex_);
  return PictureState{picture_, pictureAttached_, imageFilename_, imageUploaded_};
}

void NewsArticle::RestorePictureState(const PictureState& state) {
  if (canHaveBitmap_) {
    SetPicture(state.attached ? state.picture : std::nullopt);
    pictureAttached_ = state.attached;
  }
  imageFilename_ = state.filename;
  imageUploaded_ = state.uploaded;
  RebuildUploadPicture();
  MarkChanged();
}

void NewsArticle::SetPictureAttachedDirect(bool value) {
  if (canHaveBitmap_) pictureAttached_ = value;
}

void NewsArticle::LoadStoredPicture(SharedBytes jpeg) {
  JpegPicture picture;
  const ImageSize size = ReadJpegSize(jpeg);
  picture.width = size.width;
  picture.height = size.height;
  picture.jpeg = std::move(jpeg);
  SetPicture(std::move(picture));
}

BytesView NewsArticle::EncodePictureForFile() {
  if (!picture_) return {};
  // A picture kept with a lower quality is stored at quality 100; one that already is a
  // quality-100 encoding is stored as it is, without decoding, so that saving again and
  // again does not degrade it.
  if (IsQuality100Jpeg(picture_->jpeg)) return picture_->jpeg;
  std::lock_guard lock(pictureMutex_);
  DecodeSlot slot;
  Image image;
  try {
    image = picture_->Decode();
  } catch (const PictureError&) {
    return picture_->jpeg;  // a picture whose data is damaged is stored as it came
  }
  Bytes stored = EncodeJpeg(image, 100);
  // The web copy stays what the picture's own pixels give, not those of the new encoding.
  if (pictureAttached_ && !uploadPicture_)
    uploadPicture_ = std::make_shared<const Bytes>(EncodeJpeg(image, uploadQualityInEffect_));
  image = Image{};
  picture_->jpeg = std::move(stored);
  ++pictureVersion_;
  return picture_->jpeg;
}

Bytes NewsArticle::DateText() const {
  return corvane::DateText(newsDate_);
}

}  // namespace corvane
