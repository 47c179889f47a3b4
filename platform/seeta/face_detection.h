#ifndef PLATFORM_SEETA_FACE_DETECTION_H_
#define PLATFORM_SEETA_FACE_DETECTION_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "platform/seeta/common.h"

namespace seeta {

// Frontal face detector over a grey image. One thread at a time per object.
class FaceDetection {
 public:
  // `model_path` names the detection model file; a missing or unreadable model leaves a
  // detector that finds nothing (see valid()).
  explicit FaceDetection(const char* model_path);
  ~FaceDetection();
  FaceDetection(const FaceDetection&) = delete;
  FaceDetection& operator=(const FaceDetection&) = delete;

  // Face boxes in image pixels, best score first. Only 1-channel images are searched.
  std::vector<FaceInfo> Detect(const ImageData& img);

  void SetMinFaceSize(int32_t size);
  void SetMaxFaceSize(int32_t size);
  void SetImagePyramidScaleFactor(float factor);
  void SetWindowStep(int32_t step_x, int32_t step_y);
  void SetScoreThresh(float thresh);

  bool valid() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace seeta

#endif  // PLATFORM_SEETA_FACE_DETECTION_H_
