/*
 * Finds faces in a grey image with dlib's frontal HOG detector. The constructor loads a built-in
 * or serialised detector, and the setters store limits that later Detect calls read. Detect
 * resizes the image to suit the minimum face size, runs the detector, maps the hits back to the
 * original pixels, filters them by width and sorts them by score. Thresholds and scores are
 * shifted by a constant between the caller's scale and dlib's.
 */
#include "platform/seeta/face_detection.h"

#include <algorithm>
#include <utility>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>
#include <dlib/serialize.h>

#include "platform/seeta/dlib_image.h"
#include "platform/seeta/model_file.h"
#include "webrtc/base/logging.h"

namespace seeta {

namespace {
// The HOG detector's window finds faces of about this size; other minimum sizes rescale the
// image so that faces of the minimum size meet the window.
const double kWindowFaceSize = 80.0;
const char kBuiltinFrontal[] = "frontal_face_detector";
// SeetaFace's default threshold; dlib's own default threshold stands for it.
const double kSeetaDefaultThresh = 2.0;
}  // namespace

class FaceDetection::Impl {
 public:
  bool loaded = false;
  dlib::frontal_face_detector detector;
  int32_t min_face_size = 20;
  int32_t max_face_size = -1;
  float score_thresh = 2.0f;
  float pyramid_scale = 0.8f;
  int32_t step_x = 4;
  int32_t step_y = 4;
};

FaceDetection::FaceDetection(const char* model_path) : impl_(new Impl) {
  const ModelRef ref = ResolveModel(model_path);
  if (!ref.ok) {
    LOG(LS_WARNING) << "face detection model missing: " << model_path;
    return;
  }
  try {
    // This is the one built-in name accepted; another name is logged and leaves the detector not
    // loaded.
    if (ref.builtin == kBuiltinFrontal) {
      impl_->detector = dlib::get_frontal_face_detector();
      impl_->loaded = true;
    } else if (!ref.path.empty()) {
      dlib::deserialize(ref.path) >> impl_->detector;
      impl_->loaded = true;
    } else {
      LOG(LS_WARNING) << "unknown face detection model " << ref.builtin;
    }
  } catch (const std::exception& e) {
    LOG(LS_WARNING) << "face detection model unreadable: " << model_path << " " << e.what();
  }
}

FaceDetection::~FaceDetection() {}

bool FaceDetection::valid() const { return impl_->loaded; }

// The floor of 20 also caps the enlargement in Detect at 80 / 20 = 4 times per side, and keeps its
// divisor above zero.
void FaceDetection::SetMinFaceSize(int32_t size) { impl_->min_face_size = std::max(size, 20); }
// Zero or a negative size means no upper limit.
void FaceDetection::SetMaxFaceSize(int32_t size) { impl_->max_face_size = size; }
void FaceDetection::SetImagePyramidScaleFactor(float factor) {
  if (factor > 0.01f && factor < 0.99f)
    impl_->pyramid_scale = factor;
}
void FaceDetection::SetWindowStep(int32_t step_x, int32_t step_y) {
  if (step_x > 0)
    impl_->step_x = step_x;
  if (step_y > 0)
    impl_->step_y = step_y;
}
void FaceDetection::SetScoreThresh(float thresh) { impl_->score_thresh = thresh; }

std::vector<FaceInfo> FaceDetection::Detect(const ImageData& img) {
  std::vector<FaceInfo> faces;
  if (!impl_->loaded || !img.data || img.num_channels != 1 || img.width <= 0 || img.height <= 0)
    return faces;
  dlib::array2d<unsigned char> image;
  ToDlibImage(img, &image);

  // A minimum of 20 gives 4, so 640x480 is searched at 2560x1920; a minimum of 160 gives 0.5 and a
  // smaller, faster search. Within 1% of 1 the original is searched without resizing.
  const double scale = kWindowFaceSize / impl_->min_face_size;
  dlib::array2d<unsigned char> scaled;
  const dlib::array2d<unsigned char>* search = &image;
  if (scale < 0.99 || scale > 1.01) {
    scaled.set_size(std::max<long>(1, static_cast<long>(img.height * scale)),
                    std::max<long>(1, static_cast<long>(img.width * scale)));
    dlib::resize_image(image, scaled);
    search = &scaled;
  }
  std::vector<std::pair<double, dlib::rectangle>> found;
  // dlib takes an offset from its own threshold: a setting of 2.0 passes 0, and 2.5 passes 0.5,
  // which is stricter.
  impl_->detector(*search, found, impl_->score_thresh - kSeetaDefaultThresh);
  // Taken from the real sizes, since truncating the scaled sizes can make the two axes differ
  // slightly from 1 / scale.
  const double sx = static_cast<double>(img.width) / search->nc();
  const double sy = static_cast<double>(img.height) / search->nr();
  for (const auto& hit : found) {
    FaceInfo info;
    // With 640 searched as 2560, sx is 0.25, so a hit 80 wide becomes 20. Boxes are not clipped,
    // so one at the border can start below 0 or reach past the image.
    info.bbox.x = static_cast<int32_t>(hit.second.left() * sx);
    info.bbox.y = static_cast<int32_t>(hit.second.top() * sy);
    info.bbox.width = static_cast<int32_t>(hit.second.width() * sx);
    info.bbox.height = static_cast<int32_t>(hit.second.height() * sy);
    // Back on the caller's scale, comparable with SetScoreThresh: dlib's 0.3 is reported as 2.3.
    info.score = hit.first + kSeetaDefaultThresh;
    if (info.bbox.width < impl_->min_face_size)
      continue;
    if (impl_->max_face_size > 0 && info.bbox.width > impl_->max_face_size)
      continue;
    faces.push_back(info);
  }
  std::sort(faces.begin(), faces.end(),
            [](const FaceInfo& a, const FaceInfo& b) { return a.score > b.score; });
  return faces;
}

}  // namespace seeta
