#ifndef WEBRTC_VOICE_ENGINE_INCLUDE_VOE_VOLUME_CONTROL_H_
#define WEBRTC_VOICE_ENGINE_INCLUDE_VOE_VOLUME_CONTROL_H_

namespace webrtc {

class VoiceEngine;

// Volumes and levels. Speaker and microphone volumes are 0-255 over the module's range; the
// speech levels are 0-9 (GetSpeechInputLevel) and 0-32767 (...FullRange) of the last second.
class VoEVolumeControl {
 public:
  static VoEVolumeControl* GetInterface(VoiceEngine* voice_engine);
  virtual int Release() = 0;

  virtual int SetSpeakerVolume(unsigned int volume) = 0;
  virtual int GetSpeakerVolume(unsigned int& volume) = 0;
  virtual int SetMicVolume(unsigned int volume) = 0;
  virtual int GetMicVolume(unsigned int& volume) = 0;
  virtual int SetInputMute(int channel, bool enable) = 0;
  virtual int GetInputMute(int channel, bool& enabled) = 0;
  virtual int GetSpeechInputLevel(unsigned int& level) = 0;
  virtual int GetSpeechOutputLevel(int channel, unsigned int& level) = 0;
  virtual int GetSpeechInputLevelFullRange(unsigned int& level) = 0;
  virtual int GetSpeechOutputLevelFullRange(int channel, unsigned int& level) = 0;
  // 0.0 to 10.0; 1.0 leaves the channel's output unchanged.
  virtual int SetChannelOutputVolumeScaling(int channel, float scaling) = 0;
  virtual int GetChannelOutputVolumeScaling(int channel, float& scaling) = 0;
  virtual int SetOutputVolumePan(int channel, float left, float right) = 0;
  virtual int GetOutputVolumePan(int channel, float& left, float& right) = 0;

 protected:
  VoEVolumeControl() {}
  virtual ~VoEVolumeControl() {}
};

}  // namespace webrtc

#endif  // WEBRTC_VOICE_ENGINE_INCLUDE_VOE_VOLUME_CONTROL_H_
