/*
 * Carries each microphone block through the gain and the taps to the downstream transport, and
 * each playout block from downstream through the mute to the taps. A block is handled wholly
 * inside the device's call, and the tap lock and the downstream lock are held one after the other,
 * not nested. The ring buffer is a separate store for handing samples between threads: its
 * operations check the fill level and move the indices under one lock, so neither side sees a
 * half-made change.
 */
#include "zelvo_rtc/audio_transport_impl.h"

#include <string.h>

#include <algorithm>

#include "webrtc/base/logging.h"

namespace {

// The sample times the gain, truncated toward zero and held at the 16-bit limits: wrapping
// would turn a loud sample into one of the opposite sign.
inline int16_t ScaleSample(int16_t sample, float scale) {
  // With a gain of 2.0 a sample of 20000 becomes 40000 and is held at 32767; with 0.5 a sample of
  // -3 becomes -1.5 and truncates to -1. The limits come before the cast because converting an
  // out-of-range float to int16_t is undefined.
  float value = static_cast<float>(sample) * scale;
  if (value >= 32767.0f)
    return 32767;
  if (value <= -32768.0f)
    return -32768;
  return static_cast<int16_t>(value);
}

}  // namespace

JanusAudioTransport::JanusAudioTransport() {}

JanusAudioTransport::~JanusAudioTransport() {}

void JanusAudioTransport::set_downstream(webrtc::AudioTransport* downstream) {
  // This waits for a downstream call in progress, so a caller holding a lock that the old
  // downstream also takes could deadlock.
  rtc::CritScope lock(&downstream_lock_);
  downstream_ = downstream;
}

int32_t JanusAudioTransport::RecordedDataIsAvailable(
    const void* audioSamples, const size_t nSamples, const size_t nBytesPerSample,
    const size_t nChannels, const uint32_t samplesPerSec, const uint32_t totalDelayMS,
    const int32_t clockDrift, const uint32_t currentMicLevel, const bool keyPressed,
    uint32_t& newMicLevel) {
  const void* block = audioSamples;
  // Read once, so the whole block gets one factor even if set_scale runs meanwhile. At exactly 1.0
  // the device's own buffer is passed on without a copy.
  const float scale = scale_;
  if (audioSamples && scale != 1.0f) {
    // Counts samples across the channels: 480 per channel in stereo makes 960.
    const size_t n = nSamples * nChannels;
    if (scratch_.size() < n)
      scratch_.resize(n);
    const int16_t* in = static_cast<const int16_t*>(audioSamples);
    for (size_t i = 0; i < n; ++i)
      scratch_[i] = ScaleSample(in[i], scale);
    block = scratch_.data();
  }
  {
    // The scope releases the tap lock before downstream runs, so a slow downstream does not hold
    // up adding or removing taps.
    rtc::CritScope lock(&lock_);
    for (JanusAudioObserver* observer : observers_)
      observer->OnAudioRecord(block, static_cast<unsigned>(nSamples),
                              static_cast<uint8_t>(nChannels), samplesPerSec);
  }
  rtc::CritScope lock(&downstream_lock_);
  // The taps have already had the block; newMicLevel stays as the caller set it.
  if (!downstream_)
    return 0;
  return downstream_->RecordedDataIsAvailable(block, nSamples, nBytesPerSample, nChannels,
                                              samplesPerSec, totalDelayMS, clockDrift,
                                              currentMicLevel, keyPressed, newMicLevel);
}

int32_t JanusAudioTransport::NeedMorePlayData(const size_t nSamples,
                                              const size_t nBytesPerSample,
                                              const size_t nChannels,
                                              const uint32_t samplesPerSec, void* audioSamples,
                                              size_t& nSamplesOut, int64_t* elapsed_time_ms,
                                              int64_t* ntp_time_ms) {
  {
    rtc::CritScope lock(&downstream_lock_);
    // With no downstream the full block is reported as delivered, and the taps are not called for
    // it.
    if (!downstream_) {
      memset(audioSamples, 0, nSamples * nBytesPerSample);
      nSamplesOut = nSamples;
      return 0;
    }
    int32_t result =
        downstream_->NeedMorePlayData(nSamples, nBytesPerSample, nChannels, samplesPerSec,
                                      audioSamples, nSamplesOut, elapsed_time_ms, ntp_time_ms);
    // A failed pull is returned as it is, before the mute and the taps.
    if (result != 0)
      return result;
  }
  // Muting after the pull keeps downstream consuming at the playout's pace. The taps then receive
  // the zeroed block.
  if (mute_)
    memset(audioSamples, 0, nSamples * nBytesPerSample);
  rtc::CritScope lock(&lock_);
  for (JanusAudioObserver* observer : observers_)
    observer->OnAudioPlay(audioSamples, static_cast<unsigned>(nSamples),
                          static_cast<uint8_t>(nChannels), samplesPerSec);
  return 0;
}

bool JanusAudioTransport::AddAudioObserver(JanusAudioObserver* observer) {
  rtc::CritScope lock(&lock_);
  if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
    return false;
  observers_.push_back(observer);
  return true;
}

bool JanusAudioTransport::DelAudioObserver(JanusAudioObserver* observer) {
  // Taking the lock waits for running taps, so after this returns the observer is no longer called
  // and may be deleted.
  rtc::CritScope lock(&lock_);
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it == observers_.end())
    return false;
  observers_.erase(it);
  return true;
}

int MixAudio(const int16_t* a, const int16_t* b, int16_t* out, int count) {
  for (int i = 0; i < count; ++i)
    out[i] = SaturatedAdd(a[i], b[i]);
  return count;
}

// JanusAudioBuffer.

JanusAudioBuffer::JanusAudioBuffer(int size)
    // One slot at least, so that the index arithmetic always has a modulus.
    : data_(new int16_t[size > 0 ? size : 1]), size_(size > 0 ? size : 1) {}

JanusAudioBuffer::~JanusAudioBuffer() {}

int JanusAudioBuffer::UnreadLocked() const {
  // With size 10, read 8 and write 3 this gives 3 - 8 + 10 = 5. Equal indices mean empty, which is
  // why a full ring must keep one slot free.
  return write_ >= read_ ? write_ - read_ : write_ - read_ + size_;
}

int JanusAudioBuffer::unread() const {
  rtc::CritScope lock(&lock_);
  return UnreadLocked();
}

int JanusAudioBuffer::size() const {
  rtc::CritScope lock(&lock_);
  return size_;
}

bool JanusAudioBuffer::set_size(int size) {
  rtc::CritScope lock(&lock_);
  if (size < size_)
    return false;
  std::unique_ptr<int16_t[]> data(new int16_t[size]);
  const int unread = UnreadLocked();
  // The copy unwraps the samples using the old size, so size_ may change only after it.
  for (int i = 0; i < unread; ++i)
    data[i] = data_[(read_ + i) % size_];
  data_ = std::move(data);
  read_ = 0;
  write_ = unread;
  size_ = size;
  return true;
}

bool JanusAudioBuffer::set_reverse_size(int reserve) {
  rtc::CritScope lock(&lock_);
  if (reserve < 0)
    return false;
  // For size 100 a reserve of 80 becomes 50. A reserve near the full size would leave ReadBuffer
  // nothing to return.
  reserve_ = std::min(reserve, size_ / 2);
  return true;
}

void JanusAudioBuffer::Clear() {
  rtc::CritScope lock(&lock_);
  read_ = write_ = 0;
}

unsigned JanusAudioBuffer::WriteBuffer(const int16_t* source, unsigned count, uint8_t stride) {
  rtc::CritScope lock(&lock_);
  // Size 10 with 5 unread leaves 4 slots. A longer block loses its tail, and unread samples stay
  // intact.
  const unsigned free_slots = static_cast<unsigned>(size_ - 1 - UnreadLocked());
  if (count > free_slots) {
    LOG(LS_INFO) << "buffer overwrite";
    count = free_slots;
  }
  for (unsigned i = 0; i < count; ++i) {
    data_[write_] = *source;
    write_ = (write_ + 1) % size_;
    source += stride;
  }
  return count;
}

unsigned JanusAudioBuffer::ReadBuffer(int16_t* dest, unsigned count, uint8_t stride,
                                      bool zero_fill) {
  rtc::CritScope lock(&lock_);
  // With 100 unread, a reserve of 40 and a count of 80, 60 samples are read and slots 60 to 79 are
  // zeroed if asked. Below the reserve this is negative, hence the signed type.
  const int available = UnreadLocked() - reserve_;
  unsigned n = count;
  if (available < static_cast<int64_t>(count)) {
    if (zero_fill) {
      for (unsigned i = available > 0 ? static_cast<unsigned>(available) : 0; i < count; ++i)
        dest[static_cast<size_t>(i) * stride] = 0;
    }
    if (available <= 0)
      return 0;
    LOG(LS_INFO) << "buffer overread " << (count - available);
    n = static_cast<unsigned>(available);
  }
  for (unsigned i = 0; i < n; ++i) {
    dest[static_cast<size_t>(i) * stride] = data_[read_];
    read_ = (read_ + 1) % size_;
  }
  return n;
}

unsigned JanusAudioBuffer::ReadAndMix(int16_t* dest, unsigned count) {
  rtc::CritScope lock(&lock_);
  const unsigned available = static_cast<unsigned>(UnreadLocked());
  unsigned n = count;
  // On a shortfall the slots of dest past n keep what they held, as there is nothing to add to
  // them.
  if (available < count) {
    if (available == 0)
      return 0;
    LOG(LS_INFO) << "buffer overread " << (count - available);
    n = available;
  }
  for (unsigned i = 0; i < n; ++i) {
    dest[i] = SaturatedAdd(dest[i], data_[read_]);
    read_ = (read_ + 1) % size_;
  }
  return n;
}
