#ifndef WEBRTC_COMMON_TYPES_H_
#define WEBRTC_COMMON_TYPES_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace webrtc {

// A codec as the voice engine's tables and file functions describe it. plname is always
// NUL-terminated; pacsize is samples per channel of one packet; rate is bits per second
// (-1 means adaptive).
struct CodecInst {
  int pltype = 0;
  char plname[32] = {0};
  int plfreq = 0;
  int pacsize = 0;
  size_t channels = 0;
  int rate = 0;

  bool operator==(const CodecInst& o) const {
    return pltype == o.pltype && strncmp(plname, o.plname, sizeof(plname)) == 0 &&
           plfreq == o.plfreq && pacsize == o.pacsize && channels == o.channels &&
           rate == o.rate;
  }
  bool operator!=(const CodecInst& o) const { return !(*this == o); }
};

// Pull source of the voice engine's file players. Read returns the bytes delivered (fewer
// than asked at the end); Rewind returns 0 to go on reading, -1 to end. Called on the
// voice engine's playout thread only.
class InStream {
 public:
  virtual int Read(void* buf, size_t len) = 0;
  virtual int Rewind() { return -1; }
  virtual ~InStream() {}

 protected:
  InStream() {}
};

// Push sink of the voice engine's recorders. Write returns false when the data was not taken.
// Called on the audio thread that produced the samples.
class OutStream {
 public:
  virtual bool Write(const void* buf, size_t len) = 0;
  virtual int Rewind() { return -1; }
  virtual ~OutStream() {}

 protected:
  OutStream() {}
};

// File formats of the file players and recorders. 6 is raw 16-bit PCM at the rate of the
// codec record given with it.
enum FileFormats {
  kFileFormatWavFile = 1,
  kFileFormatCompressedFile = 2,
  kFileFormatPreencodedFile = 4,
  kFileFormatPcmCodecRateFile = 6,
  kFileFormatPcm16kHzFile = 7,
  kFileFormatPcm8kHzFile = 8,
  kFileFormatPcm32kHzFile = 9,
};

enum NsModes {
  kNsUnchanged = 0,
  kNsDefault,
  kNsConference,
  kNsLowSuppression,
  kNsModerateSuppression,
  kNsHighSuppression,
  kNsVeryHighSuppression,
};

enum AgcModes {
  kAgcUnchanged = 0,
  kAgcDefault,
  kAgcAdaptiveAnalog,
  kAgcAdaptiveDigital,
  kAgcFixedDigital,
};

enum EcModes {
  kEcUnchanged = 0,
  kEcDefault,
  kEcConference,
  kEcAec,
  kEcAecm,
};

enum VideoCodecType {
  kVideoCodecVP8 = 0,
  kVideoCodecVP9 = 1,
  kVideoCodecH264 = 2,
  kVideoCodecI420 = 3,
  kVideoCodecRED = 4,
  kVideoCodecULPFEC = 5,
  kVideoCodecGeneric = 6,
  kVideoCodecUnknown = 7
};

enum FrameType {
  kEmptyFrame = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
};

enum VideoCodecMode { kRealtimeVideo = 0, kScreensharing = 1 };

struct VideoCodecVP8 {
  bool denoisingOn;
  bool automaticResizeOn;
  bool frameDroppingOn;
  int keyFrameInterval;
};

struct VideoCodecVP9 {
  bool denoisingOn;
  bool frameDroppingOn;
  int keyFrameInterval;
  bool adaptiveQpMode;
  unsigned char numberOfSpatialLayers;
};

struct VideoCodecH264 {
  bool frameDroppingOn;
  int keyFrameInterval;
};

union VideoCodecUnion {
  VideoCodecVP8 VP8;
  VideoCodecVP9 VP9;
  VideoCodecH264 H264;
};

// Settings of a video encoder or decoder. Plain data, so a zeroed struct is a valid "nothing
// set"; bit rates are kbit/s.
struct VideoCodec {
  VideoCodecType codecType;
  char plName[32];
  unsigned char plType;
  unsigned short width;
  unsigned short height;
  unsigned int startBitrate;
  unsigned int maxBitrate;
  unsigned int minBitrate;
  unsigned int targetBitrate;
  unsigned char maxFramerate;
  VideoCodecUnion codecSpecific;
  unsigned int qpMax;
  unsigned char numberOfSimulcastStreams;
  VideoCodecMode mode;
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_TYPES_H_
