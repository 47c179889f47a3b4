#ifndef VENDORS_FLV_FLVCODEC_AAC_CODEC_H_
#define VENDORS_FLV_FLVCODEC_AAC_CODEC_H_

#include <stdint.h>

#include <vector>

typedef uint8_t uint8;

// PCM description with the layout of the WAVE format header.
struct tWAVEFORMATEX {
  uint16_t wFormatTag = 1;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

struct AACENCODEPARAM {
  int mpegVersion;
  int objectType;   // MPEG-4 audio object type, 2 = AAC LC
  int bitRate;      // bit/s, all channels
  int channels;
  int sampleRate;
  int quality;
  int outputFormat; // 0 raw, 1 ADTS
  int bitsPerSample;
  void SetFormat(tWAVEFORMATEX& fmt) const;
};

// AAC encoder of whole frames. One thread at a time.
class IAACEncoder {
 public:
  virtual ~IAACEncoder() {}
  // `input_bytes` receives the PCM bytes of one frame.
  virtual bool Initialize(const AACENCODEPARAM& param, int& input_bytes) = 0;
  virtual bool Uninitialize() = 0;
  virtual int GetBuffSize() = 0;
  // `bytes` must be 0 (drain) or exactly GetBuffSize().
  virtual bool EncodeBuffer(uint8* pcm, int bytes) = 0;
  virtual uint8* GetOutput(int& bytes) = 0;
  static IAACEncoder* CreateEncoder();
  static void DeleteEncoder(IAACEncoder* p);
};

typedef void (*AACEncodeCallback)(uint8* data, int bytes, int samples, void* user);

// Buffered AAC encoder: any block size in, frames out through the callback. One thread.
class CAACEncoder {
 public:
  virtual ~CAACEncoder() {}
  virtual bool Initialize() = 0;
  virtual bool SetInputFormat(const tWAVEFORMATEX& fmt) = 0;
  virtual bool SetOutpurForamt(const AACENCODEPARAM& param) = 0;
  virtual bool SetCallback(AACEncodeCallback fn, void* user) = 0;
  virtual bool Start() = 0;
  virtual bool EncodeBuffer(const uint8* pcm, int bytes) = 0;
  virtual bool Stop() = 0;
  static CAACEncoder* CreateEncoder();
  static void DeleteEncoder(CAACEncoder* p);
};

// AAC decoder to interleaved 16-bit PCM. One thread (the player's reader thread).
class CAACDecoder {
 public:
  virtual ~CAACDecoder() {}
  virtual bool Initialize() = 0;
  virtual bool StartDecode(uint8* first_frame, int len) = 0;
  virtual bool StartDecode2(uint8* asc, int len) = 0;
  virtual bool GetOutputBufferFormat(tWAVEFORMATEX& fmt) = 0;
  virtual bool DecodeBuffer(uint8* frame, int len) = 0;
  virtual uint8* GetOutput(int& bytes) = 0;
  virtual bool Uninitialize() = 0;
  static CAACDecoder* CreateDecoder();
  static void DeleteDecoder(CAACDecoder* p);
};

// Changes the sample width of interleaved PCM by keeping the most significant bytes. `out` is
// allocated with new[]; false for widths other than 16, 24 (or 20) and 32.
bool Requantitize(const tWAVEFORMATEX& in_fmt, const uint8* src, int len,
                  const tWAVEFORMATEX& out_fmt, uint8** out, int* out_len);

#endif  // VENDORS_FLV_FLVCODEC_AAC_CODEC_H_
