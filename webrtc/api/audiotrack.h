#ifndef WEBRTC_API_AUDIOTRACK_H_
#define WEBRTC_API_AUDIOTRACK_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "webrtc/api/mediaconstraintsinterface.h"
#include "webrtc/api/mediastreaminterface.h"
#include "webrtc/base/criticalsection.h"
#include "webrtc/voice_engine/include/voe_network.h"

namespace webrtc {

class VoiceEngine;

// Receives 16-bit PCM of a track, on the thread that produces it.
class AudioTrackSinkInterface {
 public:
  virtual void OnData(const void* audio_data, int bits_per_sample, int sample_rate,
                      size_t number_of_channels, size_t number_of_frames) = 0;

 protected:
  virtual ~AudioTrackSinkInterface() {}
};

// The source of an audio track. Threading: any thread; one lock over its state.
class AudioSourceInterface : public rtc::RefCountInterface {
 public:
  // Output scaling of a remote source (0 silences, 1 leaves the signal as it is, up to 10).
  virtual void SetVolume(double volume) { (void)volume; }
  // Peak of the last 100 ms, 0 to 32767; false while no audio went through.
  virtual bool GetSignalLevel(int* level) { (void)level; return false; }
  virtual void AddSink(AudioTrackSinkInterface* sink) { (void)sink; }
  virtual void RemoveSink(AudioTrackSinkInterface* sink) { (void)sink; }

 protected:
  ~AudioSourceInterface() override {}
};

// Level of 16-bit audio over a sliding window of blocks.
class AudioLevel {
 public:
  void Update(const int16_t* samples, size_t count);
  bool Get(int* level) const;

 private:
  int peak_ = 0;
  int blocks_ = 0;
  int level_ = -1;
};

// Mixes, scales and fans out PCM, and keeps its level. Used for remote tracks (the samples
// arrive from the connection's decoder thread) and as the common part of local ones.
class PcmAudioSource : public AudioSourceInterface {
 public:
  static const int kSampleRate = 48000;

  void SetVolume(double volume) override;
  double volume() const;
  bool GetSignalLevel(int* level) override;
  void AddSink(AudioTrackSinkInterface* sink) override;
  void RemoveSink(AudioTrackSinkInterface* sink) override;

  // One block of mono 48 kHz samples; scaled by the volume in place, then measured and handed to
  // the sinks.
  void Deliver(int16_t* samples, size_t count);

 protected:
  PcmAudioSource() {}
  ~PcmAudioSource() override {}

  // Volume scaling of the samples the sinks and the level see.
  double ScaleFor() const;

 private:
  rtc::CriticalSection lock_;
  double volume_ = 1.0;
  AudioLevel level_;
  std::vector<AudioTrackSinkInterface*> sinks_;
};

// A received track. With a voice engine the decoded samples go to a playout channel of the
// engine (mixed and played through its audio device); the volume is that channel's output
// scaling and the level its speech output level (this source's own measure of the scaled samples
// while the engine plays nothing).
class RemoteAudioSource : public PcmAudioSource {
 public:
  static rtc::scoped_refptr<RemoteAudioSource> Create(VoiceEngine* voice_engine);

  void SetVolume(double volume) override;
  bool GetSignalLevel(int* level) override;
  // Decoder thread: hands the block to the playout channel, then to Deliver.
  void OnDecoded(int16_t* samples, size_t count);
  int channel() const { return channel_; }

 protected:
  explicit RemoteAudioSource(VoiceEngine* voice_engine);
  ~RemoteAudioSource() override;

 private:
  VoiceEngine* const voice_engine_;  // not owned; the factory keeps it
  int channel_ = -1;
};

// The microphone side of a local track: the capture path pushes 48 kHz mono PCM into a bounded
// queue, the connection takes 10 ms blocks out of it (silence when the queue runs dry). The
// audio-processing switches come from the constraints ("echoCancellation",
// "googAutoGainControl"); both are on unless the constraints turn them off.
//
// With a voice engine the source owns a sending channel whose microphone PCM (after the engine's
// audio processing, which the two switches set) is pushed here.
class LocalAudioSource : public PcmAudioSource, public VoEPcmSink {
 public:
  static const size_t kMaxQueuedSamples = 2 * kSampleRate;

  static rtc::scoped_refptr<LocalAudioSource> Create(const MediaConstraintsInterface* constraints,
                                                     VoiceEngine* voice_engine = nullptr);
  // Capture thread of the engine: any rate and 1 or 2 channels, made 48 kHz mono here.
  void OnPcmData(int channel, const int16_t* samples, size_t samples_per_channel,
                 int sample_rate_hz, size_t num_channels) override;
  int channel() const { return channel_; }

  bool echo_cancellation() const { return echo_cancellation_; }
  bool auto_gain_control() const { return auto_gain_control_; }

  // Queues captured samples; false when they do not fit (nothing is queued then).
  bool PushPcm(const int16_t* samples, size_t count, int sample_rate);
  // Fills `count` samples, silence past the queued ones, and passes them through Deliver.
  void PullPcm(int16_t* samples, size_t count);
  // Drops all but the newest `keep` queued samples: what was captured before a connection began
  // to take samples would otherwise stay ahead of everything it sends.
  void DropQueuedBeyond(size_t keep);

 protected:
  LocalAudioSource(const MediaConstraintsInterface* constraints, VoiceEngine* voice_engine);
  ~LocalAudioSource() override;

 private:
  // What the engine's channel is given as its sink: a member, so the capture thread never calls
  // through this object's own vtable while the object is still being made or taken apart.
  class ChannelSink : public VoEPcmSink {
   public:
    explicit ChannelSink(LocalAudioSource* owner) : owner_(owner) {}
    void OnPcmData(int channel, const int16_t* samples, size_t samples_per_channel,
                   int sample_rate_hz, size_t num_channels) override {
      owner_->LocalAudioSource::OnPcmData(channel, samples, samples_per_channel, sample_rate_hz,
                                          num_channels);
    }

   private:
    LocalAudioSource* const owner_;
  };

  VoiceEngine* const voice_engine_;  // not owned
  ChannelSink channel_sink_{this};
  int channel_ = -1;
  bool echo_cancellation_ = true;
  bool auto_gain_control_ = true;
  rtc::CriticalSection queue_lock_;
  std::deque<int16_t> queue_;
};

// An audio track over one source; the track forwards levels and sinks to it.
class AudioTrack : public AudioTrackInterface {
 public:
  static rtc::scoped_refptr<AudioTrack> Create(const std::string& id,
                                               AudioSourceInterface* source);

  AudioSourceInterface* GetSource() const { return source_.get(); }
  bool GetSignalLevel(int* level) override;
  void AddSink(AudioTrackSinkInterface* sink);
  void RemoveSink(AudioTrackSinkInterface* sink);

  std::string kind() const override { return kAudioKind; }
  std::string id() const override { return id_; }
  bool enabled() const override;
  TrackState state() const override;
  bool set_enabled(bool enable) override;
  bool set_state(TrackState new_state) override;
  void RegisterObserver(ObserverInterface* observer) override;
  void UnregisterObserver(ObserverInterface* observer) override;

 protected:
  AudioTrack(const std::string& id, AudioSourceInterface* source);
  ~AudioTrack() override {}

 private:
  void Notify();

  const std::string id_;
  const rtc::scoped_refptr<AudioSourceInterface> source_;
  rtc::CriticalSection lock_;
  bool enabled_ = true;
  TrackState state_ = kLive;
  std::vector<ObserverInterface*> observers_;
};

}  // namespace webrtc

#endif  // WEBRTC_API_AUDIOTRACK_H_
