#ifndef PLATFORM_FAAC_FAAC_H_
#define PLATFORM_FAAC_FAAC_H_

// The AAC encoder calls the codec wrappers make, over libavcodec's native AAC encoder.
// A handle belongs to one thread at a time.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FAAC_CFG_VERSION 104

// MPEG versions (the ADTS ID bit is the lowest bit).
#define MPEG4 0
#define MPEG2 1

// Object types.
#define MAIN 1
#define LOW 2

// Input sample formats.
#define FAAC_INPUT_16BIT 1
#define FAAC_INPUT_32BIT 3

typedef void* faacEncHandle;

typedef struct faacEncConfiguration {
  int version;                // FAAC_CFG_VERSION
  unsigned int mpegVersion;   // MPEG4 or MPEG2
  unsigned int aacObjectType; // LOW (AAC LC) is the one supported
  unsigned int allowMidside;
  unsigned int useLfe;
  unsigned long bitRate;      // per channel, bit/s
  unsigned int bandWidth;     // Hz, 0 = encoder's choice
  unsigned long quantqual;
  unsigned int outputFormat;  // 0 raw, 1 ADTS
  unsigned int inputFormat;   // FAAC_INPUT_16BIT or FAAC_INPUT_32BIT
} faacEncConfiguration, *faacEncConfigurationPtr;

// Null on bad settings. inputSamples: samples (all channels) per frame; maxOutputBytes: the
// largest frame faacEncEncode can return.
faacEncHandle faacEncOpen(unsigned long sampleRate, unsigned int numChannels,
                          unsigned long* inputSamples, unsigned long* maxOutputBytes);
faacEncConfigurationPtr faacEncGetCurrentConfiguration(faacEncHandle handle);
// 1 on success, 0 when the settings are refused.
int faacEncSetConfiguration(faacEncHandle handle, faacEncConfigurationPtr config);
// Encodes up to one frame of interleaved samples (16-bit values for FAAC_INPUT_16BIT, 32-bit
// for FAAC_INPUT_32BIT); 0 samples drains the encoder. Returns the bytes of one AAC frame
// written to outputBuffer (0 while the encoder holds data back), -1 on failure.
int faacEncEncode(faacEncHandle handle, int32_t* inputBuffer, unsigned int samplesInput,
                  unsigned char* outputBuffer, unsigned int bufferSize);
int faacEncClose(faacEncHandle handle);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_FAAC_FAAC_H_
