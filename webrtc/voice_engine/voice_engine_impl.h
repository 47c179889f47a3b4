/*
 * Gathers the voice engine's API into one object that also answers the audio device's callbacks.
 * API calls name a channel by its integer id, which channels_ maps to a shared channel object.
 * Audio moves on two other paths: microphone blocks arrive through RecordedDataIsAvailable, and
 * the device fetches playout samples through NeedMorePlayData. State is grouped below the lock it
 * belongs with, so a new field should be placed under the lock of the thread that uses it.
 * FlvPlayer.cc shows a typical order of calls: create a channel, start its playout, play a stream
 * on it, and undo these steps before deleting it.
 */
#ifndef WEBRTC_VOICE_ENGINE_VOICE_ENGINE_IMPL_H_
#define WEBRTC_VOICE_ENGINE_VOICE_ENGINE_IMPL_H_

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/common_audio/resampler/include/push_resampler.h"
#include "webrtc/modules/audio_device/include/audio_device.h"
#include "webrtc/modules/media_file/file_player.h"
#include "webrtc/modules/utility/include/process_thread.h"
#include "webrtc/voice_engine/apm/apm_backend.h"
#include "webrtc/voice_engine/channel.h"
#include "webrtc/voice_engine/include/voe_audio_processing.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "webrtc/voice_engine/include/voe_codec.h"
#include "webrtc/voice_engine/include/voe_file.h"
#include "webrtc/voice_engine/include/voe_hardware.h"
#include "webrtc/voice_engine/include/voe_network.h"
#include "webrtc/voice_engine/include/voe_rtp_rtcp.h"
#include "webrtc/voice_engine/include/voe_volume_control.h"
#include "webrtc/voice_engine/level_indicator.h"

namespace webrtc {

// The engine: every interface in one object, and the audio transport of its device module.
// API calls serialise on api_lock_; the channel map has its own short lock (channels_lock_)
// so the audio threads copy it without waiting for API calls; microphone-side work runs
// under capture_lock_ on the capture thread, the mixer under render_lock_ on the render
// thread. Channels are shared_ptr so a deleted channel finishes its current block.
class VoiceEngineImpl : public VoiceEngine,
                        public VoEBase,
                        public VoEFile,
                        public VoECodec,
                        public VoEHardware,
                        public VoENetwork,
                        public VoERTP_RTCP,
                        public VoEVolumeControl,
                        public VoEAudioProcessing,
                        public AudioTransport {
 public:
  VoiceEngineImpl();
  ~VoiceEngineImpl() override;

  // The count is atomic, so interfaces can be taken on several threads without holding api_lock_.
  void AddInterfaceRef() { ++interface_refs_; }
  // A snapshot: another thread may take or release an interface before the caller acts on the
  // number.
  int interface_refs() const { return interface_refs_; }
  // One override serves each base that declares a virtual Release(), so the call lands here
  // whichever interface pointer it is made through.
  int Release() override;

  // VoEBase
  int Init(AudioDeviceModule* external_adm, AudioProcessing* audioproc) override;
  int Terminate() override;
  // The returned id is what the per-channel calls take. FlvPlayer treats a negative result as
  // failure and stores -1 for "no channel", so valid ids have to stay non-negative.
  int CreateChannel() override;
  // FlvPlayer::stopAudioPlay calls this last, after stopping the file and the playout of the same
  // channel.
  int DeleteChannel(int channel) override;
  int StartReceive(int channel) override;
  int StopReceive(int channel) override;
  int StartPlayout(int channel) override;
  int StopPlayout(int channel) override;
  int StartSend(int channel) override;
  int StopSend(int channel) override;
  int LastError() override;
  // The bound in the parameter is not enforced, since an array parameter is just a pointer in C++;
  // the caller must provide all 1024 bytes.
  int GetVersion(char version[1024]) override;
  AudioDeviceModule* audio_device_module() override;

  // VoEFile
  int StartPlayingFileLocally(int channel, const char file_name_utf8[1024], bool loop,
                              FileFormats format, float volume_scaling, int start_point_ms,
                              int stop_point_ms) override;
  // The samples come from the caller's object instead of a named file. FlvPlayer passes itself as
  // the stream with a 16 kHz PCM format and a null codec. The pointer is raw, so the stream has to
  // outlive the playing; FlvPlayer stops the file before it lets its buffers go.
  int StartPlayingFileLocally(int channel, InStream* stream, FileFormats format,
                              float volume_scaling, int start_point_ms, int stop_point_ms,
                              const CodecInst* codec) override;
  int StopPlayingFileLocally(int channel) override;
  int IsPlayingFileLocally(int channel) override;
  int StartRecordingPlayout(int channel, const char* file_name_utf8, CodecInst* compression,
                            int max_size_bytes) override;
  int StartRecordingPlayout(int channel, OutStream* stream, CodecInst* compression) override;
  int StopRecordingPlayout(int channel) override;
  int StartRecordingMicrophone(const char* file_name_utf8, CodecInst* compression,
                               int max_size_bytes) override;
  int StartRecordingMicrophone(OutStream* stream, CodecInst* compression) override;
  int StopRecordingMicrophone() override;

  // VoECodec
  int NumOfCodecs() override;
  int GetCodec(int index, CodecInst& codec) override;
  int SetSendCodec(int channel, const CodecInst& codec) override;
  int GetSendCodec(int channel, CodecInst& codec) override;
  int GetRecCodec(int channel, CodecInst& codec) override;
  int SetRecPayloadType(int channel, const CodecInst& codec) override;
  int GetRecPayloadType(int channel, CodecInst& codec) override;

  // VoEHardware
  int GetNumOfRecordingDevices(int& devices) override;
  int GetNumOfPlayoutDevices(int& devices) override;
  // As with GetVersion, the sizes are a promise by the caller: both buffers need room for 128
  // bytes.
  int GetRecordingDeviceName(int index, char name[128], char guid[128]) override;
  int GetPlayoutDeviceName(int index, char name[128], char guid[128]) override;
  int SetRecordingDevice(int index, bool stereo_left, bool stereo_right) override;
  int SetPlayoutDevice(int index) override;
  int SetRecordingSampleRate(unsigned int samples_per_sec) override;
  int RecordingSampleRate(unsigned int* samples_per_sec) const override;
  int SetPlayoutSampleRate(unsigned int samples_per_sec) override;
  int PlayoutSampleRate(unsigned int* samples_per_sec) const override;

  // VoENetwork
  int RegisterExternalTransport(int channel, Transport& transport) override;
  int DeRegisterExternalTransport(int channel) override;
  int ReceivedRTPPacket(int channel, const void* data, size_t length) override;
  int ReceivedRTCPPacket(int channel, const void* data, size_t length) override;
  // The buffer length is given per channel, so the total is the product with num_channels: 10 ms
  // of stereo at 48000 Hz is 480 samples per channel and 960 values in all.
  int ReceivedPCMData(int channel, const int16_t* samples, size_t samples_per_channel,
                      int sample_rate_hz, size_t num_channels) override;
  int RegisterPcmSendSink(int channel, VoEPcmSink* sink) override;

  // VoERTP_RTCP
  int SetLocalSSRC(int channel, unsigned int ssrc) override;
  int GetLocalSSRC(int channel, unsigned int& ssrc) override;
  int GetRemoteSSRC(int channel, unsigned int& ssrc) override;
  int SetRTCPStatus(int channel, bool enable) override;
  int GetRTCPStatus(int channel, bool& enabled) override;
  int GetRTPStatistics(int channel, CallStatistics& stats) override;

  // VoEVolumeControl
  int SetSpeakerVolume(unsigned int volume) override;
  // Reads the engine's speaker side, not one channel's: there is no channel argument, so players
  // sharing the engine see the same value.
  int GetSpeakerVolume(unsigned int& volume) override;
  int SetMicVolume(unsigned int volume) override;
  int GetMicVolume(unsigned int& volume) override;
  int SetInputMute(int channel, bool enable) override;
  int GetInputMute(int channel, bool& enabled) override;
  // No channel argument, because the microphone signal is shared by the channels, while the output
  // level is asked for per channel.
  int GetSpeechInputLevel(unsigned int& level) override;
  int GetSpeechOutputLevel(int channel, unsigned int& level) override;
  int GetSpeechInputLevelFullRange(unsigned int& level) override;
  int GetSpeechOutputLevelFullRange(int channel, unsigned int& level) override;
  int SetChannelOutputVolumeScaling(int channel, float scaling) override;
  int GetChannelOutputVolumeScaling(int channel, float& scaling) override;
  int SetOutputVolumePan(int channel, float left, float right) override;
  int GetOutputVolumePan(int channel, float& left, float& right) override;

  // VoEAudioProcessing
  int SetNsStatus(bool enable, NsModes mode) override;
  int GetNsStatus(bool& enabled, NsModes& mode) override;
  int SetAgcStatus(bool enable, AgcModes mode) override;
  int GetAgcStatus(bool& enabled, AgcModes& mode) override;
  int SetEcStatus(bool enable, EcModes mode) override;
  int GetEcStatus(bool& enabled, EcModes& mode) override;
  int SetHighPassFilterStatus(bool enable) override;
  bool IsHighPassFilterEnabled() override;

  // AudioTransport
  int32_t RecordedDataIsAvailable(const void* audio_samples, const size_t n_samples,
                                  const size_t n_bytes_per_sample, const size_t n_channels,
                                  const uint32_t samples_per_sec, const uint32_t total_delay_ms,
                                  const int32_t clock_drift, const uint32_t current_mic_level,
                                  const bool key_pressed, uint32_t& new_mic_level) override;
  // Called by the device module when it wants samples to play. The buffer belongs to the caller,
  // and the last three parameters carry results back.
  int32_t NeedMorePlayData(const size_t n_samples, const size_t n_bytes_per_sample,
                           const size_t n_channels, const uint32_t samples_per_sec,
                           void* audio_samples, size_t& n_samples_out, int64_t* elapsed_time_ms,
                           int64_t* ntp_time_ms) override;

 private:
  // Hands out an owning pointer, so the caller can go on using the channel after channels_lock_ is
  // released, even if DeleteChannel runs meanwhile.
  std::shared_ptr<voe::Channel> GetChannel(int channel);
  // A copy of the map's values, to be walked without the lock. A channel created after the copy is
  // missed until the next call.
  std::vector<std::shared_ptr<voe::Channel>> Channels();
  int SetError(int error);
  // Starts or stops the module's sides to match what the channels and recorders need.
  int UpdateRecording();
  int UpdatePlayout();
  // The speaker flag picks the side whose range applies, since loudspeaker and microphone may have
  // different device ranges.
  int ToDeviceVolume(unsigned int volume, bool speaker);
  // The value leaves through the pointer, which keeps the return value free for a status, as
  // reading the device can fail.
  int FromDeviceVolume(bool speaker, unsigned int* volume);

  std::atomic<int> interface_refs_{0};
  // rtc::CriticalSection is recursive, so a public method may call another one on the same thread
  // while holding this lock.
  rtc::CriticalSection api_lock_;
  bool initialized_ = false;
  int last_error_ = 0;
  rtc::scoped_refptr<AudioDeviceModule> adm_;
  // Members are destroyed in reverse order of declaration: whatever is still held at destruction
  // goes channels first, then this thread, then the device module. Moving these fields changes
  // that order.
  std::unique_ptr<ProcessThread> process_thread_;

  rtc::CriticalSection channels_lock_;
  std::map<int, std::shared_ptr<voe::Channel>> channels_;
  // Starts at 0, so channel 0 must not be read as "none".
  int next_channel_ = 0;

  rtc::CriticalSection capture_lock_;
  // Needs capture_lock_: stopping a recording on an API thread could otherwise destroy the
  // recorder while the capture thread writes to it.
  std::unique_ptr<FileRecorder> mic_recorder_;
  voe::AudioLevel input_level_;

  rtc::CriticalSection render_lock_;
  // The same rule on the playout side, with render_lock_ between the API threads and the mixer.
  std::unique_ptr<FileRecorder> mix_recorder_;
  voe::AudioLevel mix_level_;
  int render_delay_ms_ = 0;

  // Apart from the capture and render locks because echo cancellation works on both directions,
  // the microphone signal and the playout signal.
  rtc::CriticalSection apm_lock_;
  // A raw pointer, so destroying the engine object does not release it by itself.
  PelorinApm* apm_ = nullptr;
  // The switches start off while the modes below already hold values, so there is a defined mode
  // to report before one has been set.
  bool ec_ = false, agc_ = false, ns_ = false, hpf_ = false;
  EcModes ec_mode_ = kEcAec;
  AgcModes agc_mode_ = kAgcAdaptiveDigital;
  NsModes ns_mode_ = kNsModerateSuppression;
  // A resampler carries filter state from block to block, so this one must be fed a single
  // continuous stream and not be shared with the capture side.
  PushResampler<int16_t> apm_render_resampler_;
  // 0 is not a real sample rate, so it can stand for "no capture block seen yet".
  int capture_rate_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_VOICE_ENGINE_IMPL_H_
