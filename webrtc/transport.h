#ifndef WEBRTC_TRANSPORT_H_
#define WEBRTC_TRANSPORT_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

struct PacketOptions {
  int packet_id = -1;
};

// Outgoing RTP and RTCP of one voice-engine channel. Called on the audio capture thread
// (RTP) with no voice-engine lock held, so an implementation may call back into the engine.
class Transport {
 public:
  virtual bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) = 0;
  virtual bool SendRtcp(const uint8_t* packet, size_t length) = 0;

 protected:
  virtual ~Transport() {}
};

}  // namespace webrtc

#endif  // WEBRTC_TRANSPORT_H_
