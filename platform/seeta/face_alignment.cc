/*
 * Reduces dlib's 68-point face shape to five landmarks. The constructor resolves and loads the
 * model, and sets the loaded flag only if the point count fits the fixed indices used here.
 * PointDetectLandmarks checks that flag and its input, runs the predictor inside the given face
 * box, then averages each eye and copies the other three points.
 */
#include "platform/seeta/face_alignment.h"

#include <algorithm>

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>

#include "platform/seeta/dlib_image.h"
#include "platform/seeta/model_file.h"
#include "webrtc/base/logging.h"

namespace seeta {

namespace {
// Points of the 68-point model: eyes 36-41 and 42-47, nose tip 30, mouth corners 48 and 54.
const unsigned long kFirstEyeBegin = 36;
const unsigned long kSecondEyeBegin = 42;
const unsigned long kEyePoints = 6;
const unsigned long kNoseTip = 30;
const unsigned long kMouthFirst = 48;
const unsigned long kMouthSecond = 54;
const unsigned long kModelPoints = 68;
}  // namespace

class FaceAlignment::Impl {
 public:
  bool loaded = false;
  dlib::shape_predictor predictor;
};

FaceAlignment::FaceAlignment(const char* model_path) : impl_(new Impl) {
  const ModelRef ref = ResolveModel(model_path);
  // A descriptor that names a built-in model resolves without a path; there is no built-in
  // predictor to use here, so it is refused as well.
  if (!ref.ok || ref.path.empty()) {
    LOG(LS_WARNING) << "face alignment model missing: " << model_path;
    return;
  }
  // dlib reports an unreadable or mismatched file by throwing. Catching it leaves the object
  // constructed but not valid.
  try {
    dlib::deserialize(ref.path) >> impl_->predictor;
    impl_->loaded = impl_->predictor.num_parts() == kModelPoints;
    if (!impl_->loaded)
      LOG(LS_WARNING) << "face alignment model has " << impl_->predictor.num_parts() << " points";
  } catch (const std::exception& e) {
    LOG(LS_WARNING) << "face alignment model unreadable: " << model_path << " " << e.what();
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
FaceAlignment::~FaceAlignment() {}

bool FaceAlignment::valid() const { return impl_->loaded; }

bool FaceAlignment::PointDetectLandmarks(ImageData gray_im, FaceInfo face_info,
                                         FacialLandmark* points) {
  if (!impl_->loaded || !points || !gray_im.data || gray_im.num_channels != 1 ||
      gray_im.width <= 0 || gray_im.height <= 0 || face_info.bbox.width <= 0 ||
      face_info.bbox.height <= 0)
    return false;
  dlib::array2d<unsigned char> image;
  ToDlibImage(gray_im, &image);
  // dlib's right and bottom edges are inclusive, hence the -1: x 10 with width 100 spans 10 to
  // 109.
  const dlib::rectangle box(face_info.bbox.x, face_info.bbox.y,
                            face_info.bbox.x + face_info.bbox.width - 1,
                            face_info.bbox.y + face_info.bbox.height - 1);
  const dlib::full_object_detection shape = impl_->predictor(image, box);
  if (shape.num_parts() != kModelPoints)
    return false;
  // An eye centre is the mean of its six outline points: x values 100, 104, 110, 116, 110 and 104
  // give 107.33.
  auto eye = [&shape](unsigned long begin) {
    FacialLandmark p;
    for (unsigned long i = begin; i < begin + kEyePoints; ++i) {
      p.x += shape.part(i).x();
      p.y += shape.part(i).y();
    }
    p.x /= kEyePoints;
    p.y /= kEyePoints;
    return p;
  };
  auto at = [&shape](unsigned long i) {
    FacialLandmark p;
    p.x = shape.part(i).x();
    p.y = shape.part(i).y();
    return p;
  };
  // Written only after the last check, so a failed call leaves the caller's array as it was.
  points[0] = eye(kFirstEyeBegin);
  points[1] = eye(kSecondEyeBegin);
  points[2] = at(kNoseTip);
  points[3] = at(kMouthFirst);
  points[4] = at(kMouthSecond);
  return true;
}

}  // namespace seeta
