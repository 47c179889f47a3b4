/*
 * Checks the API pieces that work on plain values, with no connection or thread: descriptions and
 * ICE candidates made from text, constraint lookup, stream names read from and written into SDP,
 * and typed statistics values. One SDP text with four media sections feeds both the description
 * and the SDP tests. Each test builds its own objects from it, so they can run in any order.
 */
#include <memory>

#include <gtest/gtest.h>

#include "webrtc/api/jsep.h"
#include "webrtc/api/sdpinfo.h"
#include "webrtc/api/statstypes.h"
#include "webrtc/api/test/fakeconstraints.h"

namespace webrtc {
namespace {

// Section 0 names its stream on an ssrc line, section 1 with a=msid, section 2 sends without
// naming one and section 3 only receives. The tests below rely on this order, on the number of
// sections and on the ssrc values, so an edit here shifts their expected results.
const char kOffer[] =
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=sendrecv\r\n"
    "a=ssrc:11 msid:s1 a1\r\na=ssrc:11 cname:x\r\n"
    "m=video 0 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=sendonly\r\na=msid:s1 v1\r\na=ssrc:22 cname:x\r\n"
    "m=video 0 UDP/TLS/RTP/SAVPF 96\r\na=mid:2\r\na=sendrecv\r\na=ssrc:33 cname:y\r\n"
    "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\na=mid:3\r\na=recvonly\r\n";

TEST(SessionDescription, RefusesUnknownTypesAndTextThatIsNotSdp) {
  struct Case {
    const char* type;
    const char* sdp;
    bool ok;
  } cases[] = {
      {"offer", kOffer, true},     {"answer", kOffer, true}, {"pranswer", kOffer, true},
      {"rollback", kOffer, false}, {"offer", "", false},     {"offer", "hello world", false},
      {"answer", "v=0\r\ns=-\r\n", false},
  };
  for (const Case& c : cases) {
    SdpParseError error;
    // The same text is accepted under three types and refused under "rollback", so the type is
    // checked apart from the SDP.
    std::unique_ptr<SessionDescriptionInterface> d(CreateSessionDescription(c.type, c.sdp, &error));
    EXPECT_EQ(c.ok, d != nullptr) << c.type << " / " << c.sdp;
    if (d) {
      EXPECT_EQ(c.type, d->type());
      EXPECT_EQ(4u, d->number_of_mediasections());
    } else {
      // A refusal must explain itself whether the type or the text was at fault, even when the
      // text is empty.
      EXPECT_FALSE(error.description.empty());
    }
  }
}

TEST(IceCandidate, AcceptsOnlyCandidateLinesWithAnIndex) {
  std::unique_ptr<IceCandidateInterface> c(
      CreateIceCandidate("0", 0, "a=candidate:1 1 UDP 2015363327 127.0.0.2 40000 typ host\r\n"));
  ASSERT_TRUE(c);
  std::string text;
  ASSERT_TRUE(c->ToString(&text));
  // The leading "a=" and the trailing line break given above are gone from the stored text.
  EXPECT_EQ("candidate:1 1 UDP 2015363327 127.0.0.2 40000 typ host", text);
  EXPECT_FALSE(CreateIceCandidate("0", -1, "candidate:1 1 UDP 1 127.0.0.2 1 typ host"));
  EXPECT_FALSE(CreateIceCandidate("0", 0, "m=audio 9"));
  // Text that carries on after a line break is refused, although the single break at the end was
  // accepted above.
  EXPECT_FALSE(CreateIceCandidate("0", 0, "candidate:1\r\na=inject"));
}

TEST(FakeConstraints, FirstEntryOfAKeyWins) {
  FakeConstraints c;
  c.AddMandatory(MediaConstraintsInterface::kEchoCancellation, false);
  c.AddMandatory(MediaConstraintsInterface::kEchoCancellation, true);
  c.AddOptional(MediaConstraintsInterface::kAutoGainControl, true);
  c.AddMandatory(MediaConstraintsInterface::kMaxWidth, 320);
  c.AddMandatory(MediaConstraintsInterface::kMaxHeight, "12x");
  bool b = true;
  size_t mandatory = 0;
  // The variable starts as true, so the false checked next can only come from the first entry. The
  // second entry for the key adds nothing to the count.
  ASSERT_TRUE(FindConstraint(&c, MediaConstraintsInterface::kEchoCancellation, &b, &mandatory));
  EXPECT_FALSE(b);
  EXPECT_EQ(1u, mandatory);
  ASSERT_TRUE(FindConstraint(&c, MediaConstraintsInterface::kAutoGainControl, &b, &mandatory));
  EXPECT_TRUE(b);
  EXPECT_EQ(1u, mandatory);  // an optional hit is not counted
  int n = 0;
  ASSERT_TRUE(FindConstraint(&c, MediaConstraintsInterface::kMaxWidth, &n, nullptr));
  EXPECT_EQ(320, n);
  // "12x" begins with a number but is not one as a whole, so the lookup fails instead of yielding
  // 12.
  EXPECT_FALSE(FindConstraint(&c, MediaConstraintsInterface::kMaxHeight, &n, nullptr));
  // Null constraints count as nothing found.
  EXPECT_FALSE(FindConstraint(nullptr, MediaConstraintsInterface::kMaxHeight, &n, nullptr));
}

TEST(SdpInfo, StreamsComeFromMsidOrDefaultAndOnlyForSendingLines) {
  SdpInfo info = ParseSdpInfo(kOffer);
  ASSERT_EQ(4u, info.media.size());
  EXPECT_EQ("s1", info.media[0].stream_label);  // from the ssrc line
  EXPECT_EQ("a1", info.media[0].track_id);
  EXPECT_EQ("v1", info.media[1].track_id);  // from a=msid
  // The description names its streams, so an unnamed sending m-line carries none.
  EXPECT_TRUE(info.media[2].stream_label.empty());
  EXPECT_FALSE(info.media[3].sends());
  EXPECT_TRUE(info.media[3].track_id.empty());
  // The result is the index of the m-line holding the ssrc, here the first video section, or -1
  // when no section has it.
  EXPECT_EQ(1, info.FindSsrc(22));
  EXPECT_EQ(-1, info.FindSsrc(44));

  // A side that names nothing gets the default stream for each sending m-line.
  SdpInfo legacy = ParseSdpInfo(
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=ssrc:5 cname:j\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=sendonly\r\n");
  ASSERT_EQ(2u, legacy.media.size());
  // This audio section has no direction line and still counts as sending, which is the SDP
  // default.
  EXPECT_EQ("default", legacy.media[0].stream_label);
  EXPECT_EQ("defaulta0", legacy.media[0].track_id);
  // The id is "default", a letter for the media kind and the m-line index, so video at index 1
  // ends in v1.
  EXPECT_EQ("defaultv1", legacy.media[1].track_id);
}

TEST(SdpInfo, RewriteSetsAndDropsMsidPerMline) {
  // Entries match m-lines by position. The third stays as constructed and the fourth section has
  // no entry at all.
  std::vector<SdpMsid> msids(3);
  msids[0] = {"cam", "mic1", true};
  msids[1] = {"", "", true};  // a dropped track
  SdpInfo info = ParseSdpInfo(RewriteMsid(kOffer, msids));
  EXPECT_EQ("cam", info.media[0].stream_label);
  EXPECT_EQ("mic1", info.media[0].track_id);
  EXPECT_TRUE(info.media[1].stream_label.empty());  // still sending, but no stream any more
  std::string text = RewriteMsid(kOffer, msids);
  // The semantic line belongs to the session part, so it has to stand before the first m-line.
  EXPECT_NE(std::string::npos, text.find("a=msid-semantic: WMS\r\nm=audio"));
  EXPECT_NE(std::string::npos, text.find("a=ssrc:33 cname:y"));  // not in the list: untouched
  EXPECT_EQ(std::string::npos, text.find("s1 v1"));
  EXPECT_NE(std::string::npos, text.find("a=ssrc:11 msid:cam mic1"));
}

TEST(StatsReport, SsrcIdsAndTypedValues) {
  StatsReport r(StatsReport::NewSsrcId(1234, StatsReport::kSend));
  EXPECT_EQ("ssrc_1234_send", r.id()->ToString());
  EXPECT_STREQ("ssrc", r.TypeToString());
  // 2 to the power 40 does not fit in 32 bits, so a value cut short anywhere on the way would show
  // in the text below.
  r.AddInt64(StatsReport::kStatsValueNameBytesSent, 1LL << 40);
  r.AddString(StatsReport::kStatsValueNameMediaType, "video");
  const StatsReport::Value* v = r.FindValue(StatsReport::kStatsValueNameBytesSent);
  ASSERT_TRUE(v);
  EXPECT_EQ(StatsReport::Value::kInt64, v->type());
  EXPECT_STREQ("bytesSent", v->display_name());
  EXPECT_EQ("1099511627776", v->ToString());
  EXPECT_EQ("video", r.FindValue(StatsReport::kStatsValueNameMediaType)->string_val());
  EXPECT_FALSE(r.FindValue(StatsReport::kStatsValueNameRtt));
  EXPECT_EQ("ssrc_7_recv", StatsReport::NewSsrcId(7, StatsReport::kReceive)->ToString());
}

}  // namespace
}  // namespace webrtc
