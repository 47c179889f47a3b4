#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ_JITTER_BUFFER_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ_JITTER_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "webrtc/base/criticalsection.h"

namespace webrtc {

// Reorders received RTP payloads by sequence number and holds playout back until a target
// depth is buffered. Insert from the network thread, Pop from the playout thread; one lock.
class JitterBuffer {
 public:
  struct Packet {
    uint16_t sequence_number = 0;
    uint32_t timestamp = 0;
    uint8_t payload_type = 0;
    std::vector<uint8_t> payload;
  };

  // target_packets: how many packets wait before playout starts (and restarts after a
  // drain); max_packets bounds memory, dropping the oldest.
  JitterBuffer(size_t target_packets, size_t max_packets);

  // False for a packet older than the last one played (late or duplicate).
  bool Insert(Packet packet);
  // The next packet in order; false while buffering or empty.
  bool Pop(Packet* packet);
  void Flush();
  size_t size() const;
  uint32_t lost() const;

 private:
  // Distance from the last played sequence number, wrap-aware.
  static int32_t SeqDiff(uint16_t a, uint16_t b);

  const size_t target_;
  const size_t max_;
  rtc::CriticalSection lock_;
  std::map<uint32_t, Packet> packets_;  // keyed by unwrapped sequence number
  bool started_ = false;
  bool have_last_ = false;
  uint32_t last_unwrapped_ = 0;
  bool buffering_ = true;
  uint32_t lost_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ_JITTER_BUFFER_H_
