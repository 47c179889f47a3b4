#ifndef ZELVO_RTC_FLVPLAYER_H_
#define ZELVO_RTC_FLVPLAYER_H_

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vendors/flv/FlvWrite/flv_writer.h"
#include "webrtc/base/criticalsection.h"
#include "webrtc/base/event.h"
#include "webrtc/common_types.h"
#include "webrtc/modules/video_coding/include/video_decoder.h"
#include "webrtc/video_frame.h"
#include "zelvo_rtc/HttpStream.h"
#include "zelvo_rtc/SrsRtmp.h"
#include "zelvo_rtc/audio_transport_impl.h"

namespace cricket {
class VideoFrame;
}  // namespace cricket

namespace webrtc {
class AudioDecoder;
}  // namespace webrtc

class CAACDecoder;
class CResample;
struct nestegg;

// The player's observer. Called on the player's threads (render loop, play loop, reader
// thread, RTMP receive thread), never under a player lock. stop() called from here does not
// wait for the calling thread: it ends the player's loops and leaves the joining to the next
// stop, open or the destructor on the host's thread.
class PlayEvent {
 public:
  // A picture is due; the frame is valid only during the call.
  virtual void OnRenderFrame(const cricket::VideoFrame* frame) = 0;
  // 0 reached, -1 failed or end of source, -2 stopped, -3 read error (WebM).
  virtual void OnSeekDone(unsigned pos, int result) {
    (void)pos;
    (void)result;
  }
  virtual void OnStat(int jitter_ms, int rate) = 0;
  virtual void OnOpen(const char* url) = 0;
  // An RTMP source gave up after its reconnects (4), or a WebM read failed (error count).
  virtual void OnClose(int count) = 0;
  virtual ~PlayEvent() {}
  // Never called by the player.
  virtual void OnProgress(unsigned pos, unsigned duration) = 0;
};

// The stop event with the play loop's pacing: Delay(ms) waits out the rest of `ms` since the
// previous wake-up. Used by the play loop's thread; Set comes from any thread.
class DelayEvent : public rtc::Event {
 public:
  // Longest single wait, so a broken time stamp cannot stall a loop for hours.
  static constexpr int kMaxWaitMs = 5000;

  DelayEvent() : rtc::Event(true, false) {}
  // False when the event is set (stop), true after the wait.
  bool Delay(int ms);

  std::atomic<uint32_t> last_wake_{0};  // ms, 0 = none yet
  std::atomic<int> cap_{0};             // ms, 0 = no cap
};

// Plays a local FLV file, FLV over HTTP, WebM (file or HTTP) or RTMP: decodes audio into a
// 16 kHz mono jitter buffer that the voice engine plays through a channel (the player is the
// channel's input stream), decodes video into a frame queue, and hands the pictures to the
// observer in step with the audio.
//
// Threads: the host's thread calls the public operations. Per source either the play loop of
// start(), or a reader thread and a render loop (file, HTTP, WebM), or the render loop beside
// the RTMP wrapper's receive thread (RTMP). The voice engine's audio thread calls Read and
// Rewind. Decoding and Decoded run on the thread that read the media. frames_lock_ guards
// frames_ and comes before the jitter buffer's own lock; flags crossing threads are atomic.
class FlvPlayer : public webrtc::InStream,
                  public webrtc::DecodedImageCallback,
                  public RtmpEvent {
 public:
  explicit FlvPlayer(bool render_frames);
  ~FlvPlayer() override;
  FlvPlayer(const FlvPlayer&) = delete;
  FlvPlayer& operator=(const FlvPlayer&) = delete;

  // Input.
  bool Open(const char* url);
  bool OpenWebM(const char* url);
  bool OpenUrl(const char* url);
  int seek(unsigned ms);
  int duration() const;

  // Output and control.
  bool start(const char* path);
  bool stop();
  bool pause();
  bool resume();
  int position() const;
  int audio_jitter() const;
  int video_jitter() const;
  bool SetMaxJitter(int ms);
  bool SetMiniJitter(int ms);
  void set_muted(bool muted);
  bool muted() const { return muted_; }
  // The pause flag as pause() and resume() left it; reading it changes nothing.
  bool paused() const { return paused_; }
  bool get_volume_range(unsigned& min, unsigned& max);
  bool set_volume(int volume);
  int volume() const;
  int getAudioTsp() const { return position(); }
  int getVideoTsp() const;
  int GetVideoDelay(int fallback);

  // webrtc::InStream, on the voice engine's audio thread.
  int Read(void* buffer, size_t length) override;
  int Rewind() override;

  // webrtc::DecodedImageCallback, on the decoding thread.
  int32_t Decoded(webrtc::VideoFrame& frame) override;

  // RtmpEvent, on the RTMP receive thread.
  void OnRecvPacket(char* data, int size, uint32_t timestamp, char type) override;
  void OnOpen(const char* url) override;
  void OnStat(int delay_ms, int bytes_per_second) override;
  void OnClose(int error) override;

  std::atomic<bool> started_{false};
  std::atomic<int> max_jitter_{1200};
  PlayEvent* observer_ = nullptr;  // not owned

 private:
  friend class FlvPlayerTestPeer;

  // Marks the calling thread as one of this player's for its scope, so stop() called from an
  // observer callback there does not join the thread it runs on.
  class ThreadScope {
   public:
    explicit ThreadScope(const FlvPlayer* player);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

   private:
    const FlvPlayer* previous_;
  };

  // FLV tag types.
  static constexpr int kTagAudio = 8;
  static constexpr int kTagVideo = 9;
  static constexpr int kTagScript = 18;

  // Reader side.
  void DoFileReader();
  void DoReadWebM();
  void processAudioTag(FlvTag& tag);
  void processVideoTag(FlvTag& tag);
  void cacheAudio(const uint8_t* data, int bytes, int rate, int channels, uint32_t ts);
  void CreateVideoDecoder(webrtc::VideoCodecType codec);
  void DecodeVideo(uint8_t* data, int length, uint32_t timestamp, uint32_t presentation,
                   bool key);
  // 0 reached, -1 failed or end, -2 stopped, 1 replaced by a newer seek (not reported).
  int processSeek();
  void FinishSeek(unsigned target, int result);
  bool isJitterFull() const;
  void RtmpReconnect();
  nestegg* OpenWebMSource(FILE** file);
  void SetupWebMTracks(nestegg* ctx);
  int SeekWebM(nestegg* ctx);
  void DecodeWebMPacket(void* packet, bool keep_audio);

  // Output side.
  void DoRenderLoop();
  void DoPlay();
  bool PopVideoFrame(webrtc::VideoFrame* out, bool force);
  void Render(const webrtc::VideoFrame& frame);
  int RenderWait(uint32_t ts, int interval) const;
  void startAudio();
  void startAudioPlay();
  void stopAudioPlay();
  void JoinThreads();
  void Clear();
  void ClearQueues();
  int QueuedVideoSpan() const;
  // Audio time being handed to the voice engine now.
  int PlayedAudioMs() const;
  // Lets the decoder give out the pictures it holds back (end of the source).
  void DrainVideoDecoder();
  void ResetVideoDecoder();
  bool OnPlayerThread() const;

  std::unique_ptr<webrtc::VideoDecoder> video_decoder_;
  std::unique_ptr<webrtc::AudioDecoder> audio_decoder_;
  std::map<uint32_t, std::unique_ptr<webrtc::VideoFrame>> frames_;
  mutable rtc::CriticalSection frames_lock_;
  HttpStream http_stream_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> muted_{false};
  std::atomic<uint32_t> audio_ts_{0};
  // Length of the newest audio block: audio_ts_ is its start, so the clock adds it.
  std::atomic<int> audio_block_ms_{0};
  std::atomic<int> video_ts_{0};
  std::atomic<uint32_t> render_time_{0};
  std::atomic<bool> wait_key_{true};
  std::atomic<uint32_t> seek_pos_{0};
  std::atomic<bool> seeking_{false};
  // Counts seeks, so the render loop drops a picture taken before a seek it waited through.
  std::atomic<uint32_t> seek_count_{0};
  const bool render_frames_;
  std::unique_ptr<CAACDecoder, void (*)(CAACDecoder*)> aac_decoder_;
  std::atomic<int> channel_{-1};
  JanusAudioBuffer audio_buffer_;
  std::thread play_thread_;
  std::thread read_thread_;
  std::thread render_thread_;
  DelayEvent event_;
  SrsRtmp rtmp_;
  std::atomic<uint32_t> reconnect_count_{0};
  FLVWriter reader_;
  std::atomic<int> max_cts_{100};
  std::string url_;

  // Decoding helpers of the reader thread.
  std::unique_ptr<CResample> resampler_;
  int resample_rate_ = 0;
  int resample_channels_ = 0;
  std::vector<int16_t> resample_out_;
  std::vector<int16_t> opus_out_;
  unsigned webm_video_track_ = 0;
  unsigned webm_audio_track_ = 0;
  bool webm_has_video_ = false;
  bool webm_has_audio_ = false;
  bool webm_next_key_ = true;
  bool decoder_has_params_ = false;
  std::string rtmp_url_;
  std::unique_ptr<FlvTag> rtmp_tag_;
  std::vector<uint8_t> rtmp_bytes_;
  std::vector<uint8_t> seq_nal_;
  uint32_t last_pop_ms_ = 0;
};

#endif  // ZELVO_RTC_FLVPLAYER_H_
