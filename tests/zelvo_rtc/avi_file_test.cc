/*
 * Writes small AVI files with AviFile and checks them by raw byte offsets, with ffprobe and
 * ffmpeg, and by reading them back through AviFile. DeclareVideo and DeclareAudio describe the
 * streams and have to run before Create; chunks can be written only after it, and Close comes
 * before a file is inspected. WriteAv packs that sequence into a standard clip which several tests
 * read, patch or cut. The files share one temporary folder per process, and the ffprobe and ffmpeg
 * checks need both programs on the path.
 */
#include "zelvo_rtc/avi_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

using webrtc::AviFile;
using webrtc::MakeFourCc;

namespace {

const int kW = 32, kH = 24;
// Bytes in one 4:2:0 picture: a full luma plane plus two quarter-size chroma planes, so 32 * 24 *
// 3 / 2 = 1152.
const size_t kFrame = kW * kH * 3 / 2;

// A folder of this process's own, removed at exit (kept in a plain array, which outlives
// static destructors).
std::string TempPath(const std::string& name) {
  static char dir[64] = "";
  // An empty first character means the folder does not exist yet. mkdtemp replaces the X's in
  // place, so later calls reuse the finished name.
  if (!dir[0]) {
    snprintf(dir, sizeof(dir), "/tmp/pelorin-avi-XXXXXX");
    if (!mkdtemp(dir)) abort();
    // The lambda needs no capture because dir is static, which lets it convert to the plain
    // function pointer atexit takes.
    atexit([] { system((std::string("rm -rf ") + dir).c_str()); });
  }
  return std::string(dir) + "/" + name;
}

// Runs cmd through the shell and returns what it prints. Only stdout is collected, so a caller
// that wants error text adds 2>&1 to the command, as the ffmpeg checks do.
std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

// Returns the whole file as bytes, or an empty vector when it cannot be opened.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> d;
  FILE* f = fopen(path.c_str(), "rb");
  uint8_t buf[65536];
  size_t n;
  while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0) d.insert(d.end(), buf, buf + n);
  if (f) fclose(f);
  return d;
}

// Reads a little-endian 32-bit value, the byte order of RIFF fields and FourCCs. There is no
// bounds check: at + 3 must lie inside d.
uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
  // The top byte is cast first because a uint8_t promotes to int, where shifting a value of 0x80
  // or more by 24 would not fit.
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// Declares a 32x24 stream of rate / scale frames per second. It returns void because ASSERT_EQ
// needs that, and a failure leaves only this helper, not the calling test.
void DeclareVideo(AviFile& avi, uint32_t handler, uint32_t rate = 15, uint32_t scale = 1) {
  webrtc::AVISTREAMHEADER h;
  h.fccHandler = handler;
  h.dwScale = scale;
  h.dwRate = rate;
  h.dwSuggestedBufferSize = kFrame;
  h.rcFrame.right = kW;
  h.rcFrame.bottom = kH;
  webrtc::BITMAPINFOHEADER b;
  b.biWidth = kW;
  b.biHeight = kH;
  b.biPlanes = 1;
  // 12 bits per pixel agrees with kFrame: 32 * 24 * 12 / 8 = 1152 bytes.
  b.biBitCount = 12;
  b.biCompression = handler;
  b.biSizeImage = kFrame;
  ASSERT_EQ(0, avi.CreateVideoStream(h, b, nullptr, 0));
}

void DeclareAudio(AviFile& avi) {
  webrtc::AVISTREAMHEADER h;
  // For PCM, dwRate / dwScale is the sample rate: 16000 / 2 = 8000, with each sample taking
  // dwSampleSize = 2 bytes.
  h.dwScale = 2;
  h.dwRate = 16000;
  h.dwSampleSize = 2;
  webrtc::WAVEFORMATEX w;
  w.wFormatTag = 1;
  w.nChannels = 1;
  w.nSamplesPerSec = 8000;
  w.nAvgBytesPerSec = 16000;
  w.nBlockAlign = 2;
  w.wBitsPerSample = 16;
  ASSERT_EQ(0, avi.CreateAudioStream(h, w));
}

// A flat picture whose byte value identifies i: 16, 36, 56 and so on. A reader that returns the
// wrong picture therefore fails a plain buffer comparison.
std::vector<uint8_t> Picture(int i) {
  std::vector<uint8_t> p(kFrame, static_cast<uint8_t>(16 + i * 20));
  return p;
}

// 3 pictures and 5 blocks of 20 ms of 8 kHz PCM.
std::string WriteAv(const std::string& name) {
  std::string path = TempPath(name);
  AviFile avi;
  DeclareVideo(avi, MakeFourCc('I', '4', '2', '0'));
  DeclareAudio(avi);
  EXPECT_EQ(0, avi.Create(path.c_str()));
  // 20 ms at 8000 samples per second is 160 samples, or 320 bytes at 16 bits each.
  std::vector<uint8_t> pcm(320, 0);
  for (int i = 0; i < 5; ++i) {
    // The first three rounds write a picture and then a block, the last two only a block, so the
    // chunks run V A V A V A A A. The index checks rely on this order.
    if (i < 3) {
      // A write returns the bytes it adds to the file, including the 8-byte chunk header: 8 + 1152
      // = 1160.
      EXPECT_EQ(static_cast<int>(8 + kFrame), avi.WriteVideo(Picture(i).data(), kFrame));
    }
    EXPECT_EQ(8 + 320, avi.WriteAudio(pcm.data(), pcm.size()));
  }
  EXPECT_EQ(0, avi.Close());
  return path;
}

}  // namespace

TEST(AviFile, WrittenFileIsReadByFfprobe) {
  std::string path = WriteAv("av.avi");
  std::vector<uint8_t> d = ReadAll(path);
  ASSERT_GT(d.size(), 2048u);
  // The RIFF size field leaves out the 8 bytes of the tag and the field itself.
  EXPECT_EQ(d.size() - 8, U32(d, 4));
  EXPECT_EQ(MakeFourCc('a', 'v', 'i', 'h'), U32(d, 24));
  EXPECT_EQ(66666u, U32(d, 32));        // dwMicroSecPerFrame at 15 fps
  EXPECT_EQ(0x10910u, U32(d, 44));      // two streams: interleaved
  EXPECT_EQ(3u, U32(d, 48));            // dwTotalFrames
  EXPECT_EQ(2u, U32(d, 56));            // dwStreams
  EXPECT_EQ(MakeFourCc('m', 'o', 'v', 'i'), U32(d, 2044));
  EXPECT_EQ(MakeFourCc('0', '0', 'd', 'b'), U32(d, 2048));
  // idx1: 8 entries, audio stream "01wb", every entry flagged as a key frame here (I420/PCM).
  size_t idx = d.size() - 8 - 128;
  EXPECT_EQ(MakeFourCc('i', 'd', 'x', '1'), U32(d, idx));
  EXPECT_EQ(128u, U32(d, idx + 4));
  // Index entries are 16 bytes: chunk id, flags, offset, size. Skipping the 8-byte idx1 header and
  // one entry lands on the second chunk, which is the first audio block.
  EXPECT_EQ(MakeFourCc('0', '1', 'w', 'b'), U32(d, idx + 8 + 16));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0x10u, U32(d, idx + 8 + 16 * i + 4));
  // Offsets count from the "movi" tag at 2044, so the first chunk at 2048 has offset 4.
  EXPECT_EQ(4u, U32(d, idx + 8 + 8));  // first chunk offset: right after "movi"

  EXPECT_EQ("3\n", Output("ffprobe -v error -select_streams v -count_packets -show_entries "
                       "stream=nb_read_packets -of csv=p=0 " + path));
  EXPECT_EQ("5\n", Output("ffprobe -v error -select_streams a -count_packets -show_entries "
                       "stream=nb_read_packets -of csv=p=0 " + path));
  EXPECT_EQ("rawvideo,32,24\n", Output("ffprobe -v error -select_streams v -show_entries "
                                    "stream=codec_name,width,height -of csv=p=0 " + path));
  // With -v error and stderr merged in, empty output means ffmpeg decoded the whole file without
  // complaint.
  EXPECT_EQ("", Output("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1"));
}

TEST(AviFile, OneStreamOddChunksAndKeyFlags) {
  std::string path = TempPath("odd.avi");
  AviFile avi;
  DeclareVideo(avi, MakeFourCc('M', 'J', 'P', 'G'));
  ASSERT_EQ(0, avi.Create(path.c_str()));
  // No audio stream was declared, so an audio write has to fail even though the file is open.
  EXPECT_EQ(-1, avi.WriteAudio(reinterpret_cast<const uint8_t*>("x"), 1));
  std::vector<uint8_t> a(1001, 1), b(10, 2);
  // Chunks are padded to an even length. The 1001-byte picture takes 1002 bytes plus the header,
  // and the return value counts the filler.
  EXPECT_EQ(8 + 1002, avi.WriteVideo(a.data(), a.size()));
  EXPECT_EQ(8 + 10, avi.WriteVideo(b.data(), b.size()));
  EXPECT_EQ(8 + 10, avi.WriteVideo(b.data(), b.size(), true));
  ASSERT_EQ(0, avi.Close());
  std::vector<uint8_t> d = ReadAll(path);
  EXPECT_EQ(0x10810u, U32(d, 44));
  EXPECT_EQ(1u, U32(d, 56));
  EXPECT_EQ(MakeFourCc('0', '0', 'd', 'c'), U32(d, 2048));
  EXPECT_EQ(0, d[2048 + 8 + 1001]);  // filler byte
  // Points at the first index entry, past the idx1 header: three entries make 48 bytes.
  size_t idx = d.size() - 8 - 48 + 8;
  // The index keeps the true size, 1001, while the next chunk's offset moves on by 1010, filler
  // and header included.
  EXPECT_EQ(1001u, U32(d, idx + 12));
  EXPECT_EQ(U32(d, idx + 8) + 1010, U32(d, idx + 16 + 8));
  EXPECT_EQ(0x10u, U32(d, idx + 4));       // the first picture
  EXPECT_EQ(0u, U32(d, idx + 16 + 4));     // an inter picture
  EXPECT_EQ(0x10u, U32(d, idx + 32 + 4));  // flagged by the caller
}

TEST(AviFile, ReadsBackAndLoops) {
  std::string path = WriteAv("read.avi");
  AviFile avi;
  ASSERT_EQ(0, avi.Open(AviFile::AVI_VIDEO, path.c_str(), true));
  webrtc::AVISTREAMHEADER h;
  webrtc::BITMAPINFOHEADER b;
  char codec[64];
  int codec_len = sizeof(codec);
  ASSERT_EQ(0, avi.GetVideoStreamInfo(h, b, codec, codec_len));
  EXPECT_EQ(kW, b.biWidth);
  EXPECT_EQ(3u, h.dwLength);
  int ms = 0;
  ASSERT_EQ(0, avi.GetDuration(ms));
  EXPECT_EQ(200, ms);
  webrtc::WAVEFORMATEX w;
  EXPECT_EQ(0, avi.GetAudioStreamInfo(w));
  EXPECT_EQ(8000u, w.nSamplesPerSec);
  std::vector<uint8_t> buf(kFrame);
  for (int i = 0; i < 4; ++i) {  // the fourth read starts over
    // The length goes in as the buffer's capacity and comes back as the chunk's size, so it is set
    // again before each read.
    size_t len = buf.size();
    ASSERT_EQ(0, avi.ReadVideo(buf.data(), len)) << i;
    EXPECT_EQ(kFrame, len);
    // Pictures 0, 1 and 2 are followed by 0 again, since the file was opened with looping on.
    EXPECT_EQ(Picture(i % 3), buf);
  }
  size_t len = buf.size();
  // Opening for video still gives the audio format, but audio data cannot be read, and the failed
  // read sets the length to 0.
  EXPECT_EQ(-1, avi.ReadAudio(buf.data(), len));
  EXPECT_EQ(0u, len);
  len = 10;
  EXPECT_EQ(-1, avi.ReadVideo(buf.data(), len)) << "buffer too small";
  EXPECT_EQ(0, avi.Close());

  ASSERT_EQ(0, avi.Open(AviFile::AVI_AUDIO, path.c_str(), false));
  ASSERT_EQ(0, avi.GetAudioStreamInfo(w));
  EXPECT_EQ(8000u, w.nSamplesPerSec);
  int blocks = 0;
  len = buf.size();
  // Without looping, the read after the fifth block fails, which ends this loop.
  while (avi.ReadAudio(buf.data(), len) == 0) {
    EXPECT_EQ(320u, len);
    ++blocks;
    len = buf.size();
  }
  EXPECT_EQ(5, blocks);
  EXPECT_EQ(0, avi.Close());
}

TEST(AviFile, LoopingOverAStreamWithoutChunksStops) {
  std::string path = TempPath("nodata.avi");
  {
    AviFile avi;
    DeclareVideo(avi, MakeFourCc('I', '4', '2', '0'));
    DeclareAudio(avi);
    ASSERT_EQ(0, avi.Create(path.c_str()));
    std::vector<uint8_t> pcm(320, 0);
    avi.WriteAudio(pcm.data(), pcm.size());
    ASSERT_EQ(0, avi.Close());
  }
  AviFile avi;
  // No video chunk: its dwLength is 0, which the reader refuses.
  EXPECT_EQ(-1, avi.Open(AviFile::AVI_VIDEO, path.c_str(), true));
  avi.Close();
  std::vector<uint8_t> buf(1000);
  size_t len = buf.size();

  // A video stream whose header claims frames but whose data holds none: the loop ends.
  std::vector<uint8_t> d = ReadAll(path);
  // Only the lowest byte of dwLength is patched. The other three are already zero because no
  // picture was written, so the header now claims 5 frames.
  std::string patched = TempPath("claims.avi");
  FILE* f = fopen(patched.c_str(), "wb");
  // dwLength of the video strh (offset 88 + 12 + 8 + 32).
  d[140] = 5;
  fwrite(d.data(), 1, d.size(), f);
  fclose(f);
  ASSERT_EQ(0, avi.Open(AviFile::AVI_VIDEO, patched.c_str(), true));
  len = buf.size();
  // Looping is on, so a reader that kept rewinding in search of a video chunk would hang here.
  EXPECT_EQ(-1, avi.ReadVideo(buf.data(), len));
  avi.Close();
  ASSERT_EQ(0, avi.Open(AviFile::AVI_AUDIO, patched.c_str(), true));
  for (int i = 0; i < 3; ++i) {
    len = buf.size();
    EXPECT_EQ(0, avi.ReadAudio(buf.data(), len)) << "loops back to the only chunk";
  }
  avi.Close();
}

TEST(AviFile, RefusesDamagedAndIndexOnlyFiles) {
  std::vector<uint8_t> good = ReadAll(WriteAv("good.avi"));
  // Each case overwrites the four bytes at offset at with value, or shortens the file to cut
  // bytes.
  const struct { const char* what; size_t at; uint32_t value; size_t cut; } cases[] = {
      {"must-use-index flag", 44, 0x10930, 0},
      {"hdrl size past the end", 16, 0x7FFFFFF0, 0},
      {"strl size past the list", 92, 0x7FFFFFF0, 0},
      {"truncated in the headers", 0, 0, 300},
      {"not RIFF", 0, 0x46464952 + 1, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> d = good;
    if (c.cut) d.resize(c.cut);
    // Offset 0 is a real target for the "not RIFF" case, so it is skipped only when the case cuts
    // the file. Adding 1 to the tag turns its first letter from R into S.
    if (c.at || !c.cut) {
      for (int i = 0; i < 4; ++i) d[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    }
    std::string path = TempPath("bad.avi");
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(d.data(), 1, d.size(), f);
    fclose(f);
    AviFile avi;
    EXPECT_EQ(-1, avi.Open(AviFile::AVI_VIDEO, path.c_str(), false)) << c.what;
    EXPECT_EQ(0, avi.Close());
  }
}

TEST(AviFile, StateAndSizeLimit) {
  AviFile avi;
  EXPECT_EQ(-1, avi.Create(TempPath("none.avi").c_str())) << "no stream declared";
  EXPECT_EQ(-1, avi.WriteVideo(nullptr, 0));
  DeclareVideo(avi, MakeFourCc('I', '4', '2', '0'));
  // A failed Create has to keep the declared stream, because the Create below succeeds without
  // declaring it again.
  EXPECT_EQ(-1, avi.Create("/nonexistent-dir/x.avi"));
  std::string path = TempPath("limit.avi");
  // Exactly enough for three pictures: 2048 bytes of headers, 3 * 1160 of chunks, and an index of
  // 8 + 3 * 16, 5584 in all. The index has to be counted when a picture is admitted, or Close
  // would pass the limit.
  avi.SetMaxFileSize(2048 + 3 * (8 + kFrame) + 8 + 3 * 16);
  ASSERT_EQ(0, avi.Create(path.c_str()));
  webrtc::AVISTREAMHEADER h;
  webrtc::BITMAPINFOHEADER b;
  EXPECT_EQ(-1, avi.CreateVideoStream(h, b, nullptr, 0)) << "after Create";
  int written = 0;
  for (int i = 0; i < 5; ++i) written += avi.WriteVideo(Picture(i).data(), kFrame) > 0;
  EXPECT_EQ(3, written);
  EXPECT_TRUE(avi.size_limit_reached());
  EXPECT_EQ(0, avi.Close());
  EXPECT_EQ(2048 + 3 * (8 + kFrame) + 8 + 3 * 16, ReadAll(path).size());
  EXPECT_EQ("3\n", Output("ffprobe -v error -count_packets -show_entries stream=nb_read_packets "
                       "-of csv=p=0 " + path));

  // /dev/full opens normally but fails writes with a no-space error. The test asks for some failed
  // write, not for the first one to fail, and Close has to report the error too.
  if (access("/dev/full", W_OK) == 0) {
    AviFile full;
    DeclareVideo(full, MakeFourCc('I', '4', '2', '0'));
    ASSERT_EQ(0, full.Create("/dev/full"));
    int failed = 0;
    for (int i = 0; i < 20; ++i) failed += full.WriteVideo(Picture(0).data(), kFrame) < 0;
    EXPECT_GT(failed, 0);
    EXPECT_EQ(-1, full.Close());
  }
}

// Codec data goes inside strf for M4S2 and into a strd chunk otherwise; both read back.
TEST(AviFile, CodecDataRoundTrips) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  for (uint32_t handler : {MakeFourCc('M', '4', 'S', '2'), MakeFourCc('H', '2', '6', '4')}) {
    std::string path = TempPath("codec.avi");
    {
      AviFile avi;
      webrtc::AVISTREAMHEADER h;
      h.fccHandler = handler;
      h.dwScale = 1;
      h.dwRate = 25;
      webrtc::BITMAPINFOHEADER b;
      b.biWidth = kW;
      b.biHeight = kH;
      b.biCompression = handler;
      ASSERT_EQ(0, avi.CreateVideoStream(h, b, data, sizeof(data)));
      ASSERT_EQ(0, avi.Create(path.c_str()));
      ASSERT_GT(avi.WriteVideo(data, sizeof(data), true), 0);
      ASSERT_EQ(0, avi.Close());
    }
    std::vector<uint8_t> d = ReadAll(path);
    // The chunk data starts at the same place whichever chunk holds the codec data, so the header
    // area keeps its fixed size.
    EXPECT_EQ(MakeFourCc('m', 'o', 'v', 'i'), U32(d, 2044));
    AviFile avi;
    ASSERT_EQ(0, avi.Open(AviFile::AVI_VIDEO, path.c_str(), false));
    webrtc::AVISTREAMHEADER h;
    webrtc::BITMAPINFOHEADER b;
    char codec[64];
    // The call itself still succeeds when the buffer is too small; a returned length of 0 is the
    // only sign that the 5 bytes were not copied.
    int len = 4;  // too small: nothing copied
    ASSERT_EQ(0, avi.GetVideoStreamInfo(h, b, codec, len));
    EXPECT_EQ(0, len);
    len = sizeof(codec);
    ASSERT_EQ(0, avi.GetVideoStreamInfo(h, b, codec, len));
    ASSERT_EQ(5, len);
    EXPECT_EQ(0, memcmp(codec, data, 5));
    EXPECT_EQ(handler, h.fccHandler);
    EXPECT_EQ(kW, b.biWidth);
    uint8_t buf[16];
    size_t n = sizeof(buf);
    EXPECT_EQ(0, avi.ReadVideo(buf, n));
    // The odd-sized chunk comes back as 5 bytes, without its filler.
    EXPECT_EQ(5u, n);
    avi.Close();
  }
}

// Lengths as readers count them: PCM audio in samples (not chunks), and a fractional frame
// rate (30000 / 1001) without its remainder dropped.
TEST(AviFile, LengthsAndDurationAgreeWithFfprobe) {
  std::string path = TempPath("ntsc.avi");
  {
    AviFile avi;
    DeclareVideo(avi, MakeFourCc('I', '4', '2', '0'), 30000, 1001);
    DeclareAudio(avi);  // 8 kHz 16-bit mono PCM
    ASSERT_EQ(0, avi.Create(path.c_str()));
    std::vector<uint8_t> pcm(160, 0);  // 10 ms
    // Both streams last 10.01 s: 1001 blocks of 10 ms, and 300 pictures at 30000 / 1001 per
    // second.
    for (int i = 0; i < 1001; ++i) {
      if (i < 300) ASSERT_GT(avi.WriteVideo(Picture(i % 5).data(), kFrame), 0);
      ASSERT_GT(avi.WriteAudio(pcm.data(), pcm.size()), 0);
    }
    ASSERT_EQ(0, avi.Close());
  }
  auto duration = [&](const char* stream) {
    return atof(Output(std::string("ffprobe -v error -select_streams ") + stream +
                       " -show_entries stream=duration -of csv=p=0 " + path).c_str());
  };
  EXPECT_NEAR(10.010, duration("v"), 0.0005);
  // The audio length is the sample count ffmpeg writes for PCM and reads back as nb_frames.
  EXPECT_EQ("80080\n", Output("ffprobe -v error -select_streams a -show_entries stream=nb_frames "
                              "-of csv=p=0 " + path));
  EXPECT_NEAR(10.010, atof(Output("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                  path).c_str()),
              0.0005);
  // Packets count chunks, 1001, while the stream length above counts samples: 1001 * 80 = 80080.
  EXPECT_EQ("1001\n", Output("ffprobe -v error -select_streams a -count_packets -show_entries "
                             "stream=nb_read_packets -of csv=p=0 " + path));
  EXPECT_EQ("", Output("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1"));

  AviFile avi;
  ASSERT_EQ(0, avi.Open(AviFile::AVI_VIDEO, path.c_str(), false));
  int ms = 0;
  ASSERT_EQ(0, avi.GetDuration(ms));
  // 300 * 1001 / 30000 s is 10010 ms. A rate cut to 29 would give about 10344, and one rounded to
  // 30 would give 10000.
  EXPECT_EQ(10010, ms);
  EXPECT_EQ(0, avi.Close());
}
