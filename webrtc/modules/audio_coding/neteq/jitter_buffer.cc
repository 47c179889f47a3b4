/*
 * Orders packets by widening 16-bit sequence numbers into 32-bit map keys and playing the lowest
 * key first. Pop moves last_unwrapped_ forward, and Insert refuses whatever is not beyond that
 * mark. Flush empties the queue but keeps the mark, so packets already played stay refused.
 */
#include "webrtc/modules/audio_coding/neteq/jitter_buffer.h"

namespace webrtc {

JitterBuffer::JitterBuffer(size_t target_packets, size_t max_packets)
    : target_(target_packets == 0 ? 1 : target_packets),
      max_(max_packets < target_packets ? target_packets : max_packets) {}

int32_t JitterBuffer::SeqDiff(uint16_t a, uint16_t b) {
  // The signed cast picks the shorter way round the wrap: a=2, b=65534 gives 4, and the reverse
  // gives -4.
  return static_cast<int16_t>(static_cast<uint16_t>(a - b));
}

bool JitterBuffer::Insert(Packet packet) {
  rtc::CritScope lock(&lock_);
  uint32_t unwrapped;
  if (!started_) {
    // Start well away from 0 so packets a little older than the first still fit.
    unwrapped = (1u << 20) + packet.sequence_number;
    started_ = true;
  } else {
    // The newest queued key is the reference, or the last played one when the queue is empty.
    uint32_t ref = packets_.empty() ? last_unwrapped_ : packets_.rbegin()->first;
    unwrapped = ref + SeqDiff(packet.sequence_number, static_cast<uint16_t>(ref));
  }
  if (have_last_ && static_cast<int32_t>(unwrapped - last_unwrapped_) <= 0) return false;
  if (packets_.count(unwrapped)) return false;
  packets_[unwrapped] = std::move(packet);
  while (packets_.size() > max_) packets_.erase(packets_.begin());
  return true;
}

bool JitterBuffer::Pop(Packet* packet) {
  rtc::CritScope lock(&lock_);
  if (packets_.empty()) {
    buffering_ = true;
    return false;
  }
  if (buffering_ && packets_.size() < target_) return false;
  buffering_ = false;
  auto it = packets_.begin();
  // Gaps count only when playout steps over them: 103 after 100 adds 2.
  if (have_last_ && it->first > last_unwrapped_ + 1) lost_ += it->first - last_unwrapped_ - 1;
  last_unwrapped_ = it->first;
  have_last_ = true;
  *packet = std::move(it->second);
  packets_.erase(it);
  return true;
}

void JitterBuffer::Flush() {
  rtc::CritScope lock(&lock_);
  packets_.clear();
  buffering_ = true;
}

size_t JitterBuffer::size() const {
  rtc::CritScope lock(const_cast<rtc::CriticalSection*>(&lock_));
  return packets_.size();
}

uint32_t JitterBuffer::lost() const {
  rtc::CritScope lock(const_cast<rtc::CriticalSection*>(&lock_));
  return lost_;
}

}  // namespace webrtc
