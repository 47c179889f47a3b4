/*
 * Tells a model file from a "dlib:" descriptor by its first bytes and returns either a path to
 * load or a built-in name, with ok left false on failure.
 */
#include "platform/seeta/model_file.h"

#include <fstream>

namespace seeta {

namespace {
const char kDescriptorTag[] = "dlib:";
const size_t kMaxDescriptorLine = 4096;
}  // namespace

ModelRef ResolveModel(const char* model_path) {
  ModelRef ref;
  if (!model_path || !*model_path)
    return ref;
  std::ifstream in(model_path, std::ios::binary);
  if (!in)
    return ref;
  // Five bytes, without the terminating null. A file shorter than that counts as a model itself.
  char head[sizeof(kDescriptorTag) - 1];
  if (!in.read(head, sizeof(head)) ||
      std::string(head, sizeof(head)) != std::string(kDescriptorTag)) {
    ref.ok = true;
    ref.path = model_path;
    return ref;
  }
  std::string line;
  std::getline(in, line);
  if (line.size() > kMaxDescriptorLine)
    return ref;
  // Drops a Windows line ending and trailing spaces, which would otherwise become part of the path
  // or name.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  if (line.empty())
    return ref;
  ref.ok = true;
  // Only an absolute path is taken as a file; it is not opened here, so a missing target shows up
  // when the caller loads it.
  if (line[0] == '/')
    ref.path = line;
  else
    ref.builtin = line;
  return ref;
}

}  // namespace seeta
