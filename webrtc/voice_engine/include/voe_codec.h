#ifndef WEBRTC_VOICE_ENGINE_INCLUDE_VOE_CODEC_H_
#define WEBRTC_VOICE_ENGINE_INCLUDE_VOE_CODEC_H_

#include "webrtc/common_types.h"

namespace webrtc {

class VoiceEngine;

// The codec table in preference order, and each channel's send and receive codecs.
class VoECodec {
 public:
  static VoECodec* GetInterface(VoiceEngine* voice_engine);
  virtual int Release() = 0;

  virtual int NumOfCodecs() = 0;
  virtual int GetCodec(int index, CodecInst& codec) = 0;
  virtual int SetSendCodec(int channel, const CodecInst& codec) = 0;
  virtual int GetSendCodec(int channel, CodecInst& codec) = 0;
  virtual int GetRecCodec(int channel, CodecInst& codec) = 0;
  // Maps codec.pltype to the named codec on the receive side; pltype -1 removes the mapping.
  virtual int SetRecPayloadType(int channel, const CodecInst& codec) = 0;
  virtual int GetRecPayloadType(int channel, CodecInst& codec) = 0;

 protected:
  VoECodec() {}
  virtual ~VoECodec() {}
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_INCLUDE_VOE_CODEC_H_
