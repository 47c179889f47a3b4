/*
 * Keeps one pair of file names for the whole process behind a lock. GetFilenames hands out the
 * pair set by code if there is one, otherwise what the environment holds at that moment.
 * ClearFilenames brings the environment back into use.
 */
#include "webrtc/modules/audio_device/dummy/file_audio_device_factory.h"

#include <stdlib.h>

#include "webrtc/base/criticalsection.h"

namespace webrtc {

namespace {

struct FileNames {
  rtc::CriticalSection lock;
  // Kept apart from the names because two empty names are still a choice: after
  // SetFilenamesToUse(nullptr, nullptr), GetFilenames returns true without looking at the
  // environment.
  bool configured = false;
  std::string input;
  std::string output;
};

FileNames& Names() {
  static FileNames* names = new FileNames();  // never destroyed: read by late module creation
  return *names;
}

std::string EnvText(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

}  // namespace

void FileAudioDeviceFactory::SetFilenamesToUse(const char* inputAudioFilename,
                                               const char* outputAudioFilename) {
  FileNames& names = Names();
  rtc::CritScope lock(&names.lock);
  names.configured = true;
  names.input = inputAudioFilename ? inputAudioFilename : "";
  names.output = outputAudioFilename ? outputAudioFilename : "";
}

void FileAudioDeviceFactory::ClearFilenames() {
  FileNames& names = Names();
  rtc::CritScope lock(&names.lock);
  names.configured = false;
  names.input.clear();
  names.output.clear();
}

bool FileAudioDeviceFactory::GetFilenames(std::string* input, std::string* output) {
  FileNames& names = Names();
  std::string in, out;
  {
    rtc::CritScope lock(&names.lock);
    if (names.configured) {
      in = names.input;
      out = names.output;
    } else {
      in = EnvText("PELORIN_AUDIO_FILE_IN");
      out = EnvText("PELORIN_AUDIO_FILE_OUT");
      // One variable is enough: "mic.pcm" for input and nothing for output gives true. On false
      // the caller's strings are left untouched.
      if (in.empty() && out.empty())
        return false;
    }
  }
  if (input)
    *input = in;
  if (output)
    *output = out;
  return true;
}

}  // namespace webrtc
