// A lesson with real media: the Debian gateway with the gateway front before it, inside the
// binary's own network namespace; a student publishes the test camera and a tone, the teacher
// receives the student through the muxed listener.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fixtures/media/media_probe.h"
#include "tests/fixtures/video/temp_config_home.h"
#include "tests/webrtc/api/netns.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "tests/zelvo_rtc/rooms/room_test_util.h"
#include "webrtc/base/refcount.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_plugin_video_room_handler.h"

namespace {

using janus_test::Pump;
using janus_test::PumpUntil;
using rooms_test::AdminHandler;
using rooms_test::RecordingObserver;
using zelvo_rtc::IdName;
using zelvo_rtc::JanusPluginVideoRoomHandler;
using zelvo_rtc::MediaInfo;

const int kToneHz = 1000;
const uint64_t kRoom = 6001;

// Frames the renders pass on, per stream name; a null frame counts as a blank.
struct FrameLog {
  std::mutex lock;
  std::map<std::string, int> frames;
  std::map<std::string, int> blanks;
  std::map<std::string, std::pair<int, int>> size;
  std::map<std::string, std::vector<uint32_t>> sums;
  static void Hook(void* user, const char* name, const cricket::VideoFrame* frame) {
    FrameLog* log = static_cast<FrameLog*>(user);
    std::lock_guard<std::mutex> hold(log->lock);
    if (!frame) {
      ++log->blanks[name ? name : ""];
      return;
    }
    // Every fourth row: the test camera's moving parts are not on any one row.
    uint32_t sum = 0;
    for (int y = 0; y < frame->height(); y += 4) {
      const uint8_t* row = frame->GetYPlane() + frame->GetYPitch() * y;
      for (int x = 0; x < frame->width(); ++x)
        sum = sum * 31 + row[x];
    }
    ++log->frames[name];
    log->size[name] = std::make_pair(frame->width(), frame->height());
    if (log->sums[name].size() < 200)
      log->sums[name].push_back(sum);
  }
  int Count(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock);
    return frames[name];
  }
  int Blanks(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock);
    return blanks[name];
  }
};

class LessonMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pctest::NetnsError().empty()) << pctest::NetnsError();
    ASSERT_TRUE(janus_test::JanusAvailable()) << "the janus package is missing";
    speaker_ = media_probe::UseTestMedia(dir_.path(), kToneHz, 1);
    janus_test::UseCurrentThreadAsSignalThread();
    zelvo_rtc::GlobalRender::SetRenderFunc(&FrameLog::Hook, &frames_);
    janus_.reset(new rooms_test::VideoRoomJanus());
    ASSERT_TRUE(janus_->ok());
    front_.reset(new rooms_test::GatewayFront(janus_->ws_url()));
    ASSERT_TRUE(front_->ok()) << front_->log();

    admin_client_.Connect(front_->http_url());
    admin_ = new rtc::RefCountedObject<AdminHandler>(&admin_client_);
    admin_client_.AttachPlugin(admin_.get());
    ASSERT_TRUE(PumpUntil([&] { return admin_->attached == 0; }, 10000));
    zelvo_rtc::RoomInfo room = zelvo_rtc::RoomInfo();
    room.room = kRoom;
    room.set_name("lesson");
    zelvo_rtc::CopyTextField(room.secret, sizeof(room.secret), "k");
    ASSERT_TRUE(admin_->CreateRoom(room));
    ASSERT_TRUE(PumpUntil([&] { return admin_->created_room() == kRoom; }, 5000));
  }

  void TearDown() override {
    for (auto& h : handlers_)
      h->Close();
    if (admin_)
      admin_->Close();
    Pump(200);
    handlers_.clear();
    admin_ = nullptr;
    for (auto& c : clients_)
      c->Clear();
    admin_client_.Clear();
    zelvo_rtc::GlobalRender::SetRenderFunc(nullptr, nullptr);
  }

  JanusPluginVideoRoomHandler* Join(const char* display, RecordingObserver* observer) {
    clients_.emplace_back(new zelvo_rtc::JanusClient2());
    zelvo_rtc::JanusClient2* client = clients_.back().get();
    client->Connect(front_->http_url());
    rtc::scoped_refptr<JanusPluginVideoRoomHandler> h =
        new rtc::RefCountedObject<JanusPluginVideoRoomHandler>(client);
    h->Init(display, kRoom, "");
    // The teacher shows members under their names: the student's own preview, under its id,
    // does not mix into the window that counts the received picture.
    h->set_render_by_id(std::string(display) != "teacher");
    h->addObserver(observer);
    client->AttachPlugin(h.get());
    handlers_.push_back(h);
    return h.get();
  }

  std::string Diagnostics(const RecordingObserver& events) {
    std::string out = ::testing::PrintToString(events.Seen()) + "\nframes:";
    std::lock_guard<std::mutex> hold(frames_.lock);
    for (const auto& f : frames_.frames)
      out += " " + f.first + "=" + std::to_string(f.second);
    std::string front = front_->log();
    return out + "\n" + front.substr(front.size() > 6000 ? front.size() - 6000 : 0);
  }

  TempConfigHome config_home_;
  janus_test::TempDir dir_;
  std::string speaker_;
  FrameLog frames_;
  std::unique_ptr<rooms_test::VideoRoomJanus> janus_;
  std::unique_ptr<rooms_test::GatewayFront> front_;
  zelvo_rtc::JanusClient2 admin_client_;
  rtc::scoped_refptr<AdminHandler> admin_;
  std::vector<std::unique_ptr<zelvo_rtc::JanusClient2>> clients_;
  std::vector<rtc::scoped_refptr<JanusPluginVideoRoomHandler>> handlers_;
  // Members, not locals: late events (the room's "destroyed") still reach them in TearDown.
  RecordingObserver teacher_events_;
  RecordingObserver student_events_;
};

TEST_F(LessonMediaTest, TeacherReceivesTheStudentThroughMuxedAndOwnListeners) {
  RecordingObserver& teacher_events = teacher_events_;
  JanusPluginVideoRoomHandler* teacher = Join("teacher", &teacher_events);
  ASSERT_TRUE(PumpUntil([&] { return teacher_events.Count("join") == 1; }, 10000));
  // The teacher publishes the microphone: the own member opens once the answer is in.
  ASSERT_TRUE(teacher->Publish(true, false));
  ASSERT_TRUE(PumpUntil([&] { return teacher_events.Count("open") >= 1; }, 15000));
  EXPECT_EQ("open:" + std::string(teacher_events.events[1].id) + ":0",
            teacher_events.Seen("open")[0]);
  ASSERT_TRUE(PumpUntil([&] { return teacher->webrtc_up(); }, 15000));

  RecordingObserver& student_events = student_events_;
  JanusPluginVideoRoomHandler* student = Join("student", &student_events);
  ASSERT_TRUE(PumpUntil([&] { return student_events.Count("join") == 1; }, 10000));
  ASSERT_TRUE(student->Publish(true, true));
  IdName sid;
  ASSERT_TRUE(student->getMyInfo(sid));
  const std::string id = sid.id;
  ASSERT_TRUE(PumpUntil([&] { return teacher_events.Count("enter") == 1; }, 20000));
  EXPECT_EQ(id, teacher_events.events.back().id);
  EXPECT_EQ("student", teacher_events.events.back().name);

  // The muxed listener adds the student; the stream opens under the member's id.
  ASSERT_TRUE(teacher->OpenMemberMedia(id.c_str()));
  ASSERT_TRUE(PumpUntil([&] { return frames_.Count("student") >= 30; }, 20000)) << Diagnostics(teacher_events) << "muxed up " << teacher->muxed()->webrtc_up()
      << " answered " << teacher->muxed()->answered() << " renders "
      << teacher->muxed()->render_count() << "\n" << janus_->log().substr(0, 20000);
  std::vector<std::string> opens = teacher_events.Seen("open");
  EXPECT_NE(opens.end(), std::find(opens.begin(), opens.end(), "open:" + id + ":0"));
  {
    std::lock_guard<std::mutex> hold(frames_.lock);
    EXPECT_GT(frames_.size["student"].first, 0);
    const std::vector<uint32_t>& sums = frames_.sums["student"];
    int changes = 0;
    for (size_t i = 1; i < sums.size(); ++i)
      changes += sums[i] != sums[i - 1];
    EXPECT_GT(changes, 5) << "the received picture does not move";
  }

  // Statistics every second. Member records are keyed by the received track ids, which the
  // gateway front keeps as the gateway made them; only the own connection is checked here.
  ASSERT_TRUE(teacher->StartMemberStats("", 1000));
  ASSERT_TRUE(PumpUntil([&] { return teacher_events.Count("stats") >= 3; }, 10000));
  const zelvo_rtc::MemberStats* own = teacher->GetMemberStats(nullptr);
  ASSERT_NE(nullptr, own);
  EXPECT_GT(own->send_bytes, 0);

  // The student's tone plays; its volume 0 silences it.
  if (zelvo_rtc::JanusDevice::Instance()->getVoiceEngine()) {
    Pump(1500);
    EXPECT_GT(media_probe::MeasureTail(speaker_, kToneHz, 500).rms, 500);
    ASSERT_TRUE(teacher->SetVolume(id.c_str(), 0));
    Pump(1500);
    EXPECT_LT(media_probe::MeasureTail(speaker_, kToneHz, 500).rms, 200);
  }

  // Removing the member's media closes its stream and blanks its window.
  ASSERT_TRUE(teacher->SetMemberMedia(id.c_str(), MediaInfo{false, false, false}));
  ASSERT_TRUE(PumpUntil([&] { return teacher_events.Count("close") >= 1; }, 15000))
      << Diagnostics(teacher_events);
  EXPECT_EQ("close:" + id + ":0", teacher_events.Seen("close")[0]);
  EXPECT_GE(frames_.Blanks("student"), 1);
  EXPECT_FALSE(teacher->hasMemberMedia(id.c_str()));

  // An extra listener handle on the student's feed opens and renders under its own handle id.
  size_t opened = teacher_events.Count("open");
  ASSERT_TRUE(teacher->SubscribeMedia(id.c_str(), MediaInfo{true, true, false}));
  ASSERT_TRUE(PumpUntil([&] { return teacher_events.Count("open") > opened; }, 15000));
  const RecordingObserver::Event extra = teacher_events.events.back();
  EXPECT_EQ(0, extra.value);
  EXPECT_EQ("student", extra.name);
  EXPECT_NE(id, extra.id);
  ASSERT_TRUE(PumpUntil([&] { return frames_.Count(extra.id) >= 10; }, 15000))
      << Diagnostics(teacher_events);
  EXPECT_TRUE(teacher->UnSubscribeMedia(extra.id.c_str()));

  // The student unpublishes: the stream closes, its window gets the null frame, it leaves.
  student->UnPublish();
  ASSERT_TRUE(PumpUntil([&] { return teacher_events.Count("leave") == 1; }, 15000));
  std::vector<std::string> closes = teacher_events.Seen("close");
  EXPECT_NE(closes.end(), std::find(closes.begin(), closes.end(), "close:" + id + ":0"));
  EXPECT_GE(frames_.Blanks("student"), 1);
  EXPECT_EQ(0, teacher->getMembers(nullptr, 0));

  // The room destroyed from outside closes both.
  ASSERT_TRUE(admin_->DestroyRoom(kRoom, "k"));
  ASSERT_TRUE(PumpUntil([&] { return teacher_events.Count("roomclose") == 1; }, 10000));
}

}  // namespace
