#ifndef ZELVO_RTC_JANUS_ROOM_API_H_
#define ZELVO_RTC_JANUS_ROOM_API_H_

#include <map>
#include <memory>
#include <string>

#include "webrtc/base/scoped_ref_ptr.h"
#include "zelvo_rtc/janus_room_types.h"
#include "zelvo_rtc/member_stats.h"
#include "zelvo_rtc/screen_capture.h"

namespace rtc {
class AsyncInvoker;
}

namespace zelvo_rtc {

class JanusClient2;
class JanusPluginVideoRoomHandler;

// Room events, implemented by the host. Every call is made on "ZVSignal"; the references are
// valid only during the call.
class IRoomObserver {
 public:
  virtual void OnMemberEnter(const IdName& member) = 0;
  virtual void OnMemberLeave(const IdName& member) = 0;
  virtual void OnMemberOpen(const IdName& member, int result) = 0;
  virtual void OnMemberClose(const IdName& member, int result) = 0;
  virtual void OnMemberSwitch(const IdName& member, int result) = 0;
  virtual void OnRoomClose(int room) = 0;
  virtual void OnJoinRoom(int room, const IdName& me) = 0;
  virtual void OnGotStats(const IdName& member, const MemberStats& stats) = 0;
  virtual void OnDisconnect(int reason) = 0;
  virtual void OnConnect() {}
  virtual ~IRoomObserver() {}
};

// The process-wide key/value store of the room service; no lock (one host thread at a time).
std::map<std::string, std::string>& CfgMap();

// The room API of the library: static operations over the one Janus session client of the
// process, and one object per open room owning its videoroom handler.
// Threading: the host calls from any thread; the handler is touched only on "ZVSignal"
// (synchronous calls for results, the invoker for Publish, message 106 for Close). A call made
// on "ZVSignal" itself runs directly. The key/value store takes no lock.
class RoomService {
 public:
  // Connection.
  static JanusClient2* getClient();
  static const char* GetProxy();
  static bool SetProxy(const char* relay);
  static bool Connect(const char* host, int port, bool ssl);
  static bool Connect(const char* url);
  static bool Disconnect();
  static bool isConnected();
  static void Destroy(int steps);

  // Process-wide settings.
  static int AddRecvIce(const char* url, const char* user, const char* password);
  static int AddSendIce(const char* url, const char* user, const char* password);
  static int ClearRecvIce();
  static int ClearSendIce();
  static bool DefaultVideoParam(int fps, int width, int height);
  static void DefaultAudioParam(int agc, int aec);

  // Key/value store.
  static bool SetConfigArgs(const char* key, const char* value);
  static const char* GetConfigArgs(const char* key);
  static int ClearConfigArgs();
  static void SetConfgObserver(void (*callback)(const char* key, const char* value));

  // Recording forwarders into the engine.
  static int StartWindow(const char* path, AudioCaptureMode mode, int fps, int width, int height,
                         int video_bitrate, int audio_bitrate, long window, bool crop,
                         bool append);
  static int StartScreen(const char* path, AudioCaptureMode mode, int fps, int width, int height,
                         int video_bitrate, int audio_bitrate, long screen, bool append);
  static int StartCapture(const char* path, AudioCaptureMode mode, int fps, int width,
                          int height, int video_bitrate, int audio_bitrate, bool append);
  static bool NewSegment(int id, const char* path);
  static bool StopCapture(int id);
  static int StartMicRecord(const char* path, int sample_rate, int channels, int max_bytes);
  static bool StopMicRecord(int id);
  static bool StartMicRecord2(const char* path, int sample_rate, int channels, int max_bytes);
  static bool StopMicRecord2(int id);

  // Room objects.
  RoomService(const char* user, int room, bool use_id, const char* room_name);
  explicit RoomService(JanusPluginVideoRoomHandler* handler);
  static RoomService* Instance();
  static RoomService* ObtainInstance();

  virtual ~RoomService();
  virtual void SetVideParam(int fps, int width, int height);
  virtual void SetAudioParam(int agc, int aec);
  virtual bool Mute(bool mute);
  virtual bool is_mute();
  virtual bool SetVolume(const char* member, float volume);
  virtual bool SetVideoDevice(int index);
  virtual int GetVideoDevice();
  virtual bool SetMemberMedia(const char* member, const MediaInfo& media);
  virtual bool GetMemberMedia(const char* member, MediaInfo& media);
  virtual bool SubscribeMedia(const char* member, const MediaInfo& media);
  virtual bool UnSubscribeMedia(const char* handle);
  virtual bool Publish(bool audio, bool video);
  virtual void UnPublish();
  virtual bool Configure(const MediaInfo* media, int bitrate, const char* file);
  virtual void Close();
  virtual bool getMember(const char* id, IdName& out);
  virtual int getMembers(IdName* out, int max);
  virtual bool getMyInfo(IdName& out);

  void SetRoomObserver(IRoomObserver* observer);
  void Join(int room, const char* display);
  bool StartMemberStats(const char* member, int interval_ms);
  bool StopMemberStats(const char* member);
  // A copy made on "ZVSignal" during the call, owned by this object and valid until its next
  // GetMemberStats; null when there is no record.
  const MemberStats* GetMemberStats(const char* member);
  bool UpdateICE();
  bool UpdateRecvICE();
  bool SetLoundSpeakStatus(bool on);
  bool GetLoundSpeakStatus();

  JanusPluginVideoRoomHandler* handler() const { return room_handler_.get(); }

 private:
  // Runs `fn` on "ZVSignal" and returns its result; directly when already there.
  template <typename R, typename F>
  R OnSignal(const F& fn);
  void CloseHandler();

  rtc::scoped_refptr<JanusPluginVideoRoomHandler> room_handler_;
  bool owns_room_;
  std::unique_ptr<rtc::AsyncInvoker> invoker_;
  IRoomObserver* observer_;  // owned
  MemberStats stats_copy_;

  RoomService(const RoomService&) = delete;
  RoomService& operator=(const RoomService&) = delete;
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_ROOM_API_H_
