#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/vendors/srs/rtmp_test_util.h"
#include "vendors/srs/libs/srs_librtmp.h"

namespace {

using rtmp_test::Server;

class RtmpServerTest : public rtmp_test::MediaSuite {
 protected:
  // Connects and publishes/plays `url`; the handle is destroyed by the caller.
  static srs_rtmp_t Open(const std::string& url, bool publish, int* error) {
    srs_rtmp_t rtmp = srs_rtmp_create(url.c_str());
    srs_rtmp_set_timeout(rtmp, 3000, 3000);
    int ret = srs_rtmp_handshake(rtmp);
    if (ret == 0) ret = srs_rtmp_connect_app(rtmp);
    if (ret == 0) ret = publish ? srs_rtmp_publish_stream(rtmp) : srs_rtmp_play_stream(rtmp);
    *error = ret;
    return rtmp;
  }

  // Sends every video and audio frame in time order as fast as the socket takes them, with
  // times starting at `base` ms.
  static int PublishAll(srs_rtmp_t rtmp, uint32_t base = 0) {
    size_t v = 0, a = 0;
    while (v < video_.size() || a < audio_.size()) {
      uint32_t vts = base + static_cast<uint32_t>(v * 40);
      uint32_t ats = base + static_cast<uint32_t>(a * 1024 * 1000 / 44100);
      int ret;
      if (v < video_.size() && (a >= audio_.size() || vts <= ats)) {
        std::string au = video_[v++];
        ret = srs_h264_write_raw_frames(rtmp, &au[0], static_cast<int>(au.size()), vts, vts);
        if (srs_h264_is_dvbsp_error(ret) || srs_h264_is_duplicated_sps_error(ret) ||
            srs_h264_is_duplicated_pps_error(ret)) {
          ret = 0;
        }
      } else {
        std::string frame = audio_[a++];
        ret = srs_audio_write_adts_frame(rtmp, &frame[0], static_cast<int>(frame.size()), ats);
      }
      if (ret != 0) return ret;
    }
    return 0;
  }

  rtmp_test::TempDir work_;
};

struct Packet {
  char type;
  uint32_t timestamp;
  std::string data;
};

// Reads until `want` audio+video packets arrived or nothing came for a while.
std::vector<Packet> ReadPackets(srs_rtmp_t rtmp, size_t want, int idle_ms) {
  std::vector<Packet> got;
  srs_rtmp_set_timeout(rtmp, idle_ms, 3000);
  while (got.size() < want) {
    char type;
    uint32_t ts;
    char* data = nullptr;
    int size = 0;
    if (srs_rtmp_read_packet(rtmp, &type, &ts, &data, &size) != 0) break;
    if (type == 8 || type == 9) got.push_back({type, ts, std::string(data, size)});
    delete[] data;
  }
  return got;
}

// The result of the first read that is not a script message (nginx sends one after play).
int ReadNonScript(srs_rtmp_t rtmp) {
  for (;;) {
    char type = 0;
    uint32_t ts = 0;
    char* data = nullptr;
    int size = 0;
    int ret = srs_rtmp_read_packet(rtmp, &type, &ts, &data, &size);
    delete[] data;
    if (ret != 0 || type != 18) return ret;
  }
}

}  // namespace

// Raw frames published to ffmpeg's listener come out as a stream ffprobe reads with the right
// codecs, frame counts and times.
TEST_F(RtmpServerTest, PublishedRawFramesReadBackWithFfprobe) {
  Server sink;
  std::string out = work_.file("sink.flv");
  ASSERT_TRUE(sink.Start("ffmpeg-sink", work_.path(), out));
  int error = 0;
  srs_rtmp_t rtmp = Open("rtmp://127.0.0.1:" + std::to_string(sink.port()) + "/live/sink", true, &error);
  ASSERT_EQ(0, error);
  EXPECT_EQ(0, PublishAll(rtmp));
  EXPECT_GT(srs_utils_send_bytes(rtmp), 50000);
  srs_rtmp_destroy(rtmp);
  ASSERT_TRUE(sink.WaitExit(20));

  EXPECT_EQ("h264,320,240,50\n", rtmp_test::Probe(out, "v", "stream=codec_name,width,height,nb_read_packets"));
  EXPECT_EQ("aac,44100,2," + std::to_string(audio_.size()) + "\n",
            rtmp_test::Probe(out, "a", "stream=codec_name,sample_rate,channels,nb_read_packets"));
  std::string pts = rtmp_test::Probe(out, "v", "packet=pts_time");
  EXPECT_EQ(0u, pts.find("0.000000\n0.040000\n0.080000\n"));
  EXPECT_NE(std::string::npos, pts.find("\n1.960000\n"));
  std::string flags = rtmp_test::Probe(out, "v", "packet=flags");
  EXPECT_EQ(0u, flags.find("K_")) << flags.substr(0, 20);
}

// A picture of several slices goes out as one message: ffmpeg records one packet per picture
// with rising times instead of a packet per slice that repeats each time.
TEST_F(RtmpServerTest, MultiSlicePicturesArriveAsOnePacketEach) {
  std::string es = work_.file("slices.h264");
  int status = 1;
  rtmp_test::Run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 "
                 "-t 2 -c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params slices=3 -pix_fmt yuv420p "
                 "-f h264 '" + es + "'",
                 &status);
  ASSERT_EQ(0, status);
  std::vector<std::string> pictures = rtmp_test::SplitAccessUnits(rtmp_test::ReadFile(es));
  ASSERT_EQ(50u, pictures.size());

  Server sink;
  std::string out = work_.file("slices.flv");
  ASSERT_TRUE(sink.Start("ffmpeg-sink", work_.path(), out));
  int error = 0;
  srs_rtmp_t rtmp = Open("rtmp://127.0.0.1:" + std::to_string(sink.port()) + "/live/sink", true, &error);
  ASSERT_EQ(0, error);
  for (size_t i = 0; i < pictures.size(); ++i) {
    std::string au = pictures[i];
    uint32_t ts = static_cast<uint32_t>(i * 40);
    int ret = srs_h264_write_raw_frames(rtmp, &au[0], static_cast<int>(au.size()), ts, ts);
    EXPECT_TRUE(ret == 0 || srs_h264_is_duplicated_sps_error(ret) || srs_h264_is_duplicated_pps_error(ret)) << ret;
  }
  srs_rtmp_destroy(rtmp);
  ASSERT_TRUE(sink.WaitExit(20));

  EXPECT_EQ("h264,50\n", rtmp_test::Probe(out, "v", "stream=codec_name,nb_read_packets"));
  std::istringstream times(rtmp_test::Probe(out, "v", "packet=dts_time"));
  double last = -1;
  int n = 0;
  for (std::string line; std::getline(times, line); ++n) {
    double t = atof(line.c_str());
    EXPECT_GT(t, last) << "packet " << n;
    last = t;
  }
  EXPECT_EQ(50, n);
  EXPECT_EQ("", rtmp_test::Run("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"));
}

// nginx relays our publish to our player: sequence headers first, every frame, times kept,
// also across the 24-bit boundary where chunks carry extended timestamps.
TEST_F(RtmpServerTest, NginxRelaysPublishToPlayer) {
  Server nginx;
  ASSERT_TRUE(nginx.Start("nginx", work_.path()));
  for (uint32_t base : {0u, 0xFFFFFFu - 1000u}) {
    SCOPED_TRACE(base);
    std::string stream = "relay" + std::to_string(base);
    int error = 0;
    srs_rtmp_t player = Open(nginx.url(stream), false, &error);
    ASSERT_EQ(0, error);
    srs_rtmp_t publisher = Open(nginx.url(stream), true, &error);
    ASSERT_EQ(0, error);
    ASSERT_EQ(0, PublishAll(publisher, base));

    size_t want = video_.size() + audio_.size() + 2;
    std::vector<Packet> got = ReadPackets(player, want, 2000);
    srs_rtmp_destroy(publisher);
    srs_rtmp_destroy(player);
    ASSERT_EQ(want, got.size());

    int video = 0, audio = 0;
    for (const Packet& p : got) {
      if (p.type == 9 && p.data[1] == 1) {
        EXPECT_EQ(base + static_cast<uint32_t>(video * 40), p.timestamp) << video;
        ++video;
      }
      if (p.type == 8 && p.data[1] == 1) {
        EXPECT_EQ(base + static_cast<uint32_t>(audio * 1024 * 1000 / 44100), p.timestamp) << audio;
        ++audio;
      }
    }
    EXPECT_EQ(50, video);
    EXPECT_EQ(static_cast<int>(audio_.size()), audio);
    EXPECT_EQ(0x17, got[0].type == 9 ? got[0].data[0] : got[1].data[0]);
  }
}

// A stream that ffmpeg publishes to nginx plays: audio and video with rising times.
TEST_F(RtmpServerTest, PlaysStreamPublishedByFfmpeg) {
  Server nginx;
  ASSERT_TRUE(nginx.Start("nginx", work_.path()));
  int error = 0;
  srs_rtmp_t player = Open(nginx.url("ff"), false, &error);
  ASSERT_EQ(0, error);
  int status = 0;
  std::thread ffmpeg([&] {
    rtmp_test::Run("ffmpeg -nostdin -v error -i '" + media_->flv + "' -c copy -f flv '" + nginx.url("ff") + "'",
                   &status);
  });
  std::vector<Packet> got = ReadPackets(player, 40, 5000);
  ffmpeg.join();
  srs_rtmp_destroy(player);
  EXPECT_EQ(0, status);
  ASSERT_EQ(40u, got.size());
  bool saw_video_header = false, saw_audio = false;
  for (const Packet& p : got) {
    if (p.type == 9 && p.data.size() > 1 && p.data[1] == 0) saw_video_header = true;
    if (p.type == 8) saw_audio = true;
  }
  EXPECT_TRUE(saw_video_header);
  EXPECT_TRUE(saw_audio);
}

// ffmpeg's one-shot listener serves a file to our player.
TEST_F(RtmpServerTest, PlaysFromFfmpegListener) {
  Server source;
  ASSERT_TRUE(source.Start("ffmpeg-source", work_.path(), media_->flv));
  int error = 0;
  srs_rtmp_t player = Open("rtmp://127.0.0.1:" + std::to_string(source.port()) + "/live/source", false, &error);
  ASSERT_EQ(0, error);
  std::vector<Packet> got = ReadPackets(player, 20, 3000);
  srs_rtmp_destroy(player);
  ASSERT_EQ(20u, got.size());
  for (size_t i = 1; i < got.size(); ++i) EXPECT_GE(got[i].timestamp + 100, got[i - 1].timestamp);
}

// Every network step gives up after its time-out; a refused connection fails at once.
TEST_F(RtmpServerTest, TimeoutsAndRefusal) {
  Server silent;
  ASSERT_TRUE(silent.Start("silent", work_.path()));
  srs_rtmp_t rtmp = srs_rtmp_create(("rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live/s").c_str());
  srs_rtmp_set_timeout(rtmp, 300, 300);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(ERROR_SOCKET_TIMEOUT, srs_rtmp_handshake(rtmp));
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::seconds(3));
  srs_rtmp_destroy(rtmp);

  int closed_port = rtmp_test::FreePort();
  rtmp = srs_rtmp_create(("rtmp://127.0.0.1:" + std::to_string(closed_port) + "/live/s").c_str());
  EXPECT_EQ(ERROR_SOCKET_CONNECT, srs_rtmp_handshake(rtmp));
  EXPECT_EQ(ERROR_RTMP_STATE, srs_rtmp_connect_app(rtmp));
  srs_rtmp_destroy(rtmp);

  // A play of a stream nobody publishes: nginx accepts and then says nothing.
  Server nginx;
  ASSERT_TRUE(nginx.Start("nginx", work_.path() + "/nginx"));
  int error = 0;
  rtmp = Open(nginx.url("nobody"), false, &error);
  ASSERT_EQ(0, error);
  srs_rtmp_set_timeout(rtmp, 200, 200);
  EXPECT_EQ(ERROR_SOCKET_TIMEOUT, ReadNonScript(rtmp));
  EXPECT_EQ(ERROR_SOCKET_TIMEOUT, ReadNonScript(rtmp));
  srs_rtmp_destroy(rtmp);

  // The server going away mid-play is an error, not a time-out.
  rtmp = Open(nginx.url("gone"), false, &error);
  ASSERT_EQ(0, error);
  nginx.Stop();
  srs_rtmp_set_timeout(rtmp, 2000, 2000);
  int ret = ReadNonScript(rtmp);
  EXPECT_NE(0, ret);
  EXPECT_NE(ERROR_SOCKET_TIMEOUT, ret);
  srs_rtmp_destroy(rtmp);
}

TEST(RtmpUrlTest, BadUrlsFailAtHandshake) {
  const char* bad[] = {"http://127.0.0.1/live/s", "rtmp://127.0.0.1", "rtmp:///live/s", "rtmp://h:99999/live/s",
                       "rtmp://h:/live/s"};
  for (const char* url : bad) {
    srs_rtmp_t rtmp = srs_rtmp_create(url);
    ASSERT_NE(nullptr, rtmp);
    EXPECT_EQ(ERROR_RTMP_URL, srs_rtmp_handshake(rtmp)) << url;
    srs_rtmp_destroy(rtmp);
  }
  EXPECT_EQ(nullptr, srs_rtmp_create(nullptr));
  Context* ctx = static_cast<Context*>(srs_rtmp_create("rtmp://example.org:1936/app/sub/stream?key=1/2"));
  EXPECT_EQ("example.org", ctx->host);
  EXPECT_EQ(1936, ctx->port);
  EXPECT_EQ("app/sub", ctx->app);
  EXPECT_EQ("stream?key=1/2", ctx->stream);
  EXPECT_EQ("rtmp://example.org:1936/app/sub", ctx->tc_url);
  srs_rtmp_destroy(ctx);
}
