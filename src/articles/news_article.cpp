#include "articles/news_article.h"

#include <cmath>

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
    picture_.reset();
    uploadPicture_.clear();
    imageAlt_.clear();
    pictureAttached_ = false;
  } else {
    pictureAttached_ = false;
  }
}

void NewsArticle::SetMaxBitmapWidth(int value) { maxWidth_ = value <= 0 ? kNoLimit : value; }
void NewsArticle::SetMaxBitmapHeight(int value) { maxHeight_ = value <= 0 ? kNoLimit : value; }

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
  if (image.width > maxWidth_ || image.height > maxHeight_) {
    const PictureSize size = FitWithin(maxWidth_, maxHeight_, image.width, image.height);
    picture.image = ScaleImage(image, std::max(size.width, 1), std::max(size.height, 1));
    picture.jpeg = EncodeJpeg(picture.image, 100);
  } else if (loaded.kind == PictureKind::Jpeg) {
    picture.jpeg = loaded.data;  // kept with its own encoding
    picture.image = image;
  } else {
    picture.image = image;
    picture.jpeg = EncodeJpeg(image, 100);
  }
  picture_ = std::move(picture);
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
  MarkChanged();
}

bool NewsArticle::DetachPicture() {
  if (imageUploaded_ && ui) {
    if (ui->Ask(Msg(MsgRemoveImage), Buttons::YesCancel, MessageKind::Confirmation) != Answer::Yes) {
      pictureAttached_ = true;
      return false;
    }
  }
  picture_.reset();
  uploadPicture_.clear();
  pictureAttached_ = false;
  MarkChanged();
  return true;
}

void NewsArticle::RebuildUploadPicture() {
  if (!pictureAttached_) return;
  uploadPicture_.clear();
  if (!picture_) return;
  const int quality = uploadQuality ? uploadQuality() : 90;
  uploadPicture_ = EncodeJpeg(picture_->image, quality);
}

void NewsArticle::RequestDelete(KeyState keys) {
  if (!keys.ShiftXorCtrl()) {
    if (!ui) return;
    if (ui->Ask(Msg(MsgDeleteArticle), Buttons::YesCancel, MessageKind::Confirmation) != Answer::Yes)
      return;
  }
  if (onChange) onChange(*this);
  if (onDelete) onDelete(*this);
}

void NewsArticle::SetPictureAttachedDirect(bool value) {
  if (canHaveBitmap_) pictureAttached_ = value;
}

void NewsArticle::LoadStoredPicture(Bytes jpeg) {
  JpegPicture picture;
  picture.image = DecodeJpeg(jpeg);
  picture.jpeg = std::move(jpeg);
  picture_ = std::move(picture);
}

const Bytes& NewsArticle::EncodePictureForFile() {
  static const Bytes kEmpty;
  if (!picture_) return kEmpty;
  // A picture kept with a lower quality is stored at quality 100; one that already is a
  // quality-100 encoding is stored as it is, so that saving again and again does not
  // degrade it.
  if (!IsQuality100Jpeg(picture_->jpeg)) picture_->jpeg = EncodeJpeg(picture_->image, 100);
  return picture_->jpeg;
}

Bytes NewsArticle::DateText() const { return FormatDate(newsDate_); }

}  // namespace corvane
