/*
 * Gives per-channel access to SSRCs, the RTCP switch and packet counters, with getters filling
 * reference arguments.
 */
#ifndef WEBRTC_VOICE_ENGINE_INCLUDE_VOE_RTP_RTCP_H_
#define WEBRTC_VOICE_ENGINE_INCLUDE_VOE_RTP_RTCP_H_

#include <stdint.h>

namespace webrtc {

class VoiceEngine;

// The counters start at zero and, being uint32_t, wrap modulo 2^32: bytes_received at 4294967295
// plus 1 becomes 0, so subtract snapshots in unsigned arithmetic.
struct CallStatistics {
  uint32_t packets_received = 0;
  uint32_t bytes_received = 0;
  uint32_t packets_sent = 0;
  uint32_t bytes_sent = 0;
  uint32_t packets_lost = 0;
  uint32_t decode_errors = 0;
};

// RTP identity and counters of a channel.
class VoERTP_RTCP {
 public:
  static VoERTP_RTCP* GetInterface(VoiceEngine* voice_engine);
  virtual int Release() = 0;

  virtual int SetLocalSSRC(int channel, unsigned int ssrc) = 0;
  virtual int GetLocalSSRC(int channel, unsigned int& ssrc) = 0;
  virtual int GetRemoteSSRC(int channel, unsigned int& ssrc) = 0;
  virtual int SetRTCPStatus(int channel, bool enable) = 0;
  virtual int GetRTCPStatus(int channel, bool& enabled) = 0;
  virtual int GetRTPStatistics(int channel, CallStatistics& stats) = 0;

 protected:
  VoERTP_RTCP() {}
  // Not public, so holders end their use with Release().
  virtual ~VoERTP_RTCP() {}
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_INCLUDE_VOE_RTP_RTCP_H_
