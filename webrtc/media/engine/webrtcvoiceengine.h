#ifndef WEBRTC_MEDIA_ENGINE_WEBRTCVOICEENGINE_H_
#define WEBRTC_MEDIA_ENGINE_WEBRTCVOICEENGINE_H_

#include <string.h>
#include <strings.h>

#include <vector>

#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/common_types.h"
#include "webrtc/media/base/mediaconstants_voice.h"
#include "webrtc/media/base/mediaengine.h"
#include "webrtc/modules/audio_device/include/audio_device.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "webrtc/voice_engine/include/voe_codec.h"

namespace cricket {

// One row of the voice engine's codec preferences; packet sizes in ms, 0-terminated.
struct CodecPref {
  const char* name;
  int clockrate;
  size_t channels;
  int payload_type;
  bool is_multi_rate;
  int packet_sizes_ms[7];
};

// The order in which audio codecs are listed and offered. Codecs without an encoder here
// (iSAC, G.722, iLBC, comfort noise, RED, DTMF) have no row.
constexpr CodecPref kCodecPrefs[] = {
    {kOpusCodecName, 48000, 2, 111, true, {10, 20, 40, 60, 0}},
    {kMp3CodecName, 32000, 1, 123, true, {0}},
    {kPcmuCodecName, 8000, 1, 0, false, {10, 20, 30, 40, 50, 60, 0}},
    {kPcmaCodecName, 8000, 1, 8, false, {10, 20, 30, 40, 50, 60, 0}},
    {kL16CodecName, 8000, 1, 107, false, {10, 20, 0}},
    {kL16CodecName, 16000, 1, 108, false, {10, 20, 0}},
    {kL16CodecName, 32000, 1, 109, false, {10, 20, 0}},
};

// Owns the webrtc::VoiceEngine of a media engine and initialises it over the given audio
// device module. Created, initialised and destroyed on the worker thread.
class WebRtcVoiceEngine {
 public:
  explicit WebRtcVoiceEngine(webrtc::AudioDeviceModule* adm)
      : adm_(adm), voe_(webrtc::VoiceEngine::Create()) {}
  ~WebRtcVoiceEngine() {
    Terminate();
    webrtc::VoiceEngine::Delete(voe_);
  }
  WebRtcVoiceEngine(const WebRtcVoiceEngine&) = delete;
  WebRtcVoiceEngine& operator=(const WebRtcVoiceEngine&) = delete;

  bool Init() {
    webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(voe_);
    bool ok = base && base->Init(adm_.get()) == 0;
    if (base) base->Release();
    return ok;
  }
  void Terminate() {
    webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(voe_);
    if (base) {
      base->Terminate();
      base->Release();
    }
  }
  webrtc::VoiceEngine* GetVoiceEngine() const { return voe_; }

  // The engine's codec table in preference order.
  std::vector<webrtc::CodecInst> codecs() const {
    std::vector<webrtc::CodecInst> out;
    webrtc::VoECodec* codec = webrtc::VoECodec::GetInterface(voe_);
    if (!codec) return out;
    for (const CodecPref& pref : kCodecPrefs) {
      for (int i = 0; i < codec->NumOfCodecs(); ++i) {
        webrtc::CodecInst c;
        if (codec->GetCodec(i, c) == 0 && strcasecmp(c.plname, pref.name) == 0 &&
            c.plfreq == pref.clockrate) {
          c.pltype = pref.payload_type;
          c.channels = pref.channels;
          out.push_back(c);
          break;
        }
      }
    }
    codec->Release();
    return out;
  }

 private:
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm_;
  webrtc::VoiceEngine* voe_;
};

// The media engine of the peer-connection factory: the voice half is WebRtcVoiceEngine.
class WebRtcMediaEngine2 : public MediaEngineInterface {
 public:
  explicit WebRtcMediaEngine2(webrtc::AudioDeviceModule* adm) : voice_(adm) {}
  bool Init() override { return voice_.Init(); }
  void Terminate() override { voice_.Terminate(); }
  webrtc::VoiceEngine* GetVoiceEngine() override { return voice_.GetVoiceEngine(); }
  WebRtcVoiceEngine& voice() { return voice_; }

 private:
  WebRtcVoiceEngine voice_;
};

}  // namespace cricket

#endif  // WEBRTC_MEDIA_ENGINE_WEBRTCVOICEENGINE_H_
