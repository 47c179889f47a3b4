#ifndef PLATFORM_SEETA_MODEL_FILE_H_
#define PLATFORM_SEETA_MODEL_FILE_H_

#include <string>

namespace seeta {

// A model file is either the model itself (often a link to it) or a small descriptor whose
// first line is "dlib:" followed by a model path or a built-in model's name.
struct ModelRef {
  bool ok = false;
  std::string path;      // the file to deserialise; empty for a built-in model
  std::string builtin;   // name of a built-in model
};

ModelRef ResolveModel(const char* model_path);

}  // namespace seeta

#endif  // PLATFORM_SEETA_MODEL_FILE_H_
