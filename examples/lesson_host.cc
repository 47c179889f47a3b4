// pelorin-lesson-host: joins one videoroom as a host application would, publishes a camera and
// a microphone, receives chosen members and reports what arrived.
//
// Room events are printed as they come ("event: ..."), a statistics line per received member
// per statistics sample ("stats: ..."), and at the end one summary line per received member
// ("summary: ..."). Exit codes: 0 when everything asked for happened; 1 when the room worked but
// something asked for did not arrive or stopped arriving; 2 for a clear failure, told by one
// "error: " line (bad option, unreachable gateway, unknown room, refused join or listener, lost
// session, missing device); 130 and 143 when ended by SIGINT and SIGTERM, after leaving the room.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/videoframe.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_plugin_handler.h"
#include "zelvo_rtc/janus_plugin_video_room_handler.h"
#include "zelvo_rtc/janus_room_api.h"
#include "zelvo_rtc/janus_video_manager.h"
#include "zelvo_rtc/logview_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitError = 2;
constexpr int kExitSignalBase = 128;  // plus the signal number, as a shell reports it
constexpr size_t kMaxNameBytes = 63;  // the room's display name field

// The signal that asked the host to end; 0 while none did.
volatile sig_atomic_t g_stop_signal = 0;

void OnStopSignal(int signal_number) {
  g_stop_signal = signal_number;
}

// SIGINT and SIGTERM end the lesson in order; a second one ends the process at once.
void CatchStopSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::mutex g_print_lock;

// One output line. Control characters (from display names the gateway passes on, or from the
// command line) are written as \xNN, so that no text can split a line or forge one.
void WriteLine(FILE* out, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  std::vector<char> text(size > 0 ? static_cast<size_t>(size) + 1 : 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  std::string line;
  for (const char* c = text.data(); *c; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u < 0x20 || u == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", u);
      line += escaped;
    } else {
      line += *c;
    }
  }
  std::lock_guard<std::mutex> lock(g_print_lock);
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(stdout, format, args);
  va_end(args);
}

void PrintError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(stderr, format, args);
  va_end(args);
}

// ---- options ------------------------------------------------------------------------------------

struct Options {
  std::string gateway;
  int room = 0;
  std::string name;
  bool publish = false;
  bool audio = true;
  bool video = true;
  std::string camera;   // name or index; empty: the engine's saved or first camera
  std::string mic;      // empty: the module's default
  std::string speaker;
  std::set<std::string> receive;    // display names through the room's shared listener; "*" = all
  std::set<std::string> subscribe;  // display names through a listener handle of their own
  int seconds = 10;
  int stats_ms = 1000;
  int connect_seconds = 10;
  std::string log_dir;
  bool list_devices = false;
  bool help = false;
};

const char kUsage[] =
    "usage: pelorin-lesson-host --gateway URL --room N --name NAME [options]\n"
    "  --gateway URL        http://host:port/janus (long poll) or ws://host:port/janus\n"
    "  --room N             videoroom number\n"
    "  --name NAME          display name in the room\n"
    "  --publish            publish the camera and the microphone\n"
    "  --no-audio           neither publish nor receive audio\n"
    "  --no-video           neither publish nor receive video\n"
    "  --camera NAME|INDEX  camera to publish (see --list-devices)\n"
    "  --mic NAME           microphone; --speaker NAME: speaker\n"
    "  --receive A,B|*      members (display names) to receive through the shared listener\n"
    "  --subscribe A,B      members to receive through a listener of their own\n"
    "  --seconds N          how long to stay after joining (default 10)\n"
    "  --stats-ms N         statistics interval in ms (default 1000)\n"
    "  --connect-timeout N  seconds to wait for the join (default 10)\n"
    "  --log-dir DIR        write the library's log files there (made when missing)\n"
    "  --list-devices       print cameras, microphones and speakers, then exit\n"
    "  --help, -h           print this text, then exit\n"
    "exit codes: 0 all asked for arrived; 1 something did not arrive or stopped arriving;\n"
    "  2 failure (one \"error:\" line says which); 130 SIGINT; 143 SIGTERM\n";

// What is wrong with a name given on the command line; empty when nothing is.
std::string BadName(const std::string& name) {
  // Not echoed: a newline in it would split the host's own output lines.
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) {
      char where[64];
      std::snprintf(where, sizeof(where), " (byte 0x%02x at offset %zu)", c, i);
      return std::string("name with a control character") + where;
    }
  }
  if (name.size() > kMaxNameBytes)
    return "name longer than " + std::to_string(kMaxNameBytes) + " bytes (" +
           std::to_string(name.size()) + " bytes)";
  return "";
}

// Makes the log folder when missing and proves it writable; returns an error text.
std::string PrepareLogDir(const std::string& dir) {
  std::string path;
  std::stringstream parts(dir);
  std::string part;
  if (!dir.empty() && dir[0] == '/')
    path = "/";
  while (std::getline(parts, part, '/')) {
    if (part.empty())
      continue;
    path += part + "/";
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      return "cannot make the log folder " + dir + ": " + std::strerror(errno);
  }
  std::string probe = dir + "/.pelorin-write-test-XXXXXX";
  std::vector<char> name(probe.begin(), probe.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0)
    return "cannot write into the log folder " + dir + ": " + std::strerror(errno);
  close(fd);
  unlink(name.data());
  return "";
}

std::set<std::string> SplitNames(const std::string& text) {
  std::set<std::string> names;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty())
      names.insert(item);
  return names;
}

bool ParseInt(const char* text, int min, int* out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < min || value > 1000000000)
    return false;
  *out = static_cast<int>(value);
  return true;
}

// Returns an error text, empty on success.
std::string ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc)
        return false;
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return "";
    } else if (arg == "--publish") {
      o->publish = true;
    } else if (arg == "--no-audio") {
      o->audio = false;
    } else if (arg == "--no-video") {
      o->video = false;
    } else if (arg == "--list-devices") {
      o->list_devices = true;
    } else if (!value(&v)) {
      return arg.rfind("--", 0) == 0 ? "missing value or unknown option " + arg
                                     : "unexpected argument " + arg;
    } else if (arg == "--gateway") {
      o->gateway = v;
    } else if (arg == "--room") {
      if (!ParseInt(v, 1, &o->room))
        return std::string("bad room number ") + v;
    } else if (arg == "--name") {
      o->name = v;
    } else if (arg == "--camera") {
      o->camera = v;
    } else if (arg == "--mic") {
      o->mic = v;
    } else if (arg == "--speaker") {
      o->speaker = v;
    } else if (arg == "--receive") {
      o->receive = SplitNames(v);
    } else if (arg == "--subscribe") {
      o->subscribe = SplitNames(v);
    } else if (arg == "--seconds") {
      if (!ParseInt(v, 0, &o->seconds))
        return std::string("bad --seconds ") + v;
    } else if (arg == "--stats-ms") {
      if (!ParseInt(v, 100, &o->stats_ms))
        return std::string("bad --stats-ms ") + v + " (at least 100)";
    } else if (arg == "--connect-timeout") {
      if (!ParseInt(v, 1, &o->connect_seconds))
        return std::string("bad --connect-timeout ") + v;
    } else if (arg == "--log-dir") {
      o->log_dir = v;
    } else {
      return "unknown option " + arg;
    }
  }
  if (o->list_devices)
    return "";
  if (o->gateway.empty() || o->room == 0 || o->name.empty())
    return "--gateway, --room and --name are required";
  if (!zelvo_rtc::IsGatewayUrl(o->gateway))
    return "the gateway URL needs a scheme (http://, https://, ws:// or wss://), a host and no "
           "spaces or control characters: " + o->gateway;
  std::string bad = BadName(o->name);
  if (!bad.empty())
    return "display " + bad;
  for (const std::set<std::string>* names : {&o->receive, &o->subscribe})
    for (const std::string& name : *names)
      if (!(bad = BadName(name)).empty())
        return "member " + bad;
  if (!o->audio && !o->video)
    return "--no-audio and --no-video leave nothing to send or receive";
  return "";
}

// ---- devices ------------------------------------------------------------------------------------

using DeviceLister = int (zelvo_rtc::JanusDevice::*)(zelvo_rtc::IdName*, int);

std::vector<zelvo_rtc::IdName> Devices(zelvo_rtc::JanusDevice* device, DeviceLister lister) {
  int count = (device->*lister)(nullptr, 0);
  if (count <= 0)
    return {};
  std::vector<zelvo_rtc::IdName> list(static_cast<size_t>(count));
  count = (device->*lister)(list.data(), count);
  list.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return list;
}

std::string Names(const std::vector<zelvo_rtc::IdName>& list) {
  std::string text;
  for (const auto& d : list)
    text += (text.empty() ? "\"" : ", \"") + std::string(d.name) + "\"";
  return text.empty() ? "none" : text;
}

void ListDevices(zelvo_rtc::JanusDevice* device) {
  const struct {
    const char* kind;
    DeviceLister lister;
  } kinds[] = {{"camera", &zelvo_rtc::JanusDevice::GetVideoCaptureDevices},
               {"microphone", &zelvo_rtc::JanusDevice::GetAudioInputDevices},
               {"speaker", &zelvo_rtc::JanusDevice::GetAudioOutputDevices}};
  for (const auto& k : kinds) {
    std::vector<zelvo_rtc::IdName> list = Devices(device, k.lister);
    for (size_t i = 0; i < list.size(); ++i)
      Print("%s %zu: %s", k.kind, i, list[i].name);
    if (list.empty())
      Print("%s: none", k.kind);
  }
}

// Chooses the devices asked for; returns an error text, empty on success.
std::string ChooseDevices(zelvo_rtc::JanusDevice* device, const Options& o) {
  if (!o.camera.empty()) {
    std::vector<zelvo_rtc::IdName> cameras =
        Devices(device, &zelvo_rtc::JanusDevice::GetVideoCaptureDevices);
    const zelvo_rtc::IdName* chosen = nullptr;
    int index = -1;
    if (ParseInt(o.camera.c_str(), 0, &index) && index < static_cast<int>(cameras.size()))
      chosen = &cameras[static_cast<size_t>(index)];
    for (const auto& c : cameras)
      if (o.camera == c.name)
        chosen = &c;
    if (!chosen)
      return "no camera \"" + o.camera + "\" (cameras: " + Names(cameras) + ")";
    if (!device->SetDefaultVideoDevice(chosen->name))
      return std::string("cannot select camera \"") + chosen->name + "\"";
  }
  if (!o.mic.empty() || !o.speaker.empty()) {
    if (!device->SetAudioDevice(o.mic.empty() ? nullptr : o.mic.c_str(),
                                o.speaker.empty() ? nullptr : o.speaker.c_str()))
      return "cannot select microphone \"" + o.mic + "\" / speaker \"" + o.speaker +
             "\" (microphones: " +
             Names(Devices(device, &zelvo_rtc::JanusDevice::GetAudioInputDevices)) +
             "; speakers: " +
             Names(Devices(device, &zelvo_rtc::JanusDevice::GetAudioOutputDevices)) + ")";
  }
  return "";
}

// ---- host windows -------------------------------------------------------------------------------

// One host window showing one stream; it only counts what it is given.
// Threading: RenderFrame comes on a kit thread, the readers are on the main thread.
class CountingWindow : public zelvo_rtc::IVideoWnd {
 public:
  void RenderFrame(const cricket::VideoFrame* frame) override {
    if (!frame)
      return;
    frames_.fetch_add(1);
    width_.store(frame->width());
    height_.store(frame->height());
  }
  void Clear() override {}
  bool SetVisible(bool show) override {
    visible_ = show;
    return true;
  }
  bool GetVisible() override { return visible_; }
  bool SetRect(zelvo_rtc::WndRect rect) override {
    rect_ = rect;
    return true;
  }
  bool GetRect(zelvo_rtc::WndRect& rect) override {
    rect = rect_;
    return true;
  }

  int64_t frames() const { return frames_.load(); }
  std::string size() const {
    return std::to_string(width_.load()) + "x" + std::to_string(height_.load());
  }

 private:
  std::atomic<int64_t> frames_{0};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<bool> visible_{true};
  zelvo_rtc::WndRect rect_{0, 0, 320, 240};
};

// ---- the lesson ---------------------------------------------------------------------------------

// The figures of one medium as a statistics line shows them.
struct MediumLine {
  int64_t bytes = 0;
};

// What arrived from one received member.
struct Received {
  std::string id;     // member id
  std::string name;   // display name
  bool own_handle = false;
  std::string render_key;  // stream name its window shows, and its listener's report id; set
                           // once its media open
  std::unique_ptr<CountingWindow> window;
  zelvo_rtc::MemberStats stats;
  int32_t max_level = 0;
  int open_result = -1;  // the last OnMemberOpen result; -1 before any
  bool stats_seen = false;
  bool fresh = false;  // a record came since the last statistics line

  // The previous statistics line, from which the line's rates are measured.
  Clock::time_point line_at;
  int64_t line_frames = 0;
  MediumLine line_audio;
  MediumLine line_video;

  // Whether media kept arriving: the last time the picture or the sound grew.
  int64_t seen_frames = 0;
  int64_t seen_audio_bytes = 0;
  Clock::time_point arrived_at;
  bool arrived = false;
  bool stalled = false;
  int stalls = 0;
  bool left = false;
};

class RoomProbe;

// The state of one lesson, shared by the room observer (on "ZVSignal") and the main thread.
// Threading: every member is guarded by lock_; the main thread runs the queued actions, so no
// room call is made from inside an observer call. Lock order: lock_, then the print lock.
class Lesson {
 public:
  explicit Lesson(const Options& o)
      : o_(o), stall_after_(std::chrono::milliseconds(std::max(3000, 3 * o.stats_ms))) {}

  // Observer side ("ZVSignal").
  void Connected() { Event("connected to %s", o_.gateway.c_str()); }
  void Joined(int room, const zelvo_rtc::IdName& me) {
    Event("joined room %d as %s (%s)", room, me.id, me.name);
    std::lock_guard<std::mutex> lock(lock_);
    joined_ = true;
    my_id_ = me.id;
    if (o_.publish)
      actions_.push_back([this] { room_->Publish(o_.audio, o_.video); });
    actions_.push_back([this] { room_->StartMemberStats("", o_.stats_ms); });
  }
  void Enter(const zelvo_rtc::IdName& m) {
    Event("member %s (%s) entered", m.id, m.name);
    std::string id = m.id, name = m.name;
    std::lock_guard<std::mutex> lock(lock_);
    names_[id] = name;
    bool muxed = o_.receive.count(name) || o_.receive.count("*");
    bool own = o_.subscribe.count(name) > 0;
    if (!muxed && !own)
      return;
    for (bool own_handle : {false, true}) {
      if ((own_handle ? own : muxed) == false)
        continue;
      std::string key = Key(id, own_handle);
      Received& r = received_[key];
      r.id = id;
      r.name = name;
      r.own_handle = own_handle;
      r.left = false;
      if (!own_handle)
        r.render_key = id;  // the shared listener renders a member under its id
    }
    zelvo_rtc::MediaInfo media{o_.audio, o_.video, false};
    if (muxed)
      actions_.push_back([this, id, media] {
        if (!AskMemberMedia(id, media))
          Event("cannot ask for the media of %s", id.c_str());
        ShowWindow(Key(id, false));
      });
    if (own)
      actions_.push_back([this, id, media] {
        if (!room_->SubscribeMedia(id.c_str(), media))
          Event("cannot subscribe to %s", id.c_str());
      });
  }
  void Leave(const zelvo_rtc::IdName& m) {
    Event("member %s (%s) left", m.id, m.name);
    std::lock_guard<std::mutex> lock(lock_);
    shown_open_.erase(m.id);
    for (auto& entry : received_)
      if (entry.second.id == m.id)
        entry.second.left = true;
  }
  void Open(const zelvo_rtc::IdName& m, int result) {
    std::lock_guard<std::mutex> lock(lock_);
    // A failed answer may be followed by a successful one: the last result counts.
    if (m.id == my_id_) {
      published_ = result == 0;
      ShowOpen(m.id, Who(m.id, m.name), result);
      return;
    }
    auto mux = received_.find(Key(m.id, false));
    if (mux != received_.end() || names_.count(m.id)) {
      if (mux != received_.end())
        mux->second.open_result = result;
      ShowOpen(m.id, Who(m.id, m.name), result);
      return;
    }
    // A listener handle of its own reports under its handle id and the member's name.
    for (auto& entry : received_) {
      Received& r = entry.second;
      if (!r.own_handle || r.name != m.name || !(r.render_key.empty() || r.render_key == m.id))
        continue;
      r.open_result = result;
      ShowOpen(m.id, Who(r.id, r.name) + " through its own listener (handle " + m.id + ")",
               result);
      if (result == zelvo_rtc::MEMBER_ATTACH_FAILED || result == zelvo_rtc::MEMBER_JOIN_FAILED)
        Fail("the gateway refused the own listener of " + r.name + " (" +
             (result == zelvo_rtc::MEMBER_ATTACH_FAILED ? "attach" : "join") + " failed)");
      if (result == 0 && r.render_key.empty()) {
        r.render_key = m.id;
        std::string key = entry.first;
        actions_.push_back([this, key] { ShowWindow(key); });
      }
      return;
    }
    ShowOpen(m.id, Who(m.id, m.name), result);
  }
  void Close(const zelvo_rtc::IdName& m, int result) {
    Event("media of %s (%s) closed, result %d", m.id, m.name, result);
    std::lock_guard<std::mutex> lock(lock_);
    shown_open_.erase(m.id);
  }
  void Switch(const zelvo_rtc::IdName& m, int result) {
    Event("media of %s (%s) switched, result %d", m.id, m.name, result);
  }
  void Stats(const zelvo_rtc::IdName& m, const zelvo_rtc::MemberStats& s) {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& entry : received_) {
      Received& r = entry.second;
      // The shared listener reports a member under its id, a listener of its own under its
      // handle id: each entry keeps the record of its own connection.
      if (r.own_handle ? r.render_key != m.id : r.id != m.id)
        continue;
      r.stats = s;
      r.stats_seen = true;
      r.fresh = true;
      if (s.audio_output_level > r.max_level)
        r.max_level = s.audio_output_level;
    }
  }
  void RoomClosed(int room) {
    Event("room %d closed", room);
    std::lock_guard<std::mutex> lock(lock_);
    if (!joined_) {
      fatal_ = true;
      // Tell an unknown room from a refused join by the gateway's room list.
      check_room_ = true;
      check_room_until_ = Clock::now() + std::chrono::seconds(3);
      actions_.push_back([this] { CheckRoomExists(); });
    } else {
      failures_.push_back("the room closed during the lesson");
    }
  }
  void Disconnected(int reason) {
    Event("disconnected, reason %d", reason);
    std::lock_guard<std::mutex> lock(lock_);
    if (!joined_) {
      Fail("cannot reach the gateway at " + o_.gateway + " (reason " + std::to_string(reason) +
           ")");
    } else if (!leaving_) {
      Fail("lost the session with the gateway at " + o_.gateway + ": " + LossText(reason) +
           " (reason " + std::to_string(reason) + ")");
    }
  }
  // Whether the gateway has the room, as the probe learnt it.
  void RoomExists(bool exists) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!check_room_)
      return;
    check_room_ = false;
    if (exists)
      Fail("the gateway refused to let " + o_.name + " join room " + std::to_string(o_.room));
    else
      Fail("room " + std::to_string(o_.room) + " does not exist on the gateway");
  }

  // Main thread.
  void set_room(zelvo_rtc::RoomService* room) { room_ = room; }
  // Runs the lesson until its time is up, a failure ends it or a signal asks it to end.
  void Run();
  // Prints the summary (or the error) of the lesson once it has been left; returns the exit
  // code.
  int Report();

 private:
  static std::string Key(const std::string& id, bool own_handle) {
    return (own_handle ? "own:" : "mux:") + id;
  }
  static std::string Who(const std::string& id, const std::string& name) {
    return id + " (" + name + ")";
  }
  static std::string LossText(int reason) {
    switch (reason) {
      case 0:
        return "the gateway closed the connection";
      case -1:
        return "five long polls in a row failed";
      case 1:
        return "the gateway's host name was not resolved";
      case 2:
        return "the gateway refused the WebSocket";
      case 4:
        return "the media connection to the gateway failed";
      case 458:
        return "the gateway no longer knows the session";
      default:
        return "the gateway ended the session";
    }
  }
  void Event(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Print("event: %s: %s", o_.name.c_str(), text);
  }
  // lock_ held. The gateway reports a member's media open more than once (its reply, then its
  // stream): an unchanged result is not told again until the media close.
  void ShowOpen(const std::string& id, const std::string& what, int result) {
    auto shown = shown_open_.find(id);
    if (shown != shown_open_.end() && shown->second == result)
      return;
    shown_open_[id] = result;
    Event("media of %s opened, result %d", what.c_str(), result);
  }
  // lock_ held.
  void Fail(const std::string& why) {
    if (error_.empty())
      error_ = why;
    fatal_ = true;
  }
  bool AskMemberMedia(const std::string& id, const zelvo_rtc::MediaInfo& media);
  void CheckRoomExists();
  void CheckSharedListener();
  void CloseProbe();
  void ShowWindow(const std::string& key);
  void RunActions();
  void WatchArrival(Clock::time_point now);
  void PrintStats(Clock::time_point now);
  void PrintLine(Received& r, Clock::time_point now);
  int Summary(bool with_result);

  const Options o_;
  const Clock::duration stall_after_;
  zelvo_rtc::RoomService* room_ = nullptr;
  std::mutex lock_;
  std::deque<std::function<void()>> actions_;
  std::map<std::string, Received> received_;  // by Key()
  std::map<std::string, std::string> names_;  // member id -> display name
  std::map<std::string, int> shown_open_;     // reported id -> last open result told
  std::vector<std::string> failures_;
  std::string my_id_;
  std::string error_;
  bool joined_ = false;
  bool published_ = false;
  bool fatal_ = false;
  bool leaving_ = false;
  bool check_room_ = false;
  bool shared_listener_checked_ = false;
  int stop_signal_ = 0;
  Clock::time_point check_room_until_;
  int next_window_ = 0;
  rtc::scoped_refptr<RoomProbe> probe_;  // main thread only
};

// Forwards the room's events to the lesson. Owned by the room object, which deletes it.
class Observer : public zelvo_rtc::IRoomObserver {
 public:
  explicit Observer(Lesson* lesson) : lesson_(lesson) {}
  void OnMemberEnter(const zelvo_rtc::IdName& m) override { lesson_->Enter(m); }
  void OnMemberLeave(const zelvo_rtc::IdName& m) override { lesson_->Leave(m); }
  void OnMemberOpen(const zelvo_rtc::IdName& m, int r) override { lesson_->Open(m, r); }
  void OnMemberClose(const zelvo_rtc::IdName& m, int r) override { lesson_->Close(m, r); }
  void OnMemberSwitch(const zelvo_rtc::IdName& m, int r) override { lesson_->Switch(m, r); }
  void OnRoomClose(int room) override { lesson_->RoomClosed(room); }
  void OnJoinRoom(int room, const zelvo_rtc::IdName& me) override { lesson_->Joined(room, me); }
  void OnGotStats(const zelvo_rtc::IdName& m, const zelvo_rtc::MemberStats& s) override {
    lesson_->Stats(m, s);
  }
  void OnDisconnect(int reason) override { lesson_->Disconnected(reason); }
  void OnConnect() override { lesson_->Connected(); }

 private:
  Lesson* lesson_;
};

// A videoroom handle of its own that asks the gateway whether a room exists: the room's own
// handle is gone once its join failed.
// Threading: made, attached, answered and closed on "ZVSignal".
class RoomProbe : public zelvo_rtc::JanusPluginHandler {
 public:
  RoomProbe(zelvo_rtc::JanusClient2* client, int room, Lesson* lesson)
      : JanusPluginHandler(client, TYPE_VIDEOROOM), room_(room), lesson_(lesson) {}

  void OnAttached(int result) override {
    zelvo_rtc::JanusRequest* request =
        result == 0 && client_ ? client_->MakeMsgRequest(this, "exists") : nullptr;
    if (!request)
      return;  // the lesson's deadline reports it
    request->addBody("room", static_cast<unsigned long long>(room_));
    request->SignalResponse.connect(this, &RoomProbe::OnExists);
    client_->StartRequest(request);
  }
  void OnMessage(const Json::Value&) override {}
  void OnRemoteJsep(const Json::Value&) override {}

 private:
  void OnExists(int code, const Json::Value& data, zelvo_rtc::JanusRequest*) {
    if (code == zelvo_rtc::RESP_SUCCESS && data["exists"].isBool())
      lesson_->RoomExists(data["exists"].asBool());
  }

  const int room_;
  Lesson* lesson_;
};

void Lesson::CheckRoomExists() {
  rtc::Thread* signal = zelvo_rtc::JanusDevice::Instance()->signal_thread();
  zelvo_rtc::JanusClient2* client = zelvo_rtc::RoomService::getClient();
  if (!signal || !client)
    return;
  probe_ = signal->Invoke<rtc::scoped_refptr<RoomProbe>>([this, client] {
    rtc::scoped_refptr<RoomProbe> probe(new rtc::RefCountedObject<RoomProbe>(client, o_.room, this));
    client->AttachPlugin(probe.get());
    return probe;
  });
}

void Lesson::CloseProbe() {
  rtc::Thread* signal = zelvo_rtc::JanusDevice::Instance()->signal_thread();
  if (!probe_ || !signal)
    return;
  rtc::scoped_refptr<RoomProbe> probe = probe_;
  probe_ = nullptr;
  signal->Invoke<void>([probe] { probe->Close(); });
}

// The shared listener takes a new member with "add" (all media); "configure" then narrows
// the media of a member it has.
bool Lesson::AskMemberMedia(const std::string& id, const zelvo_rtc::MediaInfo& media) {
  zelvo_rtc::JanusPluginVideoRoomHandler* handler = room_->handler();
  rtc::Thread* signal = zelvo_rtc::JanusDevice::Instance()->signal_thread();
  if (!handler || !signal)
    return false;
  bool added = signal->Invoke<bool>([handler, id] { return handler->OpenMemberMedia(id.c_str()); });
  if (added && media.audio && media.video)
    return true;
  return room_->SetMemberMedia(id.c_str(), media);
}

void Lesson::ShowWindow(const std::string& key) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = received_.find(key);
  if (it == received_.end() || it->second.window || it->second.render_key.empty())
    return;
  Received& r = it->second;
  r.window.reset(new CountingWindow());
  int index = next_window_++;
  zelvo_rtc::IVideoMgr* mgr = zelvo_rtc::IVideoMgr::current();
  if (!mgr->SetWindow(index, r.window.get()) || !mgr->SetVideoName(index, r.render_key.c_str()))
    failures_.push_back("no window for " + r.name);
}

void Lesson::RunActions() {
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (actions_.empty())
        return;
      action = std::move(actions_.front());
      actions_.pop_front();
    }
    action();
  }
}

// A stock gateway refuses the room's shared listener; its join is then retried in silence.
void Lesson::CheckSharedListener() {
  zelvo_rtc::JanusPluginVideoRoomHandler* handler = room_->handler();
  rtc::Thread* signal = zelvo_rtc::JanusDevice::Instance()->signal_thread();
  if (shared_listener_checked_ || !handler || !signal)
    return;
  int code = 0;
  std::string text;
  signal->Invoke<void>([handler, &code, &text] {
    zelvo_rtc::MultiReceiveHandler* muxed = handler->muxed();
    if (muxed) {
      code = muxed->join_refusal();
      text = muxed->join_refusal_text();
    }
  });
  if (code == 0)
    return;
  std::lock_guard<std::mutex> lock(lock_);
  shared_listener_checked_ = true;
  std::string refusal = "the gateway refused the room's shared listener (" +
                        std::to_string(code) + (text.empty() ? "" : " " + text) + ")";
  if (!o_.receive.empty()) {
    Fail(refusal + ": members cannot be received through it");
    return;
  }
  Print("warning: %s: %s; no member can be received through it", o_.name.c_str(),
        refusal.c_str());
}

// lock_ held. Tells when a received member's media stop and start arriving again.
void Lesson::WatchArrival(Clock::time_point now) {
  for (auto& entry : received_) {
    Received& r = entry.second;
    int64_t frames = r.window ? r.window->frames() : 0;
    int64_t audio = r.stats.audio.bytes;
    if (frames > r.seen_frames || audio > r.seen_audio_bytes) {
      if (r.stalled)
        Event("media of %s arrive again after %.1f s", Who(r.id, r.name).c_str(),
              std::chrono::duration<double>(now - r.arrived_at).count());
      r.seen_frames = frames;
      r.seen_audio_bytes = audio;
      r.arrived_at = now;
      r.arrived = true;
      r.stalled = false;
    } else if (r.arrived && !r.stalled && !r.left && now - r.arrived_at > stall_after_) {
      r.stalled = true;
      ++r.stalls;
      Event("media of %s stalled: nothing arrived for %.1f s", Who(r.id, r.name).c_str(),
            std::chrono::duration<double>(now - r.arrived_at).count());
    }
  }
}

// lock_ held. One line per member with a new statistics record, or, once it had one, without
// one for three intervals; rates are measured from the member's previous line, so that they match the
// counts the lines show.
void Lesson::PrintStats(Clock::time_point now) {
  for (auto& entry : received_) {
    Received& r = entry.second;
    bool quiet = r.line_at != Clock::time_point() &&
                 now - r.line_at >= std::chrono::milliseconds(3 * o_.stats_ms);
    if (r.fresh || quiet)
      PrintLine(r, now);
  }
}

void Lesson::PrintLine(Received& r, Clock::time_point now) {
  double ms = std::chrono::duration<double, std::milli>(now - r.line_at).count();
  if (r.line_at == Clock::time_point() || ms <= 0)
    ms = o_.stats_ms;
  int64_t frames = r.window ? r.window->frames() : 0;
  auto medium = [ms](const zelvo_rtc::SsrcStat& now_stat, MediumLine* before) {
    double kbits = (now_stat.bytes - before->bytes) * 8.0 / ms;
    char text[160];
    std::snprintf(text, sizeof(text), "%.0f kbit/s %lld B %lld packets %lld lost",
                  kbits < 0 ? 0 : kbits, static_cast<long long>(now_stat.bytes),
                  static_cast<long long>(now_stat.packets),
                  static_cast<long long>(now_stat.packets_lost));
    before->bytes = now_stat.bytes;
    return std::string(text);
  };
  std::string video = medium(r.stats.video, &r.line_video);
  std::string audio = medium(r.stats.audio, &r.line_audio);
  Print("stats: %s <- %s (%s%s): frames %lld (%.1f/s) size %s, video %s, audio %s, level %d",
        o_.name.c_str(), r.name.c_str(), r.id.c_str(), r.own_handle ? ", own listener" : "",
        static_cast<long long>(frames), (frames - r.line_frames) * 1000.0 / ms,
        r.window ? r.window->size().c_str() : "0x0", video.c_str(), audio.c_str(),
        r.stats.audio_output_level);
  r.line_frames = frames;
  r.line_at = now;
  r.fresh = false;
}

// Prints one line per received member and, with_result, what is missing and the result;
// returns the exit code the lines stand for.
int Lesson::Summary(bool with_result) {
  std::vector<std::string> missing = failures_;
  if (o_.publish && !published_)
    missing.push_back("own media never opened with result 0");
  std::set<std::string> seen;
  for (auto& entry : received_) {
    Received& r = entry.second;
    seen.insert(r.name);
    int64_t frames = r.window ? r.window->frames() : 0;
    bool picture = !o_.video || frames > 0;
    // Without any statistics of the member its sound cannot be told from here; the speaker's
    // output is the witness then.
    bool measured = r.stats_seen;
    bool sound = !o_.audio || !measured || r.stats.audio.bytes > 0;
    // Media that stopped before the end (and the member did not leave) do not count as ok.
    bool kept = !r.stalled;
    std::string verdict = !picture && !sound ? "no picture, no sound"
                          : !picture         ? "no picture"
                          : !sound           ? "no sound"
                          : !kept            ? "media stopped arriving before the end"
                                             : "ok";
    char stalls[48] = "";
    if (r.stalls)
      std::snprintf(stalls, sizeof(stalls), ", stalled %d time%s", r.stalls,
                    r.stalls == 1 ? "" : "s");
    Print("summary: %s <- %s (%s%s): open result %d, frames %lld, size %s, audio %lld B, "
          "level max %d%s%s: %s",
          o_.name.c_str(), r.name.c_str(), r.id.c_str(), r.own_handle ? ", own listener" : "",
          r.open_result, static_cast<long long>(frames),
          r.window ? r.window->size().c_str() : "0x0",
          static_cast<long long>(r.stats.audio.bytes), r.max_level, stalls,
          o_.audio && !measured ? " (no statistics: sound not measured)" : "", verdict.c_str());
    if (verdict != "ok")
      missing.push_back(r.name + (r.own_handle ? " (own listener)" : "") + ": " + verdict);
  }
  for (const std::set<std::string>* wanted : {&o_.receive, &o_.subscribe})
    for (const std::string& name : *wanted)
      if (name != "*" && !seen.count(name))
        missing.push_back(name + " never entered the room");
  if (with_result) {
    for (const std::string& m : missing)
      Print("missing: %s: %s", o_.name.c_str(), m.c_str());
    Print("result: %s: %s", o_.name.c_str(), missing.empty() ? "ok" : "incomplete");
  }
  return missing.empty() ? kExitOk : kExitIncomplete;
}

void Lesson::Run() {
  Clock::time_point start = Clock::now();
  Clock::time_point joined_at;
  Clock::time_point next_check;
  bool was_joined = false;
  for (;;) {
    RunActions();
    Clock::time_point now = Clock::now();
    if (g_stop_signal) {
      std::lock_guard<std::mutex> lock(lock_);
      stop_signal_ = g_stop_signal;
      Event("%s: leaving the room", stop_signal_ == SIGINT ? "SIGINT" : "SIGTERM");
      break;
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (check_room_ && now > check_room_until_) {
        check_room_ = false;
        Fail("room " + std::to_string(o_.room) + " unknown or the join was refused");
      }
      if (fatal_ && !check_room_ && actions_.empty())
        break;
      if (joined_ && !was_joined) {
        was_joined = true;
        joined_at = now;
        next_check = now + std::chrono::milliseconds(500);
      }
      if (!joined_ && !fatal_ && now - start > std::chrono::seconds(o_.connect_seconds)) {
        Fail("no answer from the gateway at " + o_.gateway + " within " +
             std::to_string(o_.connect_seconds) + " s");
        break;
      }
      if (was_joined) {
        WatchArrival(now);
        PrintStats(now);
      }
    }
    if (was_joined && now >= next_check) {
      CheckSharedListener();
      next_check = now + std::chrono::milliseconds(500);
    }
    if (was_joined && now - joined_at >= std::chrono::seconds(o_.seconds))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  CloseProbe();
  std::lock_guard<std::mutex> lock(lock_);
  leaving_ = true;
}

int Lesson::Report() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!error_.empty()) {
    if (joined_)
      Summary(false);
    Print("error: %s", error_.c_str());
    return kExitError;
  }
  int code = Summary(true);
  return stop_signal_ ? kExitSignalBase + stop_signal_ : code;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string problem = ParseOptions(argc, argv, &options);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (!problem.empty()) {
    PrintError("error: %s", problem.c_str());
    std::fputs(kUsage, stderr);
    return kExitError;
  }
  if (!options.log_dir.empty()) {
    problem = PrepareLogDir(options.log_dir);
    if (!problem.empty()) {
      Print("error: %s", problem.c_str());
      return kExitError;
    }
  }
  CatchStopSignals();
  // Synchronous calls into the library's threads need the caller to be a known thread.
  rtc::ThreadManager::Instance()->WrapCurrentThread();
  if (!options.log_dir.empty())
    zelvo_rtc::InitLog(options.log_dir.c_str(), rtc::LS_INFO, 2);

  zelvo_rtc::JanusDevice* device = zelvo_rtc::JanusDevice::Instance();
  if (options.list_devices) {
    ListDevices(device);
    return kExitOk;
  }
  problem = ChooseDevices(device, options);
  if (!problem.empty()) {
    Print("error: %s", problem.c_str());
    return kExitError;
  }
  zelvo_rtc::IVideoMgr::current()->Setup(0, "");

  Lesson lesson(options);
  // The room is opened before the session is asked for: its handle attaches once the session
  // exists, and a gateway that fails at once then finds the room's handler fully built.
  std::unique_ptr<zelvo_rtc::RoomService> room(
      new zelvo_rtc::RoomService(options.name.c_str(), options.room, true, ""));
  lesson.set_room(room.get());
  room->SetRoomObserver(new Observer(&lesson));
  bool connected = zelvo_rtc::RoomService::Connect(options.gateway.c_str());
  if (connected)
    lesson.Run();
  // Leave the room, detach every handle, then end the session; the summary follows, so that it
  // also counts for a lesson ended by a signal.
  zelvo_rtc::IVideoMgr::current()->ClearWindows();
  room->Close();
  room.reset();
  zelvo_rtc::RoomService::Destroy(10);
  if (!connected) {
    Print("error: the gateway URL %s was refused", options.gateway.c_str());
    return kExitError;
  }
  return lesson.Report();
}
