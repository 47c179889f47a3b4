/*
 * Encodes and decodes WebSocket frames in caller-owned memory. Both directions share one layout:
 * two fixed bytes, 0, 2 or 8 big-endian length bytes, an optional 4-byte masking key, then the
 * payload. Writing computes the full size before touching the output; reading measures the header
 * before trusting any field beyond the first two bytes.
 */
#include "zelvo_rtc/websocketframe.h"

#include <limits.h>
#include <string.h>

namespace {

int ExtendedLengthBytes(uint8_t code) {
  return code == 126 ? 2 : (code == 127 ? 8 : 0);
}

}  // namespace

WebSocketFrame::WebSocketFrame() : WebSocketFrame(1, 0, kText, nullptr, 0) {}

WebSocketFrame::WebSocketFrame(uint8_t fin, uint8_t mask, uint8_t opcode, const char* data,
                               uint64_t length)
    : fin(fin), mask(mask), opcode(opcode), data(data), length(length), masking_key{0, 0, 0, 0} {}

int WebSocketFrame::FrameSize(unsigned long long length, bool mask, unsigned char* code) {
  unsigned char c;
  unsigned long long header = 2;
  // The shortest length form is chosen: 200 masked bytes give code 126 and a header of 2 + 2 + 4,
  // so 208 in total.
  if (length <= 125) {
    c = static_cast<unsigned char>(length);
  } else if (length <= 65535) {
    c = 126;
    header += 2;
  } else {
    c = 127;
    header += 8;
  }
  if (mask)
    header += 4;
  if (code)
    *code = c;
  // Subtracting from INT_MAX avoids a sum that could wrap for lengths near 2^64.
  if (length > static_cast<unsigned long long>(INT_MAX) - header)
    return -1;
  return static_cast<int>(header + length);
}

int WebSocketFrame::Write(char* out, int capacity) const {
  unsigned char code = 0;
  int size = FrameSize(length, mask != 0, &code);
  if (size < 0 || capacity < size || !out)
    return 0;
  unsigned char* p = reinterpret_cast<unsigned char*>(out);
  *p++ = static_cast<unsigned char>((fin ? 0x80 : 0) | (opcode & 0x0f));
  *p++ = static_cast<unsigned char>((mask ? 0x80 : 0) | code);
  int ext = ExtendedLengthBytes(code);
  // Most significant byte first: length 300 goes out as 0x01, 0x2C.
  for (int i = ext - 1; i >= 0; --i)
    *p++ = static_cast<unsigned char>(length >> (8 * i));
  if (mask) {
    memcpy(p, masking_key, 4);
    p += 4;
  }
  if (length > 0 && data) {
    if (mask) {
      for (uint64_t i = 0; i < length; ++i)
        p[i] = static_cast<unsigned char>(data[i]) ^ masking_key[i % 4];
    } else {
      memcpy(p, data, length);
    }
  }
  return size;
}

int WebSocketFrame::HeaderSize(const char* in, int available) {
  if (!in || available < 2)
    return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  // A second byte of 0xFE means masked with code 126, hence 2 + 2 + 4 = 8.
  int header = 2 + ExtendedLengthBytes(p[1] & 0x7f) + ((p[1] & 0x80) ? 4 : 0);
  return available < header ? 0 : header;
}

int WebSocketFrame::Read(char* in, int available) {
  int header = HeaderSize(in, available);
  if (header == 0)
    return 0;
  unsigned char* p = reinterpret_cast<unsigned char*>(in);
  fin = (p[0] & 0x80) ? 1 : 0;
  opcode = p[0] & 0x0f;
  mask = (p[1] & 0x80) ? 1 : 0;
  uint8_t code = p[1] & 0x7f;
  int ext = ExtendedLengthBytes(code);
  if (ext == 0) {
    length = code;
  } else {
    length = 0;
    for (int i = 0; i < ext; ++i)
      length = (length << 8) | p[2 + i];
  }
  if (mask)
    memcpy(masking_key, p + 2 + ext, 4);
  else
    memset(masking_key, 0, 4);
  // Checked against what is there before any sum, so a hostile 64-bit length cannot wrap.
  if (length > static_cast<uint64_t>(available - header)) {
    data = nullptr;
    return 0;
  }
  unsigned char* payload = p + header;
  if (mask) {
    // Unmasking waits until the whole payload is present, so a retry after 0 still finds masked
    // bytes. Decoding the same masked frame twice would scramble it again.
    for (uint64_t i = 0; i < length; ++i)
      payload[i] ^= masking_key[i % 4];
  }
  data = reinterpret_cast<const char*>(payload);
  return header + static_cast<int>(length);
}
