/*
 * Lets a caller list recording and playout devices, choose one of each by index and set the sample
 * rates, with results handed back through reference, pointer or array arguments.
 */
#ifndef WEBRTC_VOICE_ENGINE_INCLUDE_VOE_HARDWARE_H_
#define WEBRTC_VOICE_ENGINE_INCLUDE_VOE_HARDWARE_H_

#include "webrtc/common_types.h"

namespace webrtc {

class VoiceEngine;

// Devices of the engine's audio device module. Switching a running side stops and restarts it.
class VoEHardware {
 public:
  static VoEHardware* GetInterface(VoiceEngine* voice_engine);
  virtual int Release() = 0;

  virtual int GetNumOfRecordingDevices(int& devices) = 0;
  virtual int GetNumOfPlayoutDevices(int& devices) = 0;
  // Both arrays belong to the caller and need room for 128 bytes; the bound decays to char*, so
  // the compiler does not check it.
  virtual int GetRecordingDeviceName(int index, char str_name_utf8[128],
                                     char str_guid_utf8[128]) = 0;
  virtual int GetPlayoutDeviceName(int index, char str_name_utf8[128],
                                   char str_guid_utf8[128]) = 0;
  virtual int SetRecordingDevice(int index, bool stereo_left = false,
                                 bool stereo_right = false) = 0;
  virtual int SetPlayoutDevice(int index) = 0;
  virtual int SetRecordingSampleRate(unsigned int samples_per_sec) = 0;
  virtual int RecordingSampleRate(unsigned int* samples_per_sec) const = 0;
  virtual int SetPlayoutSampleRate(unsigned int samples_per_sec) = 0;
  virtual int PlayoutSampleRate(unsigned int* samples_per_sec) const = 0;

 protected:
  VoEHardware() {}
  // Protected so that holders cannot delete through this type and must use Release().
  virtual ~VoEHardware() {}
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_INCLUDE_VOE_HARDWARE_H_
