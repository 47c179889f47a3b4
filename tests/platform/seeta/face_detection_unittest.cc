/*
 * Runs face detection and five-point alignment on a real photograph, first directly and then
 * through the window manager. The fixture decodes the picture into one grey buffer, which the
 * tests share by pointer, and builds a temporary folder with the two models that the code under
 * test opens by path. A detected face box is the input of the alignment step, so the direct test
 * checks the detector before it goes on to landmarks. The last test hands the folder to the
 * manager and passes the same pixels in as a video frame.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/seeta/face_alignment.h"
#include "tests/fixtures/video/temp_config_home.h"
#include "platform/seeta/face_detection.h"
#include "webrtc/media/base/webrtcvideoframe.h"
#include "zelvo_rtc/janus_video_manager.h"

namespace {

const char kShapeModel[] = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
// Installed by the install script from the image library's package.
const char kPhoto[] = PELORIN_SOURCE_DIR "/build/deps/video/astronaut.png";
const int kSide = 512;

// A model folder as the window manager expects it: the alignment model is a link to dlib's
// 68-point model, the detection model a descriptor naming the built-in HOG detector.
class ModelFolder {
 public:
  ModelFolder() {
    char tmpl[] = "/tmp/pelorin-seeta-XXXXXX";
    // mkdtemp replaces the six X characters in place, so path_ is taken from tmpl after the call.
    if (mkdtemp(tmpl))
      path_ = tmpl;
    symlink(kShapeModel, File(zelvo_rtc::FaceTracker::kAlignModel).c_str());
    // The stream is a temporary, closed at the end of the statement, so the descriptor is written
    // before a detector opens it.
    std::ofstream(File(zelvo_rtc::FaceTracker::kDetectModel)) << "dlib:frontal_face_detector\n";
  }
  ~ModelFolder() {
    // rmdir removes only an empty folder, so the files go first. other.bin exists in one test;
    // elsewhere its unlink fails and the result is ignored.
    unlink(File(zelvo_rtc::FaceTracker::kAlignModel).c_str());
    unlink(File(zelvo_rtc::FaceTracker::kDetectModel).c_str());
    unlink(File("other.bin").c_str());
    rmdir(path_.c_str());
  }
  std::string File(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The photograph as kSide x kSide grey pixels, decoded by ffmpeg.
std::vector<uint8_t> LoadPhoto() {
  // The process id keeps test processes that run at once from overwriting each other's output.
  const std::string out = "/tmp/pelorin-seeta-photo-" + std::to_string(getpid()) + ".gray";
  const std::string cmd = "ffmpeg -v error -y -i '" + std::string(kPhoto) + "' -vf scale=" +
                          std::to_string(kSide) + ":" + std::to_string(kSide) +
                          " -pix_fmt gray -f rawvideo '" + out + "'";
  std::vector<uint8_t> pixels;
  if (system(cmd.c_str()) != 0)
    return pixels;
  std::ifstream in(out, std::ios::binary);
  pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(out.c_str());
  // One byte per pixel gives 512 * 512 = 262144 bytes; a different size counts as a failed decode
  // and returns an empty vector, which SetUp turns into a failure.
  if (pixels.size() != static_cast<size_t>(kSide) * kSide)
    pixels.clear();
  return pixels;
}

class SeetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photo_ = LoadPhoto();
    ASSERT_FALSE(photo_.empty()) << "photograph missing: run scripts/install-deps";
    image_ = seeta::ImageData(kSide, kSide, 1);
    // image_ borrows the pixels, so photo_ must not be resized or reassigned while a test uses it.
    image_.data = photo_.data();
  }
  TempConfigHome config_home_;  // the detector's tuning is read from config.json
  ModelFolder models_;
  std::vector<uint8_t> photo_;
  seeta::ImageData image_;
};

TEST_F(SeetaTest, FindsTheFaceAndItsFiveLandmarks) {
  seeta::FaceDetection detector(models_.File(zelvo_rtc::FaceTracker::kDetectModel).c_str());
  ASSERT_TRUE(detector.valid());
  detector.SetMinFaceSize(80);
  std::vector<seeta::FaceInfo> faces = detector.Detect(image_);
  ASSERT_EQ(faces.size(), 1u);
  const seeta::Rect box = faces[0].bbox;
  EXPECT_GE(box.width, 80);
  EXPECT_GT(box.x, 0);
  EXPECT_LT(box.x + box.width, kSide);

  seeta::FaceAlignment aligner(models_.File(zelvo_rtc::FaceTracker::kAlignModel).c_str());
  ASSERT_TRUE(aligner.valid());
  seeta::FacialLandmark p[5];
  ASSERT_TRUE(aligner.PointDetectLandmarks(image_, faces[0], p));
  for (const seeta::FacialLandmark& l : p) {
    EXPECT_GE(l.x, box.x);
    EXPECT_LE(l.x, box.x + box.width);
    EXPECT_GE(l.y, box.y);
    EXPECT_LE(l.y, box.y + box.height);
  }
  // Points 0 and 1 are the eyes, 2 the nose, 3 and 4 the mouth corners; y grows downwards, so a
  // smaller y is higher.
  EXPECT_LT(p[0].x, p[1].x) << "eyes left to right";
  EXPECT_LT(p[3].x, p[4].x) << "mouth corners left to right";
  EXPECT_LT(p[0].y, p[2].y) << "eyes above the nose";
  EXPECT_LT(p[2].y, p[3].y) << "nose above the mouth";

  // A minimum face size above the face finds nothing.
  detector.SetMinFaceSize(box.width * 2);
  EXPECT_TRUE(detector.Detect(image_).empty());
}

TEST_F(SeetaTest, BadModelsAndImagesFindNothing) {
  std::ofstream(models_.File("other.bin")) << "dlib:no_such_model\n";
  // The third path is the descriptor that the detector accepts, so a model of the wrong kind must
  // fail here too.
  for (const std::string& path : {std::string("/nonexistent/model.bin"), models_.File("other.bin"),
                                  models_.File(zelvo_rtc::FaceTracker::kDetectModel)}) {
    seeta::FaceAlignment aligner(path.c_str());
    EXPECT_FALSE(aligner.valid()) << path;
    seeta::FacialLandmark p[5];
    seeta::FaceInfo box;
    box.bbox.width = box.bbox.height = 10;
    EXPECT_FALSE(aligner.PointDetectLandmarks(image_, box, p));
  }
  seeta::FaceDetection missing("/nonexistent/model.bin");
  EXPECT_FALSE(missing.valid());
  EXPECT_TRUE(missing.Detect(image_).empty());
  seeta::FaceDetection garbage(models_.File("other.bin").c_str());
  EXPECT_FALSE(garbage.valid());

  seeta::FaceDetection detector(models_.File(zelvo_rtc::FaceTracker::kDetectModel).c_str());
  // Three channels claim 786432 bytes over a buffer of 262144, so the refusal has to come before
  // the pixels are read.
  seeta::ImageData colour(kSide, kSide, 3);
  colour.data = photo_.data();
  EXPECT_TRUE(detector.Detect(colour).empty());
  EXPECT_TRUE(detector.Detect(seeta::ImageData()).empty());
}

// The window manager end to end: set up with the model folder, track a stream, deliver the
// photograph as a frame with padded rows.
TEST_F(SeetaTest, WindowManagerTracksTheFaceOfAStream) {
  zelvo_rtc::VideoMgr mgr;
  mgr.Setup(0, models_.path().c_str());
  ASSERT_TRUE(mgr.SetFaceTracker("cam", true));
  rtc::scoped_refptr<webrtc::I420Buffer> buffer(
      new rtc::RefCountedObject<webrtc::I420Buffer>(kSide, kSide, kSide + 32, kSide / 2, kSide / 2));
  for (int row = 0; row < kSide; ++row) {
    // Rows start 544 bytes apart, 512 of picture and 32 of zero padding; code that took the width
    // for the stride would see a skewed picture.
    uint8_t* dst = buffer->MutableData(webrtc::kYPlane) + row * (kSide + 32);
    memcpy(dst, &photo_[row * kSide], kSide);
    memset(dst + kSide, 0, 32);
  }
  // 128 is neutral chroma, which makes the frame grey; each plane has 256 * 256 = 65536 bytes.
  memset(buffer->MutableData(webrtc::kUPlane), 128, kSide / 2 * kSide / 2);
  memset(buffer->MutableData(webrtc::kVPlane), 128, kSide / 2 * kSide / 2);
  cricket::WebRtcVideoFrame frame(buffer, 1000, webrtc::kVideoRotation_0);
  mgr.RenderFrame("cam", &frame);
  ASSERT_EQ(mgr.GetFaceCount("cam"), 1);
  zelvo_rtc::FaceInfo info;
  ASSERT_TRUE(mgr.GetFaceInfo("cam", 0, info));
  EXPECT_EQ(info.frame_width, kSide);
  EXPECT_GE(info.width, 80);
  EXPECT_GT(info.landmarks[1].x, info.landmarks[0].x);
  // The stream's newest frame was examined already: the stored count.
  EXPECT_EQ(mgr.FaceDetect("cam"), 1);
}

}  // namespace
