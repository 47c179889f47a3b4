#ifndef ZELVO_RTC_AUDIO_TEST_H_
#define ZELVO_RTC_AUDIO_TEST_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <memory>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/common_audio/resampler/include/push_resampler.h"
#include "webrtc/common_types.h"
#include "webrtc/modules/audio_device/include/audio_device.h"
#include "webrtc/modules/audio_device/include/audio_device_defines.h"
#include "webrtc/modules/utility/include/process_thread.h"
#include "webrtc/transport.h"
#include "webrtc/voice_engine/level_indicator.h"
#include "zelvo_rtc/audio_transport_impl.h"

namespace webrtc {
class VoEAudioProcessing;
class VoEBase;
class VoECodec;
class VoEHardware;
class VoENetwork;
class VoERTP_RTCP;
class VoEVolumeControl;
class VoiceEngine;
}  // namespace webrtc

// The audio device test the host shows before a lesson: pick a microphone and a speaker,
// hear one's own voice back, watch the two levels. Levels are on the kit's 0-9 scale.
class IAudioTest {
 public:
  // The process-wide test: an AudioTest unless "config.ini" sets "AudioTestMode" to 0, then an
  // AudioTest2. Made on first call, deleted at exit.
  static IAudioTest* Instance();

  virtual bool GetAudioLevel(unsigned& input_level, unsigned& output_level) = 0;
  virtual bool GetVolumeLevel(unsigned& microphone_volume, unsigned& speaker_volume) = 0;
  // Loops the recording device's audio to the playout device. While a room is active the
  // devices are only selected, unless force is set.
  virtual bool StartLoopback(int recording_index, int playout_index, bool force) = 0;
  virtual bool StartLoopback(const char* recording_device, const char* playout_device,
                             bool force) = 0;
  virtual bool StopLoopback() = 0;
  virtual webrtc::AudioDeviceModule* audioDevice() = 0;
  virtual ~IAudioTest() {}
};

// A processing thread "audio_thread" and an audio device module of the test's own.
class AudioInit {
 public:
  AudioInit();
  ~AudioInit();
  // 0, or -1 when the thread or the module cannot be made.
  int InitAudio();
  int CloseAudio();
  void SetDevice(webrtc::AudioDeviceModule* module);
  webrtc::AudioDeviceModule* audio_device() const { return audio_device_.get(); }

 private:
  std::unique_ptr<webrtc::ProcessThread> process_thread_;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> audio_device_;
};

// The level meter of the test, a tap on its module's transport; runs on the audio threads, read
// from the host's (each meter has its own lock).
class AudioLevelObserver : public JanusAudioObserver {
 public:
  void OnAudioRecord(const void* data, unsigned samples_per_channel, uint8_t channels,
                     unsigned sample_rate) override;
  void OnAudioPlay(const void* data, unsigned samples_per_channel, uint8_t channels,
                   unsigned sample_rate) override;
  unsigned recorded_level() const;
  unsigned played_level() const;

 private:
  static void Feed(const void* data, unsigned samples_per_channel, uint8_t channels,
                   webrtc::voe::AudioLevel* level);

  webrtc::voe::AudioLevel recorded_;
  webrtc::voe::AudioLevel played_;
};

// The loopback: recorded blocks are queued (at most kMaxBlocks) and played out in order,
// converted to the playout's rate and channels; an empty queue plays silence.
//
// Threading: RecordedDataIsAvailable on the capture thread, NeedMorePlayData on the render
// thread, the setters on the host's; lock_ guards the queue and the resampler.
class AudioTransportImpl : public webrtc::AudioTransport {
 public:
  static constexpr size_t kMaxBlocks = 15;
  static constexpr size_t kMaxBlockBytes = 3840;

  explicit AudioTransportImpl(webrtc::AudioDeviceModule* module);
  ~AudioTransportImpl() override;

  int32_t RecordedDataIsAvailable(const void* audioSamples, const size_t nSamples,
                                  const size_t nBytesPerSample, const size_t nChannels,
                                  const uint32_t samplesPerSec, const uint32_t totalDelayMS,
                                  const int32_t clockDrift, const uint32_t currentMicLevel,
                                  const bool keyPressed, uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(const size_t nSamples, const size_t nBytesPerSample,
                           const size_t nChannels, const uint32_t samplesPerSec,
                           void* audioSamples, size_t& nSamplesOut, int64_t* elapsed_time_ms,
                           int64_t* ntp_time_ms) override;

  // Sets the flag and empties the queue.
  void SetFullDuplex(bool enable);
  void SetLoopback(bool enable);
  size_t queued();
  webrtc::AudioDeviceModule* module() const { return module_; }

 private:
  struct Block {
    uint8_t data[kMaxBlockBytes];
    size_t samples_per_channel;
    size_t bytes_per_sample;
    size_t channels;
    uint32_t sample_rate;
  };

  webrtc::AudioDeviceModule* module_;
  bool full_duplex_ = false;
  bool loopback_ = false;
  std::list<std::unique_ptr<Block>> blocks_;
  rtc::CriticalSection lock_;
  webrtc::PushResampler<int16_t> resampler_;
};

// The default test: its own module and thread, the microphone queued straight to the speaker.
// Threading: the host calls from one thread; the audio runs on the module's threads.
class AudioTest : public IAudioTest {
 public:
  AudioTest();
  ~AudioTest() override;
  int Init();
  void Destory();

  bool GetAudioLevel(unsigned& input_level, unsigned& output_level) override;
  bool GetVolumeLevel(unsigned& microphone_volume, unsigned& speaker_volume) override;
  bool StartLoopback(int recording_index, int playout_index, bool force) override;
  bool StartLoopback(const char* recording_device, const char* playout_device,
                     bool force) override;
  bool StopLoopback() override;
  webrtc::AudioDeviceModule* audioDevice() override;

 private:
  AudioInit init_;
  webrtc::AudioDeviceModule* audio_device_ = nullptr;  // the module of init_
  std::unique_ptr<AudioTransportImpl> transport_;
  std::unique_ptr<AudioLevelObserver> observer_;
};

// Hands every packet a channel sends back to the same channel.
class MyTransport : public webrtc::Transport {
 public:
  MyTransport(int channel, webrtc::VoENetwork* network);
  ~MyTransport() override;
  bool SendRtp(const uint8_t* packet, size_t length,
               const webrtc::PacketOptions& options) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;

 private:
  int channel_;
  webrtc::VoENetwork* network_;
};

// The test through the engine's voice engine: one channel whose packets loop back to itself.
// Threading: every voice-engine call runs on "ZVWork" (a synchronous hop from the host).
class AudioTest2 : public IAudioTest {
 public:
  AudioTest2();
  ~AudioTest2() override;

  bool GetAudioLevel(unsigned& input_level, unsigned& output_level) override;
  bool GetVolumeLevel(unsigned& microphone_volume, unsigned& speaker_volume) override;
  bool StartLoopback(int recording_index, int playout_index, bool force) override;
  bool StartLoopback(const char* recording_device, const char* playout_device,
                     bool force) override;
  bool StopLoopback() override;
  webrtc::AudioDeviceModule* audioDevice() override;

  // The send codec of the loop.
  static webrtc::CodecInst LoopCodec();

 private:
  bool StartInWork(int recording_index, int playout_index);
  void StopInWork();

  webrtc::VoiceEngine* voice_engine_ = nullptr;
  webrtc::VoEAudioProcessing* processing_ = nullptr;
  webrtc::VoEBase* base_ = nullptr;
  webrtc::VoECodec* codec_ = nullptr;
  webrtc::VoEHardware* hardware_ = nullptr;
  webrtc::VoENetwork* network_ = nullptr;
  webrtc::VoERTP_RTCP* rtp_ = nullptr;
  webrtc::VoEVolumeControl* volume_ = nullptr;
  std::unique_ptr<MyTransport> transport_;
  int channel_ = -1;
};

#endif  // ZELVO_RTC_AUDIO_TEST_H_
