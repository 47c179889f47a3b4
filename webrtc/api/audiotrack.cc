#include "webrtc/api/audiotrack.h"

#include <algorithm>
#include <cstdlib>

#include "webrtc/base/logging.h"

namespace webrtc {

namespace {
const int kLevelBlocks = 10;  // 10 blocks of 10 ms
}  // namespace

void AudioLevel::Update(const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) peak_ = std::max(peak_, std::abs(int{samples[i]}));
  if (++blocks_ >= kLevelBlocks) {
    level_ = std::min(peak_, 32767);
    peak_ = 0;
    blocks_ = 0;
  }
}

bool AudioLevel::Get(int* level) const {
  if (level_ < 0 || !level) return false;
  *level = level_;
  return true;
}

void PcmAudioSource::SetVolume(double volume) {
  if (volume < 0) volume = 0;
  if (volume > 10) volume = 10;
  rtc::CritScope lock(&lock_);
  volume_ = volume;
}

double PcmAudioSource::volume() const {
  rtc::CritScope lock(&lock_);
  return volume_;
}

bool PcmAudioSource::GetSignalLevel(int* level) {
  rtc::CritScope lock(&lock_);
  return level_.Get(level);
}

void PcmAudioSource::AddSink(AudioTrackSinkInterface* sink) {
  rtc::CritScope lock(&lock_);
  if (sink && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
    sinks_.push_back(sink);
}

void PcmAudioSource::RemoveSink(AudioTrackSinkInterface* sink) {
  rtc::CritScope lock(&lock_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void PcmAudioSource::Deliver(int16_t* samples, size_t count) {
  // Sinks run under the lock so that RemoveSink waits for a block in progress.
  rtc::CritScope lock(&lock_);
  if (volume_ != 1.0) {
    for (size_t i = 0; i < count; ++i) {
      double v = samples[i] * volume_;
      samples[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
    }
  }
  level_.Update(samples, count);
  for (AudioTrackSinkInterface* sink : sinks_) sink->OnData(samples, 16, kSampleRate, 1, count);
}

rtc::scoped_refptr<RemoteAudioSource> RemoteAudioSource::Create() {
  return new rtc::RefCountedObject<RemoteAudioSource>();
}

rtc::scoped_refptr<LocalAudioSource> LocalAudioSource::Create(
    const MediaConstraintsInterface* constraints) {
  return new rtc::RefCountedObject<LocalAudioSource>(constraints);
}

LocalAudioSource::LocalAudioSource(const MediaConstraintsInterface* constraints) {
  FindConstraint(constraints, MediaConstraintsInterface::kEchoCancellation, &echo_cancellation_,
                 nullptr);
  FindConstraint(constraints, MediaConstraintsInterface::kAutoGainControl, &auto_gain_control_,
                 nullptr);
  LOG(LS_INFO) << "LocalAudioSource echoCancellation=" << echo_cancellation_
               << " autoGainControl=" << auto_gain_control_;
}

bool LocalAudioSource::PushPcm(const int16_t* samples, size_t count, int sample_rate) {
  if (!samples || sample_rate != kSampleRate) return false;
  rtc::CritScope lock(&queue_lock_);
  if (count > kMaxQueuedSamples - queue_.size()) return false;
  queue_.insert(queue_.end(), samples, samples + count);
  return true;
}

void LocalAudioSource::PullPcm(int16_t* samples, size_t count) {
  {
    rtc::CritScope lock(&queue_lock_);
    size_t n = std::min(count, queue_.size());
    std::copy(queue_.begin(), queue_.begin() + n, samples);
    queue_.erase(queue_.begin(), queue_.begin() + n);
    std::fill(samples + n, samples + count, 0);
  }
  Deliver(samples, count);
}

rtc::scoped_refptr<AudioTrack> AudioTrack::Create(const std::string& id,
                                                  AudioSourceInterface* source) {
  return new rtc::RefCountedObject<AudioTrack>(id, source);
}

AudioTrack::AudioTrack(const std::string& id, AudioSourceInterface* source)
    : id_(id), source_(source) {}

bool AudioTrack::GetSignalLevel(int* level) {
  return source_ && source_->GetSignalLevel(level);
}

void AudioTrack::AddSink(AudioTrackSinkInterface* sink) {
  if (source_) source_->AddSink(sink);
}

void AudioTrack::RemoveSink(AudioTrackSinkInterface* sink) {
  if (source_) source_->RemoveSink(sink);
}

bool AudioTrack::enabled() const {
  rtc::CritScope lock(&lock_);
  return enabled_;
}

MediaStreamTrackInterface::TrackState AudioTrack::state() const {
  rtc::CritScope lock(&lock_);
  return state_;
}

bool AudioTrack::set_enabled(bool enable) {
  {
    rtc::CritScope lock(&lock_);
    if (enabled_ == enable) return true;
    enabled_ = enable;
  }
  Notify();
  return true;
}

bool AudioTrack::set_state(TrackState new_state) {
  {
    rtc::CritScope lock(&lock_);
    if (state_ == new_state) return false;
    state_ = new_state;
  }
  Notify();
  return true;
}

void AudioTrack::RegisterObserver(ObserverInterface* observer) {
  rtc::CritScope lock(&lock_);
  if (observer) observers_.push_back(observer);
}

void AudioTrack::UnregisterObserver(ObserverInterface* observer) {
  rtc::CritScope lock(&lock_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void AudioTrack::Notify() {
  std::vector<ObserverInterface*> observers;
  {
    rtc::CritScope lock(&lock_);
    observers = observers_;
  }
  for (ObserverInterface* o : observers) o->OnChanged();
}

}  // namespace webrtc
