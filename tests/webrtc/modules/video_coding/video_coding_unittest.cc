/*
 * Drives the VP8, VP9 and H.264 encoders and decoders through their common interfaces and checks
 * the results with ffmpeg's tools. Synthetic pictures go into an encoder, a callback object copies
 * out each encoded image, and those bytes are fed to a decoder whose own callback gathers pictures
 * for comparison with the sources. The same bytes are written to a file for ffprobe to count. Two
 * further tests start from the decoder, one with a stream made by ffmpeg and one with bytes that
 * are no picture.
 */
#include <math.h>
#include <string.h>

#include <memory>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "tests/vendors/flv/media_fixtures.h"
#include "webrtc/modules/video_coding/codec_database.h"
#include "webrtc/modules/video_coding/include/video_codec_interface.h"

using webrtc::EncodedImage;
using webrtc::I420Buffer;
using webrtc::VideoCodec;
using webrtc::VideoDecoder;
using webrtc::VideoEncoder;
using webrtc::VideoFrame;

namespace {

// MovingPicture, LumaPsnr and Ivf take the size from here and not from their arguments, so they
// hold only for pictures of 320 by 240.
const int kWidth = 320;
const int kHeight = 240;

// A picture whose bright square moves with the frame number, so frames differ.
rtc::scoped_refptr<I420Buffer> MovingPicture(int n) {
  rtc::scoped_refptr<I420Buffer> b = I420Buffer::Create(kWidth, kHeight);
  b->SetToColor(40, 128, 128);
  // The square covers 48 rows from row 60 and moves 7 pixels a frame, so frame 10 starts at column
  // 70. The start stays below 260, which puts the right edge at column 306 at most and keeps each
  // write inside its 320-pixel row.
  for (int y = 0; y < 48; ++y)
    memset(b->MutableData(webrtc::kYPlane) + (60 + y) * b->stride(webrtc::kYPlane) + (n * 7) % 260,
           220, 48);
  return b;
}

// Peak signal-to-noise ratio of the luma plane in decibels, higher meaning closer. Each plane is
// walked with its own stride, because the two buffers may pad their rows differently. A mean
// squared error of 65 gives 10 * log10(65025 / 65), about 30, which is the limit the round trip
// sets.
double LumaPsnr(const webrtc::VideoFrameBuffer& a, const webrtc::VideoFrameBuffer& b) {
  double se = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      double d = a.data(webrtc::kYPlane)[y * a.stride(webrtc::kYPlane) + x] -
                 b.data(webrtc::kYPlane)[y * b.stride(webrtc::kYPlane) + x];
      se += d * d;
    }
  double mse = se / (kWidth * kHeight);
  // Identical pictures would divide by zero, so they get 99, well above the limit used here.
  return mse == 0 ? 99 : 10 * log10(255.0 * 255.0 / mse);
}

struct EncodedBytes {
  std::vector<uint8_t> bytes;
  webrtc::FrameType type;
  uint32_t timestamp;
};

class EncodedLog : public webrtc::EncodedImageCallback {
 public:
  int32_t Encoded(const EncodedImage& image, const webrtc::CodecSpecificInfo* info,
                  const webrtc::RTPFragmentationHeader* frag) override {
    // Both side structures are expected with every image, whichever codec made it. A null one
    // fails the test, but the image is still logged.
    EXPECT_NE(nullptr, info);
    EXPECT_NE(nullptr, frag);
    // The bytes are copied during the callback, so the log does not depend on what the encoder
    // does with its buffer afterwards.
    images.push_back({std::vector<uint8_t>(image._buffer, image._buffer + image._length),
                      image._frameType, image._timeStamp});
    return 0;
  }
  std::vector<EncodedBytes> images;
};

class DecodedLog : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame& frame) override {
    frames.push_back(frame);
    return 0;
  }
  std::vector<VideoFrame> frames;
};

// The image is built on a pointer into the vector, so the vector must stay alive and keep its size
// while the image is in use. The non-const reference also stops a temporary from being passed.
EncodedImage ImageOf(std::vector<uint8_t>& bytes, uint32_t ts) {
  EncodedImage image(bytes.data(), bytes.size(), bytes.size());
  image._timeStamp = ts;
  return image;
}

// IVF, the plain VP8/VP9 frame container, so ffmpeg can judge the encoder's output.
std::vector<uint8_t> Ivf(const std::vector<EncodedBytes>& images, const char fourcc[4]) {
  // The file header is 32 bytes with little-endian fields, and bytes not set below stay zero.
  std::vector<uint8_t> out(32, 0);
  memcpy(out.data(), "DKIF", 4);
  out[6] = 32;
  memcpy(out.data() + 8, fourcc, 4);
  // Width 320 is 0x140 and is stored as 0x40, 0x01; height 240 is stored as 0xF0, 0x00.
  out[12] = kWidth & 0xff; out[13] = kWidth >> 8;
  out[14] = kHeight & 0xff; out[15] = kHeight >> 8;
  out[16] = 30;  // rate 30 / scale 1
  out[20] = 1;
  // Just the low byte of the frame count is written, which is enough for up to 255 images.
  out[24] = static_cast<uint8_t>(images.size());
  uint64_t pts = 0;
  for (const EncodedBytes& e : images) {
    // Each frame has a 12-byte header, 4 bytes of size and 8 of timestamp, low byte first. A frame
    // of 1000 bytes begins E8 03 00 00. The timestamp simply counts frames, matching the rate of
    // 30 over 1 above.
    uint32_t n = static_cast<uint32_t>(e.bytes.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(pts >> (8 * i)));
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    ++pts;
  }
  return out;
}

// One row of the parameter table. The encoder, decoder, codec type and fourcc must all name the
// same codec, since the test passes the encoder's output straight to the decoder.
struct CodecCase {
  VideoEncoder::EncoderType encoder;
  VideoDecoder::DecoderType decoder;
  webrtc::VideoCodecType codec;
  const char* fourcc;
};

class EncoderRoundTrip : public ::testing::TestWithParam<CodecCase> {};

}  // namespace

// Encode 30 moving frames (a key frame asked for at 15), decode them back, and have ffmpeg
// decode the same bytes: every frame survives, keys are where they should be, pictures match.
TEST_P(EncoderRoundTrip, EncodeDecodeAndFfmpegAgrees) {
  const CodecCase& c = GetParam();
  std::unique_ptr<VideoEncoder> encoder(VideoEncoder::Create(c.encoder));
  ASSERT_TRUE(encoder);
  VideoCodec settings;
  // Starts from the codec database's defaults, and the lines below override just the size and the
  // start bitrate. The same settings later initialise the decoder.
  ASSERT_TRUE(webrtc::VCMCodecDataBase::Codec(c.codec, &settings));
  settings.width = kWidth;
  settings.height = kHeight;
  settings.startBitrate = 800;
  EncodedLog encoded;
  ASSERT_EQ(0, encoder->RegisterEncodeCompleteCallback(&encoded));
  ASSERT_EQ(0, encoder->InitEncode(&settings, 1, 1440));

  // The sources are kept so that each decoded picture can be compared with the one it came from.
  std::vector<rtc::scoped_refptr<I420Buffer>> sources;
  for (int n = 0; n < 30; ++n) {
    sources.push_back(MovingPicture(n));
    // Frame 0 is requested as a delta frame too, yet a key frame is expected for it below, since a
    // stream has nothing earlier to predict from.
    std::vector<webrtc::FrameType> types{n == 15 ? webrtc::kVideoFrameKey
                                                 : webrtc::kVideoFrameDelta};
    // Timestamps advance by 3000, one frame at 30 per second on a 90 kHz clock; the render time
    // advances by 33 ms.
    VideoFrame frame(sources.back(), 3000u * n, n * 33, webrtc::kVideoRotation_0);
    ASSERT_EQ(0, encoder->Encode(frame, nullptr, &types));
  }
  // Nothing flushes the encoder, so all 30 images must have been delivered by the time the last
  // Encode returns. A wrong count ends the test here, before the log is indexed.
  ASSERT_EQ(30u, encoded.images.size());
  EXPECT_EQ(webrtc::kVideoFrameKey, encoded.images[0].type);
  EXPECT_EQ(webrtc::kVideoFrameDelta, encoded.images[1].type);
  EXPECT_EQ(webrtc::kVideoFrameKey, encoded.images[15].type);
  EXPECT_EQ(3000u * 29, encoded.images[29].timestamp);

  // A frame of another size is refused until InitEncode is called with it.
  VideoFrame small(I420Buffer::Create(64, 64), 0, 0, webrtc::kVideoRotation_0);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_SIZE, encoder->Encode(small, nullptr, nullptr));

  std::unique_ptr<VideoDecoder> decoder(VideoDecoder::Create(c.decoder));
  ASSERT_TRUE(decoder);
  DecodedLog decoded;
  ASSERT_EQ(0, decoder->RegisterDecodeCompleteCallback(&decoded));
  ASSERT_EQ(0, decoder->InitDecode(&settings, 1));
  // Delta frames before a key frame are refused, then decoding starts at the key frame.
  EXPECT_LT(decoder->Decode(ImageOf(encoded.images[1].bytes, 1), false, nullptr), 0);
  // The index is passed as the render time and read back from the decoded frame below, which shows
  // that it travels with the picture. A failed Decode stops the test and prints its frame number.
  for (size_t n = 0; n < encoded.images.size(); ++n)
    ASSERT_EQ(0, decoder->Decode(ImageOf(encoded.images[n].bytes, encoded.images[n].timestamp),
                                 false, nullptr, nullptr, static_cast<int64_t>(n)))
        << n;
  ASSERT_EQ(30u, decoded.frames.size());
  // Decoded frame n is paired with source n, so this also requires the pictures to come out in the
  // order they went in.
  for (size_t n = 0; n < 30; ++n) {
    EXPECT_EQ(kWidth, decoded.frames[n].width());
    EXPECT_EQ(3000u * n, decoded.frames[n].timestamp());
    EXPECT_EQ(static_cast<int64_t>(n), decoded.frames[n].render_time_ms());
    EXPECT_GT(LumaPsnr(*sources[n], *decoded.frames[n].video_frame_buffer()), 30) << n;
  }

  // IVF for VP8/VP9; H.264 is an Annex B stream of its own.
  const bool h264 = c.codec == webrtc::kVideoCodecH264;
  std::string ivf = fixtures::TempDir() + "/" + c.fourcc + (h264 ? ".h264" : ".ivf");
  std::vector<uint8_t> stream;
  for (const EncodedBytes& e : encoded.images)
    stream.insert(stream.end(), e.bytes.begin(), e.bytes.end());
  ASSERT_TRUE(fixtures::WriteAll(ivf, h264 ? stream : Ivf(encoded.images, c.fourcc)));
  // With -count_frames ffprobe decodes the whole stream and reports how many frames it got. If it
  // prints nothing, atoi gives 0 and the check fails.
  std::string count = fixtures::RunOutput(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 " + ivf);
  EXPECT_EQ(30, atoi(count.c_str())) << count;
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EncoderRoundTrip,
    ::testing::Values(CodecCase{VideoEncoder::kVp8, VideoDecoder::kVp8, webrtc::kVideoCodecVP8, "VP80"},
                      CodecCase{VideoEncoder::kVp9, VideoDecoder::kVp9, webrtc::kVideoCodecVP9, "VP90"},
                      CodecCase{VideoEncoder::kH264, VideoDecoder::kH264, webrtc::kVideoCodecH264,
                              "H264"}),
    [](const ::testing::TestParamInfo<CodecCase>& info) {
      // Builds the test name suffix: VP80 and VP90 lose their last character and become VP8 and
      // VP9, while H264 does not end in 0 and stays whole.
      std::string fourcc = info.param.fourcc;
      return fourcc.back() == '0' ? fourcc.substr(0, 3) : fourcc;
    });

// An ffmpeg-made H.264 stream with B-frames decodes to the very pixels ffmpeg decodes it to, in
// display order, with every picture out once the decoder is drained.
TEST(H264Decoder, MatchesFfmpegPixelsWithReordering) {
  std::string es = fixtures::MakeH264("bframes", kWidth, kHeight, 20, "-bf 2 -g 10");
  std::string yuv = fixtures::TempDir() + "/bframes.yuv";
  ASSERT_TRUE(fixtures::Run("ffmpeg -nostdin -y -i " + es + " -f rawvideo -pix_fmt yuv420p " + yuv));
  std::vector<uint8_t> reference = fixtures::ReadAll(yuv);
  // Planar 4:2:0 has a full luma plane and two quarter-size chroma planes: 320 * 240 * 3 / 2 is
  // 115200 bytes. The size check that follows keeps the row pointers below inside the reference.
  const size_t frame_bytes = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(20 * frame_bytes, reference.size());

  std::unique_ptr<VideoDecoder> decoder(VideoDecoder::Create(VideoDecoder::kH264));
  ASSERT_TRUE(decoder);
  VideoCodec settings;
  webrtc::VCMCodecDataBase::Codec(webrtc::kVideoCodecH264, &settings);
  DecodedLog decoded;
  decoder->RegisterDecodeCompleteCallback(&decoded);
  ASSERT_EQ(0, decoder->InitDecode(&settings, 1));
  std::vector<std::vector<uint8_t>> aus = fixtures::SplitAccessUnits(fixtures::ReadAll(es));
  ASSERT_EQ(20u, aus.size());
  for (size_t n = 0; n < aus.size(); ++n) {
    // The timestamp is the access unit's place in the stream, which is decode order, and the NTP
    // time is that plus 1000. The fixed difference lets the loop below check that both stamps stay
    // with the same picture after reordering.
    EncodedImage image = ImageOf(aus[n], static_cast<uint32_t>(n));
    image.ntp_time_ms_ = 1000 + static_cast<int64_t>(n);
    EXPECT_GE(decoder->Decode(image, false, nullptr), 0);
  }
  // An image without data tells the decoder to give out the pictures it still holds back for
  // reordering.
  EncodedImage drain;
  decoder->Decode(drain, false, nullptr);
  ASSERT_EQ(20u, decoded.frames.size());
  std::set<uint32_t> stamps;
  for (size_t n = 0; n < decoded.frames.size(); ++n) {
    const webrtc::VideoFrameBuffer& b = *decoded.frames[n].video_frame_buffer();
    stamps.insert(decoded.frames[n].timestamp());  // each picture keeps its own stamps
    EXPECT_EQ(1000 + static_cast<int64_t>(decoded.frames[n].timestamp()),
              decoded.frames[n].ntp_time_ms());
    // Picture n starts n * 115200 bytes into the reference. Its rows are packed while the
    // decoder's may be padded, so luma is compared row by row.
    const uint8_t* ref = reference.data() + n * frame_bytes;
    for (int y = 0; y < kHeight; ++y)
      ASSERT_EQ(0, memcmp(ref + y * kWidth, b.data(webrtc::kYPlane) + y * b.stride(webrtc::kYPlane),
                          kWidth)) << "frame " << n << " row " << y;
  }
  // Drained, the decoder takes the stream again from its start.
  EXPECT_EQ(20u, stamps.size());
  // Twenty different unsigned stamps with 19 as the largest can only be 0 to 19, so no picture was
  // lost or given out twice.
  EXPECT_EQ(19u, *stamps.rbegin());
  // A single access unit followed by another drain must add exactly one picture to the 20 already
  // logged.
  EXPECT_GE(decoder->Decode(ImageOf(aus[0], 0), false, nullptr), 0);
  decoder->Decode(drain, false, nullptr);
  EXPECT_EQ(21u, decoded.frames.size());
}

// Bytes that are not a picture are errors, never crashes; empty and unregistered calls too.
TEST(VideoDecoders, RejectGarbage) {
  std::vector<uint8_t> garbage(4096);
  // Because 131 is odd, the low byte runs through all 256 values before it repeats; the sequence
  // begins 7, 138, 13.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  garbage[0] = 0x10;  // VP8 key-frame bit set, broken start code behind it
  for (VideoDecoder::DecoderType type : {VideoDecoder::kVp8, VideoDecoder::kVp9, VideoDecoder::kH264}) {
    std::unique_ptr<VideoDecoder> decoder(VideoDecoder::Create(type));
    ASSERT_TRUE(decoder);
    EncodedImage image = ImageOf(garbage, 0);
    // Decoding before InitDecode and before a callback is registered must report the uninitialised
    // state, even though the input is bad as well.
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, decoder->Decode(image, false, nullptr));
    DecodedLog decoded;
    decoder->RegisterDecodeCompleteCallback(&decoded);
    // Null settings have to be accepted, so the refusal that follows comes from the bytes and not
    // from a failed setup.
    ASSERT_EQ(0, decoder->InitDecode(nullptr, 1));
    EXPECT_NE(WEBRTC_VIDEO_CODEC_OK, decoder->Decode(image, false, nullptr)) << type;
    EXPECT_TRUE(decoded.frames.empty());
  }
  EXPECT_EQ(nullptr, VideoDecoder::Create(VideoDecoder::kUnsupportedCodec));
  EXPECT_EQ(VideoDecoder::kVp9, VideoDecoder::CodecToDecoderType(webrtc::kVideoCodecVP9));
  // I420 is raw video with no encoder of its own, so the lookup is expected to give the
  // unsupported value.
  EXPECT_EQ(VideoEncoder::kUnsupportedCodec,
            VideoEncoder::CodecToEncoderType(webrtc::kVideoCodecI420));
}
