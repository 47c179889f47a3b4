#ifndef ZELVO_RTC_SCREEN_CAPTURE_FLV_H_
#define ZELVO_RTC_SCREEN_CAPTURE_FLV_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "vendors/flv/FlvCodec/aac_codec.h"
#include "vendors/flv/FlvCodec/x264_encode.h"
#include "vendors/flv/FlvWrite/flv_writer.h"
#include "webrtc/base/criticalsection.h"
#include "webrtc/base/event.h"
#include "webrtc/modules/video_coding/include/video_encoder.h"
#include "zelvo_rtc/SrsRtmp.h"
#include "zelvo_rtc/screen_capture.h"

// The recorder of every screen, window and camera recording: H.264 (x264) and AAC into an FLV
// file, an RTMP publish stream, or both. Audio and video share one millisecond clock that starts
// with the first written frame. A broken RTMP stream is reopened while the recorder runs, after
// a pause that doubles from 0.5 s up to 30 s and starts again at 0.5 s once a stream is up.
//
// Usage (the recording API): construct, set append_, SetupVideo, SelectScreen/SelectWindow (or
// register as the camera preview's sink), SetAudio, Start(path); Stop; delete.
//
// Threading: video is encoded on the frame thread (capture thread, or "ZVSignal" for the
// camera) under video_lock_, audio on the audio thread of the driving stream under audio_lock_;
// both write their output under write_lock_ (the FLV writer takes one caller at a time).
// OnOpen/OnClose come on the RTMP send thread. Start and Stop come from the API caller. Stop
// releases each encoder under its lock and marks it stopped, so a frame or block that still
// arrives (a camera preview keeps running) never reaches a released encoder.
class ScreenCaptureFlv : public ScreenCapture,
                         public webrtc::EncodedImageCallback,
                         public RtmpEvent {
 public:
  static constexpr int kMinVideoBitrate = 307200;
  static constexpr int kFirstRetryDelayMs = 500;
  static constexpr int kMaxRetryDelayMs = 30000;

  ScreenCaptureFlv(int fps, int video_bitrate, int audio_bitrate);
  ~ScreenCaptureFlv() override;

  void OnGotFrame(webrtc::VideoFrame& frame) override;
  void OnGotAudio(short* data, int count, int third) override;
  void MixWrite(int kind, int samples, int sample_rate) override;
  // 0, or -1 for an empty path, an FLV file that cannot be opened or a refused publish. A path
  // containing "flv" writes that file; a path beginning with "rtmp" publishes to it.
  int Start(const char* path) override;
  bool Stop() override;

  void OnRecvPacket(char* data, int size, uint32_t timestamp, char type) override;
  void OnOpen(const char* url) override;
  void OnDropPacket(int count) override;
  void OnStat(int delay_ms, int bytes_per_second) override;
  void OnClose(int error) override;

  int32_t Encoded(const webrtc::EncodedImage& image,
                  const webrtc::CodecSpecificInfo* codec_specific_info,
                  const webrtc::RTPFragmentationHeader* fragmentation) override;

  // Segments are not supported: always false, nothing changes.
  bool NewSegment(const char* path);
  // held_back: a picture x264 kept and gives out only now, stamped one frame after the last.
  void OnEncodeVideoData(uint8_t* data, int length, int key, bool held_back = false);
  void OnEncodeAudioData(uint8_t* data, int length);
  // Milliseconds since the first written frame (which starts the clock).
  uint32_t getTime();

  // Append to an existing FLV file; set before Start.
  bool append_ = false;

  // For tests and logs.
  int video_bitrate() const { return video_bitrate_; }
  int retry_count() const { return retry_count_; }
  int next_retry_delay_ms() const { return retry_delay_ms_; }
  uint16_t video_width() const { return video_width_; }
  uint16_t video_height() const { return video_height_; }
  const X264Encode& encoder() const { return encoder_; }
  bool has_audio_encoder() const { return audio_encoder_ != nullptr; }

 private:
  bool InitAudioCodec(int rate, int channels);
  void DestroyAudioCodec();
  // Opens x264 for the frame's size; false when x264 refuses.
  bool OpenEncoder(int width, int height);
  void FlushDelayed();
  void DeclareVideo();
  uint32_t getTimeLocked();
  // The stamp of the next tag of the stream whose last stamp is *last. Caller holds write_lock_.
  uint32_t NextTagTimeLocked(int64_t* last);

  FLVWriter writer_;
  SrsRtmp rtmp_;
  std::atomic<int> retry_count_{0};
  std::unique_ptr<IAACEncoder, void (*)(IAACEncoder*)> audio_encoder_;
  X264Encode encoder_;
  uint32_t start_time_ = 0;
  std::vector<uint8_t> encoded_;
  uint16_t video_width_ = 0;
  uint16_t video_height_ = 0;
  int video_bitrate_;

  rtc::CriticalSection video_lock_;  // encoder_, encoded_, encoder_opened_, video_stopped_
  bool encoder_opened_ = false;
  bool video_stopped_ = false;
  rtc::CriticalSection audio_lock_;  // audio_encoder_, mix_buffer_, audio_stopped_
  bool audio_stopped_ = false;
  rtc::CriticalSection write_lock_;  // writer_, start_time_, the last stamps, the RTMP writes
  int64_t last_video_ts_ = -1;       // stamp of the last tag of each stream; -1 before one
  int64_t last_audio_ts_ = -1;
  bool write_failed_logged_ = false;
  std::string rtmp_url_;
  std::atomic<int> retry_delay_ms_{kFirstRetryDelayMs};
  // Set by Stop so a reopen that waits out its pause ends at once.
  rtc::Event stop_retry_;
};

#endif  // ZELVO_RTC_SCREEN_CAPTURE_FLV_H_
