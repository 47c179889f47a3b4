#ifndef ZELVO_RTC_AVI_WRAPPER_H_
#define ZELVO_RTC_AVI_WRAPPER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "webrtc/base/criticalsection.h"
#include "webrtc/common_types.h"
#include "webrtc/modules/audio_coding/include/audio_coding_module.h"
#include "webrtc/modules/video_coding/include/video_encoder.h"
#include "zelvo_rtc/avi_file.h"
#include "zelvo_rtc/screen_capture.h"

namespace webrtc {

// The codec-aware front of AviFile: kit codec descriptions become AVI stream headers when a file
// is written, and the headers of a file being read become codec descriptions again.
// Threading: writes may come from a video and an audio thread at once (AviFile locks itself);
// lock_ keeps the writer alive for a write while CloseAviFile runs on another thread. Reading
// is for one thread.
class AviWrapper {
 public:
  AviWrapper();
  ~AviWrapper();
  AviWrapper(const AviWrapper&) = delete;
  AviWrapper& operator=(const AviWrapper&) = delete;

  // 0, or -1 for a codec the file cannot carry or a path that cannot be created.
  int InitAviWriting(const char* path, const CodecInst& audio, const VideoCodec& video,
                     bool video_only);
  int InitAviReading(const char* path, bool video_only, bool loop);
  // The AviFile write result; -1 when no file is being written. key_frame flags the chunk in
  // the index.
  int WriteAviVideoData(const int8_t* data, size_t length, bool key_frame = false);
  int WriteAviAudioData(const int8_t* data, size_t length);
  // Bytes of the next chunk of the stream, or -1.
  int ReadAviVideoData(int8_t* buffer, size_t length);
  int ReadAviAudioData(int8_t* buffer, size_t length);
  int VideoCodecInst(VideoCodec& out);
  int InitWavCodec(unsigned sample_rate, unsigned channels, unsigned bits, unsigned format_tag);
  // Completes a file being written and closes what is being read; 0.
  int CloseAviFile();

  const CodecInst& audio_codec_inst() const { return audio_codec_inst_; }
  bool writing() const { return writing_; }

  // The handler four-character code of a video codec in an AVI file; 0 for codecs it cannot
  // carry.
  static uint32_t VideoFourCc(const VideoCodec& codec);

 private:
  CodecInst audio_codec_inst_;
  std::unique_ptr<AviFile> writer_file_;
  std::unique_ptr<AviFile> audio_reader_;
  std::unique_ptr<AviFile> video_reader_;
  VideoCodec video_codec_;
  rtc::CriticalSection lock_;
  bool reading_ = false;
  bool writing_ = false;
};

}  // namespace webrtc

// The recorder that encodes video with a kit encoder (VP8 or VP9) and audio with the audio
// coding module (PCMA, from the base's mono mix) into an AVI file. Reached through
// ScreenCapture::NewInstance(fps, 0).
//
// Threading: as ScreenCapture. Video is encoded and written on the frame thread under
// video_lock_, audio on the driving audio thread under audio_lock_. Stop releases each encoder
// under its lock and then completes the file, so a frame or block that still arrives is dropped.
class ScreenCaptureAvi : public ScreenCapture,
                         public webrtc::EncodedImageCallback,
                         public webrtc::AudioPacketizationCallback {
 public:
  static constexpr int kStartBitrateKbps = 10240;
  static constexpr size_t kMaxPayloadSize = 1440;

  ScreenCaptureAvi(int fps, int max_bitrate);
  ~ScreenCaptureAvi() override;

  void OnGotFrame(webrtc::VideoFrame& frame) override;
  void OnGotAudio(short* data, int count, int third) override;
  // 0; -1 empty path, -3 no video encoder, -5 no PCMA codec.
  int Start(const char* path) override;
  bool Stop() override;

  int32_t Encoded(const webrtc::EncodedImage& image,
                  const webrtc::CodecSpecificInfo* codec_specific_info,
                  const webrtc::RTPFragmentationHeader* fragmentation) override;
  int32_t SendData(webrtc::FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                   const uint8_t* payload_data, size_t payload_len_bytes,
                   const webrtc::RTPFragmentationHeader* fragmentation) override;

  // The output file could not be created: the recording has failed and takes no more frames.
  bool failed() const { return failed_; }

 private:
  void CloseFile();

  std::unique_ptr<webrtc::AudioCodingModule> acm_;
  std::unique_ptr<webrtc::VideoEncoder> video_encoder_;
  std::unique_ptr<webrtc::AviWrapper> avi_;
  std::string path_;

  rtc::CriticalSection video_lock_;  // video_encoder_, video_codec_, avi_ creation, failed_
  bool failed_ = false;
  rtc::CriticalSection audio_lock_;  // acm_
  rtc::CriticalSection file_lock_;   // avi_ between the media threads and Stop
};

#endif  // ZELVO_RTC_AVI_WRAPPER_H_
