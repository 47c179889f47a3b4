#ifndef WEBRTC_MODULES_AUDIO_CODING_INCLUDE_AUDIO_CODING_MODULE_H_
#define WEBRTC_MODULES_AUDIO_CODING_INCLUDE_AUDIO_CODING_MODULE_H_

#include <stddef.h>
#include <stdint.h>

#include "webrtc/common_types.h"
#include "webrtc/modules/include/module_common_types.h"

namespace webrtc {

class RTPFragmentationHeader;

// Receives every packet the module's encoder finishes, on the thread that added the audio.
class AudioPacketizationCallback {
 public:
  virtual ~AudioPacketizationCallback() {}
  // The payload is valid only during the call. 0 when it was taken.
  virtual int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                           const uint8_t* payload_data, size_t payload_len_bytes,
                           const RTPFragmentationHeader* fragmentation) = 0;
};

// The send side of audio coding: 10 ms blocks in, packets of the registered codec out through
// the transport callback. Input at another rate or channel count than the codec's is converted
// first. One thread at a time (the audio thread that feeds it); registration calls before the
// audio starts.
class AudioCodingModule {
 public:
  static AudioCodingModule* Create(int id);

  // The codec table of the voice engine.
  static int NumberOfCodecs();
  // The table's entry list_id; 0 or -1.
  static int Codec(int list_id, CodecInst* codec);
  // The entry named payload_name (any case) at that rate and channel count; 0 or -1 (codec
  // then cleared, payload type -1).
  static int Codec(const char* payload_name, CodecInst* codec, int sampling_freq_hz,
                   size_t channels);

  virtual ~AudioCodingModule() {}

  // 0, or -1 for a codec the table cannot make an encoder for.
  virtual int RegisterSendCodec(const CodecInst& send_codec) = 0;
  // The registered codec; -1 without one.
  virtual int SendCodec(CodecInst* codec) const = 0;
  // Null unregisters; packets are then dropped.
  virtual int RegisterTransportCallback(AudioPacketizationCallback* transport) = 0;
  // One 10 ms block; 0, or -1 without a send codec or for a block that is not 10 ms.
  virtual int Add10MsData(const AudioFrame& audio_frame) = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_INCLUDE_AUDIO_CODING_MODULE_H_
