/*
 * Holds the one-line bodies that hand an operation over to the target module. Each gives Forward
 * the value to return when there is no target, the address of the AudioDeviceModule method of the
 * same name, and its own arguments in order. The fallback follows the return type: -1 for
 * integers, false for bool, kAdmErrArgument for LastError. Without a target the out pointers are
 * not written, so a caller must check the result before reading them. Methods with equal
 * signatures, such as MaxSpeakerVolume and MinSpeakerVolume, would still compile if their pointers
 * were swapped, so the names have to be matched by eye.
 */
#include "webrtc/modules/audio_device/forwarding_audio_device_module.h"

namespace webrtc {

int32_t ForwardingAudioDeviceModule::ActiveAudioLayer(AudioLayer* audioLayer) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::ActiveAudioLayer, audioLayer);
}

// Without a target the answer is kAdmErrArgument (1) and not kAdmErrNone (0), so a caller that
// asks after a failed operation does not read success. The error is the current target's; one
// raised by an earlier target is not carried over.
AudioDeviceModule::ErrorCode ForwardingAudioDeviceModule::LastError() const {
  return Forward<ErrorCode>(kAdmErrArgument, &AudioDeviceModule::LastError);
}

// Reaches the target present at this moment and is not replayed to one that arrives later, so a
// derived class that swaps targets must bring the new one to the same state itself.
int32_t ForwardingAudioDeviceModule::Init() {
  return Forward<int32_t>(-1, &AudioDeviceModule::Init);
}

// Gives -1 once the target is gone, even though nothing is left to terminate; a teardown path
// should not take that as a device failure.
int32_t ForwardingAudioDeviceModule::Terminate() {
  return Forward<int32_t>(-1, &AudioDeviceModule::Terminate);
}

bool ForwardingAudioDeviceModule::Initialized() const {
  return Forward<bool>(false, &AudioDeviceModule::Initialized);
}

// -1 sets a missing target apart from a target with 0 devices. Check the sign before converting to
// the uint16_t used for indexes, where -1 becomes 65535.
int16_t ForwardingAudioDeviceModule::PlayoutDevices() {
  return Forward<int16_t>(-1, &AudioDeviceModule::PlayoutDevices);
}

int16_t ForwardingAudioDeviceModule::RecordingDevices() {
  return Forward<int16_t>(-1, &AudioDeviceModule::RecordingDevices);
}

// The array parameters are plain char pointers, so the bracketed sizes are not enforced here and
// the target receives the caller's own buffers. After -1 for a missing target, name has not even
// been terminated and must not be read as a string.
int32_t ForwardingAudioDeviceModule::PlayoutDeviceName(uint16_t index,
                                                  char name[kAdmMaxDeviceNameSize],
                                                  char guid[kAdmMaxGuidSize]) {
  return Forward<int32_t>(-1, &AudioDeviceModule::PlayoutDeviceName, index, name, guid);
}

int32_t ForwardingAudioDeviceModule::RecordingDeviceName(uint16_t index,
                                                    char name[kAdmMaxDeviceNameSize],
                                                    char guid[kAdmMaxGuidSize]) {
  return Forward<int32_t>(-1, &AudioDeviceModule::RecordingDeviceName, index, name, guid);
}

// Two answers come back: the result says whether the question could be put, *available what the
// target replied. A result of 0 with *available false is a valid reply.
int32_t ForwardingAudioDeviceModule::PlayoutIsAvailable(bool* available) {
  return Forward<int32_t>(-1, &AudioDeviceModule::PlayoutIsAvailable, available);
}

// Asks the target, while InitPlayout is left to the derived class. If that class postpones
// InitPlayout or handles it without the target, it must override this query too, or the two will
// disagree. Recording is split in the same way.
bool ForwardingAudioDeviceModule::PlayoutIsInitialized() const {
  return Forward<bool>(false, &AudioDeviceModule::PlayoutIsInitialized);
}

int32_t ForwardingAudioDeviceModule::RecordingIsAvailable(bool* available) {
  return Forward<int32_t>(-1, &AudioDeviceModule::RecordingIsAvailable, available);
}

bool ForwardingAudioDeviceModule::RecordingIsInitialized() const {
  return Forward<bool>(false, &AudioDeviceModule::RecordingIsInitialized);
}

// The setting lives in the target alone: a call that fails for want of one is not remembered and
// has to be repeated when a target exists.
int32_t ForwardingAudioDeviceModule::SetAGC(bool enable) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetAGC, enable);
}

bool ForwardingAudioDeviceModule::AGC() const {
  return Forward<bool>(false, &AudioDeviceModule::AGC);
}

// Both volumes are uint16_t, so the compiler would not notice left and right being exchanged; keep
// the order of the interface.
int32_t ForwardingAudioDeviceModule::SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetWaveOutVolume, volumeLeft, volumeRight);
}

int32_t ForwardingAudioDeviceModule::WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::WaveOutVolume, volumeLeft, volumeRight);
}

int32_t ForwardingAudioDeviceModule::InitSpeaker() {
  return Forward<int32_t>(-1, &AudioDeviceModule::InitSpeaker);
}

bool ForwardingAudioDeviceModule::SpeakerIsInitialized() const {
  return Forward<bool>(false, &AudioDeviceModule::SpeakerIsInitialized);
}

int32_t ForwardingAudioDeviceModule::InitMicrophone() {
  return Forward<int32_t>(-1, &AudioDeviceModule::InitMicrophone);
}

bool ForwardingAudioDeviceModule::MicrophoneIsInitialized() const {
  return Forward<bool>(false, &AudioDeviceModule::MicrophoneIsInitialized);
}

int32_t ForwardingAudioDeviceModule::SpeakerVolumeIsAvailable(bool* available) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SpeakerVolumeIsAvailable, available);
}

// Level, limits and step come from separate calls, so a change of target between them can mix
// scales: a level of 200 read where the maximum is 255 would be out of range on a module whose
// maximum is 100.
int32_t ForwardingAudioDeviceModule::SpeakerVolume(uint32_t* volume) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::SpeakerVolume, volume);
}

int32_t ForwardingAudioDeviceModule::MaxSpeakerVolume(uint32_t* maxVolume) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::MaxSpeakerVolume, maxVolume);
}

int32_t ForwardingAudioDeviceModule::MinSpeakerVolume(uint32_t* minVolume) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::MinSpeakerVolume, minVolume);
}

// The step is 16 bits wide although the volumes are 32, so the target writes two bytes through
// this pointer, not four.
int32_t ForwardingAudioDeviceModule::SpeakerVolumeStepSize(uint16_t* stepSize) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::SpeakerVolumeStepSize, stepSize);
}

int32_t ForwardingAudioDeviceModule::MicrophoneVolumeIsAvailable(bool* available) {
  return Forward<int32_t>(-1, &AudioDeviceModule::MicrophoneVolumeIsAvailable, available);
}

int32_t ForwardingAudioDeviceModule::MicrophoneVolume(uint32_t* volume) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::MicrophoneVolume, volume);
}

int32_t ForwardingAudioDeviceModule::MaxMicrophoneVolume(uint32_t* maxVolume) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::MaxMicrophoneVolume, maxVolume);
}

int32_t ForwardingAudioDeviceModule::MinMicrophoneVolume(uint32_t* minVolume) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::MinMicrophoneVolume, minVolume);
}

int32_t ForwardingAudioDeviceModule::MicrophoneVolumeStepSize(uint16_t* stepSize) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::MicrophoneVolumeStepSize, stepSize);
}

int32_t ForwardingAudioDeviceModule::SpeakerMuteIsAvailable(bool* available) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SpeakerMuteIsAvailable, available);
}

int32_t ForwardingAudioDeviceModule::SpeakerMute(bool* enabled) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::SpeakerMute, enabled);
}

int32_t ForwardingAudioDeviceModule::MicrophoneMuteIsAvailable(bool* available) {
  return Forward<int32_t>(-1, &AudioDeviceModule::MicrophoneMuteIsAvailable, available);
}

int32_t ForwardingAudioDeviceModule::MicrophoneMute(bool* enabled) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::MicrophoneMute, enabled);
}

int32_t ForwardingAudioDeviceModule::MicrophoneBoostIsAvailable(bool* available) {
  return Forward<int32_t>(-1, &AudioDeviceModule::MicrophoneBoostIsAvailable, available);
}

int32_t ForwardingAudioDeviceModule::MicrophoneBoost(bool* enabled) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::MicrophoneBoost, enabled);
}

// Const here, unlike PlayoutIsAvailable, because the interface declares it so; without the const
// this would not override the pure method.
int32_t ForwardingAudioDeviceModule::StereoPlayoutIsAvailable(bool* available) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::StereoPlayoutIsAvailable, available);
}

int32_t ForwardingAudioDeviceModule::SetStereoPlayout(bool enable) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetStereoPlayout, enable);
}

int32_t ForwardingAudioDeviceModule::StereoPlayout(bool* enabled) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::StereoPlayout, enabled);
}

int32_t ForwardingAudioDeviceModule::StereoRecordingIsAvailable(bool* available) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::StereoRecordingIsAvailable, available);
}

int32_t ForwardingAudioDeviceModule::SetStereoRecording(bool enable) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetStereoRecording, enable);
}

int32_t ForwardingAudioDeviceModule::StereoRecording(bool* enabled) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::StereoRecording, enabled);
}

// The const on a by-value parameter is not part of the signature, so the override and the method
// pointer match with or without it.
int32_t ForwardingAudioDeviceModule::SetRecordingChannel(const ChannelType channel) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetRecordingChannel, channel);
}

int32_t ForwardingAudioDeviceModule::RecordingChannel(ChannelType* channel) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::RecordingChannel, channel);
}

// A method pointer carries no default arguments, so sizeMS must be passed on explicitly. When a
// caller omits it through AudioDeviceModule, the interface's default of 0 has been filled in
// before this body runs.
int32_t ForwardingAudioDeviceModule::SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetPlayoutBuffer, type, sizeMS);
}

int32_t ForwardingAudioDeviceModule::PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::PlayoutBuffer, type, sizeMS);
}

// Reports the target's delay with nothing added. A derived module that buffers playout itself must
// override this to include its share: 20 ms held there on top of 50 ms in the target should read
// 70.
int32_t ForwardingAudioDeviceModule::PlayoutDelay(uint16_t* delayMS) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::PlayoutDelay, delayMS);
}

int32_t ForwardingAudioDeviceModule::RecordingDelay(uint16_t* delayMS) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::RecordingDelay, delayMS);
}

int32_t ForwardingAudioDeviceModule::CPULoad(uint16_t* load) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::CPULoad, load);
}

int32_t ForwardingAudioDeviceModule::SetRecordingSampleRate(const uint32_t samplesPerSec) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetRecordingSampleRate, samplesPerSec);
}

int32_t ForwardingAudioDeviceModule::RecordingSampleRate(uint32_t* samplesPerSec) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::RecordingSampleRate, samplesPerSec);
}

int32_t ForwardingAudioDeviceModule::SetPlayoutSampleRate(const uint32_t samplesPerSec) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetPlayoutSampleRate, samplesPerSec);
}

int32_t ForwardingAudioDeviceModule::PlayoutSampleRate(uint32_t* samplesPerSec) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::PlayoutSampleRate, samplesPerSec);
}

// Resets the target and touches no state of the wrapper; a derived class that keeps state tied to
// the device has to override this to reset both.
int32_t ForwardingAudioDeviceModule::ResetAudioDevice() {
  return Forward<int32_t>(-1, &AudioDeviceModule::ResetAudioDevice);
}

int32_t ForwardingAudioDeviceModule::SetLoudspeakerStatus(bool enable) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetLoudspeakerStatus, enable);
}

int32_t ForwardingAudioDeviceModule::GetLoudspeakerStatus(bool* enabled) const {
  return Forward<int32_t>(-1, &AudioDeviceModule::GetLoudspeakerStatus, enabled);
}

// The fallback has to be false: a bool cannot carry -1, which would convert to true and announce
// built-in processing with no module to do it. The same holds for the other bool queries.
bool ForwardingAudioDeviceModule::BuiltInAECIsAvailable() const {
  return Forward<bool>(false, &AudioDeviceModule::BuiltInAECIsAvailable);
}

bool ForwardingAudioDeviceModule::BuiltInAGCIsAvailable() const {
  return Forward<bool>(false, &AudioDeviceModule::BuiltInAGCIsAvailable);
}

bool ForwardingAudioDeviceModule::BuiltInNSIsAvailable() const {
  return Forward<bool>(false, &AudioDeviceModule::BuiltInNSIsAvailable);
}

int32_t ForwardingAudioDeviceModule::EnableBuiltInAEC(bool enable) {
  return Forward<int32_t>(-1, &AudioDeviceModule::EnableBuiltInAEC, enable);
}

int32_t ForwardingAudioDeviceModule::EnableBuiltInAGC(bool enable) {
  return Forward<int32_t>(-1, &AudioDeviceModule::EnableBuiltInAGC, enable);
}

int32_t ForwardingAudioDeviceModule::EnableBuiltInNS(bool enable) {
  return Forward<int32_t>(-1, &AudioDeviceModule::EnableBuiltInNS, enable);
}

// This pair returns int in the interface where its neighbours return int32_t, so R is int here to
// follow the declaration.
int ForwardingAudioDeviceModule::GetPlayoutAudioParameters(AudioParameters* params) const {
  return Forward<int>(-1, &AudioDeviceModule::GetPlayoutAudioParameters, params);
}

int ForwardingAudioDeviceModule::GetRecordAudioParameters(AudioParameters* params) const {
  return Forward<int>(-1, &AudioDeviceModule::GetRecordAudioParameters, params);
}

// The volume is passed on without clamping; a caller wanting a valid value takes the limits from
// MinMicrophoneVolume and MaxMicrophoneVolume first.
int32_t ForwardingAudioDeviceModule::SetMicrophoneVolume(uint32_t volume) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetMicrophoneVolume, volume);
}

int32_t ForwardingAudioDeviceModule::SetSpeakerVolume(uint32_t volume) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetSpeakerVolume, volume);
}

int32_t ForwardingAudioDeviceModule::SetMicrophoneBoost(bool enable) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetMicrophoneBoost, enable);
}

int32_t ForwardingAudioDeviceModule::SetSpeakerMute(bool enable) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetSpeakerMute, enable);
}

// A mute belongs to the target that received it. A derived class that changes targets must apply
// it to the new one, otherwise a microphone the user muted may become live again.
int32_t ForwardingAudioDeviceModule::SetMicrophoneMute(bool enable) {
  return Forward<int32_t>(-1, &AudioDeviceModule::SetMicrophoneMute, enable);
}

// The name is handed on as a pointer and not copied here, so it must stay valid until the call
// returns.
int32_t ForwardingAudioDeviceModule::StartRawOutputFileRecording(
    const char pcmFileNameUTF8[kAdmMaxFileNameSize]) {
  return Forward<int32_t>(-1, &AudioDeviceModule::StartRawOutputFileRecording, pcmFileNameUTF8);
}

// Goes to the target of this moment, which need not be the one that was started. Stop the
// recording before changing targets, or the stop will not reach the module that is writing.
int32_t ForwardingAudioDeviceModule::StopRawOutputFileRecording() {
  return Forward<int32_t>(-1, &AudioDeviceModule::StopRawOutputFileRecording);
}

int32_t ForwardingAudioDeviceModule::StartRawInputFileRecording(
    const char pcmFileNameUTF8[kAdmMaxFileNameSize]) {
  return Forward<int32_t>(-1, &AudioDeviceModule::StartRawInputFileRecording, pcmFileNameUTF8);
}

// Ends the microphone file through its own target method, separate from the playout one, so a
// caller that started both has to stop both.
int32_t ForwardingAudioDeviceModule::StopRawInputFileRecording() {
  return Forward<int32_t>(-1, &AudioDeviceModule::StopRawInputFileRecording);
}

}  // namespace webrtc
