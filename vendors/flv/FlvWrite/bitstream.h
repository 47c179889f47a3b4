#ifndef VENDORS_FLV_FLVWRITE_BITSTREAM_H_
#define VENDORS_FLV_FLVWRITE_BITSTREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

// Free functions between H.264 Annex-B and length-prefixed NAL units, SPS picture size, and the
// AAC descriptions FLV needs. All pure functions over caller buffers; any thread.

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int64_t int64;

extern const int gAacSampleMap[16];

// Big-endian writers: store at p, return p advanced past the value. The caller provides the room.
uint8* UI08ToBytes(uint8* p, uint8 v);
uint8* UI16ToBytes(uint8* p, uint16 v);
uint8* UI24ToBytes(uint8* p, uint32 v);
uint8* UI32ToBytes(uint8* p, uint32 v);
uint8* UI64ToBytes(uint8* p, uint64 v);
uint8* DoubleToBytes(uint8* p, double v);
uint16 BytesToUI16(const uint8* p);
uint32 BytesToUI24(const uint8* p);
uint32 BytesToUI32(const uint8* p);

// H.264.
const char* AVCFindStartCodeInternal(const char* p, const char* end);
const char* AVCFindStartCode(const char* p, const char* end);
// Bytes AVCParseNalUnits can produce from `len` input bytes: each unit grows by at most one byte
// (3-byte start code to 4-byte length), and a unit is at least 4 bytes of input.
int AVCParsedSizeBound(int len);
// Annex-B to u32-length-prefixed units. `out_len` holds the capacity of `out` on entry and the
// bytes written on return; false when the output would not fit.
bool AVCParseNalUnits(const char* data, int len, uint8* out, int* out_len);
bool ParseH264Frame(const char* data, int len, char* out, int& out_len, std::string* sps,
                    std::string* pps, bool& idr);
bool h264_decode_seq_parameter_set(uint8* sps, unsigned len, int& width, int& height);
unsigned Ue(uint8* data, unsigned len, unsigned& bitpos);
int Se(uint8* data, unsigned len, unsigned& bitpos);
// n bits (n <= 32), most significant first. Bits past `len` bytes read as 0.
unsigned u(unsigned n, uint8* data, unsigned len, unsigned& bitpos);

// AAC.
int GetAAcSampleRate(int index);
int GetSoundSampleIndex(int rate);
int genAacDecInfo(char* out, int rate, int channels, int profile);
int getAacDecInfo(uint8* asc, int* rate, int* channels, int* profile);
// The same for `len` bytes of input: 2, or 0 (nothing read) when fewer than 2 bytes are there.
int getAacDecInfo(uint8* asc, int len, int* rate, int* channels, int* profile);
int genAdtsHeader(uint8* out, int payload_len, int rate, int channels, int profile);
bool parseAdtsHeader(uint8* data, int len, int* rate, int* channels, int* profile);
bool HasAdtsHeader(uint8* data, int len);

#endif  // VENDORS_FLV_FLVWRITE_BITSTREAM_H_
