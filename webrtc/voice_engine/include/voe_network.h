#ifndef WEBRTC_VOICE_ENGINE_INCLUDE_VOE_NETWORK_H_
#define WEBRTC_VOICE_ENGINE_INCLUDE_VOE_NETWORK_H_

#include <stddef.h>
#include <stdint.h>

#include "webrtc/transport.h"

namespace webrtc {

class VoiceEngine;

// Receives a sending channel's microphone audio as PCM (after the engine's audio processing),
// for a connection that encodes it itself. Called on the capture thread.
class VoEPcmSink {
 public:
  virtual void OnPcmData(int channel, const int16_t* samples, size_t samples_per_channel,
                         int sample_rate_hz, size_t num_channels) = 0;

 protected:
  virtual ~VoEPcmSink() {}
};

// A channel's network side: RTP out through an external transport, RTP in through
// ReceivedRTPPacket, and the PCM doors for connections that code audio themselves.
class VoENetwork {
 public:
  static VoENetwork* GetInterface(VoiceEngine* voice_engine);
  virtual int Release() = 0;

  virtual int RegisterExternalTransport(int channel, Transport& transport) = 0;
  virtual int DeRegisterExternalTransport(int channel) = 0;
  // Any thread. The packet is copied into the channel's jitter buffer.
  virtual int ReceivedRTPPacket(int channel, const void* data, size_t length) = 0;
  virtual int ReceivedRTCPPacket(int channel, const void* data, size_t length) = 0;

  // Any thread: decoded audio for the channel's playout, in place of RTP (any rate, 1 or 2
  // channels, any block length up to 60 ms).
  virtual int ReceivedPCMData(int channel, const int16_t* samples, size_t samples_per_channel,
                              int sample_rate_hz, size_t num_channels) = 0;
  // A sending channel hands its microphone PCM to the sink (null removes it), beside or
  // instead of RTP (with no external transport only the sink gets the audio).
  virtual int RegisterPcmSendSink(int channel, VoEPcmSink* sink) = 0;

 protected:
  VoENetwork() {}
  virtual ~VoENetwork() {}
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_INCLUDE_VOE_NETWORK_H_
