/*
 * Implements a frame's two pixel operations on top of libyuv: conversion to packed RGB and
 * rotation. Both read the planes through the virtual accessors, so they do not depend on how a
 * frame stores its pixels. A turned picture is built as a new WebRtcVideoFrame.
 */
#include "webrtc/media/base/videoframe.h"

#include "libyuv/convert_from.h"
#include "libyuv/rotate.h"
#include "webrtc/media/base/videocommon.h"
#include "webrtc/media/base/webrtcvideoframe.h"

namespace cricket {

namespace {

// Zero marks a format that ConvertToRGBBuffer turns down.
int BytesPerPixel(uint32_t fourcc) {
  switch (fourcc) {
    case FOURCC_ARGB:
    case FOURCC_BGRA:
    case FOURCC_ABGR:
      return 4;
    case FOURCC_24BG:
    case FOURCC_RAW:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

size_t VideoFrame::ConvertToRGBBuffer(uint32_t to_fourcc, uint8_t* buffer, size_t size,
                                      int stride_rgb) const {
  const int bpp = BytesPerPixel(to_fourcc);
  const int w = width();
  const int h = height();
  if (bpp == 0 || w <= 0 || h <= 0 || stride_rgb < w * bpp)
    return 0;
  // The last row needs no padding: 640x480 ARGB with a stride of 2600 needs 2600 * 479 + 2560 =
  // 1247960 bytes.
  const size_t needed = static_cast<size_t>(stride_rgb) * (h - 1) + static_cast<size_t>(w) * bpp;
  // A null buffer works as a size query.
  if (!buffer || size < needed)
    return needed;
  if (libyuv::ConvertFromI420(GetYPlane(), GetYPitch(), GetUPlane(), GetUPitch(), GetVPlane(),
                              GetVPitch(), buffer, stride_rgb, w, h, to_fourcc) != 0)
    return 0;
  return needed;
}

VideoFrame* VideoFrame::CopyWithRotationApplied() const {
  const webrtc::VideoRotation rotation = GetVideoRotation();
  if (rotation == webrtc::kVideoRotation_0)
    return Copy();
  const int w = width();
  const int h = height();
  if (w <= 0 || h <= 0)
    return nullptr;
  // A quarter turn exchanges the sides: 640x480 becomes 480x640.
  const bool swap = rotation == webrtc::kVideoRotation_90 || rotation == webrtc::kVideoRotation_270;
  WebRtcVideoFrame* out = new WebRtcVideoFrame();
  // This also sets the new frame's rotation to 0, so the turn is not applied twice.
  out->InitToEmptyBuffer(swap ? h : w, swap ? w : h, GetTimeStamp());
  // The cast below works because both enums use degrees as their values.
  libyuv::I420Rotate(GetYPlane(), GetYPitch(), GetUPlane(), GetUPitch(), GetVPlane(), GetVPitch(),
                     out->GetYPlane(), out->GetYPitch(), out->GetUPlane(), out->GetUPitch(),
                     out->GetVPlane(), out->GetVPitch(), w, h,
                     static_cast<libyuv::RotationMode>(rotation));
  return out;
}

}  // namespace cricket
