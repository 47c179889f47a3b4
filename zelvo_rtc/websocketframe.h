#ifndef ZELVO_RTC_WEBSOCKETFRAME_H_
#define ZELVO_RTC_WEBSOCKETFRAME_H_

#include <stdint.h>

// One RFC 6455 frame in either direction. Plain value; no thread affinity.
// After Read() `data` points into the decoded buffer, so it lives no longer than that buffer.
class WebSocketFrame {
 public:
  enum Opcode {
    kContinuation = 0,
    kText = 1,
    kBinary = 2,
    kClose = 8,
    kPing = 9,
    kPong = 10,
  };

  WebSocketFrame();
  WebSocketFrame(uint8_t fin, uint8_t mask, uint8_t opcode, const char* data, uint64_t length);

  // Encoded size of a frame carrying `length` payload bytes; `code` (optional) receives the
  // 7-bit length code of byte 1 (the length itself, 126 or 127). Returns -1 when the size does
  // not fit an int.
  static int FrameSize(unsigned long long length, bool mask, unsigned char* code);

  // Encodes into `out`. Masked frames use `masking_key` (set it per frame). Returns the bytes
  // written, or 0 when `capacity` is too small (nothing written).
  int Write(char* out, int capacity) const;

  // Decodes one frame from the start of `in`. Returns the bytes it occupies, or 0 when the header
  // or payload is not complete yet. Once the header is complete, fin/mask/opcode/length are set
  // even when 0 is returned, so a caller can refuse a frame it will never accept. A masked payload
  // is unmasked in place.
  int Read(char* in, int available);

  // Bytes of the header of the frame starting at `in`, or 0 while even that is incomplete.
  static int HeaderSize(const char* in, int available);

  uint8_t fin;
  uint8_t mask;
  uint8_t opcode;
  const char* data;
  uint64_t length;
  uint8_t masking_key[4];
};

#endif  // ZELVO_RTC_WEBSOCKETFRAME_H_
