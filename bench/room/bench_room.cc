// A lesson with 1, 4 and 8 publishing members (test cameras at 320x240 and a tone) through a
// local gateway and the gateway front, received by one teacher through its muxed listener.
// Prints per member count: the time from the teacher's Connect to the first frame of every member
// in its window, the CPU time of the process per received member and 10 s, and the peak resident
// memory per received member. The members publish from this same process, so the CPU figure
// holds their encoding too. Run as root: bench_room [--seconds=N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/media/media_probe.h"
#include "tests/webrtc/api/netns.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/rooms/room_test_util.h"
#include "webrtc/base/refcount.h"
#include "webrtc/base/timeutils.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_handler.h"
#include "zelvo_rtc/janus_plugin_video_room_handler.h"

namespace {

using janus_test::Pump;
using janus_test::PumpUntil;
using zelvo_rtc::JanusClient2;
using zelvo_rtc::JanusPluginVideoRoomHandler;

double CpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Linux gives ru_maxrss in KiB. It is a high-water mark over the life of the process and never
// falls, so a small lesson run after a large one would report the large one's peak.
double PeakMb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// Opens every member that enters.
class Opener : public rooms_test::RecordingObserver {
 public:
  JanusPluginVideoRoomHandler* teacher = nullptr;
  // Calls through teacher without a null check, so the pointer has to be set before member events
  // are pumped; RunLesson sets it between Join and its wait.
  void OnMemberEnter(const zelvo_rtc::IdName& m) override {
    RecordingObserver::OnMemberEnter(m);
    teacher->OpenMemberMedia(m.id);
  }
};

// Turns a successful response into a flag that PumpUntil can poll. Any other code leaves the flag
// false, so a refused request ends in the caller's timeout. The flag must outlive this object,
// which disconnects itself from the signal when destroyed.
class Created : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  explicit Created(bool* done) : done_(done) {}
  void OnResponse(int code, const Json::Value&, zelvo_rtc::JanusRequest*) {
    if (code == zelvo_rtc::RESP_SUCCESS)
      *done_ = true;
  }

 private:
  bool* done_;
};

// A field left at -1 was not measured, because a step of the lesson timed out before it.
struct Result {
  double first_frames_ms = -1;
  double cpu_per_member_10s = -1;
  double peak_mb_per_member = -1;
};

// The handler is built on a raw pointer to the client. The client lives on the heap, so that
// pointer stays good when a Party moves into or within a vector, and member order drops the
// handler reference before the client is deleted.
struct Party {
  std::unique_ptr<JanusClient2> client;
  rtc::scoped_refptr<JanusPluginVideoRoomHandler> handler;
};

// Only starts the join: nothing is pumped here, so callers wait for the outcome themselves. Name,
// room and observer are set before AttachPlugin so that they are in place for the first event.
Party Join(const std::string& url, const std::string& name, uint64_t room, bool by_id,
           zelvo_rtc::IRoomObserver* observer) {
  Party p;
  p.client.reset(new JanusClient2());
  p.client->Connect(url);
  p.handler = new rtc::RefCountedObject<JanusPluginVideoRoomHandler>(p.client.get());
  p.handler->Init(name, room, "");
  p.handler->set_render_by_id(by_id);
  if (observer)
    p.handler->addObserver(observer);
  p.client->AttachPlugin(p.handler.get());
  return p;
}

// Builds the room, brings all students up as publishers, and only then lets the teacher in and
// measures. A teacher that misses some frames still goes through the teardown, with the result
// left at -1.
Result RunLesson(const std::string& url, int members, uint64_t room, int seconds,
                 rooms_test::AdminHandler* admin) {
  Result result;
  // The stock plugin ignores "max_publishers" and allows 3 publishers unless "publishers" says
  // more: the room is made with a request of its own.
  zelvo_rtc::JanusRequest* create = admin->client()->MakeMsgRequest(admin, "create");
  // One publisher slot more than there are students: 8 members ask for 9. DestroyRoom at the end
  // has to pass the same secret.
  create->addBody("room", static_cast<unsigned long long>(room))
      .addBody("publishers", members + 1)
      .addBody("secret", std::string("k"));
  bool created = false;
  Created done(&created);
  create->SignalResponse.connect(&done, &Created::OnResponse);
  admin->client()->StartRequest(create);
  if (!PumpUntil([&] { return created; }, 5000))
    return result;

  media_probe::FrameLog frames;
  zelvo_rtc::GlobalRender::SetRenderFunc(&media_probe::FrameLog::Hook, &frames);
  std::vector<Party> students;
  for (int i = 0; i < members; ++i) {
    students.push_back(Join(url, "s" + std::to_string(i), room, true, nullptr));
  }
  for (Party& s : students) {
    // A student publishes only once it has its own identity in the room. All joins were started
    // above, so they progress together while this loop waits for them in turn.
    if (!PumpUntil([&] { zelvo_rtc::IdName me; return s.handler->getMyInfo(me); },
                   10000))
      return result;
    s.handler->Publish(true, true);
  }
  for (Party& s : students) {
    if (!PumpUntil([&] { return s.handler->webrtc_up(); }, 20000))
      return result;
  }

  Opener opener;
  // The students are already sending, so the time covers the teacher's connecting, joining and
  // opening of members, not the publishers' own setup.
  const int64_t start = rtc::TimeMillis();
  Party teacher = Join(url, "teacher", room, false, &opener);
  opener.teacher = teacher.handler.get();
  bool all = PumpUntil(
      [&] {
        for (int i = 0; i < members; ++i)
          if (frames.Count("s" + std::to_string(i)) == 0)
            return false;
        return true;
      },
      30000);
  if (!all) {
    fprintf(stderr, "members %d: entered %zu, opened %zu, frames:", members,
            opener.Count("enter"), opener.Count("open"));
    for (int i = 0; i < members; ++i)
      fprintf(stderr, " s%d=%d", i, frames.Count("s" + std::to_string(i)));
    fprintf(stderr, "\n");
  }
  if (all) {
    result.first_frames_ms = static_cast<double>(rtc::TimeMillis() - start);
    // Lets the burst of work at the start die down before the CPU window opens.
    Pump(1000);
    const double cpu0 = CpuSeconds();
    const int64_t t0 = rtc::TimeMillis();
    Pump(seconds * 1000);
    const double wall = (rtc::TimeMillis() - t0) / 1000.0;
    // Divides by the measured wall time, since Pump may run over: 6 s of CPU in 30 s with 4
    // members is 6 * 10 / 30 / 4 = 0.5.
    result.cpu_per_member_10s = (CpuSeconds() - cpu0) * 10.0 / wall / members;
    result.peak_mb_per_member = PeakMb() / members;
  }
  // Handlers close and the room goes while the clients are still connected; the pump gives those
  // messages time to leave before Clear.
  teacher.handler->Close();
  for (Party& s : students)
    s.handler->Close();
  admin->DestroyRoom(room, "k");
  Pump(500);
  teacher.client->Clear();
  for (Party& s : students)
    s.client->Clear();
  // The hook holds a pointer to the local frames, so it must be gone before this function returns.
  zelvo_rtc::GlobalRender::SetRenderFunc(nullptr, nullptr);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--seconds=", 10) == 0)
      seconds = atoi(argv[i] + 10);
  }
  if (!pctest::NetnsError().empty()) {
    fprintf(stderr, "%s\n", pctest::NetnsError().c_str());
    return 1;
  }
  janus_test::TempDir dir;
  media_probe::UseTestMedia(dir.path(), 1000, 8);
  zelvo_rtc::JanusPluginHandler::DefaultVideoParam(30, 320, 240);
  janus_test::UseCurrentThreadAsSignalThread();
  rooms_test::VideoRoomJanus janus;
  if (!janus.ok()) {
    fprintf(stderr, "janus did not start\n");
    return 1;
  }
  // Depends on the address of janus; being declared later, it is also destroyed first.
  rooms_test::GatewayFront front(janus.ws_url());
  if (!front.ok()) {
    fprintf(stderr, "gateway front did not start\n");
    return 1;
  }
  JanusClient2 admin_client;
  admin_client.Connect(front.http_url());
  rtc::scoped_refptr<rooms_test::AdminHandler> admin =
      new rtc::RefCountedObject<rooms_test::AdminHandler>(&admin_client);
  admin_client.AttachPlugin(admin.get());
  if (!PumpUntil([&] { return admin->attached == 0; }, 10000)) {
    fprintf(stderr, "admin handle not attached\n");
    return 1;
  }
  printf("members  first-frames-ms  cpu-s-per-member-per-10s  peak-MB-per-member  (%d s)\n",
         seconds);
  const int counts[] = {1, 4, 8};
  // A fresh number per lesson, 7001 to 7003, keeps a lesson from meeting what is left of the
  // previous room.
  uint64_t room = 7001;
  for (int members : counts) {
    Result r = RunLesson(front.http_url(), members, room++, seconds, admin.get());
    printf("%7d  %15.0f  %24.3f  %18.1f\n", members, r.first_frames_ms, r.cpu_per_member_10s,
           r.peak_mb_per_member);
    fflush(stdout);
  }
  admin->Close();
  Pump(200);
  admin_client.Clear();
  return 0;
}
