/*
 * Runs the WebM demuxer on files made with ffmpeg and compares what it reports with ffprobe. The
 * demuxer sees its input only through read, seek and tell callbacks, here over a file or over a
 * memory buffer that can give short reads or fail. Each test opens a context, reads packets until
 * the result is no longer 1, and destroys the context before the stream behind it goes away. The
 * ffmpeg and ffprobe programs must be available.
 */
#include "platform/nestegg/nestegg.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/vendors/flv/media_fixtures.h"

namespace {

// Two seconds of a moving picture with a tone, key frames every 10 frames at 25 fps.
std::string MakeWebM(const std::string& name, const std::string& vcodec) {
  std::string path = fixtures::TempDir() + "/" + name + ".webm";
  // An existing file is reused, so tests that pass the same name share one encoding. A name must
  // therefore stand for one codec only.
  if (access(path.c_str(), F_OK) != 0)
    fixtures::Run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                  "sine=frequency=1000:sample_rate=48000 -t 2 -c:v " + vcodec +
                  " -threads 1 -g 10 -b:v 300k -c:a libopus -ac 2 -b:a 64k " + path);
  return path;
}

// The file callbacks of a player: all-or-nothing reads.
int FileRead(void* buffer, size_t length, void* user) {
  FILE* f = static_cast<FILE*>(user);
  size_t n = fread(buffer, 1, length, f);
  if (n == length) return 1;
  // Separates a real read error (-1) from reaching the end of the file (0).
  return ferror(f) ? -1 : 0;
}
int FileSeek(int64_t offset, int whence, void* user) {
  return fseek(static_cast<FILE*>(user), offset, whence);
}
int64_t FileTell(void* user) { return ftell(static_cast<FILE*>(user)); }

// A memory stream that hands out at most `chunk` bytes per read and says 0 for a short read,
// like a network stream does.
struct Memory {
  std::vector<uint8_t> data;
  int64_t pos = 0;
  size_t chunk = 1000;
  // Counted only while fail_after is set, because the check in MemRead stops at a negative
  // fail_after before it reaches the increment.
  int reads = 0;
  int fail_after = -1;  // reads before every read fails
};
int MemRead(void* buffer, size_t length, void* user) {
  Memory* m = static_cast<Memory*>(user);
  // The count is compared before it goes up: with fail_after at 3, the reads numbered 0, 1 and 2
  // pass and all later ones fail.
  if (m->fail_after >= 0 && m->reads++ >= m->fail_after) return -1;
  size_t left = m->data.size() - static_cast<size_t>(m->pos);
  size_t n = std::min(std::min(length, left), m->chunk);
  memcpy(buffer, m->data.data() + m->pos, n);
  m->pos += static_cast<int64_t>(n);
  // 0 does not mean that nothing came. A request for 2500 bytes with plenty left copies 1000,
  // moves pos by 1000 and returns 0; the caller has to go on from there.
  return n == length ? 1 : 0;
}
int MemSeek(int64_t offset, int whence, void* user) {
  Memory* m = static_cast<Memory*>(user);
  int64_t base = whence == 0 ? 0 : whence == 1 ? m->pos : static_cast<int64_t>(m->data.size());
  if (base + offset < 0 || base + offset > static_cast<int64_t>(m->data.size())) return -1;
  m->pos = base + offset;
  return 0;
}
int64_t MemTell(void* user) { return static_cast<Memory*>(user)->pos; }

// Totals of one pass, keyed by track number. result keeps the value that ended the reading: 0 at
// the end of the stream, -1 on failure.
struct Packets {
  std::map<unsigned, int> count;
  std::map<unsigned, uint64_t> last;
  bool monotonic = true;
  int result = 0;
};

Packets ReadAll(nestegg* ctx) {
  Packets p;
  nestegg_packet* pkt = nullptr;
  while ((p.result = nestegg_read_packet(ctx, &pkt)) == 1) {
    unsigned track = 0;
    uint64_t ts = 0;
    unsigned char* data = nullptr;
    size_t len = 0;
    EXPECT_EQ(0, nestegg_packet_track(pkt, &track));
    EXPECT_EQ(0, nestegg_packet_tstamp(pkt, &ts));
    EXPECT_EQ(0, nestegg_packet_data(pkt, 0, &data, &len));
    EXPECT_GT(len, 0u);
    // Each packet is expected to hold exactly one frame, so index 1 is already out of range.
    EXPECT_EQ(-1, nestegg_packet_data(pkt, 1, &data, &len));
    // Order is checked for audio tracks only, and only from a track's second packet on, when there
    // is an earlier time to compare with.
    if (nestegg_track_type(ctx, track) == NESTEGG_TRACK_AUDIO && p.count[track] > 0 &&
        ts < p.last[track])
      p.monotonic = false;
    p.last[track] = ts;
    ++p.count[track];
    nestegg_free_packet(pkt);
  }
  return p;
}

int FfprobePackets(const std::string& path, const char* stream) {
  // The options reduce the output to the bare packet count of the selected stream, which atoi can
  // parse. Output without a number would count as 0.
  return atoi(fixtures::RunOutput(std::string("ffprobe -v error -count_packets -select_streams ") +
                                  stream + " -show_entries stream=nb_read_packets -of csv=p=0 " +
                                  path).c_str());
}

// The parameter is ffmpeg's encoder name. It also names the generated file and decides which codec
// id is expected.
class WebMTracks : public ::testing::TestWithParam<const char*> {};

}  // namespace

// Tracks, parameters, duration and every packet agree with ffprobe; a seek lands on the key
// frame at or before the target.
TEST_P(WebMTracks, DescribesAndReadsLikeFfprobe) {
  const std::string vcodec = GetParam();
  std::string path = MakeWebM(vcodec, vcodec);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  nestegg_io io = {FileRead, FileSeek, FileTell, f};
  nestegg* ctx = nullptr;
  ASSERT_EQ(0, nestegg_init(&ctx, io, nullptr, -1));
  unsigned tracks = 0;
  ASSERT_EQ(0, nestegg_track_count(ctx, &tracks));
  ASSERT_EQ(2u, tracks);
  unsigned video = 0, audio = 1;
  // The track order is not assumed: the two indices are swapped when audio comes first.
  if (nestegg_track_type(ctx, 0) == NESTEGG_TRACK_AUDIO) std::swap(video, audio);
  EXPECT_EQ(NESTEGG_TRACK_VIDEO, nestegg_track_type(ctx, video));
  EXPECT_EQ(vcodec == "libvpx" ? NESTEGG_CODEC_VP8 : NESTEGG_CODEC_VP9,
            nestegg_track_codec_id(ctx, video));
  EXPECT_EQ(NESTEGG_CODEC_OPUS, nestegg_track_codec_id(ctx, audio));
  EXPECT_EQ(-1, nestegg_track_type(ctx, 7));
  nestegg_video_params vp;
  ASSERT_EQ(0, nestegg_track_video_params(ctx, video, &vp));
  EXPECT_EQ(320u, vp.width);
  EXPECT_EQ(240u, vp.height);
  // Asking an audio track for video parameters has to fail, so a caller can't mistake one kind for
  // the other.
  EXPECT_EQ(-1, nestegg_track_video_params(ctx, audio, &vp));
  nestegg_audio_params ap;
  ASSERT_EQ(0, nestegg_track_audio_params(ctx, audio, &ap));
  EXPECT_EQ(48000.0, ap.rate);
  EXPECT_EQ(2u, ap.channels);
  unsigned items = 0;
  unsigned char* head = nullptr;
  size_t head_len = 0;
  ASSERT_EQ(0, nestegg_track_codec_data_count(ctx, audio, &items));
  ASSERT_EQ(1u, items);
  ASSERT_EQ(0, nestegg_track_codec_data(ctx, audio, 0, &head, &head_len));
  // 19 bytes is the smallest complete Opus identification header.
  ASSERT_GE(head_len, 19u);
  EXPECT_EQ(0, memcmp(head, "OpusHead", 8));
  uint64_t duration = 0;
  ASSERT_EQ(0, nestegg_duration(ctx, &duration));
  // The duration is in nanoseconds; the tolerance leaves room for audio that does not end exactly
  // with the last picture.
  EXPECT_NEAR(2.0, duration / 1e9, 0.1);

  // This pass runs to the end of the stream, so the seek further down also shows that the context
  // can go back after finishing.
  Packets all = ReadAll(ctx);
  EXPECT_EQ(0, all.result);
  EXPECT_TRUE(all.monotonic);
  EXPECT_EQ(FfprobePackets(path, "v:0"), all.count[video]);
  EXPECT_EQ(FfprobePackets(path, "a:0"), all.count[audio]);

  // Key frames sit near 0, 0.4, 0.8 ... s; a seek to 1.1 s lands on 0.8 s.
  ASSERT_EQ(0, nestegg_track_seek(ctx, video, 1100000000ull));
  nestegg_packet* pkt = nullptr;
  // Audio packets may come first after the seek; they are freed and skipped. The first video
  // packet leaves the loop still allocated, because its time and key frame flag are checked before
  // it is freed.
  for (;;) {
    ASSERT_EQ(1, nestegg_read_packet(ctx, &pkt));
    unsigned track = 0;
    nestegg_packet_track(pkt, &track);
    if (track == video) break;
    nestegg_free_packet(pkt);
  }
  uint64_t ts = 0;
  nestegg_packet_tstamp(pkt, &ts);
  EXPECT_EQ(NESTEGG_PACKET_HAS_KEYFRAME_TRUE, nestegg_packet_has_keyframe(pkt));
  EXPECT_NEAR(800.0, ts / 1e6, 20);  // ffmpeg shifts all by the Opus pre-skip (~7 ms)
  nestegg_free_packet(pkt);
  nestegg_destroy(ctx);
  fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Codecs, WebMTracks, ::testing::Values("libvpx", "libvpx-vp9"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the dash in "libvpx-vp9" rules out using the parameter
                           // itself.
                           return std::string(info.param) == "libvpx" ? "VP8" : "VP9";
                         });

// Short reads that say 0 (a network stream's) still deliver the whole stream.
TEST(WebMStream, ShortReadsAndFailures) {
  std::string path = MakeWebM("libvpx", "libvpx");
  Memory mem;
  mem.data = fixtures::ReadAll(path);
  nestegg_io io = {MemRead, MemSeek, MemTell, &mem};
  nestegg* ctx = nullptr;
  ASSERT_EQ(0, nestegg_init(&ctx, io, nullptr, -1));
  Packets all = ReadAll(ctx);
  EXPECT_EQ(0, all.result);
  // Adding both tracks makes the comparison independent of their order in the file.
  EXPECT_EQ(FfprobePackets(path, "v:0") + FfprobePackets(path, "a:0"), all.count[0] + all.count[1]);
  nestegg_destroy(ctx);

  // Failing reads end in -1, not in an endless loop or a crash.
  mem.pos = 0;
  mem.reads = 0;
  mem.fail_after = 3;
  ctx = nullptr;
  // Three good reads may or may not be enough for opening, so either outcome is accepted. Only an
  // opened context is read and destroyed.
  if (nestegg_init(&ctx, io, nullptr, -1) == 0) {
    EXPECT_NE(1, ReadAll(ctx).result);
    nestegg_destroy(ctx);
  }

  // A truncated file ends early; an FLV is not taken at all.
  Memory cut;
  // The first half still contains the headers, so opening succeeds and only packets are missing.
  cut.data.assign(mem.data.begin(), mem.data.begin() + static_cast<long>(mem.data.size() / 2));
  nestegg_io cut_io = {MemRead, MemSeek, MemTell, &cut};
  ASSERT_EQ(0, nestegg_init(&ctx, cut_io, nullptr, -1));
  Packets half = ReadAll(ctx);
  EXPECT_LT(half.count[0] + half.count[1], all.count[0] + all.count[1]);
  nestegg_destroy(ctx);

  std::string flv = fixtures::TempDir() + "/not.flv";
  ASSERT_TRUE(fixtures::Run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x64:rate=5 -t 1 "
                            "-c:v libx264 " + flv));
  Memory other;
  other.data = fixtures::ReadAll(flv);
  nestegg_io other_io = {MemRead, MemSeek, MemTell, &other};
  EXPECT_EQ(-1, nestegg_init(&ctx, other_io, nullptr, -1));
  // ctx still held the pointer destroyed above, so null here shows that a failed open clears the
  // caller's pointer.
  EXPECT_EQ(nullptr, ctx);
  // A missing read callback has to be refused when opening, before anything tries to call it.
  nestegg_io broken = {nullptr, MemSeek, MemTell, &other};
  EXPECT_EQ(-1, nestegg_init(&ctx, broken, nullptr, -1));
}
