// Bytes that never change once made, shared rather than copied: a picture read from a
// document keeps its place in the file's buffer instead of a copy of its own, so reading a
// large document writes its memory once.
#pragma once

#include <memory>
#include <utility>

#include "core/bytes.h"

namespace corvane {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes the bytes over (or copies them) into storage of their own.
  SharedBytes(Bytes&& bytes)  // NOLINT(google-explicit-constructor): holds what Bytes held
      : owner_(std::make_shared<const Bytes>(std::move(bytes))), view_(*owner_) {}
  SharedBytes(const Bytes& bytes) : SharedBytes(Bytes(bytes)) {}  // NOLINT
  // A part of bytes kept alive by `owner`; `part` lies inside *owner, which must not change.
  SharedBytes(std::shared_ptr<const Bytes> owner, BytesView part)
      : owner_(std::move(owner)), view_(part) {}

  BytesView View() const { return view_; }
  operator BytesView() const { return view_; }  // NOLINT(google-explicit-constructor)
  const char* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.view_ == b.view_; }
  friend bool operator==(const SharedBytes& a, BytesView b) { return a.view_ == b; }
  friend bool operator==(const SharedBytes& a, const Bytes& b) { return a.view_ == b; }

 private:
  std::shared_ptr<const Bytes> owner_;
  BytesView view_;
};

}  // namespace corvane
