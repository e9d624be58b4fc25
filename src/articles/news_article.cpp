#include "articles/news_article.h"

#include <cmath>

#include "core/clock.h"
#include "core/messages.h"

namespace corvane {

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
  picture_->jpeg = EncodeJpeg(picture_->image, 100);
  return picture_->jpeg;
}

Bytes NewsArticle::DateText() const { return FormatDate(newsDate_); }

}  // namespace corvane
