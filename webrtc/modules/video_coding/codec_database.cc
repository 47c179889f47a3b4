/*
 * Builds default VideoCodec settings for VP8, VP9 or H.264. Codec clears the caller's struct,
 * FillCommon writes the fields the codecs share, and the switch then adds that codec's own
 * options. Nothing is kept between calls, so the caller may change the result freely.
 */
#include "webrtc/modules/video_coding/codec_database.h"

#include <string.h>

namespace webrtc {

namespace {
const int kDefaultWidth = 352;
const int kDefaultHeight = 288;
const int kDefaultFrameRate = 30;
const unsigned kDefaultStartBitrateKbps = 300;
const unsigned kDefaultMaxBitrateKbps = 2000;
const unsigned kDefaultMinBitrateKbps = 30;
const unsigned kDefaultQpMax = 56;
// Counted in frames: at the default 30 fps, 3000 frames put key frames up to 100 seconds apart.
const int kDefaultKeyFrameInterval = 3000;

// Expects zeroed settings: strncpy stops one byte short of plName's size and adds no terminator to
// a name that fills it, so the last byte must already be zero.
void FillCommon(VideoCodec* settings, VideoCodecType type, const char* name, int pl_type) {
  settings->codecType = type;
  strncpy(settings->plName, name, sizeof(settings->plName) - 1);
  settings->plType = static_cast<unsigned char>(pl_type);
  settings->width = kDefaultWidth;
  settings->height = kDefaultHeight;
  settings->startBitrate = kDefaultStartBitrateKbps;
  settings->maxBitrate = kDefaultMaxBitrateKbps;
  settings->minBitrate = kDefaultMinBitrateKbps;
  settings->maxFramerate = kDefaultFrameRate;
  settings->qpMax = kDefaultQpMax;
  settings->numberOfSimulcastStreams = 0;
  settings->mode = kRealtimeVideo;
}
}  // namespace

bool VCMCodecDataBase::Codec(VideoCodecType codec_type, VideoCodec* settings) {
  // Fields not set below stay zero. One of them is targetBitrate, and a zero there makes the
  // encoders fall back to startBitrate.
  memset(settings, 0, sizeof(*settings));
  switch (codec_type) {
    case kVideoCodecVP8:
      FillCommon(settings, codec_type, "VP8", 100);
      settings->codecSpecific.VP8.denoisingOn = true;
      settings->codecSpecific.VP8.automaticResizeOn = false;
      settings->codecSpecific.VP8.frameDroppingOn = true;
      settings->codecSpecific.VP8.keyFrameInterval = kDefaultKeyFrameInterval;
      return true;
    case kVideoCodecVP9:
      FillCommon(settings, codec_type, "VP9", 101);
      settings->codecSpecific.VP9.denoisingOn = false;
      settings->codecSpecific.VP9.frameDroppingOn = true;
      settings->codecSpecific.VP9.keyFrameInterval = kDefaultKeyFrameInterval;
      settings->codecSpecific.VP9.adaptiveQpMode = true;
      settings->codecSpecific.VP9.numberOfSpatialLayers = 1;
      return true;
    case kVideoCodecH264:
      FillCommon(settings, codec_type, "H264", 107);
      settings->codecSpecific.H264.frameDroppingOn = true;
      settings->codecSpecific.H264.keyFrameInterval = kDefaultKeyFrameInterval;
      return true;
    default:
      return false;
  }
}

}  // namespace webrtc
