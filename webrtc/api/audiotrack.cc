/*
 * Moves 16-bit mono PCM at 48 kHz between the voice engine, the connection and the sinks of a
 * track, and measures its level on the way. Remote audio enters through OnDecoded, goes to an
 * engine channel and then to Deliver; local audio is pushed by the engine into a queue and leaves
 * through PullPcm, which also ends in Deliver. Deliver is thus where volume, level and sinks meet,
 * under the source's lock. AudioTrack holds no samples: it forwards to its source and tells
 * observers about its own enabled flag and state.
 */
#include "webrtc/api/audiotrack.h"

#include <algorithm>
#include <cstdlib>

#include "webrtc/base/logging.h"
#include "webrtc/voice_engine/include/voe_audio_processing.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "webrtc/voice_engine/include/voe_volume_control.h"

namespace webrtc {

namespace {
const int kLevelBlocks = 10;  // 10 blocks of 10 ms
}  // namespace

// Publishes a level once per ten blocks; in between, Get keeps returning the previous window's
// peak. Blocks are counted, not samples, so the window is 100 ms only while callers pass 10 ms
// blocks.
void AudioLevel::Update(const int16_t* samples, size_t count) {
  // Widened to int before abs, since -32768 has no positive counterpart in 16 bits; the resulting
  // 32768 is cut to 32767 on publication.
  for (size_t i = 0; i < count; ++i) peak_ = std::max(peak_, std::abs(int{samples[i]}));
  if (++blocks_ >= kLevelBlocks) {
    level_ = std::min(peak_, 32767);
    peak_ = 0;
    blocks_ = 0;
  }
}

bool AudioLevel::Get(int* level) const {
  // level_ stays at -1 until ten blocks are in, which tells "not measured yet" from measured
  // silence, a level of 0.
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
  // A sink added twice is kept once, so it gets each block once. The pointer is not owned.
  if (sink && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
    sinks_.push_back(sink);
}

void PcmAudioSource::RemoveSink(AudioTrackSinkInterface* sink) {
  rtc::CritScope lock(&lock_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

double PcmAudioSource::ScaleFor() const { return volume(); }

void PcmAudioSource::Deliver(int16_t* samples, size_t count) {
  // Read under its own short lock, so a SetVolume arriving after this line takes effect with the
  // next block.
  const double scale = ScaleFor();
  // Sinks run under the lock so that RemoveSink waits for a block in progress.
  rtc::CritScope lock(&lock_);
  if (scale != 1.0) {
    for (size_t i = 0; i < count; ++i) {
      double v = samples[i] * scale;
      // Loud samples saturate: 20000 at volume 2 gives 40000, stored as 32767, because a bare cast
      // could not hold the value.
      samples[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
    }
  }
  level_.Update(samples, count);
  for (AudioTrackSinkInterface* sink : sinks_) sink->OnData(samples, 16, kSampleRate, 1, count);
}

namespace {

// Runs fn with one interface of the engine, given back afterwards; false without it.
template <class Interface, class Fn>
bool WithVoe(VoiceEngine* voe, const Fn& fn) {
  Interface* i = voe ? Interface::GetInterface(voe) : nullptr;
  if (!i) return false;
  // The interface is only lent for this call; fn must not keep the pointer, as the reference is
  // given back right after.
  fn(i);
  i->Release();
  // True says that fn ran, not that the engine calls inside it succeeded.
  return true;
}

// Gives -1 when the engine is absent, lacks the interface or refuses; callers test for a negative
// number and carry on without an engine channel.
int NewChannel(VoiceEngine* voe) {
  int channel = -1;
  WithVoe<VoEBase>(voe, [&channel](VoEBase* base) { channel = base->CreateChannel(); });
  if (voe && channel < 0) LOG(LS_WARNING) << "voice engine refused a channel";
  return channel;
}

void DeleteChannel(VoiceEngine* voe, int channel) {
  if (channel < 0) return;
  WithVoe<VoEBase>(voe, [channel](VoEBase* base) { base->DeleteChannel(channel); });
}

}  // namespace

rtc::scoped_refptr<RemoteAudioSource> RemoteAudioSource::Create(VoiceEngine* voice_engine) {
  return new rtc::RefCountedObject<RemoteAudioSource>(voice_engine);
}

RemoteAudioSource::RemoteAudioSource(VoiceEngine* voice_engine)
    : voice_engine_(voice_engine), channel_(NewChannel(voice_engine)) {
  if (channel_ >= 0)
    WithVoe<VoEBase>(voice_engine_, [this](VoEBase* base) { base->StartPlayout(channel_); });
}

RemoteAudioSource::~RemoteAudioSource() {
  if (channel_ >= 0)
    WithVoe<VoEBase>(voice_engine_, [this](VoEBase* base) { base->StopPlayout(channel_); });
  DeleteChannel(voice_engine_, channel_);
}

void RemoteAudioSource::SetVolume(double volume) {
  PcmAudioSource::SetVolume(volume);
  if (channel_ < 0) return;
  // Reads the stored volume back so that the engine gets the clamped value: a request for 25
  // reaches it as 10.
  float scaling = static_cast<float>(this->volume());
  WithVoe<VoEVolumeControl>(voice_engine_, [this, scaling](VoEVolumeControl* v) {
    v->SetChannelOutputVolumeScaling(channel_, scaling);
  });
}

bool RemoteAudioSource::GetSignalLevel(int* level) {
  unsigned int engine_level = 0;
  if (channel_ >= 0)
    WithVoe<VoEVolumeControl>(voice_engine_, [this, &engine_level](VoEVolumeControl* v) {
      if (v->GetSpeechOutputLevelFullRange(channel_, engine_level) != 0) engine_level = 0;
    });
  // A level of 0 also stands for a failed query or a missing channel; the source's own measurement
  // answers then.
  if (engine_level > 0 && level) {
    *level = static_cast<int>(std::min(engine_level, 32767u));
    return true;
  }
  return PcmAudioSource::GetSignalLevel(level);
}

void RemoteAudioSource::OnDecoded(int16_t* samples, size_t count) {
  // The engine must get the block before Deliver, which scales it in place. The channel applies
  // the volume itself, so the other order would apply it twice.
  if (channel_ >= 0) {
    WithVoe<VoENetwork>(voice_engine_, [this, samples, count](VoENetwork* n) {
      n->ReceivedPCMData(channel_, samples, count, kSampleRate, 1);
    });
  }
  Deliver(samples, count);
}

rtc::scoped_refptr<LocalAudioSource> LocalAudioSource::Create(
    const MediaConstraintsInterface* constraints, VoiceEngine* voice_engine) {
  return new rtc::RefCountedObject<LocalAudioSource>(constraints, voice_engine);
}

LocalAudioSource::LocalAudioSource(const MediaConstraintsInterface* constraints,
                                   VoiceEngine* voice_engine)
    : voice_engine_(voice_engine) {
  FindConstraint(constraints, MediaConstraintsInterface::kEchoCancellation, &echo_cancellation_,
                 nullptr);
  FindConstraint(constraints, MediaConstraintsInterface::kAutoGainControl, &auto_gain_control_,
                 nullptr);
  LOG(LS_INFO) << "LocalAudioSource echoCancellation=" << echo_cancellation_
               << " autoGainControl=" << auto_gain_control_;
  if (!voice_engine_) return;
  // The switches are set before the channel starts sending, so they already hold for its first
  // captured block.
  WithVoe<VoEAudioProcessing>(voice_engine_, [this](VoEAudioProcessing* apm) {
    apm->SetEcStatus(echo_cancellation_);
    apm->SetAgcStatus(auto_gain_control_);
  });
  channel_ = NewChannel(voice_engine_);
  if (channel_ < 0) return;
  // The sink is registered before StartSend so that the first captured blocks have somewhere to
  // go.
  WithVoe<VoENetwork>(voice_engine_, [this](VoENetwork* n) {
    n->RegisterPcmSendSink(channel_, &channel_sink_);
  });
  WithVoe<VoEBase>(voice_engine_, [this](VoEBase* base) { base->StartSend(channel_); });
}

LocalAudioSource::~LocalAudioSource() {
  if (channel_ < 0) return;
  // Reverse of the constructor: sending stops, the engine lets go of channel_sink_, then the
  // channel is deleted. The sink is a member of this object, so it has to be detached while the
  // object still exists.
  WithVoe<VoEBase>(voice_engine_, [this](VoEBase* base) { base->StopSend(channel_); });
  WithVoe<VoENetwork>(voice_engine_,
                      [this](VoENetwork* n) { n->RegisterPcmSendSink(channel_, nullptr); });
  DeleteChannel(voice_engine_, channel_);
}

void LocalAudioSource::OnPcmData(int, const int16_t* samples, size_t samples_per_channel,
                                 int sample_rate_hz, size_t num_channels) {
  if (!samples || samples_per_channel == 0 || sample_rate_hz <= 0 || num_channels < 1 ||
      num_channels > 2)
    return;
  // Mix down and resample linearly; capture blocks are 10 ms, so the error is inaudible here.
  const size_t out_count =
      samples_per_channel * static_cast<size_t>(kSampleRate) / static_cast<size_t>(sample_rate_hz);
  // A 10 ms block of 160 samples at 16 kHz becomes 160 * 48000 / 16000 = 480. Output 4 lies at
  // input position 1.33, so it is sample 1 plus a third of the step to sample 2.
  std::vector<int16_t> out(out_count);
  for (size_t i = 0; i < out_count; ++i) {
    double pos = static_cast<double>(i) * sample_rate_hz / kSampleRate;
    size_t a = std::min(static_cast<size_t>(pos), samples_per_channel - 1);
    // The last input sample has no successor in the block, so it is held: output 479 of that
    // example lies at 159.67 and uses sample 159 twice.
    size_t b = std::min(a + 1, samples_per_channel - 1);
    double frac = pos - a;
    double va = 0, vb = 0;
    for (size_t c = 0; c < num_channels; ++c) {
      va += samples[a * num_channels + c];
      vb += samples[b * num_channels + c];
    }
    // va and vb are sums over the channels; dividing by the channel count makes them averages,
    // which always fit 16 bits.
    out[i] = static_cast<int16_t>((va + (vb - va) * frac) / static_cast<double>(num_channels));
  }
  // The result is ignored: a block that does not fit is dropped, and capture does not wait for
  // room.
  PushPcm(out.data(), out.size(), kSampleRate);
}

bool LocalAudioSource::PushPcm(const int16_t* samples, size_t count, int sample_rate) {
  if (!samples || sample_rate != kSampleRate) return false;
  rtc::CritScope lock(&queue_lock_);
  // The subtraction cannot wrap, since the queue grows only here and never passes
  // kMaxQueuedSamples, 96000 samples or two seconds. With 95800 queued, a block of 480 is refused
  // whole because only 200 would fit.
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
  // Runs after the queue lock is released, so slow sinks do not hold up PushPcm. Filled-in silence
  // is measured and delivered like captured audio.
  Deliver(samples, count);
}

void LocalAudioSource::DropQueuedBeyond(size_t keep) {
  rtc::CritScope lock(&queue_lock_);
  // The oldest samples sit at the front: with 4800 queued and keep at 960, the first 3840 go.
  if (queue_.size() > keep) queue_.erase(queue_.begin(), queue_.end() - keep);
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
    // An unchanged value counts as success here, whereas set_state answers false for it; neither
    // notifies the observers.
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
  // Registration does not filter duplicates: an observer added twice is called twice per change,
  // and this removes both entries.
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void AudioTrack::Notify() {
  std::vector<ObserverInterface*> observers;
  {
    rtc::CritScope lock(&lock_);
    // Copied so that the callbacks run without the lock; an observer may register or unregister
    // from OnChanged without disturbing the loop below.
    observers = observers_;
  }
  for (ObserverInterface* o : observers) o->OnChanged();
}

}  // namespace webrtc
