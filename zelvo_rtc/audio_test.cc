/*
 * Plays the microphone back through the speaker, with level and volume readings, in two
 * interchangeable ways. AudioTest drives the audio device module itself: the recording callback
 * queues blocks in AudioTransportImpl and the playout callback takes them out, resampled, while an
 * observer measures levels. AudioTest2 instead opens a voice engine channel whose transport feeds
 * its outgoing packets back into the same channel, so encoding and decoding are exercised too.
 * IAudioTest::Instance picks one by an ini setting. Device callbacks share the block queue under a
 * lock, and voice engine channels are started and stopped on the work thread.
 */
#include "zelvo_rtc/audio_test.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "webrtc/modules/include/module_common_types.h"
#include "webrtc/voice_engine/include/voe_audio_processing.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "webrtc/voice_engine/include/voe_codec.h"
#include "webrtc/voice_engine/include/voe_hardware.h"
#include "webrtc/voice_engine/include/voe_network.h"
#include "webrtc/voice_engine/include/voe_rtp_rtcp.h"
#include "webrtc/voice_engine/include/voe_volume_control.h"
#include "webrtc/voice_engine/utility.h"
#include "zelvo_rtc/Ini.h"
#include "zelvo_rtc/janus_audio_device_module.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_room_api.h"

namespace {

const int32_t kTestModuleId = 999;
// The device name calls fill fixed arrays of 128 bytes for both name and guid, so smaller buffers
// could be overrun.
const size_t kNameSize = 128;

// A lesson keeps its microphone and speaker to itself.
bool RoomActive() {
  zelvo_rtc::RoomService* room = zelvo_rtc::RoomService::Instance();
  return room && room->handler();
}

rtc::Thread* WorkThread() {
  return zelvo_rtc::JanusDevice::Instance()->work_thread();
}

// Takes the pointer by reference and nulls it, so a second call on the same member does nothing.
template <class Interface>
void ReleaseInterface(Interface*& interface) {
  if (interface)
    interface->Release();
  interface = nullptr;
}

}  // namespace

// ---- IAudioTest ---------------------------------------------------------------------------------

IAudioTest* IAudioTest::Instance() {
  // Built on the first call and kept until the process exits, so the ini setting is read once and
  // a later change has no effect before a restart. A missing setting counts as 1 and selects
  // AudioTest, which is initialised before any caller sees it.
  static std::unique_ptr<IAudioTest> test([]() -> IAudioTest* {
    if (GetIniInt("App", "AudioTestMode", 1) != 0) {
      AudioTest* first = new AudioTest();
      first->Init();
      return first;
    }
    return new AudioTest2();
  }());
  return test.get();
}

// ---- AudioInit ----------------------------------------------------------------------------------

AudioInit::AudioInit() {}

AudioInit::~AudioInit() {
  CloseAudio();
}

// May be called again: the module is taken off the old process thread, which is stopped before a
// new one replaces it. An existing audio_device_ is kept, so a module handed in through SetDevice
// is used instead of creating one.
int AudioInit::InitAudio() {
  if (process_thread_) {
    if (audio_device_)
      process_thread_->DeRegisterModule(audio_device_.get());
    process_thread_->Stop();
  }
  process_thread_ = webrtc::ProcessThread::Create("audio_thread");
  if (!process_thread_)
    return -1;
  process_thread_->Start();
  if (!audio_device_) {
    rtc::scoped_refptr<JanusAudioDeviceModule> module = JanusAudioDeviceModule::Create(kTestModuleId);
    if (!module)
      return -1;
    audio_device_ = module.get();
  }
  process_thread_->RegisterModule(audio_device_.get());
  audio_device_->Init();
  return 0;
}

int AudioInit::CloseAudio() {
  if (process_thread_) {
    // The module must leave the process thread before it is terminated and dropped, or the thread
    // could go on calling it.
    if (audio_device_)
      process_thread_->DeRegisterModule(audio_device_.get());
    process_thread_->Stop();
    process_thread_.reset();
  }
  if (audio_device_) {
    audio_device_->Terminate();
    audio_device_ = nullptr;
  }
  return 0;
}

void AudioInit::SetDevice(webrtc::AudioDeviceModule* module) {
  audio_device_ = module;
}

// ---- AudioLevelObserver -------------------------------------------------------------------------

void AudioLevelObserver::Feed(const void* data, unsigned samples_per_channel, uint8_t channels,
                              webrtc::voe::AudioLevel* level) {
  webrtc::AudioFrame frame;
  size_t spc = samples_per_channel;
  size_t n = std::max<size_t>(channels, 1);
  // Cuts an oversized block so that all channels together fit the frame's fixed buffer; for stereo
  // that leaves at most half the limit per channel.
  if (spc * n > webrtc::AudioFrame::kMaxDataSizeSamples)
    spc = webrtc::AudioFrame::kMaxDataSizeSamples / n;
  // The rate only names the block length: 10 ms blocks.
  frame.UpdateFrame(-1, 0, static_cast<const int16_t*>(data), spc,
                    static_cast<int>(100 * spc), webrtc::AudioFrame::kNormalSpeech,
                    webrtc::AudioFrame::kVadUnknown, n);
  level->ComputeLevel(frame);
}

void AudioLevelObserver::OnAudioRecord(const void* data, unsigned samples_per_channel,
                                       uint8_t channels, unsigned sample_rate) {
  (void)sample_rate;
  Feed(data, samples_per_channel, channels, &recorded_);
}

void AudioLevelObserver::OnAudioPlay(const void* data, unsigned samples_per_channel,
                                     uint8_t channels, unsigned sample_rate) {
  (void)sample_rate;
  Feed(data, samples_per_channel, channels, &played_);
}

unsigned AudioLevelObserver::recorded_level() const {
  return static_cast<unsigned>(recorded_.Level());
}

unsigned AudioLevelObserver::played_level() const {
  return static_cast<unsigned>(played_.Level());
}

// ---- AudioTransportImpl -------------------------------------------------------------------------

AudioTransportImpl::AudioTransportImpl(webrtc::AudioDeviceModule* module) : module_(module) {}

AudioTransportImpl::~AudioTransportImpl() {}

// Recording side of the loop: copies the block, because the device's buffer is only lent for the
// call, and queues it for NeedMorePlayData. When kMaxBlocks are waiting the new block is dropped,
// which bounds both memory and the delay heard by the speaker.
int32_t AudioTransportImpl::RecordedDataIsAvailable(
    const void* audioSamples, const size_t nSamples, const size_t nBytesPerSample,
    const size_t nChannels, const uint32_t samplesPerSec, const uint32_t totalDelayMS,
    const int32_t clockDrift, const uint32_t currentMicLevel, const bool keyPressed,
    uint32_t& newMicLevel) {
  (void)totalDelayMS;
  (void)clockDrift;
  (void)keyPressed;
  // Handing the current level back asks the device for no microphone gain change.
  newMicLevel = currentMicLevel;
  rtc::CritScope lock(&lock_);
  if (!full_duplex_ || blocks_.size() >= kMaxBlocks || !audioSamples || nChannels == 0)
    return 0;
  std::unique_ptr<Block> block(new Block());
  size_t bytes = std::min(nSamples * nBytesPerSample, kMaxBlockBytes);
  memcpy(block->data, audioSamples, bytes);
  block->bytes_per_sample = nBytesPerSample;
  // nBytesPerSample covers all channels of one sample instant. A 10 ms stereo block at 48 kHz has
  // 480 samples of 4 bytes, so 1920 bytes divided by 4 give 480 per channel again. The division
  // uses the clamped size, so a shortened block is described by what was really copied.
  block->samples_per_channel = nBytesPerSample ? bytes / nBytesPerSample : 0;
  block->channels = nChannels;
  block->sample_rate = samplesPerSec;
  blocks_.push_back(std::move(block));
  return 0;
}

// Playout side of the loop: takes the oldest block and converts it to the rate and channel count
// the speaker asked for. One block is used per call, so recording and playout are expected to run
// in blocks of equal duration.
int32_t AudioTransportImpl::NeedMorePlayData(const size_t nSamples, const size_t nBytesPerSample,
                                             const size_t nChannels, const uint32_t samplesPerSec,
                                             void* audioSamples, size_t& nSamplesOut,
                                             int64_t* elapsed_time_ms, int64_t* ntp_time_ms) {
  // -1 tells the caller that no elapsed or NTP time is known for this audio.
  if (elapsed_time_ms)
    *elapsed_time_ms = -1;
  if (ntp_time_ms)
    *ntp_time_ms = -1;
  const size_t bytes = nSamples * nBytesPerSample;
  // Silence goes in first and the full count is reported, so an empty queue, a disabled loop or a
  // short conversion plays quiet instead of leftover buffer contents.
  memset(audioSamples, 0, bytes);
  nSamplesOut = nSamples;
  // Declared before the lock, so it is destroyed after it: the block's memory is freed once the
  // recording thread can get in again.
  std::unique_ptr<Block> block;
  rtc::CritScope lock(&lock_);
  if (!full_duplex_ || blocks_.empty())
    return 0;
  block = std::move(blocks_.front());
  blocks_.pop_front();
  webrtc::AudioFrame converted;
  converted.sample_rate_hz_ = static_cast<int>(samplesPerSec);
  converted.num_channels_ = nChannels;
  webrtc::voe::RemixAndResample(reinterpret_cast<const int16_t*>(block->data),
                                block->samples_per_channel, block->channels,
                                static_cast<int>(block->sample_rate), &resampler_, &converted);
  size_t have = converted.samples_per_channel_ * converted.num_channels_ * sizeof(int16_t);
  // The smaller size wins, so a conversion result larger than the device's buffer cannot run past
  // its end.
  memcpy(audioSamples, converted.data_, std::min(bytes, have));
  return 0;
}

// Clears the queue on both switches, so a new loop never begins with sound left from the previous
// one.
void AudioTransportImpl::SetFullDuplex(bool enable) {
  rtc::CritScope lock(&lock_);
  full_duplex_ = enable;
  blocks_.clear();
}

void AudioTransportImpl::SetLoopback(bool enable) {
  rtc::CritScope lock(&lock_);
  loopback_ = enable;
}

size_t AudioTransportImpl::queued() {
  rtc::CritScope lock(&lock_);
  return blocks_.size();
}

// ---- AudioTest ----------------------------------------------------------------------------------

AudioTest::AudioTest() {}

AudioTest::~AudioTest() {
  Destory();
}

// Returns 0 even without a device; the other methods then find a null pointer and report failure
// or do nothing. The transport registered here does not loop anything until StartLoopback turns
// full duplex on.
int AudioTest::Init() {
  LOG(LS_INFO) << "Init" << ": ";
  init_.InitAudio();
  audio_device_ = init_.audio_device();
  if (!audio_device_)
    return 0;
  observer_.reset(new AudioLevelObserver());
  // Only this module type offers the observer list that feeds the level meter, hence the cast.
  if (JanusAudioDeviceModule* module = dynamic_cast<JanusAudioDeviceModule*>(audio_device_))
    module->audio_transport_->AddAudioObserver(observer_.get());
  transport_.reset(new AudioTransportImpl(audio_device_));
  audio_device_->RegisterAudioCallback(transport_.get());
  return 0;
}

void AudioTest::Destory() {
  LOG(LS_INFO) << "Destory" << ": ";
  // The device is detached from the observer and the transport before they are destroyed, since
  // its audio threads call them through raw pointers. Closing the device comes last, and the
  // pointer is then cleared because init_ has let the module go.
  if (audio_device_) {
    audio_device_->RegisterEventObserver(nullptr);
    audio_device_->RegisterAudioCallback(nullptr);
    if (JanusAudioDeviceModule* module = dynamic_cast<JanusAudioDeviceModule*>(audio_device_))
      module->audio_transport_->DelAudioObserver(observer_.get());
  }
  observer_.reset();
  transport_.reset();
  init_.CloseAudio();
  audio_device_ = nullptr;
}

// Returns false and leaves both outputs untouched while there is no observer.
bool AudioTest::GetAudioLevel(unsigned& input_level, unsigned& output_level) {
  if (!observer_)
    return false;
  input_level = observer_->recorded_level();
  output_level = observer_->played_level();
  return true;
}

// Volumes are passed on as the module reports them; a failed query leaves 0, as the local values
// start there.
bool AudioTest::GetVolumeLevel(unsigned& microphone_volume, unsigned& speaker_volume) {
  webrtc::AudioDeviceModule* module = audioDevice();
  if (!module)
    return false;
  uint32_t microphone = 0, speaker = 0;
  module->MicrophoneVolume(&microphone);
  module->SpeakerVolume(&speaker);
  microphone_volume = microphone;
  speaker_volume = speaker;
  return true;
}

bool AudioTest::StartLoopback(const char* recording_device, const char* playout_device,
                              bool force) {
  return StartLoopback(RecordDeviceIndex(audio_device_, recording_device),
                       PlayDeviceIndex(audio_device_, playout_device), force);
}

// Selects the devices, sets up stereo and rates, then starts both directions. A true result means
// the setup went through, not that sound is running: with a room active and no force, the devices
// are chosen and initialised but not started.
bool AudioTest::StartLoopback(int recording_index, int playout_index, bool force) {
  webrtc::AudioDeviceModule* module = audio_device_;
  if (!module || !transport_)
    return false;
  LOG(LS_INFO) << "StartLoopback" << ": " << "with " << recording_index << "," << playout_index;
  char name[kNameSize] = {0};
  char guid[kNameSize] = {0};
  module->RecordingDeviceName(static_cast<uint16_t>(recording_index), name, guid);
  LOG(LS_INFO) << "SetRecordingDevice " << recording_index << ": " << guid << "," << name;
  module->SetRecordingDevice(static_cast<uint16_t>(recording_index));
  memset(name, 0, sizeof(name));
  memset(guid, 0, sizeof(guid));
  module->PlayoutDeviceName(static_cast<uint16_t>(playout_index), name, guid);
  LOG(LS_INFO) << "SetPlayoutDevice " << playout_index << ": " << guid << "," << name;
  module->SetPlayoutDevice(static_cast<uint16_t>(playout_index));

  bool available = false;
  module->PlayoutIsAvailable(&available);
  if (!available) {
    LOG(LS_WARNING) << "StartLoopback" << ": "
                    << "ERROR: Playout is not available for the selected device!";
    return false;
  }
  // Enabled before the callback is registered, so the first recorded blocks are queued and not
  // discarded.
  transport_->SetFullDuplex(true);
  transport_->SetLoopback(true);
  module->RegisterAudioCallback(transport_.get());

  bool stereo = false;
  // Stereo has to be chosen before InitRecording and InitPlayout, which fix the stream format. A
  // device without stereo keeps its mono setting.
  if (module->StereoRecordingIsAvailable(&stereo) == 0 && stereo)
    module->SetStereoRecording(true);
  stereo = false;
  if (module->StereoPlayoutIsAvailable(&stereo) == 0 && stereo)
    module->SetStereoPlayout(true);
  module->InitRecording();
  module->InitPlayout();
  uint32_t play_rate = 0, record_rate = 0;
  module->PlayoutSampleRate(&play_rate);
  module->RecordingSampleRate(&record_rate);

  // Both counts stay 0 unless the streams are started below; they serve the log text only.
  unsigned play_channels = 0, record_channels = 0;
  if (force || !RoomActive()) {
    bool play_stereo = false, record_stereo = false;
    module->StereoPlayout(&play_stereo);
    module->StereoRecording(&record_stereo);
    play_channels = play_stereo ? 2 : 1;
    record_channels = record_stereo ? 2 : 1;
    module->StartRecording();
    module->StartPlayout();
  }
  if (module->Playing() && module->Recording()) {
    char text[512];
    snprintf(text, sizeof(text),
             "Loopback audio is now active.\n> Rec : fs=%u, #channels=%u.\n> Play: fs=%u, "
             "#channels=%u.\n> Speak into the microphone and verify that your voice is  played "
             "out in loopback.\n> Press any key to stop...\n \n",
             record_rate, record_channels, play_rate, play_channels);
    LOG(LS_INFO) << text;
  }
  return true;
}

bool AudioTest::StopLoopback() {
  webrtc::AudioDeviceModule* module = audio_device_;
  if (!module)
    return true;
  LOG(LS_INFO) << "StopLoopback" << ": ";
  // Streams stop before the callback is removed and the queue is emptied. The transport object
  // itself survives, and the next StartLoopback registers it again.
  module->StopRecording();
  module->StopPlayout();
  module->RegisterAudioCallback(nullptr);
  if (transport_) {
    transport_->SetFullDuplex(false);
    transport_->SetLoopback(false);
  }
  return true;
}

webrtc::AudioDeviceModule* AudioTest::audioDevice() {
  return init_.audio_device();
}

// ---- MyTransport --------------------------------------------------------------------------------

MyTransport::MyTransport(int channel, webrtc::VoENetwork* network)
    : channel_(channel), network_(network) {}

// Deregisters by channel number, so the object must be destroyed while its channel still exists.
MyTransport::~MyTransport() {
  if (network_)
    network_->DeRegisterExternalTransport(channel_);
}

// Hands the encoded packet straight back as if it had come from the network, within the sending
// call. Returning true reports it as sent.
bool MyTransport::SendRtp(const uint8_t* packet, size_t length,
                          const webrtc::PacketOptions& options) {
  (void)options;
  network_->ReceivedRTPPacket(channel_, packet, length);
  return true;
}

bool MyTransport::SendRtcp(const uint8_t* packet, size_t length) {
  network_->ReceivedRTCPPacket(channel_, packet, length);
  return true;
}

// ---- AudioTest2 ---------------------------------------------------------------------------------

webrtc::CodecInst AudioTest2::LoopCodec() {
  // Opus, the wideband codec of the table, with packets of 960 samples (20 ms: Opus has no
  // 30 ms frame).
  webrtc::CodecInst codec;
  // The number only has to agree between sender and receiver, and StartInWork gives this same
  // codec to both.
  codec.pltype = 104;
  strncpy(codec.plname, "opus", sizeof(codec.plname) - 1);
  codec.plfreq = 48000;
  // 960 samples at 48000 Hz last 20 ms, so 50 packets go out per second; at 32000 bit/s each
  // carries about 640 bits, or 80 bytes.
  codec.pacsize = 960;
  codec.channels = 1;
  codec.rate = 32000;
  return codec;
}

// Each GetInterface call takes a counted reference that the destructor gives back. A result can be
// null, which is why the methods test their interfaces first.
AudioTest2::AudioTest2() {
  voice_engine_ = zelvo_rtc::JanusDevice::Instance()->getVoiceEngine();
  processing_ = webrtc::VoEAudioProcessing::GetInterface(voice_engine_);
  base_ = webrtc::VoEBase::GetInterface(voice_engine_);
  codec_ = webrtc::VoECodec::GetInterface(voice_engine_);
  hardware_ = webrtc::VoEHardware::GetInterface(voice_engine_);
  network_ = webrtc::VoENetwork::GetInterface(voice_engine_);
  rtp_ = webrtc::VoERTP_RTCP::GetInterface(voice_engine_);
  volume_ = webrtc::VoEVolumeControl::GetInterface(voice_engine_);
}

AudioTest2::~AudioTest2() {
  // Must come first: stopping the loop still uses base_, and the transport's destructor uses
  // network_.
  StopLoopback();
  ReleaseInterface(processing_);
  ReleaseInterface(base_);
  ReleaseInterface(codec_);
  ReleaseInterface(hardware_);
  ReleaseInterface(network_);
  ReleaseInterface(rtp_);
  ReleaseInterface(volume_);
}

bool AudioTest2::GetAudioLevel(unsigned& input_level, unsigned& output_level) {
  if (!volume_)
    return false;
  unsigned int in = 0, out = 0;
  volume_->GetSpeechInputLevel(in);
  volume_->GetSpeechOutputLevel(channel_, out);
  input_level = in;
  output_level = out;
  return true;
}

bool AudioTest2::GetVolumeLevel(unsigned& microphone_volume, unsigned& speaker_volume) {
  if (!volume_)
    return false;
  unsigned int microphone = 0, speaker = 0;
  volume_->GetMicVolume(microphone);
  volume_->GetSpeakerVolume(speaker);
  microphone_volume = microphone;
  speaker_volume = speaker;
  return true;
}

bool AudioTest2::StartLoopback(const char* recording_device, const char* playout_device,
                               bool force) {
  if (!hardware_)
    return false;
  // Compares the text with name and guid, ignoring case, and returns the first matching index. No
  // match, or a null text, gives 0, so the guid of the third device yields 2 and an unplugged one
  // falls back to the first device.
  auto find = [this](bool playout, const char* text) {
    int count = 0;
    if (playout)
      hardware_->GetNumOfPlayoutDevices(count);
    else
      hardware_->GetNumOfRecordingDevices(count);
    for (int i = 0; text && i < count; ++i) {
      char name[kNameSize] = {0};
      char guid[kNameSize] = {0};
      if (playout)
        hardware_->GetPlayoutDeviceName(i, name, guid);
      else
        hardware_->GetRecordingDeviceName(i, name, guid);
      if (strcasecmp(name, text) == 0 || strcasecmp(guid, text) == 0)
        return i;
    }
    return 0;
  };
  return StartLoopback(find(false, recording_device), find(true, playout_device), force);
}

bool AudioTest2::StartLoopback(int recording_index, int playout_index, bool force) {
  (void)force;
  if (!base_ || !codec_ || !hardware_ || !network_)
    return false;
  // Channel work is kept on the work thread. A caller already there runs it directly; others block
  // in Invoke until it finishes, so the captured this and the result stay valid.
  rtc::Thread* work = WorkThread();
  if (work->IsCurrent())
    return StartInWork(recording_index, playout_index);
  return work->Invoke<bool>([=] { return StartInWork(recording_index, playout_index); });
}

bool AudioTest2::StartInWork(int recording_index, int playout_index) {
  // A second start replaces the running loop instead of leaving its channel behind.
  if (channel_ != -1)
    StopInWork();
  base_->Init();
  channel_ = base_->CreateChannel();
  if (channel_ < 0) {
    LOG(LS_WARNING) << "StartLoopback" << ": " << "no channel";
    // Any negative result is stored as -1, the one value that the stop paths recognise as no loop
    // running.
    channel_ = -1;
    return false;
  }
  hardware_->SetPlayoutDevice(playout_index);
  hardware_->SetRecordingDevice(recording_index, true, true);
  // The transport needs the new channel number and must be in place before sending starts, or the
  // packets would have nowhere to go.
  transport_.reset(new MyTransport(channel_, network_));
  network_->RegisterExternalTransport(channel_, *transport_);
  webrtc::CodecInst codec = LoopCodec();
  // The receiver has to know the payload type before it starts receiving, as the setting is
  // refused on an active channel.
  codec_->SetRecPayloadType(channel_, codec);
  codec_->SetSendCodec(channel_, codec);
  // Receiving and playout start ahead of sending, so the first looped packets find a channel ready
  // for them.
  base_->StartReceive(channel_);
  base_->StartPlayout(channel_);
  base_->StartSend(channel_);
  return true;
}

bool AudioTest2::StopLoopback() {
  // Nothing to stop counts as success, and it spares a blocking trip to the work thread.
  if (channel_ == -1)
    return true;
  rtc::Thread* work = WorkThread();
  if (work->IsCurrent())
    StopInWork();
  else
    work->Invoke<void>([this] { StopInWork(); });
  return true;
}

void AudioTest2::StopInWork() {
  if (channel_ == -1)
    return;
  // Destroying the transport deregisters it, which cuts the loop first and happens while the
  // channel number is still valid. Only then is the channel stopped and deleted.
  transport_.reset();
  base_->StopSend(channel_);
  base_->StopPlayout(channel_);
  base_->StopReceive(channel_);
  base_->DeleteChannel(channel_);
  // Marks the loop as stopped, so a repeated stop does not touch the deleted channel.
  channel_ = -1;
}

// This is the module of the shared device object, so unlike in AudioTest it does not belong to
// this test.
webrtc::AudioDeviceModule* AudioTest2::audioDevice() {
  return zelvo_rtc::JanusDevice::Instance()->audio_module();
}
