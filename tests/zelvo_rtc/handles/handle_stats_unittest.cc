// SSRC reports folded into member records, and the sampling timer of a handle.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/zelvo_rtc/handles/handles_test_util.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "webrtc/api/statstypes.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_handler.h"

namespace handles_test {
namespace {

using webrtc::StatsReport;
using zelvo_rtc::JanusStatObserver;
using zelvo_rtc::MemberStats;

// One row of a made-up SSRC report. send picks both the report's direction and the names its byte
// and packet counts are stored under, and a null text leaves the value out instead of adding an
// empty one.
struct Ssrc {
  bool send;
  const char* media;  // null: no "mediaType"
  const char* track;  // null: no "googTrackId"
  double ms;
  int64_t bytes;
  int64_t packets;
  int lost;
  int rtt;
};

// The ssrc goes into the report's id, so reports in one batch need different numbers to stay
// distinct. The caller owns the result.
std::unique_ptr<StatsReport> MakeReport(const Ssrc& s, uint32_t ssrc = 1) {
  std::unique_ptr<StatsReport> r(new StatsReport(
      StatsReport::NewSsrcId(ssrc, s.send ? StatsReport::kSend : StatsReport::kReceive)));
  r->set_timestamp(s.ms);
  if (s.media)
    r->AddString(StatsReport::kStatsValueNameMediaType, s.media);
  if (s.track)
    r->AddString(StatsReport::kStatsValueNameTrackId, s.track);
  r->AddInt64(s.send ? StatsReport::kStatsValueNameBytesSent : StatsReport::kStatsValueNameBytesReceived,
              s.bytes);
  r->AddInt64(s.send ? StatsReport::kStatsValueNamePacketsSent
                     : StatsReport::kStatsValueNamePacketsReceived,
              s.packets);
  r->AddInt(StatsReport::kStatsValueNamePacketsLost, s.lost);
  r->AddInt64(StatsReport::kStatsValueNameRtt, s.rtt);
  return r;
}

// Feeds reports straight into an observer, with no connection or timer. The handle gets a null
// factory, which is enough because no test here asks it for a connection.
class StatsTest : public ::testing::Test {
 protected:
  StatsTest()
      : handle_(new rtc::RefCountedObject<TestHandle>(nullptr, nullptr)),
        observer_(new rtc::RefCountedObject<JanusStatObserver>(handle_.get())) {}

  void Batch(std::initializer_list<Ssrc> reports) {
    // owned keeps the reports alive while batch carries bare pointers to them; both last until
    // OnComplete has returned.
    std::vector<std::unique_ptr<StatsReport>> owned;
    webrtc::StatsReports batch;
    uint32_t ssrc = 1;
    for (const Ssrc& s : reports) {
      owned.push_back(MakeReport(s, ssrc++));
      batch.push_back(owned.back().get());
    }
    // Emptied first, so stats_ lists just the members of this batch. The observer is not reset,
    // because bitrates need the previous sample.
    handle_->stats_.clear();
    observer_->OnComplete(batch);
  }

  rtc::scoped_refptr<TestHandle> handle_;
  rtc::scoped_refptr<JanusStatObserver> observer_;
};

TEST_F(StatsTest, TrackIdsNameTheMember) {
  struct Case {
    const char* track;
    const char* key;
  } cases[] = {
      {"aaa10234xy", "10234"},  // prefix of 3, suffix of 2
      {"video_label", ""},      // own tracks
      {"audio_label", ""},
      {"abcde", ""},            // too short
      {nullptr, ""},
      {"abc1x", ""},
      {"abc1xy", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track ? c.track : "(none)");
    // Drops the record of the previous case; several cases share the empty key, and a leftover
    // would satisfy getStat without this batch having made it.
    observer_->Clear();
    Batch({{false, "video", c.track, 1000, 10, 1, 0, 0}});
    ASSERT_EQ(1u, handle_->stats_.size());
    // The key is the id without its first three and last two characters: "abc1xy" gives "1", while
    // the five characters of "abcde" leave nothing. Own tracks are exempt and use the empty key.
    EXPECT_EQ(c.key, handle_->stats_[0].first);
    EXPECT_NE(nullptr, observer_->getStat(c.key));
  }
  // At most 63 characters.
  observer_->Clear();
  // 105 characters: cutting three and two leaves 100 sevens, which are then shortened to 63.
  std::string long_track = "abc" + std::string(100, '7') + "xy";
  Batch({{false, "video", long_track.c_str(), 1000, 10, 1, 0, 0}});
  EXPECT_EQ(std::string(63, '7'), handle_->stats_[0].first);
}

TEST_F(StatsTest, BitratesComeFromTheLastSampleAndNeverGoNegative) {
  Batch({{true, "video", "video_label", 5000, 1000, 10, 1, 20}});
  // The pointer is kept for the whole test, which relies on later batches updating this record in
  // place.
  MemberStats* own = observer_->getStat("");
  ASSERT_NE(nullptr, own);
  // A rate needs two samples, so the first one reports zero while the counters are already filled.
  EXPECT_EQ(0, own->video.bitrate);  // first sample
  EXPECT_EQ(1000, own->video.bytes);
  EXPECT_EQ(10, own->video.packets);
  EXPECT_EQ(1, own->video.packets_lost);
  EXPECT_EQ(20, own->video.rtt);
  EXPECT_EQ(5000, own->video.timestamp);

  // (126000 - 1000) bytes * 8 / 1000 ms = 1000, so the unit is bits per millisecond, or kilobits
  // per second.
  Batch({{true, "video", "video_label", 6000, 126000, 110, 2, 30}});
  EXPECT_EQ(1000, own->video.bitrate);  // 125000 bytes in 1000 ms
  EXPECT_EQ(1000, own->send_bitrate);
  EXPECT_EQ(126000, own->send_bytes);

  // The same time stamp again changes nothing (and divides by nothing).
  Batch({{true, "video", "video_label", 6000, 999999, 999, 9, 99}});
  // The report is ignored as a whole: its 999999 bytes do not replace the old count either.
  EXPECT_EQ(126000, own->video.bytes);
  EXPECT_EQ(1000, own->video.bitrate);

  // A new connection restarts the kit's counters; the record goes on counting from where the
  // old connection left off, losses included.
  Batch({{true, "video", "video_label", 7000, 500, 5, 3, 10}});
  // The counter fell from 126000 to 500, which marks a restart, so the old total becomes the base:
  // 126000 + 500. Packets give 110 + 5 and losses 2 + 3 in the same way.
  EXPECT_EQ(126500, own->video.bytes);
  EXPECT_EQ(115, own->video.packets);
  EXPECT_EQ(5, own->video.packets_lost);
  EXPECT_EQ(4, own->video.bitrate);  // 500 bytes in 1000 ms
  Batch({{true, "video", "video_label", 7500, 63000, 60, 3, 10}});
  // The base stays in use for later samples: 126000 + 63000 = 189000. The rate uses the growth of
  // 62500 bytes over 500 ms, again 1000.
  EXPECT_EQ(189000, own->video.bytes);
  EXPECT_EQ(1000, own->video.bitrate);
  EXPECT_EQ(189000, own->send_bytes);
}

TEST_F(StatsTest, MediaTypesDirectionsAndTotals) {
  // "Audio" in any case is audio, no type is audio, "data" is skipped.
  Batch({{false, "Audio", "aaa42xy", 1000, 100, 1, 0, 0},
         {false, nullptr, "aaa43xy", 1000, 300, 3, 0, 0},
         {false, "data", "aaa44xy", 1000, 200, 2, 0, 0}});
  // Three reports but two members: the "data" report makes neither a call nor a record.
  ASSERT_EQ(2u, handle_->stats_.size());
  EXPECT_EQ(100, observer_->getStat("42")->audio.bytes);
  EXPECT_EQ(300, observer_->getStat("43")->audio.bytes);
  EXPECT_EQ(nullptr, observer_->getStat("44"));

  // Both media of one member give one call with both folded in; totals follow the direction
  // of the last report.
  Batch({{false, "audio", "aaa42xy", 2000, 1100, 11, 0, 0},
         {false, "video", "aaa42xy", 2000, 5000, 50, 0, 0},
         {true, "video", "video_label", 2000, 7000, 70, 0, 0},
         {true, "audio", "audio_label", 2000, 700, 7, 0, 0}});
  ASSERT_EQ(2u, handle_->stats_.size());
  EXPECT_EQ("", handle_->stats_[0].first);  // ascending key order
  EXPECT_EQ("42", handle_->stats_[1].first);
  // This reference, like own below, points into stats_, which the next Batch clears. The checks
  // after that batch therefore go through getStat.
  const MemberStats& member = handle_->stats_[1].second;
  // Audio and video are summed: 1100 + 5000. The send side is zero because both reports were
  // received.
  EXPECT_EQ(6100, member.recv_bytes);
  EXPECT_EQ(0, member.send_bytes);
  // Audio grew from 100 to 1100 bytes in one second: 1000 * 8 / 1000 = 8.
  EXPECT_EQ(8, member.audio.bitrate);  // 1000 bytes in 1000 ms
  EXPECT_EQ(8, member.recv_bitrate);   // video has no earlier sample
  const MemberStats& own = handle_->stats_[0].second;
  EXPECT_EQ(7700, own.send_bytes);
  EXPECT_EQ(0, own.recv_bytes);

  Batch({{true, "audio", "aaa42xy", 3000, 10, 1, 0, 0}});
  // The last report was a sent one, so the totals move to the send side and the receive side goes
  // to zero. Audio counts as 10 and not 1110: the drop from 1100 is not carried over when the
  // direction changes. Video still contributes its 5000.
  EXPECT_EQ(0, observer_->getStat("42")->recv_bytes);
  EXPECT_EQ(10 + 5000, observer_->getStat("42")->send_bytes);

  observer_->Remove("42");
  EXPECT_EQ(nullptr, observer_->getStat("42"));
}

TEST_F(StatsTest, LevelsKeepTheirLastValueWhileAudioArrives) {
  std::unique_ptr<StatsReport> r = MakeReport({false, "audio", "aaa7xy", 1000, 1, 1, 0, 0});
  r->AddInt(StatsReport::kStatsValueNameAudioOutputLevel, 1234);
  std::unique_ptr<StatsReport> s = MakeReport({true, "audio", "audio_label", 1000, 1, 1, 0, 0});
  s->AddInt(StatsReport::kStatsValueNameAudioInputLevel, 77);
  // A session report is not about an SSRC. It goes first in the batch to show that the observer
  // passes over it and still handles the reports behind it.
  std::unique_ptr<StatsReport> session(
      new StatsReport(StatsReport::NewTypedId(StatsReport::kStatsReportTypeSession, "x")));
  observer_->OnComplete({session.get(), r.get(), s.get()});
  EXPECT_EQ(1234, observer_->getStat("7")->audio_output_level);
  EXPECT_EQ(77, observer_->getStat("")->audio_input_level);
  // This report carries no level, but its bytes grew from 1 to 2, so the stored 1234 is kept.
  Batch({{false, "audio", "aaa7xy", 2000, 2, 2, 0, 0}});
  EXPECT_EQ(1234, observer_->getStat("7")->audio_output_level);
  // No audio arrived since the last sample: whatever the kit's last level, it is silence.
  r = MakeReport({false, "audio", "aaa7xy", 3000, 2, 2, 0, 0});
  // The level is present this time and still must not be used: bytes stay at 2, so the expected
  // result is 0.
  r->AddInt(StatsReport::kStatsValueNameAudioOutputLevel, 1234);
  observer_->OnComplete({r.get()});
  EXPECT_EQ(0, observer_->getStat("7")->audio_output_level);
}

TEST(StatsObserverTest, AnswerAfterTheHandleIsGoneIsDropped) {
  // Declared outside the block so that it outlives the handle, which is released at the closing
  // brace.
  rtc::scoped_refptr<JanusStatObserver> observer;
  {
    rtc::scoped_refptr<FakePeerConnectionFactory> factory =
        new rtc::RefCountedObject<FakePeerConnectionFactory>(nullptr);
    rtc::scoped_refptr<TestHandle> handle = new rtc::RefCountedObject<TestHandle>(factory.get(), nullptr);
    ASSERT_TRUE(handle->InitializePeerConnection());
    // Creates the observer and sends one request; a period of 0 starts no timer that could keep
    // running after the handle is gone.
    ASSERT_TRUE(handle->loadStats(0));
    observer = handle->stat_observer();  // the kit's reference with a request in flight
  }
  std::unique_ptr<StatsReport> r = MakeReport({true, "video", "video_label", 1000, 10, 1, 0, 0});
  observer->OnComplete({r.get()});
  // The late answer made no record, although the same report would fill the empty key while the
  // handle lives.
  EXPECT_EQ(nullptr, observer->getStat(""));
}

TEST(GetIntValueTest, ValueTypes) {
  StatsReport r(StatsReport::NewSsrcId(1, StatsReport::kSend));
  r.AddInt(StatsReport::kStatsValueNamePacketsLost, -3);
  r.AddInt64(StatsReport::kStatsValueNameBytesSent, 1LL << 40);
  // Numbers of every stored type are converted: the float loses its fraction (12.9 becomes 12) and
  // true becomes 1. A string is not parsed, so "12" gives 0, the same as a value that is missing.
  r.AddFloat(StatsReport::kStatsValueNameRtt, 12.9f);
  r.AddBoolean(StatsReport::kStatsValueNamePacketsSent, true);
  r.AddString(StatsReport::kStatsValueNameMediaType, "12");
  EXPECT_EQ(-3, zelvo_rtc::GetIntValue(&r, StatsReport::kStatsValueNamePacketsLost));
  // Needs more than 32 bits, so a narrower type on the way would lose it.
  EXPECT_EQ(1LL << 40, zelvo_rtc::GetIntValue(&r, StatsReport::kStatsValueNameBytesSent));
  EXPECT_EQ(12, zelvo_rtc::GetIntValue(&r, StatsReport::kStatsValueNameRtt));
  EXPECT_EQ(1, zelvo_rtc::GetIntValue(&r, StatsReport::kStatsValueNamePacketsSent));
  EXPECT_EQ(0, zelvo_rtc::GetIntValue(&r, StatsReport::kStatsValueNameMediaType));
  EXPECT_EQ(0, zelvo_rtc::GetIntValue(&r, StatsReport::kStatsValueNameBytesReceived));
}

// Sampling through a handle whose connection is a fake on the signalling thread.
class LoadStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made the signalling thread before the client and handle exist, because the ticks are
    // delivered by pumping this thread.
    janus_test::UseCurrentThreadAsSignalThread();
    client_.reset(new zelvo_rtc::JanusClient2());
    factory_ = new rtc::RefCountedObject<FakePeerConnectionFactory>(nullptr);
    handle_ = new rtc::RefCountedObject<TestHandle>(factory_.get(), client_.get());
  }
  void TearDown() override {
    // The handle was given a plain pointer to the client, so it is released before the client is
    // cleared.
    handle_ = nullptr;
    client_->Clear();
  }
  // Gives the connection one report, so a sample has something to record. A failed ASSERT here
  // returns from Connect alone and does not stop the calling test.
  void Connect() {
    ASSERT_TRUE(handle_->InitializePeerConnection());
    handle_->fake_connection()->reports.push_back(
        MakeReport({true, "video", "video_label", 1000, 10, 1, 0, 0}));
  }

  std::unique_ptr<zelvo_rtc::JanusClient2> client_;
  rtc::scoped_refptr<FakePeerConnectionFactory> factory_;
  rtc::scoped_refptr<TestHandle> handle_;
};

TEST_F(LoadStatsTest, WithoutConnection) {
  EXPECT_FALSE(handle_->loadStats(0));
  EXPECT_FALSE(handle_->loadStats(-1));
  // Failed calls leave no observer behind, so there is no record to return.
  EXPECT_EQ(nullptr, handle_->GetStats());
  Connect();
  EXPECT_TRUE(handle_->loadStats(-1));  // no observer yet: nothing else
  EXPECT_EQ(nullptr, handle_->stat_observer());
}

TEST_F(LoadStatsTest, SingleSamplesAndAReplacedPeriod) {
  Connect();
  FakePeerConnection* pc = handle_->fake_connection();
  EXPECT_TRUE(handle_->loadStats(0));
  EXPECT_TRUE(handle_->loadStats(0));
  // A period of 0 takes one sample per call at once, and the pump below shows that no tick was
  // scheduled.
  EXPECT_EQ(2, pc->stats_calls);
  ASSERT_NE(nullptr, handle_->GetStats());
  // Calling without a key is the same as asking for the empty key, the record of the own tracks.
  EXPECT_EQ(handle_->GetStats(), handle_->GetStats(""));
  janus_test::Pump(300);
  EXPECT_EQ(2, pc->stats_calls);  // no tick

  // A new period replaces the pending tick: one tick at 500 ms, none at 200 and 400.
  EXPECT_TRUE(handle_->loadStats(200));
  EXPECT_TRUE(handle_->loadStats(500));
  // Two earlier samples plus one taken at once by each of the two calls.
  EXPECT_EQ(4, pc->stats_calls);
  // Long enough for the tick at 500 ms and too short for the next at 1000. Had the 200 ms period
  // survived, its ticks would raise the count beyond five.
  janus_test::Pump(750);
  EXPECT_EQ(5, pc->stats_calls);

  // Deleting the connection stops the ticks; the observer and its records stay.
  zelvo_rtc::JanusStatObserver* observer = handle_->stat_observer();
  handle_->DeletePeerConnection();
  janus_test::Pump(600);
  EXPECT_EQ(5, pc->stats_calls);
  EXPECT_EQ(observer, handle_->stat_observer());
  ASSERT_NE(nullptr, handle_->GetStats());
  // The 10 bytes come from the first connection's report, so records outlive the connection that
  // filled them.
  EXPECT_EQ(10, handle_->GetStats()->video.bytes);

  // A new connection and period start again on the same observer.
  Connect();
  EXPECT_TRUE(handle_->loadStats(200));
  EXPECT_EQ(observer, handle_->stat_observer());
  janus_test::Pump(300);
  // The new fake counts from zero: one immediate sample and the tick at 200 ms. The tick due at
  // 400 is still pending.
  EXPECT_EQ(2, handle_->fake_connection()->stats_calls);
  EXPECT_TRUE(handle_->loadStats(-1));
  // Covers the time of that pending tick; an unchanged count shows that -1 cancelled it.
  janus_test::Pump(300);
  EXPECT_EQ(2, handle_->fake_connection()->stats_calls);
}

}  // namespace
}  // namespace handles_test
