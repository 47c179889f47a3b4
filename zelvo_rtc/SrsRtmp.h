#ifndef ZELVO_RTC_SRSRTMP_H_
#define ZELVO_RTC_SRSRTMP_H_

#include <stdint.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/event.h"

// Callbacks of SrsRtmp, called on its loop thread with no wrapper lock held.
class RtmpEvent {
 public:
  virtual void OnOpen(const char* url) = 0;
  // `data` is freed when the call returns.
  virtual void OnRecvPacket(char* data, int size, uint32_t timestamp, char type) = 0;
  virtual void OnDropPacket(int count) { (void)count; }
  virtual void OnStat(int delay_ms, int bytes_per_second) = 0;
  // The loop ended on a library error; not called after Close.
  virtual void OnClose(int error) = 0;

 protected:
  ~RtmpEvent() = default;
};

// One queued frame; data is malloc'ed and owned by the queue.
struct SrsPacket {
  int64_t timestamp;
  // Video: presentation time. Raw audio: its four FLV attribute bytes. ADTS audio: 0.
  int64_t presentation;
  bool audio;
  uint8_t* data;
  int size;
};

// One RTMP client connection for publishing H.264/AAC (blocking, or through a send queue drained
// by a loop thread) or for playing (always on a loop thread).
// Threads: Publish, Play and Close come from an owner's thread (Publish/Play also from inside
// OnClose); the Write* calls from any producer thread. conn_lock_ guards rtmp_ while connecting,
// releasing, writing in blocking mode and in ReadPacket; queue_lock_ guards send_list_;
// thread_lock_ guards thread_, retired_ and closed_ and is never held while joining or calling out.
class SrsRtmp {
 public:
  explicit SrsRtmp(RtmpEvent* event);
  virtual ~SrsRtmp();
  SrsRtmp(const SrsRtmp&) = delete;
  SrsRtmp& operator=(const SrsRtmp&) = delete;

  bool Publish(const char* url, bool block);
  bool Play(const char* url);
  void Close();

  bool WriteRaw264(const char* data, int size, long dts, long pts, bool key);
  bool WriteAacAdts(const char* data, int size, long timestamp);
  bool WriteAudio(const char* data, int size, long timestamp, char sound_format, char sound_rate, char third,
                  char fourth);
  int ReadPacket(char** data, int& size, uint32_t& timestamp, char& type);

  // Whether a published or played connection is up now; any thread, never blocks.
  bool is_connected() const { return connected_; }

  int ClearSendList();
  int send_list_size();
  int send_list_delay();
  SrsPacket* PopPacket();
  SrsPacket* PopPacket(bool audio);
  void PushAudioPacket(SrsPacket* pkt);

  int Init(const char* url);
  void RlsRtmp();

  // The URL as it may appear in logs: scheme, host and application only.
  static std::string LogUrl(const std::string& url);

 private:
  enum class Loop { kSend, kRecv };

  // Starts a loop thread; false when Close has marked the wrapper closed meanwhile.
  bool StartLoop(Loop loop);
  // A Publish/Play from an owner's thread ends the running loop first.
  void StopLoopFromOwner();
  bool OnLoopThread();
  void SendLoop();
  void RecvLoop();
  int SendPacket(SrsPacket* pkt);
  int writeRaw264(const char* data, int size, long dts, long pts);
  static SrsPacket* NewPacket(const char* data, int size, int64_t timestamp, int64_t presentation, bool audio);
  static void FreePacket(SrsPacket* pkt);

  void* rtmp_ = nullptr;
  std::atomic<bool> connected_{false};
  RtmpEvent* event_;
  bool block_ = false;
  rtc::CriticalSection conn_lock_;
  rtc::CriticalSection queue_lock_;
  std::string url_;
  std::thread thread_;
  rtc::Event stop_;
  std::list<SrsPacket*> send_list_;

  std::mutex thread_lock_;
  bool closed_ = false;
  // Loop threads that reopened the wrapper from inside OnClose and are ending.
  std::vector<std::thread> retired_;
};

#endif  // ZELVO_RTC_SRSRTMP_H_
