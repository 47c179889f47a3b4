#ifndef PLATFORM_SEETA_DLIB_IMAGE_H_
#define PLATFORM_SEETA_DLIB_IMAGE_H_

#include <algorithm>

#include <dlib/array2d.h>

#include "platform/seeta/common.h"

namespace seeta {

// The grey image as dlib's own image type; the caller has checked it is 1 channel and not empty.
inline void ToDlibImage(const ImageData& img, dlib::array2d<unsigned char>* out) {
  out->set_size(img.height, img.width);
  for (int32_t row = 0; row < img.height; ++row)
    std::copy(img.data + static_cast<size_t>(row) * img.width,
              img.data + static_cast<size_t>(row + 1) * img.width, &(*out)[row][0]);
}

}  // namespace seeta

#endif  // PLATFORM_SEETA_DLIB_IMAGE_H_
