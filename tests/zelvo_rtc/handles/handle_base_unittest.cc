// The handle base over a fake connection: configuration, local media, renders, descriptions,
// data channel, devices and the process-wide settings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "tests/fixtures/video/temp_config_home.h"
#include "tests/zelvo_rtc/handles/handles_test_util.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "webrtc/api/audiotrack.h"
#include "webrtc/api/mediaconstraintsinterface.h"
#include "webrtc/api/mediastream.h"
#include "webrtc/api/videosource.h"
#include "webrtc/api/videotrack.h"
#include "webrtc/media/base/webrtcvideoframe.h"
#include "webrtc/modules/video_capture/objc/capture_device.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_video_capturer.h"
#include "zelvo_rtc/janus_video_manager.h"

namespace handles_test {
namespace {

using webrtc::PeerConnectionInterface;
using zelvo_rtc::JanusPluginHandler;

// What the render function saw: names, and whether the frame was null.
struct RenderLog {
  // Hook can run on a frame thread while the test thread reads calls, so both sides take this
  // lock.
  std::mutex lock;
  std::vector<std::pair<std::string, bool>> calls;
  // Static so that it fits a plain function pointer; the log travels as user. The name is copied
  // into a string, so an entry does not depend on the caller's buffer.
  static void Hook(void* user, const char* name, const cricket::VideoFrame* frame) {
    RenderLog* log = static_cast<RenderLog*>(user);
    std::lock_guard<std::mutex> hold(log->lock);
    log->calls.push_back(std::make_pair(std::string(name), frame != nullptr));
  }
};

std::string FirstValue(const webrtc::MediaConstraintsInterface* c, const std::string& key) {
  std::string value;
  if (!c || !c->GetMandatory().FindFirst(key, &value))
    return "<none>";
  return value;
}

// The ICE lists, default formats and render function are process-wide and outlive a handle, so the
// fixture resets them around each test to keep the tests independent of their order.
class HandleBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The final 1 makes setenv overwrite a value inherited from the environment, so the camera
    // list does not depend on the machine.
    setenv(webrtc::videocapturemodule::kTestCamerasEnv, "2", 1);
    // Comes first, so the test thread already is the signalling thread when JanusDevice is asked
    // for its work thread and when the handle is made.
    janus_test::UseCurrentThreadAsSignalThread();
    factory_ = new rtc::RefCountedObject<FakePeerConnectionFactory>(
        zelvo_rtc::JanusDevice::Instance()->work_thread());
    handle_ = new rtc::RefCountedObject<TestHandle>(factory_.get(), nullptr);
    JanusPluginHandler::ClearRecvIce();
    JanusPluginHandler::ClearSendIce();
    // All zeros means no default capture format; DefaultCaptureFormatReachesTheSource relies on it
    // to get null constraints from its first source.
    JanusPluginHandler::DefaultVideoParam(0, 0, 0);
  }
  void TearDown() override {
    // The handle goes before the process-wide settings are reset, so it is torn down under the
    // settings it ran with.
    handle_ = nullptr;
    zelvo_rtc::GlobalRender::SetRenderFunc(nullptr, nullptr);
    JanusPluginHandler::ClearRecvIce();
    JanusPluginHandler::ClearSendIce();
    JanusPluginHandler::DefaultVideoParam(0, 0, 0);
  }

  // Declared first, so it is constructed before the factory and handle and destroyed after them.
  TempConfigHome config_home_;
  rtc::scoped_refptr<FakePeerConnectionFactory> factory_;
  rtc::scoped_refptr<TestHandle> handle_;
};

TEST_F(HandleBaseTest, IceListsAddUpdateAndClear) {
  // The result of an add has three forms: -1 for a null or empty uri, 0 for an update of a known
  // uri, and otherwise the new length of the list.
  EXPECT_EQ(-1, JanusPluginHandler::AddRecvIce(nullptr, "u", "p"));
  EXPECT_EQ(-1, JanusPluginHandler::AddRecvIce("", "u", "p"));
  EXPECT_EQ(1, JanusPluginHandler::AddRecvIce("turn:127.0.0.1:3478", "alice", "first"));
  EXPECT_EQ(2, JanusPluginHandler::AddRecvIce("stun:127.0.0.1:3479", nullptr, nullptr));
  // Same uri: credentials updated where given, count unchanged.
  EXPECT_EQ(0, JanusPluginHandler::AddRecvIce("turn:127.0.0.1:3478", "bob", nullptr));
  // The same uri is already in the receive list, yet this returns 1 and not 0: each list looks for
  // duplicates among its own entries.
  EXPECT_EQ(1, JanusPluginHandler::AddSendIce("turn:127.0.0.1:3478", "carol", "send"));
  EXPECT_EQ(2, JanusPluginHandler::GetRecvIceCount());
  EXPECT_EQ(1, JanusPluginHandler::GetSendIceCount());

  ASSERT_TRUE(handle_->InitializePeerConnection());
  // Two servers, not one, show that a new connection is configured from the receive list; the send
  // list holds a single entry here.
  const PeerConnectionInterface::IceServers& servers =
      handle_->fake_connection()->configuration.servers;
  ASSERT_EQ(2u, servers.size());
  EXPECT_EQ("turn:127.0.0.1:3478", servers[0].uri);
  EXPECT_TRUE(servers[0].urls.empty());
  EXPECT_EQ("bob", servers[0].username);
  // The update passed "bob" with a null password, so the name changed and "first" stayed.
  EXPECT_EQ("first", servers[0].password);
  // The null user name of the second server arrives as an empty string.
  EXPECT_EQ("", servers[1].username);

  // Clearing returns how many entries were removed and does not touch the send list.
  EXPECT_EQ(2, JanusPluginHandler::ClearRecvIce());
  EXPECT_EQ(0, JanusPluginHandler::GetRecvIceCount());
  EXPECT_EQ(1, JanusPluginHandler::GetSendIceCount());
  // Existing connections keep what they were made with.
  EXPECT_EQ(2u, handle_->fake_connection()->configuration.servers.size());
}

TEST_F(HandleBaseTest, ConnectionConfigurationAndRefusals) {
  ASSERT_TRUE(handle_->InitializePeerConnection());
  FakePeerConnection* pc = handle_->fake_connection();
  const PeerConnectionInterface::RTCConfiguration& config = pc->configuration;
  // These expectations pin exact values, so a change in the handler's choices or in the kit's
  // defaults shows up here.
  EXPECT_EQ(PeerConnectionInterface::kAll, config.type);
  EXPECT_EQ(PeerConnectionInterface::kBundlePolicyMaxBundle, config.bundle_policy);
  EXPECT_EQ(PeerConnectionInterface::kTcpCandidatePolicyDisabled, config.tcp_candidate_policy);
  EXPECT_EQ(50, config.audio_jitter_buffer_max_packets);
  EXPECT_EQ(-1, config.ice_connection_receiving_timeout);
  EXPECT_EQ(-1, config.ice_backup_candidate_pair_ping_interval);
  // The observer pointer addresses a base part of the handle, which may lie at another address
  // than the whole object, so it is cast down before the comparison.
  EXPECT_EQ(handle_.get(), static_cast<TestHandle*>(pc->observer));

  // A second connection is refused and the first stays.
  EXPECT_FALSE(handle_->InitializePeerConnection());
  PeerConnectionInterface::RTCConfiguration other;
  EXPECT_FALSE(handle_->CreatePeerConnection(true, other));
  // Still one: both refusals came before the factory was asked for another connection.
  EXPECT_EQ(1u, factory_->connections.size());
  EXPECT_EQ(pc, handle_->fake_connection());

  // After a delete the same factory makes the next one; a refusing factory leaves none.
  handle_->DeletePeerConnection();
  EXPECT_FALSE(handle_->connection_active());
  factory_->refuse_connections = true;
  EXPECT_FALSE(handle_->InitializePeerConnection());
  // A failed creation must leave the handle inactive, or the retry below would be refused as a
  // second connection.
  EXPECT_FALSE(handle_->connection_active());
  factory_->refuse_connections = false;
  EXPECT_TRUE(handle_->InitializePeerConnection());
  // Two successes out of three requests after the counting began: the refused request left no
  // entry.
  EXPECT_EQ(2u, factory_->connections.size());
}

TEST_F(HandleBaseTest, DefaultVideoParamIntervals) {
  struct Case {
    int fps;
    // Nanoseconds per frame, rounded down: 1000000000 / 15 gives 66666666 and / 30 gives 33333333.
    // Zero and negative rates give 100000 instead of being used as a divisor.
    int64_t interval;
  } cases[] = {{0, 100000}, {15, 66666666}, {30, 33333333}, {-5, 100000}};
  for (const Case& c : cases) {
    JanusPluginHandler::DefaultVideoParam(c.fps, 640, 480);
    cricket::VideoFormat f = JanusPluginHandler::GetDefaultVideoFormat();
    EXPECT_EQ(c.interval, f.interval) << c.fps;
    EXPECT_EQ(640, f.width);
    EXPECT_EQ(480, f.height);
    EXPECT_EQ(0xFFFFFFFFu, f.fourcc);
  }
}

TEST_F(HandleBaseTest, AudioConstraintsAppendAndTheFirstValuesStay) {
  // Defaults apply to a handle without its own; a second call appends without effect.
  JanusPluginHandler::DefaultAudioParam(0, 1);
  // Each call adds two mandatory entries, hence four below. A lookup takes the first match, so the
  // values of the earlier call (0, 1) win: gain control off, echo cancellation on.
  JanusPluginHandler::DefaultAudioParam(1, 0);
  rtc::scoped_ptr<webrtc::FakeConstraints> defaults = JanusPluginHandler::GetDefaultAudioParam();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(4u, defaults->GetMandatory().size());
  ASSERT_TRUE(handle_->AddStreams(true, false));
  ASSERT_EQ(1u, factory_->audio_constraints.size());
  // The downcasts to AudioTrack and LocalAudioSource hold because the fake factory builds the
  // kit's real objects.
  webrtc::AudioTrack* track = static_cast<webrtc::AudioTrack*>(handle_->GetAudioRecordTrack());
  ASSERT_NE(nullptr, track);
  EXPECT_EQ("audio_label", track->id());
  auto* source = static_cast<webrtc::LocalAudioSource*>(track->GetSource());
  EXPECT_TRUE(source->echo_cancellation());
  EXPECT_FALSE(source->auto_gain_control());

  // A handle's own constraints win over the defaults.
  rtc::scoped_refptr<TestHandle> other = new rtc::RefCountedObject<TestHandle>(factory_.get(), nullptr);
  // The first pair is the reverse of the defaults, so the result tells the two apart: gain control
  // is on and echo cancellation off, where the defaults would give the opposite.
  other->SetAudioParam(1, 0);
  other->SetAudioParam(0, 1);
  ASSERT_EQ(4u, other->audio_constraints()->GetMandatory().size());
  ASSERT_TRUE(other->AddStreams(true, false));
  source = static_cast<webrtc::LocalAudioSource*>(
      static_cast<webrtc::AudioTrack*>(other->GetAudioRecordTrack())->GetSource());
  EXPECT_FALSE(source->echo_cancellation());
  EXPECT_TRUE(source->auto_gain_control());
}

TEST_F(HandleBaseTest, StreamsTracksAndTheLocalRender) {
  // No media wanted: an empty stream is still made and added.
  ASSERT_TRUE(handle_->AddStreams(false, false));
  // No InitializePeerConnection came before: AddStreams makes the connection itself when there is
  // none.
  ASSERT_NE(nullptr, handle_->GetLocalStream());
  EXPECT_EQ("stream_label", handle_->GetLocalStream()->label());
  EXPECT_EQ(1u, handle_->fake_connection()->streams.size());
  EXPECT_EQ(nullptr, handle_->local_render());
  // Once per connection.
  EXPECT_TRUE(handle_->AddStreams(true, true));
  // The second call reported success but built nothing; the audio it asked for is absent because
  // the first stream stays in place until the connection is deleted.
  EXPECT_TRUE(handle_->GetLocalStream()->GetAudioTracks().empty());
  handle_->DeletePeerConnection();

  ASSERT_TRUE(handle_->AddStreams(true, true));
  webrtc::MediaStreamInterface* stream = handle_->GetLocalStream();
  ASSERT_EQ(1u, stream->GetAudioTracks().size());
  ASSERT_EQ(1u, stream->GetVideoTracks().size());
  EXPECT_EQ("video_label", stream->GetVideoTracks()[0]->id());
  ASSERT_NE(nullptr, handle_->local_render());
  EXPECT_EQ(stream->GetVideoTracks()[0].get(), handle_->local_render()->track());
  EXPECT_EQ("stream_label", handle_->local_render()->name());  // no handle id yet
  // One entry, since the earlier stream without video started no local render. The recorded name
  // is empty although the render itself falls back to the stream label.
  EXPECT_EQ(std::vector<std::string>{""}, handle_->started_names);

  // The camera is the engine's first one, and it can be switched inside the running capturer.
  EXPECT_EQ("Test Camera 1", handle_->GetVideoDevice());
  EXPECT_EQ(0, handle_->GetVideoDeviceIndex());
  EXPECT_TRUE(handle_->SetVideoDevice("Test Camera 2"));
  EXPECT_EQ("Test Camera 2", handle_->GetVideoDevice());
  // An unknown name is reported as a failure, and the next call shows that the capturer can still
  // be switched afterwards.
  EXPECT_FALSE(handle_->SetVideoDevice("No Such Camera"));
  EXPECT_TRUE(handle_->SetVideoDevice(0));
  EXPECT_EQ("Test Camera 1", handle_->GetVideoDevice());
  // The same stream object as before the switches, so changing cameras does not rebuild the stream
  // or its tracks.
  EXPECT_EQ(stream, handle_->GetLocalStream());

  // Mute acts on the local audio track.
  bool muted = true;
  // muted starts as true, the opposite of the expected answer, so the check below fails if is_mute
  // reports success without writing its argument.
  ASSERT_TRUE(handle_->is_mute(muted));
  EXPECT_FALSE(muted);
  EXPECT_TRUE(handle_->Mute(true));
  ASSERT_TRUE(handle_->is_mute(muted));
  EXPECT_TRUE(muted);
  EXPECT_FALSE(stream->GetAudioTracks()[0]->enabled());
  EXPECT_TRUE(handle_->Mute(false));
  EXPECT_TRUE(stream->GetAudioTracks()[0]->enabled());

  handle_->DeletePeerConnection();
  EXPECT_EQ(nullptr, handle_->GetLocalStream());
  EXPECT_EQ(nullptr, handle_->local_render());
  // With the stream gone there is no audio track to act on, so both calls report failure.
  EXPECT_FALSE(handle_->Mute(true));
  EXPECT_FALSE(handle_->is_mute(muted));
  // Without a capturer a name is only remembered for the next one; an index needs a capturer.
  EXPECT_TRUE(handle_->SetVideoDevice("Test Camera 2"));
  EXPECT_EQ("Test Camera 2", handle_->GetVideoDevice());
  EXPECT_FALSE(handle_->SetVideoDevice(1));
  // The new capturer opens the remembered camera; the refused index call has not replaced the
  // name.
  ASSERT_TRUE(handle_->AddStreams(false, true));
  EXPECT_EQ("Test Camera 2", handle_->GetVideoDevice());
}

TEST_F(HandleBaseTest, RefusedStreamKeepsTheLocalStream) {
  ASSERT_TRUE(handle_->InitializePeerConnection());
  // Set after the connection exists but before AddStreams, so that adding the stream is the one
  // step that fails. The stream built for it stays reachable although AddStreams returns false.
  handle_->fake_connection()->refuse_streams = true;
  EXPECT_FALSE(handle_->AddStreams(true, false));
  EXPECT_NE(nullptr, handle_->GetLocalStream());
}

TEST_F(HandleBaseTest, DefaultCaptureFormatReachesTheSource) {
  ASSERT_TRUE(handle_->AddStreams(false, true));
  ASSERT_EQ(1u, factory_->video_constraints.size());
  EXPECT_EQ(nullptr, factory_->video_constraints[0]);  // all-zero defaults: no constraints
  handle_->DeletePeerConnection();

  // The default is read when a source is made, so it affects this second source and not the one
  // already created above.
  JanusPluginHandler::DefaultVideoParam(15, 320, 240);
  ASSERT_TRUE(handle_->AddStreams(false, true));
  ASSERT_EQ(2u, factory_->video_constraints.size());
  const webrtc::FakeConstraints* c = factory_->video_constraints[1].get();
  ASSERT_NE(nullptr, c);
  EXPECT_EQ("320", FirstValue(c, webrtc::MediaConstraintsInterface::kMaxWidth));
  EXPECT_EQ("240", FirstValue(c, webrtc::MediaConstraintsInterface::kMaxHeight));
  auto* track = static_cast<webrtc::SourcedVideoTrack*>(
      handle_->GetLocalStream()->GetVideoTracks()[0].get());
  // The reference points into the source, which the local stream's track keeps alive to the end of
  // the test.
  const cricket::VideoFormat& format =
      static_cast<webrtc::VideoSource*>(track->GetSource())->format();
  EXPECT_EQ(320, format.width);
  EXPECT_EQ(240, format.height);
  // The camera's nearest rate, not necessarily the one asked for.
  EXPECT_EQ(std::to_string(format.framerate()),
            FirstValue(c, webrtc::MediaConstraintsInterface::kMaxFrameRate));
}

TEST_F(HandleBaseTest, RemoteStreamsRenderUnderTheHandleKey) {
  RenderLog log;
  zelvo_rtc::GlobalRender::SetRenderFunc(&RenderLog::Hook, &log);
  rtc::scoped_refptr<webrtc::MediaStream> first = webrtc::MediaStream::Create("janus");
  rtc::scoped_refptr<webrtc::VideoTrack> video = webrtc::VideoTrack::Create("v0");
  first->AddTrack(video.get());

  // With no connection the stream is ignored entirely; the count of started names further down
  // does not include this call.
  handle_->OnAddStream(first.get());  // no connection: skipped
  EXPECT_EQ(nullptr, handle_->GetRemoteStream());

  ASSERT_TRUE(handle_->InitializePeerConnection());
  handle_->OnAddStream(first.get());
  ASSERT_NE(nullptr, handle_->remote_render());
  EXPECT_EQ("janus", handle_->remote_render()->name());
  EXPECT_EQ(video.get(), handle_->remote_render()->track());

  cricket::WebRtcVideoFrame frame;
  frame.InitToEmptyBuffer(64, 48, 1);
  // Delivery is synchronous: when OnFrame returns, the frame has been stored under "janus" and has
  // gone through the render function, so both can be checked without waiting.
  video->OnFrame(frame);
  int64_t ts = 0;
  // The caller owns the frame it gets, hence the unique_ptr here and the reset below.
  std::unique_ptr<cricket::VideoFrame> kept(zelvo_rtc::IVideoMgr::current()->GetVideoFrame("janus", ts));
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ(64, kept->width());

  // A second stream: the first render blanks its name before the new one is bound.
  rtc::scoped_refptr<webrtc::MediaStream> second = webrtc::MediaStream::Create("audio_only");
  handle_->OnAddStream(second.get());
  // A stream without video still gets a render under its own label, just with no track bound.
  EXPECT_EQ("audio_only", handle_->remote_render()->name());
  EXPECT_EQ(nullptr, handle_->remote_render()->track());
  kept.reset(zelvo_rtc::IVideoMgr::current()->GetVideoFrame("janus", ts));
  EXPECT_EQ(nullptr, kept);
  video->OnFrame(frame);  // the old track reaches nobody now
  {
    // The block ends the lock before DeletePeerConnection, which makes the render call Hook for
    // its null frame. Hook takes the same mutex, and std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard<std::mutex> hold(log.lock);
    // One real frame, then the null frame of the replaced render. The frame sent after the switch
    // must not appear, since the old render has left the track.
    std::vector<std::pair<std::string, bool>> expected = {{"janus", true}, {"janus", false}};
    EXPECT_EQ(expected, log.calls);
  }
  // One start for each of the two accepted streams.
  EXPECT_EQ(2u, handle_->started_names.size());
  // Done while log is still in scope, because tearing down the render calls Hook with a pointer to
  // it.
  handle_->DeletePeerConnection();
  std::lock_guard<std::mutex> hold(log.lock);
  // The render sends its null frame although it never showed a picture.
  EXPECT_EQ(std::make_pair(std::string("audio_only"), false), log.calls.back());
}

TEST_F(HandleBaseTest, RenderLeavesItsTrackBeforeItIsTornDown) {
  // Frames keep coming on another thread while renders on the track come and go; each one's
  // null frame is the last it passes on.
  RenderLog log;
  zelvo_rtc::GlobalRender::SetRenderFunc(&RenderLog::Hook, &log);
  rtc::scoped_refptr<webrtc::VideoTrack> video = webrtc::VideoTrack::Create("v0");
  // Atomic because the frame thread reads it in its loop while the test thread writes it.
  std::atomic<bool> run{true};
  std::thread frames([&] {
    cricket::WebRtcVideoFrame frame;
    frame.InitToEmptyBuffer(16, 16, 1);
    while (run)
      video->OnFrame(frame);
  });
  for (int i = 0; i < 500; ++i) {
    // Each pass builds a render, names it, binds the track and destroys it at the closing brace.
    // The destructor has to leave the track before sending the null frame; in the other order a
    // frame from the other thread could still follow it.
    std::unique_ptr<zelvo_rtc::GlobalRender> render(new zelvo_rtc::GlobalRender());
    // A name per pass lets the log tell the renders apart, even though all of them share one
    // track.
    render->Set(nullptr, "r" + std::to_string(i));
    render->SetTrack(video.get());
    // Gives the frame thread a chance to deliver while this render is bound.
    std::this_thread::yield();
  }
  // Stop and join come before the log is locked: the frame thread needs the same lock inside Hook
  // to finish its call, so joining while holding it could wait forever.
  run = false;
  frames.join();
  std::lock_guard<std::mutex> hold(log.lock);
  std::map<std::string, bool> ended;
  for (const auto& call : log.calls) {
    // Indexing the map inserts false for a new name, so the first call of each render passes. Once
    // a null frame has set the entry to true, a later call under that name fails.
    EXPECT_FALSE(ended[call.first]) << "frame after the null frame of " << call.first;
    if (!call.second)
      ended[call.first] = true;
  }
  // All 500 names must appear, so even a render that got no frame in its short life has made at
  // least one call.
  EXPECT_EQ(500u, ended.size());
}

TEST_F(HandleBaseTest, RemoteDescriptions) {
  Json::Value answer;
  answer["type"] = "answer";
  answer["sdp"] = kOfferSdp;
  EXPECT_FALSE(handle_->CreateAnswer(answer));  // no connection
  // Has no result to check; the point is that it can be called before a connection exists.
  handle_->SetRemoteJsep(answer);

  ASSERT_TRUE(handle_->InitializePeerConnection());
  FakePeerConnection* pc = handle_->fake_connection();
  Json::Value no_sdp;
  no_sdp["type"] = "answer";
  // Json without "sdp", and the null value after it, are dropped by the handle. The failure count
  // stays 0 because the connection is never called.
  handle_->SetRemoteJsep(no_sdp);
  handle_->SetRemoteJsep(Json::Value());
  EXPECT_EQ(0, pc->remote_failures);
  EXPECT_EQ(nullptr, pc->remote);

  Json::Value garbage;
  garbage["type"] = "answer";
  garbage["sdp"] = "not sdp";
  handle_->SetRemoteJsep(garbage);  // handed over as null: the connection reports it
  EXPECT_EQ(1, pc->remote_failures);

  // A description that parses is still accepted after one that failed.
  handle_->SetRemoteJsep(answer);
  ASSERT_NE(nullptr, pc->remote);
  EXPECT_EQ("answer", pc->remote->type());

  // An offer from the peer: remote description, then an answer that becomes the local one.
  Json::Value offer = answer;
  // The text is unchanged, so the type reported below comes from the "type" member and not from
  // the SDP.
  offer["type"] = "offer";
  EXPECT_TRUE(handle_->CreateAnswer(offer));
  EXPECT_EQ("offer", pc->remote->type());
  EXPECT_EQ(1, pc->answers);
  // The fake answers inside the call, so the whole chain of remote description, answer and local
  // description is finished when CreateAnswer returns.
  ASSERT_NE(nullptr, pc->local);
  EXPECT_EQ("answer", pc->local->type());
}

TEST_F(HandleBaseTest, DataChannel) {
  EXPECT_FALSE(handle_->CreateDataChannel(true));
  EXPECT_FALSE(handle_->SendData("x", 1));
  ASSERT_TRUE(handle_->InitializePeerConnection());
  // The argument false reaches the channel as both ordered and reliable being off.
  ASSERT_TRUE(handle_->CreateDataChannel(false));
  FakeDataChannel* channel = handle_->fake_connection()->channel.get();
  EXPECT_EQ("data", channel->label());
  EXPECT_FALSE(channel->init().ordered);
  EXPECT_FALSE(channel->init().reliable);
  EXPECT_FALSE(channel->init().negotiated);
  EXPECT_EQ(-1, channel->init().id);
  // In DataChannelInit -1 means no limit was set, so neither the retransmit count nor the time is
  // restricted by the handle.
  EXPECT_EQ(-1, channel->init().maxRetransmits);
  EXPECT_EQ(-1, channel->init().maxRetransmitTime);

  EXPECT_FALSE(handle_->SendData("early", 5));  // not open yet
  channel->SetState(webrtc::DataChannelInterface::kOpen);
  EXPECT_EQ(std::vector<int>{webrtc::DataChannelInterface::kOpen}, handle_->data_states);
  EXPECT_TRUE(handle_->SendData("hello", 5));
  // A negative length is refused before it reaches the channel, and so was the early send: sent
  // holds a single message below.
  EXPECT_FALSE(handle_->SendData("bad", -1));
  ASSERT_EQ(1u, channel->sent.size());
  EXPECT_EQ("hello", channel->sent[0]);
  // Data goes out flagged as binary even when it is plain text.
  EXPECT_TRUE(channel->sent_binary[0]);
  channel->Deliver("echo");
  EXPECT_EQ(std::vector<std::string>{"echo"}, handle_->received);

  // Deleting the connection lets go of the channel and its observer.
  rtc::scoped_refptr<FakeDataChannel> hold(channel);
  // The extra reference taken above keeps the channel readable here. A null observer afterwards
  // proves the handle unregistered itself, so the channel keeps no pointer to it.
  handle_->DeletePeerConnection();
  EXPECT_EQ(nullptr, hold->observer());
}

TEST_F(HandleBaseTest, UpdateIceReportsTheConnectionsAnswer) {
  EXPECT_FALSE(handle_->UpdateICE());
  // The receive list is empty in this test, so the server found in ice_updates must come from the
  // send list.
  JanusPluginHandler::AddSendIce("turn:127.0.0.1:3478", "u", "p");
  ASSERT_TRUE(handle_->InitializePeerConnection());
  FakePeerConnection* pc = handle_->fake_connection();
  EXPECT_TRUE(handle_->UpdateICE());
  pc->update_ice_result = false;
  EXPECT_FALSE(handle_->UpdateICE());
  // Both calls reached the connection; the second one failed because of its answer, not because
  // the handle held it back.
  ASSERT_EQ(2u, pc->ice_updates.size());
  ASSERT_EQ(1u, pc->ice_updates[0].size());
  EXPECT_EQ("turn:127.0.0.1:3478", pc->ice_updates[0][0].uri);
}

TEST_F(HandleBaseTest, LoudspeakerIsNotOfferedByTheEnginesModule) {
  // The request is refused, and the status read next still says off.
  EXPECT_FALSE(JanusPluginHandler::SetLoundSpeakStatus(true));
  EXPECT_FALSE(JanusPluginHandler::GetLoundSpeakStatus());
}

TEST_F(HandleBaseTest, LogNameAndRenderKeysWithoutAttach) {
  EXPECT_STREQ("janus.plugin.videocall", handle_->ToString());
  EXPECT_STREQ("janus.plugin.videocall", handle_->name());
  // Without an attach there is no handle id, so the key is empty; this is why the renders in the
  // tests above take the stream label.
  EXPECT_EQ("", handle_->RenderId(true));
  rtc::scoped_refptr<TestEchoHandle> echo = new rtc::RefCountedObject<TestEchoHandle>(factory_.get(), nullptr);
  EXPECT_STREQ("janus.plugin.echotest", echo->ToString());
}

}  // namespace
}  // namespace handles_test
