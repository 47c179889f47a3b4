#ifndef WEBRTC_VOICE_ENGINE_INCLUDE_VOE_FILE_H_
#define WEBRTC_VOICE_ENGINE_INCLUDE_VOE_FILE_H_

#include "webrtc/common_types.h"

namespace webrtc {

class VoiceEngine;

// Local file playback into a channel's output and recording of the microphone or the playout
// into files and streams. Streams handed in must stay valid until the matching Stop call;
// they are read and written on the audio threads.
class VoEFile {
 public:
  static VoEFile* GetInterface(VoiceEngine* voice_engine);
  virtual int Release() = 0;

  virtual int StartPlayingFileLocally(int channel, const char file_name_utf8[1024],
                                      bool loop = false,
                                      FileFormats format = kFileFormatPcm16kHzFile,
                                      float volume_scaling = 1.0, int start_point_ms = 0,
                                      int stop_point_ms = 0) = 0;
  // codec gives the rate of kFileFormatPcmCodecRateFile and the format of pre-encoded streams.
  virtual int StartPlayingFileLocally(int channel, InStream* stream,
                                      FileFormats format = kFileFormatPcm16kHzFile,
                                      float volume_scaling = 1.0, int start_point_ms = 0,
                                      int stop_point_ms = 0,
                                      const CodecInst* codec = nullptr) = 0;
  virtual int StopPlayingFileLocally(int channel) = 0;
  virtual int IsPlayingFileLocally(int channel) = 0;

  // Without a codec the recording is raw 16-bit mono PCM at 16 kHz; "L16", "PCMU" and "PCMA"
  // records write a WAV file (file variants) or raw samples in that format (stream variants).
  // max_size_bytes > 0 stops the recording at that many bytes of audio.
  virtual int StartRecordingPlayout(int channel, const char* file_name_utf8,
                                    CodecInst* compression = nullptr,
                                    int max_size_bytes = -1) = 0;
  virtual int StartRecordingPlayout(int channel, OutStream* stream,
                                    CodecInst* compression = nullptr) = 0;
  virtual int StopRecordingPlayout(int channel) = 0;
  virtual int StartRecordingMicrophone(const char* file_name_utf8,
                                       CodecInst* compression = nullptr,
                                       int max_size_bytes = -1) = 0;
  virtual int StartRecordingMicrophone(OutStream* stream, CodecInst* compression = nullptr) = 0;
  virtual int StopRecordingMicrophone() = 0;

 protected:
  VoEFile() {}
  virtual ~VoEFile() {}
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_INCLUDE_VOE_FILE_H_
