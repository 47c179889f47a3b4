#ifndef WEBRTC_VOICE_ENGINE_CHANNEL_H_
#define WEBRTC_VOICE_ENGINE_CHANNEL_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/common_audio/resampler/include/push_resampler.h"
#include "webrtc/common_types.h"
#include "webrtc/modules/audio_coding/acm2/rent_a_codec.h"
#include "webrtc/modules/audio_coding/neteq/jitter_buffer.h"
#include "webrtc/modules/include/module_common_types.h"
#include "webrtc/modules/media_file/file_player.h"
#include "webrtc/transport.h"
#include "webrtc/voice_engine/include/voe_network.h"
#include "webrtc/voice_engine/include/voe_rtp_rtcp.h"
#include "webrtc/voice_engine/level_indicator.h"

namespace webrtc {
namespace voe {

// One voice-engine channel: a send side (microphone blocks -> encoder -> RTP to the external
// transport and/or PCM to a sink) and a receive side (RTP -> jitter buffer -> decoder, or PCM
// fed directly) whose output, with a local file player mixed in and the output scaling
// applied, is pulled by the mixer.
// Threads: ProcessAndSend on the capture thread (send_lock_, then transport_lock_ alone while
// the transport runs); GetAudioFrame on the render thread (receive_lock_, file_lock_);
// ReceivedRTPPacket and ReceivedPCMData on any thread; control calls on API threads.
class Channel {
 public:
  explicit Channel(int id);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int id() const { return id_; }

  int SetSendCodec(const CodecInst& codec);
  int GetSendCodec(CodecInst* codec) const;
  int SetRecPayloadType(const CodecInst& codec);
  int GetRecPayloadType(CodecInst* codec) const;
  int GetRecCodec(CodecInst* codec) const;

  int RegisterExternalTransport(Transport* transport);
  int DeRegisterExternalTransport();
  void SetPcmSendSink(VoEPcmSink* sink);

  void set_sending(bool v);
  bool sending() const;
  void set_receiving(bool v);
  bool receiving() const;
  void set_playing(bool v);
  bool playing() const;
  void set_input_mute(bool v);
  bool input_mute() const;

  void ProcessAndSend(const AudioFrame& microphone);
  int ReceivedRTPPacket(const uint8_t* data, size_t length);
  int ReceivedPCMData(const int16_t* samples, size_t samples_per_channel, int sample_rate_hz,
                      size_t num_channels);
  // 10 ms at the given format into out.
  void GetAudioFrame(int sample_rate_hz, size_t num_channels, AudioFrame* out);

  int StartPlayingFileLocally(const char* file_name, bool loop, FileFormats format,
                              int start_point_ms, float volume_scaling, int stop_point_ms);
  int StartPlayingFileLocally(InStream* stream, FileFormats format, int start_point_ms,
                              float volume_scaling, int stop_point_ms, const CodecInst* codec);
  int StopPlayingFileLocally();
  bool IsPlayingFileLocally() const;

  int StartRecordingPlayout(const char* file_name, const CodecInst* codec, int max_size_bytes);
  int StartRecordingPlayout(OutStream* stream, const CodecInst* codec);
  int StopRecordingPlayout();

  void SetOutputVolumeScaling(float scaling);
  float output_volume_scaling() const;
  void SetOutputVolumePan(float left, float right);
  void GetOutputVolumePan(float* left, float* right) const;
  const AudioLevel& output_level() const { return output_level_; }

  void SetLocalSSRC(uint32_t ssrc);
  uint32_t local_ssrc() const;
  uint32_t remote_ssrc() const;
  CallStatistics statistics() const;

 private:
  // Decodes packets until 10 ms at the FIFO's rate are buffered; receive_lock_ held.
  void FillDecodedLocked();
  void AppendDecodedLocked(const int16_t* samples, size_t frames, int rate, size_t channels);
  AudioDecoder* DecoderForLocked(int payload_type, int* rate, size_t* channels);
  // One 10 ms block of send_frame_ into an RTP packet (empty while the encoder buffers);
  // send_lock_ held.
  void EncodeLocked(AudioEncoder* enc, std::vector<uint8_t>* packet);
  // True (with the trace line) while a file plays; file_lock_ held.
  bool AlreadyPlayingLocked() const;

  const int id_;

  mutable rtc::CriticalSection state_lock_;
  bool sending_ = false;
  bool receiving_ = false;
  bool playing_ = false;
  bool input_mute_ = false;
  float output_scaling_ = 1.0f;
  float pan_left_ = 1.0f;
  float pan_right_ = 1.0f;

  mutable rtc::CriticalSection send_lock_;
  CodecInst send_codec_;
  acm2::RentACodec rent_a_codec_;
  PushResampler<int16_t> send_resampler_;
  AudioFrame send_frame_;
  uint32_t rtp_timestamp_ = 0;
  uint16_t sequence_number_ = 0;
  uint32_t ssrc_ = 0;
  VoEPcmSink* pcm_sink_ = nullptr;
  std::vector<uint8_t> encoded_;

  rtc::CriticalSection transport_lock_;
  Transport* transport_ = nullptr;

  JitterBuffer jitter_buffer_;
  mutable rtc::CriticalSection receive_lock_;
  std::map<int, CodecInst> rec_codecs_;  // by payload type
  std::map<int, std::unique_ptr<AudioDecoder>> decoders_;
  int last_payload_type_ = -1;
  std::vector<int16_t> fifo_;  // decoded, interleaved
  int fifo_rate_ = 0;
  size_t fifo_channels_ = 0;
  PushResampler<int16_t> receive_resampler_;
  uint32_t remote_ssrc_ = 0;
  CallStatistics stats_;

  mutable rtc::CriticalSection file_lock_;
  std::unique_ptr<FilePlayer> file_player_;
  PushResampler<int16_t> file_resampler_;
  std::unique_ptr<FileRecorder> playout_recorder_;

  AudioLevel output_level_;
};

}  // namespace voe
}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_CHANNEL_H_
