#ifndef ZELVO_RTC_RTCAUDIOENGINE_H_
#define ZELVO_RTC_RTCAUDIOENGINE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/messagehandler.h"
#include "webrtc/common_types.h"
#include "webrtc/modules/audio_coding/codecs/mp3/mp3_in_stream.h"
#include "zelvo_rtc/resample.h"

namespace webrtc {
class VoEBase;
class VoEFile;
class WavReader;
}  // namespace webrtc

class RTCAudioEngine;

// Called once when a sound that does not loop has played its last sample, on the voice
// engine's playout thread while the sound's channel is locked: it must not wait for "ZVWork"
// (play2d from it would), and should post such work instead.
typedef void (*SoundFinishCallback)(int id, const char* path, void* user);

// A decoder of one audio file into 16-bit PCM. One thread at a time (the owning player's lock).
class AudioFileReader {
 public:
  // Fills the codec's channels and rate; false when the file cannot be read.
  virtual bool Open(const char* path, webrtc::CodecInst& codec) = 0;
  // Up to `samples` samples; the number delivered.
  virtual int Read(short* buffer, int samples) = 0;
  // The file's length in samples at rate().
  virtual size_t samples() = 0;
  // The rate samples() counts at (the file's own rate).
  virtual int rate() = 0;
  // Read, but of the file's own audio only: waits for a decoder that runs behind, so that
  // a short count means the end of the file.
  virtual int ReadDecoded(short* buffer, int samples) { return Read(buffer, samples); }
  virtual ~AudioFileReader() {}
};

// A WAV file as it is stored, mixed down to one channel (the voice engine's raw-PCM player
// takes mono only).
class WavReader : public AudioFileReader {
 public:
  WavReader();
  ~WavReader() override;
  bool Open(const char* path, webrtc::CodecInst& codec) override;
  int Read(short* buffer, int samples) override;
  size_t samples() override;
  int rate() override;

 private:
  std::unique_ptr<webrtc::WavReader> reader_;
  std::vector<int16_t> frames_;  // interleaved scratch for the mix-down
};

// Bytes of 16 kHz mono PCM between the MP3 decode thread (Write) and the audio thread (Read).
// Write waits while the high-water mark is reached; Read never waits.
class PcmBuffer {
 public:
  static constexpr size_t kSize = 160000;      // 5 s
  static constexpr size_t kHighWater = 96000;  // 3 s

  PcmBuffer();
  void Clear();
  // Waits while kHighWater bytes or more are buffered, unless *finished; copies what fits.
  size_t Write(const uint8_t* data, size_t bytes, const std::atomic<bool>* finished);
  size_t Read(uint8_t* data, size_t bytes);
  // Read, after waiting until all the bytes (at most kHighWater) are there unless *finished.
  size_t ReadWait(uint8_t* data, size_t bytes, const std::atomic<bool>* finished);
  // Wakes a waiting writer (after its finished flag was set).
  void Wake();

 private:
  std::condition_variable cond_;
  std::mutex mutex_;
  std::unique_ptr<uint8_t[]> ring_;
  size_t read_ = 0;
  size_t write_ = 0;
  size_t buffered_ = 0;
  size_t size_ = kSize;
};

// An MP3 file decoded ahead on a thread of its own into 16 kHz mono.
class Mp3Reader : public AudioFileReader {
 public:
  static constexpr int kOutputRate = 16000;

  Mp3Reader();
  ~Mp3Reader() override;
  bool Open(const char* path, webrtc::CodecInst& codec) override;
  // Silence for the whole request while the decoder has produced nothing yet, so that
  // playback does not end while it catches up.
  int Read(short* buffer, int samples) override;
  int ReadDecoded(short* buffer, int samples) override;
  size_t samples() override;
  int rate() override;

 private:
  void Decode();
  void StopDecoding();

  Mp3InStream stream_;
  int file_rate_ = 0;
  size_t file_samples_ = 0;
  CResample resample_;
  PcmBuffer buffer_;
  std::thread thread_;
  std::atomic<bool> finished_{true};
};

// One sound: the voice engine's input stream for one channel.
//
// Threading: Read and Rewind on the voice engine's playout thread; Seek, Open and the getters
// from "ZVWork" and the host's thread. lock_ (recursive: Seek reads through Read) serialises
// them.
class RTCPlayer : public webrtc::InStream {
 public:
  RTCPlayer(RTCAudioEngine* engine, int id, bool loop);
  ~RTCPlayer() override;

  int Read(void* buffer, size_t bytes) override;
  int Rewind() override;

  bool Open(const char* path);
  float Seek(float ms);
  float duration();
  float position();
  void set_loop(bool loop);
  void SetFinishCallback(SoundFinishCallback callback, void* user);
  webrtc::CodecInst codec();

 private:
  int ReadLocked(void* buffer, size_t bytes, bool decoded_only);

  SoundFinishCallback callback_ = nullptr;
  void* user_ = nullptr;
  RTCAudioEngine* engine_;
  int id_;
  rtc::CriticalSection lock_;
  std::unique_ptr<AudioFileReader> reader_;
  webrtc::CodecInst codec_;
  float position_ = 0;
  bool loop_;
  std::string path_;
  bool finished_ = false;  // the end was reported; later Rewinds end quietly
};

// Sound effects and audio files (WAV, MP3) played through the engine's voice engine, mixed into
// the speaker output; one voice-engine channel per sound, whose number is the sound's id.
//
// Threading: channel creation and deletion run on "ZVWork" (play2d hops there synchronously,
// stop by a posted message, so stop may come from any thread, the playout thread included);
// the other id operations from the host's thread. lock_ guards the interfaces and the map;
// every operation takes its own reference to the sound's player under it and works on the
// player after releasing it, so a stop on "ZVWork" never frees a player another thread is
// using. lock_ is never held while the voice engine is called.
class RTCAudioEngine {
 public:
  static RTCAudioEngine* Instance();
  // The engine if it was made, else null (teardown must not make it).
  static RTCAudioEngine* Existing();

  bool init();
  // Stops every sound and gives the interfaces back; the engine plays nothing afterwards.
  void destory();

  // The sound's id, or -1.
  int play2d(const char* path, bool loop, float volume);
  void stop(int id);
  void stopAll();
  void pause(int id);
  void resume(int id);
  void setLoop(int id, bool loop);
  // The kit's output scaling of the channel, volume * 10: 0.1 keeps the level.
  void setVolume(int id, float volume);
  float getDuration(int id);
  float getCurrentTime(int id);
  float setCurrentTime(int id, float ms);
  bool setFinishCallback(int id, SoundFinishCallback callback, void* user);
  float getFileDuration(const char* path);
  void stopInWork(int id);

  ~RTCAudioEngine();

 private:
  RTCAudioEngine();
  RTCAudioEngine(const RTCAudioEngine&) = delete;
  RTCAudioEngine& operator=(const RTCAudioEngine&) = delete;

  int PlayInWork(const std::string& path, bool loop, float volume);
  webrtc::VoEBase* Base();
  std::shared_ptr<RTCPlayer> Find(int id);
  std::vector<int> Ids();
  // Stops and deletes the channels of every sound; the calling thread must be "ZVWork" or
  // one that no longer races it.
  void StopEverything();
  void ReleaseInterfaces();

  webrtc::VoEBase* base_ = nullptr;
  webrtc::VoEFile* file_ = nullptr;
  std::map<int, std::shared_ptr<RTCPlayer>> players_;
  rtc::CriticalSection lock_;
};

// Carries one sound id to "ZVWork" and deletes itself after its message.
class StopHandler : public rtc::MessageHandler {
 public:
  explicit StopHandler(int id) : id_(id) {}
  void OnMessage(rtc::Message* msg) override;

 private:
  int id_;
};

#endif  // ZELVO_RTC_RTCAUDIOENGINE_H_
