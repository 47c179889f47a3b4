#ifndef WEBRTC_MODULES_AUDIO_DEVICE_DUMMY_FILE_AUDIO_DEVICE_FACTORY_H_
#define WEBRTC_MODULES_AUDIO_DEVICE_DUMMY_FILE_AUDIO_DEVICE_FACTORY_H_

#include <string>

namespace webrtc {

// Chooses the files of the file audio device. Once names are set, CreateAudioDeviceModule makes
// a module that reads 16-bit PCM (native byte order, mono, 48 kHz) from the input file as its
// microphone and writes its playout to the output file, paced at 10 ms. An empty name leaves
// that side silent (input) or discarded (output). Any thread.
class FileAudioDeviceFactory {
 public:
  static void SetFilenamesToUse(const char* inputAudioFilename, const char* outputAudioFilename);
  // Forgets the names, so that the platform's own device is made again.
  static void ClearFilenames();
  // True with the names when SetFilenamesToUse has been called, or when the environment
  // variables PELORIN_AUDIO_FILE_IN / PELORIN_AUDIO_FILE_OUT name a file.
  static bool GetFilenames(std::string* input, std::string* output);
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_DEVICE_DUMMY_FILE_AUDIO_DEVICE_FACTORY_H_
