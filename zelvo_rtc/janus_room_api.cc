/*
 * Puts a simple room interface over one shared gateway session and a plugin handler for each room.
 * Most room calls copy their strings, hop to "ZVSignal" and block until the handler there has
 * answered, while publishing and closing are posted to that thread. The session client, proxy,
 * key/value store and current room are process-wide; a RoomService object holds a reference to its
 * handler and remembers one observer. Settings defaults and recording calls pass straight through
 * to other classes. At shutdown, rooms are to be closed or deleted before Destroy, which gives
 * their posted closes time to run before it ends the session.
 */
#include "zelvo_rtc/janus_room_api.h"

#include <stdio.h>

#include <atomic>
#include <functional>
#include <memory>

#include "webrtc/base/asyncinvoker.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/messagequeue.h"
#include "webrtc/base/refcount.h"
#include "webrtc/base/thread.h"
#include "webrtc/base/timeutils.h"
#include "zelvo_rtc/RTCAudioEngine.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_plugin_video_room_handler.h"

namespace zelvo_rtc {

namespace {

// Destroy(5) therefore has 1000 ms in total, shared by all its waits rather than granted to each.
const int kDestroyStepMs = 200;
// Includes the terminating zero, so the longest URL that Connect can build has 255 characters.
const size_t kUrlSize = 256;

JanusClient2* client_ = nullptr;  // made once, never deleted; Destroy forgets it
// The newest room that created its own handler. Not owned: the host deletes the object, and its
// destructor clears this pointer.
RoomService* gRoomInstance = nullptr;
// Called synchronously on whichever thread runs SetConfigArgs; null means nobody is told.
void (*gCfgObserver)(const char* key, const char* value) = nullptr;
std::string gProxy;

// Building a std::string from a null pointer is undefined, so nullable host strings pass through
// here first.
const char* Text(const char* text) {
  return text ? text : "";
}

rtc::Thread* SignalThread() {
  return JanusDevice::Instance()->signal_thread();
}

// Runs `fn` on "ZVSignal", where the session client's state lives, and returns its result;
// directly when already there or when there is no such thread.
template <typename R, typename F>
R RunOnSignal(const F& fn) {
  rtc::Thread* thread = SignalThread();
  if (!thread || thread->IsCurrent())
    return fn();
  // The caller stays blocked until `fn` has returned, which is what lets callers capture their
  // locals by reference.
  return thread->Invoke<R>(fn);
}

// Ends the sound engine when one was made; teardown must not make one.
void DestroyAudioEngine() {
  if (RTCAudioEngine* engine = RTCAudioEngine::Existing())
    engine->destory();
}

// Marks, on "ZVSignal", that every message posted there before it has run. Never deleted: a
// marker still queued when its waiter gave up finds its handler at any time.
class FlushMarker : public rtc::MessageHandler {
 public:
  using Flag = rtc::TypedMessageData<std::shared_ptr<std::atomic<bool>>>;
  // Each message carries its own shared flag, so one handler serves all flushes, and a marker that
  // runs late still writes to live memory after its waiter has returned.
  void OnMessage(rtc::Message* msg) override {
    static_cast<Flag*>(msg->pdata)->data()->store(true);
    // The receiver of a posted message owns its data; freeing it here also drops the message's
    // share of the flag.
    delete msg->pdata;
    msg->pdata = nullptr;
  }
};

// The waits of the shutdown: one budget of steps of kDestroyStepMs for all of them, spent
// processing the calling thread's own messages (or sleeping on a thread without a queue).
// Conditions are read on "ZVSignal", where the client's state lives.
class ShutdownWait {
 public:
  // Zero or negative steps give an empty budget: Until still tests its condition once, and Flush
  // still posts its marker, but neither of them pumps.
  ShutdownWait(rtc::Thread* signal, int steps)
      : signal_(signal), left_ms_(steps > 0 ? steps * kDestroyStepMs : 0) {}

  // Waits until done() holds; false when the budget ran out first.
  bool Until(const std::function<bool()>& done) {
    for (;;) {
      // Tested before the budget is looked at, so a condition that already holds succeeds even
      // with no time left.
      bool ok = signal_->IsCurrent() ? done() : signal_->Invoke<bool>(done);
      if (ok)
        return true;
      if (left_ms_ <= 0)
        return false;
      Pump();
    }
  }

  // Waits until every message posted to "ZVSignal" so far has run.
  bool Flush() {
    static FlushMarker* marker = new FlushMarker();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Messages posted without delay run in order, so the set flag proves that the earlier ones are
    // done. On "ZVSignal" itself this works too, because Pump then dispatches the marker from the
    // thread's own queue.
    signal_->Post(marker, 0, new FlushMarker::Flag(flag));
    for (;;) {
      if (flag->load())
        return true;
      if (left_ms_ <= 0)
        return false;
      Pump();
    }
  }

 private:
  // One slice of the budget, spent in full even when the calling thread's queue returns early.
  void Pump() {
    // Only the slices are charged, not the time spent inside Until's Invoke, so the real wait can
    // exceed the budget when "ZVSignal" is busy. One step of 200 ms makes ten polls of 20 ms.
    int slice = left_ms_ < kPollMs ? left_ms_ : kPollMs;
    left_ms_ -= slice;
    int64_t end = rtc::TimeMillis() + slice;
    rtc::Thread* current = rtc::Thread::Current();
    if (current)
      current->ProcessMessages(slice);
    // If the queue returns after 5 ms of a 20 ms slice, the other 15 are slept. Without this, a
    // queue that returns at once would use up the budget before the other thread had time to work.
    int64_t left = end - rtc::TimeMillis();
    if (left > 0)
      rtc::Thread::SleepMs(static_cast<int>(left));
  }

  static const int kPollMs = 20;
  rtc::Thread* signal_;
  int left_ms_;
};

}  // namespace

// Allocated once and never freed, so the map remains usable while other static objects are
// destroyed at exit. There is no lock; callers must serialise access themselves.
std::map<std::string, std::string>& CfgMap() {
  static std::map<std::string, std::string>* map = new std::map<std::string, std::string>();
  return *map;
}

// ---- Connection ---------------------------------------------------------------------------------

JanusClient2* RoomService::getClient() {
  // Because Destroy forgets the client, the next call after it builds a new one.
  if (!client_)
    client_ = new JanusClient2();
  return client_;
}

// The pointer refers to gProxy's own buffer and holds only until the next SetProxy.
const char* RoomService::GetProxy() {
  return gProxy.c_str();
}

// Creates the client when there is none, so a proxy can be set before the first Connect. A null
// relay is stored as an empty string.
bool RoomService::SetProxy(const char* relay) {
  gProxy = Text(relay);
  JanusClient2* client = getClient();
  std::string proxy = gProxy;
  RunOnSignal<void>([client, proxy] { client->set_proxy(proxy.c_str()); });
  LOG(LS_INFO) << "SetProxy" << ": " << gProxy;
  return true;
}

bool RoomService::Connect(const char* host, int port, bool ssl) {
  char url[kUrlSize];
  int n = snprintf(url, sizeof(url), "http%s://%s:%d/janus", ssl ? "s" : "", Text(host), port);
  // snprintf returns the length it wanted to write, so 256 or more means the text was cut. A
  // shortened URL could name a different port or path, hence the refusal.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(url)) {
    LOG(LS_WARNING) << "Connect" << ": " << "url too long, refused";
    return false;
  }
  if (!IsGatewayUrl(url)) {
    LOG(LS_WARNING) << "Connect" << ": " << "without host, refused";
    return false;
  }
  LOG(LS_INFO) << "Connect" << ": " << Text(host) << "@" << port;
  getClient()->Connect(url);
  return true;
}

// Takes a complete URL, which also allows the WebSocket schemes that the host and port form does
// not build. Null or empty is refused without a log line.
bool RoomService::Connect(const char* url) {
  if (!url || !*url)
    return false;
  if (!IsGatewayUrl(url)) {
    LOG(LS_WARNING) << "Connect" << ": " << url << " refused (http, https, ws or wss only)";
    return false;
  }
  LOG(LS_INFO) << "Connect" << ": " << url;
  getClient()->Connect(url);
  return true;
}

// Returns true only when a session was up and its end has been requested; the end itself may come
// later, which is why Destroy waits for it.
bool RoomService::Disconnect() {
  JanusClient2* client = client_;
  if (client && RunOnSignal<bool>([client] { return client->is_connected(); })) {
    LOG(LS_INFO) << "Disconnect" << ": " << " return " << 1;
    client_->Disconnect();
    return true;
  }
  if (client_)
    client_->Clear();
  LOG(LS_INFO) << "Disconnect" << ": " << " return " << 0;
  return false;
}

// Looks for a session id, whereas Disconnect asks is_connected(), so the two tests need not change
// at the same moment.
bool RoomService::isConnected() {
  JanusClient2* client = client_;
  return client && RunOnSignal<bool>([client] { return !client->session_id().empty(); });
}

// Ends the session within steps * 200 ms of waiting, then the sound engine, then the device. If
// the first flush uses 300 ms of a 1000 ms budget, 700 remain for the later waits. Without a
// client or signal thread, the waiting part is skipped.
void RoomService::Destroy(int steps) {
  LOG(LS_INFO) << "Destroy" << ": " << steps;
  rtc::Thread* signal = SignalThread();
  if (client_ && signal) {
    ShutdownWait wait(signal, steps);
    // The rooms' closes were posted to "ZVSignal": let them run and their handles detach while
    // the session still exists, so the gateway never hears of a handle after its session.
    wait.Flush();
    JanusClient2* client = client_;
    wait.Until([client] { return !client->is_connected() || client->handle_request_count() == 0; });
    // Read before Disconnect, since afterwards it could no longer be told whether there was a
    // session whose end is worth waiting for.
    bool connected = signal->Invoke<bool>([client] { return client->is_connected(); });
    // Without a session this clears the client: a detach still waiting on a lost gateway must
    // not draw transaction ids on "ZVSignal" once the process is tearing its libraries down.
    Disconnect();
    // When the session does not end in time, the client is cleared by force so that shutdown can
    // go on.
    if (connected && !wait.Until([client] { return !client->is_connected(); })) {
      LOG(LS_WARNING) << "disconnect client timeout";
      client->Clear();
    }
    // Gives messages still queued on "ZVSignal" a last chance to run before the client is
    // forgotten; with the budget spent, it gives up at once.
    wait.Flush();
  }
  // Only the pointer is dropped, as queued messages may still name the client as their handler. A
  // room closed from here on finds no client and closes its handler on the calling thread.
  client_ = nullptr;
  DestroyAudioEngine();
  // Comes last because the signal thread used above is obtained from this same object.
  JanusDevice::Instance()->Clear();
}

// ---- Settings -----------------------------------------------------------------------------------

int RoomService::AddRecvIce(const char* url, const char* user, const char* password) {
  // The password is deliberately absent from the log line.
  LOG(LS_INFO) << "AddRecvIce" << ": " << Text(url) << " user " << Text(user);
  return JanusPluginHandler::AddRecvIce(url, user, password);
}

int RoomService::AddSendIce(const char* url, const char* user, const char* password) {
  LOG(LS_INFO) << "AddSendIce" << ": " << Text(url) << " user " << Text(user);
  return JanusPluginHandler::AddSendIce(url, user, password);
}

int RoomService::ClearRecvIce() {
  LOG(LS_INFO) << "ClearRecvIce";
  return JanusPluginHandler::ClearRecvIce();
}

int RoomService::ClearSendIce() {
  LOG(LS_INFO) << "ClearSendIce";
  return JanusPluginHandler::ClearSendIce();
}

// Static defaults, not tied to a room; SetVideParam is the per-room counterpart. The frame rate
// comes first: (30, 1280, 720) is logged as 1280x720@30.
bool RoomService::DefaultVideoParam(int fps, int width, int height) {
  LOG(LS_INFO) << "DefaultVideoParam" << ": " << width << "x" << height << "@" << fps;
  JanusPluginHandler::DefaultVideoParam(fps, width, height);
  return true;
}

void RoomService::DefaultAudioParam(int agc, int aec) {
  LOG(LS_INFO) << "DefaultAudioParam" << ": " << " agc " << agc << ", aec " << aec;
  JanusPluginHandler::DefaultAudioParam(agc, aec);
}

// ---- Key/value store ----------------------------------------------------------------------------

bool RoomService::SetConfigArgs(const char* key, const char* value) {
  // A key is required, but a null value is accepted and stored as an empty string.
  if (!key || !*key) {
    LOG(LS_WARNING) << "SetConfigArgs without key, value=" << Text(value);
    return false;
  }
  CfgMap()[key] = Text(value);
  LOG(LS_INFO) << "SetConfigArgs " << key << "=" << Text(value);
  // Runs after the store, so a callback that calls GetConfigArgs sees the new value. It is called
  // on each successful set, even when the value has not changed.
  if (gCfgObserver)
    gCfgObserver(key, Text(value));
  return true;
}

// Null means the key is missing, while a key stored without text gives "". The pointer refers to
// the map's own string, so it must not be kept across a SetConfigArgs for that key or a
// ClearConfigArgs.
const char* RoomService::GetConfigArgs(const char* key) {
  if (!key)
    return nullptr;
  auto it = CfgMap().find(key);
  if (it == CfgMap().end()) {
    LOG(LS_INFO) << "GetConfigArgs no such key " << key;
    return nullptr;
  }
  return it->second.c_str();
}

// Returns how many entries were removed, counted before clearing. The observer is not told.
int RoomService::ClearConfigArgs() {
  int n = static_cast<int>(CfgMap().size());
  CfgMap().clear();
  LOG(LS_INFO) << "ClearConfigArgs return " << n;
  return n;
}

// There is one slot: a new callback replaces the earlier one, and null switches notification off.
void RoomService::SetConfgObserver(void (*callback)(const char* key, const char* value)) {
  gCfgObserver = callback;
  LOG(LS_INFO) << "SetConfgObserver " << (callback ? 1 : 0);
}

// ---- Recording forwarders -----------------------------------------------------------------------

int RoomService::StartWindow(const char* path, AudioCaptureMode mode, int fps, int width,
                             int height, int video_bitrate, int audio_bitrate, long window,
                             bool crop, bool append) {
  // This and the other recording calls consult neither room_handler_ nor client_, and they enter
  // the device on the caller's own thread.
  return JanusDevice::Instance()->StartWindow(path, mode, fps, width, height, video_bitrate,
                                              audio_bitrate, window, crop, append);
}

int RoomService::StartScreen(const char* path, AudioCaptureMode mode, int fps, int width,
                             int height, int video_bitrate, int audio_bitrate, long screen,
                             bool append) {
  return JanusDevice::Instance()->StartScreen(path, mode, fps, width, height, video_bitrate,
                                              audio_bitrate, screen, append);
}

int RoomService::StartCapture(const char* path, AudioCaptureMode mode, int fps, int width,
                              int height, int video_bitrate, int audio_bitrate, bool append) {
  return JanusDevice::Instance()->StartCapture(path, mode, fps, width, height, video_bitrate,
                                               audio_bitrate, append);
}

bool RoomService::NewSegment(int id, const char* path) {
  return JanusDevice::Instance()->NewSegment(id, path);
}

bool RoomService::StopCapture(int id) {
  return JanusDevice::Instance()->StopCapture(id);
}

int RoomService::StartMicRecord(const char* path, int sample_rate, int channels, int max_bytes) {
  return JanusDevice::Instance()->StartMicRecord(path, sample_rate, channels, max_bytes);
}

bool RoomService::StopMicRecord(int id) {
  return JanusDevice::Instance()->StopMicRecord(id);
}

bool RoomService::StartMicRecord2(const char* path, int sample_rate, int channels,
                                  int max_bytes) {
  return JanusDevice::Instance()->StartMicRecord2(path, sample_rate, channels, max_bytes);
}

bool RoomService::StopMicRecord2(int id) {
  return JanusDevice::Instance()->StopMicRecord2(id);
}

// ---- Room objects -------------------------------------------------------------------------------

template <typename R, typename F>
R RoomService::OnSignal(const F& fn) {
  return RunOnSignal<R>(fn);
}

// Creates the handler and blocks until it has been set up and passed to the client on "ZVSignal".
// The new object then replaces any earlier room as the one Instance returns.
RoomService::RoomService(const char* user, int room, bool use_id, const char* room_name)
    : room_handler_(nullptr),
      owns_room_(true),
      invoker_(new rtc::AsyncInvoker()),
      observer_(nullptr),
      stats_copy_() {
  std::string display = Text(user);
  std::string name = Text(room_name);
  LOG(LS_INFO) << "RoomService" << ": " << display << "@" << room << ", use id=" << use_id
               << ", roomName=" << name;
  JanusClient2* client = getClient();
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> handler =
      new rtc::RefCountedObject<JanusPluginVideoRoomHandler>(client);
  room_handler_ = handler;
  // The room number is the host's int; widened without sign extension.
  uint64_t number = static_cast<uint32_t>(room);
  OnSignal<void>([handler, display, number, name, use_id, client] {
    // Attaching comes last so that the name, number and render mode are in place before the client
    // starts to work with the handler.
    handler->Init(display, number, name);
    handler->set_render_by_id(use_id);
    client->AttachPlugin(handler.get());
  });
  gRoomInstance = this;
}

// Makes a second view of an existing room: it shares the handler, does not become the current
// instance, and its destructor lets go of the room without closing it.
RoomService::RoomService(JanusPluginVideoRoomHandler* handler)
    : room_handler_(handler),
      owns_room_(false),
      invoker_(new rtc::AsyncInvoker()),
      observer_(nullptr),
      stats_copy_() {}

RoomService* RoomService::Instance() {
  return gRoomInstance;
}

// The caller owns the returned object and must delete it. Null when there is no current room or
// when that room has been closed through its own object.
RoomService* RoomService::ObtainInstance() {
  if (!gRoomInstance || !gRoomInstance->room_handler_)
    return nullptr;
  return new RoomService(gRoomInstance->room_handler_.get());
}

void RoomService::CloseHandler() {
  // Moving the reference out leaves the member empty, so a second close does nothing and later
  // room calls return their fallback values.
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> handler = std::move(room_handler_);
  if (!handler)
    return;
  rtc::Thread* thread = SignalThread();
  // The client is the handler of the close message, so without one the close has to happen
  // directly, as it does when already on "ZVSignal".
  if (thread && !thread->IsCurrent() && client_) {
    // The message takes over this object's reference before it is posted, so the handler is
    // closed and let go on "ZVSignal", never destroyed here once the message has run.
    auto* data = new rtc::ScopedRefMessageData<JanusPluginHandler>(handler.get());
    handler = nullptr;
    thread->Post(client_, JanusClient2::MSG_CLOSE_HANDLER, data);
    return;
  }
  handler->Close();
}

RoomService::~RoomService() {
  LOG(LS_INFO) << "~RoomService" << ": ";
  // Goes first because destroying the invoker cancels a Publish that is still queued, which must
  // not start on a room that is being closed.
  invoker_.reset();
  if (observer_) {
    // The handler has to drop the observer on "ZVSignal" before it is deleted, or it could call
    // into freed memory. After Close there is no handler here, and Close has already removed the
    // observer.
    IRoomObserver* observer = observer_;
    observer_ = nullptr;
    if (room_handler_) {
      JanusPluginVideoRoomHandler* handler = room_handler_.get();
      OnSignal<bool>([handler, observer] { return handler->delObserver(observer); });
    }
    delete observer;
  }
  if (room_handler_) {
    if (owns_room_)
      CloseHandler();
    else
      OnSignal<void>([this] { room_handler_ = nullptr; });  // may be the last reference
  }
  // With rooms A and then B created, deleting A must leave B as the current instance.
  if (gRoomInstance == this)
    gRoomInstance = nullptr;
}

// The observer last set is taken over and deleted by the destructor. Passing null detaches it and
// gives ownership back to the caller. Without a room the call has no effect.
void RoomService::SetRoomObserver(IRoomObserver* observer) {
  JanusPluginVideoRoomHandler* handler = room_handler_.get();
  if (!handler)
    return;
  if (observer) {
    OnSignal<bool>([handler, observer] { return handler->addObserver(observer); });
    // An earlier observer stays in the handler's list; its owner decides its lifetime.
    observer_ = observer;
    return;
  }
  IRoomObserver* kept = observer_;
  if (kept)
    OnSignal<bool>([handler, kept] { return handler->delObserver(kept); });
  observer_ = nullptr;
}

void RoomService::Join(int room, const char* display) {
  LOG(LS_INFO) << "Join" << ": " << room << ", " << Text(display);
  JanusPluginVideoRoomHandler* handler = room_handler_.get();
  if (!handler)
    return;
  std::string name = Text(display);
  // Same widening as in the constructor: -1 becomes 4294967295 and not 18446744073709551615.
  uint64_t number = static_cast<uint32_t>(room);
  OnSignal<void>([handler, number, name] { handler->Join(number, name.c_str()); });
}

// Removes the observer first, so it is off the handler's list before the close runs, but keeps
// observer_ so that the destructor still deletes it. An object from ObtainInstance closes the
// shared room here as well, since owns_room_ is checked only in the destructor.
void RoomService::Close() {
  LOG(LS_INFO) << "Close" << ": ";
  JanusPluginVideoRoomHandler* handler = room_handler_.get();
  if (!handler) {
    LOG(LS_INFO) << "skip Close without room";
    return;
  }
  if (observer_) {
    IRoomObserver* observer = observer_;
    OnSignal<bool>([handler, observer] { return handler->delObserver(observer); });
  }
  CloseHandler();
}

// Body of a blocking room call. `hold` keeps the handler alive even if a callback closes the room
// and empties room_handler_ meanwhile. It must be the last statement and used once per method, as
// it declares locals and returns. An empty `fallback` turns into a plain return for void methods.
#define ROOM_CALL(R, fallback, expr)                                   \
  JanusPluginVideoRoomHandler* handler = room_handler_.get();                \
  if (!handler)                                                        \
    return fallback;                                                   \
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(handler);       \
  return OnSignal<R>([&]() -> R { return expr; })

void RoomService::SetVideParam(int fps, int width, int height) {
  LOG(LS_INFO) << "SetVideParam" << ": " << width << "x" << height << "@" << fps;
  ROOM_CALL(void, , handler->SetVideoParam(fps, width, height));
}

void RoomService::SetAudioParam(int agc, int aec) {
  LOG(LS_INFO) << "SetAudioParam" << ": " << " agc " << agc << ", aec " << aec;
  ROOM_CALL(void, , handler->SetAudioParam(agc, aec));
}

bool RoomService::Mute(bool mute) {
  LOG(LS_INFO) << "Mute" << ": " << mute;
  ROOM_CALL(bool, false, handler->Mute(mute));
}

// Reports muted when there is no room or when the handler cannot tell; the handler's return value
// says whether `muted` was filled in.
bool RoomService::is_mute() {
  JanusPluginVideoRoomHandler* handler = room_handler_.get();
  if (!handler)
    return true;
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(handler);
  return OnSignal<bool>([handler] {
    bool muted = true;
    return handler->is_mute(muted) ? muted : true;
  });
}

bool RoomService::SetVolume(const char* member, float volume) {
  std::string id = Text(member);
  bool result = false;
  JanusPluginVideoRoomHandler* handler = room_handler_.get();
  if (handler) {
    rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(handler);
    // With no client, as after Destroy, the handler is called on the caller's thread instead of
    // hopping to "ZVSignal".
    if (!client_)
      result = handler->SetVolume(id.c_str(), volume);
    else
      result = OnSignal<bool>([&] { return handler->SetVolume(id.c_str(), volume); });
  }
  LOG(LS_INFO) << "SetVolume" << ": " << id << "," << volume << " return " << result;
  return result;
}

bool RoomService::SetVideoDevice(int index) {
  LOG(LS_INFO) << "SetVideoDevice" << ": " << index;
  ROOM_CALL(bool, false, handler->SetVideoDevice(index));
}

int RoomService::GetVideoDevice() {
  // Without a room the answer is 0, the same value as index 0.
  ROOM_CALL(int, 0, handler->GetVideoDeviceIndex());
}

bool RoomService::SetMemberMedia(const char* member, const MediaInfo& media) {
  std::string id = Text(member);
  LOG(LS_INFO) << "SetMemberMedia" << ": " << id << ", " << media.ToString();
  ROOM_CALL(bool, false, handler->SetMemberMedia(id.c_str(), media));
}

// `media` is written on "ZVSignal" while the caller waits, and stays untouched when there is no
// room.
bool RoomService::GetMemberMedia(const char* member, MediaInfo& media) {
  std::string id = Text(member);
  ROOM_CALL(bool, false, handler->GetMemberMedia(id.c_str(), media, nullptr));
}

bool RoomService::SubscribeMedia(const char* member, const MediaInfo& media) {
  std::string id = Text(member);
  LOG(LS_INFO) << "SubscribeMedia" << ": " << id << ", " << media.ToString();
  ROOM_CALL(bool, false, handler->SubscribeMedia(id.c_str(), media));
}

bool RoomService::UnSubscribeMedia(const char* handle) {
  std::string id = Text(handle);
  LOG(LS_INFO) << "UnSubscribeMedia" << ": " << id;
  ROOM_CALL(bool, false, handler->UnSubscribeMedia(id.c_str()));
}

// Does not wait: true means only that the request was queued, and the handler's own result is
// dropped.
bool RoomService::Publish(bool audio, bool video) {
  LOG(LS_INFO) << "Publish" << ": " << audio << ", " << video;
  JanusPluginVideoRoomHandler* handler = room_handler_.get();
  if (!handler)
    return false;
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(handler);
  if (!invoker_)
    return handler->Publish(audio, video);
  // The lambda carries its own reference, so the handler survives until the call has run even if
  // this object closes the room first.
  invoker_->AsyncInvoke<void>(SignalThread(), [hold, audio, video] {
    hold->Publish(audio, video);
  });
  return true;
}

void RoomService::UnPublish() {
  LOG(LS_INFO) << "UnPublish" << ": ";
  ROOM_CALL(void, , handler->UnPublish());
}

bool RoomService::Configure(const MediaInfo* media, int bitrate, const char* file) {
  std::string path = Text(file);
  LOG(LS_INFO) << "Configure" << ": " << (media ? media->ToString() : std::string())
               << " bitrate " << bitrate << ", record " << path;
  // Null and empty file names are kept apart: a null `file` is passed on as null, not as the empty
  // copy in `path`.
  ROOM_CALL(bool, false, handler->Configure(media, bitrate, file ? path.c_str() : nullptr));
}

bool RoomService::getMember(const char* id, IdName& out) {
  std::string text = Text(id);
  ROOM_CALL(bool, false, handler->getMember(text.c_str(), out));
}

int RoomService::getMembers(IdName* out, int max) {
  // `out` is filled on "ZVSignal" during the blocking call, so the caller's array needs to stay
  // valid only until this returns.
  ROOM_CALL(int, 0, handler->getMembers(out, max));
}

bool RoomService::getMyInfo(IdName& out) {
  ROOM_CALL(bool, false, handler->getMyInfo(out));
}

bool RoomService::StartMemberStats(const char* member, int interval_ms) {
  std::string id = Text(member);
  LOG(LS_INFO) << "StartMemberStats" << ": " << id << "," << interval_ms;
  ROOM_CALL(bool, false, handler->StartMemberStats(id.c_str(), interval_ms));
}

bool RoomService::StopMemberStats(const char* member) {
  std::string id = Text(member);
  LOG(LS_INFO) << "StopMemberStats" << ": " << id;
  ROOM_CALL(bool, false, handler->StopMemberStats(id.c_str()));
}

// The result points into this object and is overwritten by the next successful call for any
// member, so callers must copy what they want to keep. Null means no room or no record for the
// member.
const MemberStats* RoomService::GetMemberStats(const char* member) {
  std::string id = Text(member);
  JanusPluginVideoRoomHandler* handler = room_handler_.get();
  if (!handler)
    return nullptr;
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> hold(handler);
  // Copied on "ZVSignal": the observer's own record is rewritten there at every tick.
  bool found = OnSignal<bool>([&] {
    const MemberStats* stats = handler->GetMemberStats(id.c_str());
    if (stats)
      stats_copy_ = *stats;
    return stats != nullptr;
  });
  return found ? &stats_copy_ : nullptr;
}

bool RoomService::UpdateICE() {
  LOG(LS_INFO) << "UpdateICE" << ": ";
  ROOM_CALL(bool, false, handler->UpdateICE());
}

bool RoomService::UpdateRecvICE() {
  LOG(LS_INFO) << "UpdateRecvICE" << ": ";
  ROOM_CALL(bool, false, handler->UpdateRecvICE());
}

#undef ROOM_CALL

// The setting belongs to the handler class, not to one room; the room only has to exist for the
// call to go through.
bool RoomService::SetLoundSpeakStatus(bool on) {
  LOG(LS_INFO) << "SetLoundSpeakStatus" << ": " << on;
  if (!room_handler_)
    return false;
  return JanusPluginHandler::SetLoundSpeakStatus(on);
}

// False can mean either that the speaker is off or that there is no room.
bool RoomService::GetLoundSpeakStatus() {
  if (!room_handler_)
    return false;
  return JanusPluginHandler::GetLoundSpeakStatus();
}

}  // namespace zelvo_rtc
