#ifndef PLATFORM_SEETA_FACE_ALIGNMENT_H_
#define PLATFORM_SEETA_FACE_ALIGNMENT_H_

#include <memory>

#include "platform/seeta/common.h"

namespace seeta {

// Five facial landmarks of a detected face: left eye centre, right eye centre, nose tip, left
// and right mouth corner (left and right as seen in the image). One thread at a time per object.
class FaceAlignment {
 public:
  static const int kNumLandmarks = 5;

  // `model_path` names the alignment model file; see valid().
  explicit FaceAlignment(const char* model_path);
  ~FaceAlignment();
  FaceAlignment(const FaceAlignment&) = delete;
  FaceAlignment& operator=(const FaceAlignment&) = delete;

  // Fills `points[0..4]`; false (points untouched) for a bad image, box or model.
  bool PointDetectLandmarks(ImageData gray_im, FaceInfo face_info, FacialLandmark* points);

  bool valid() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace seeta

#endif  // PLATFORM_SEETA_FACE_ALIGNMENT_H_
