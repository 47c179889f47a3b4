#include "webrtc/base/helpers.h"

#include <openssl/rand.h>

#include <vector>

#include "webrtc/base/checks.h"

namespace rtc {
namespace {

const char kBase64Table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A failing system generator is not recoverable: no weak fallback.
void RandomBytes(void* out, size_t len) {
  if (len == 0)
    return;
  RTC_CHECK(RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(len)) == 1)
      << "random generator failed";
}

}  // namespace

bool InitRandom(int /*seed*/) {
  return true;
}

bool InitRandom(const char* /*seed*/, size_t /*len*/) {
  return true;
}

std::string CreateRandomString(size_t length) {
  std::string str;
  CreateRandomString(length, &str);
  return str;
}

bool CreateRandomString(size_t length, std::string* str) {
  return CreateRandomString(length, kBase64Table, str);
}

bool CreateRandomString(size_t length, const std::string& table, std::string* str) {
  str->clear();
  const size_t size = table.size();
  if (size == 0 || size > 256)
    return false;
  // Bytes at or above the largest multiple of the table size are redrawn, so every character is
  // equally likely.
  const unsigned limit = 256 - (256 % size);
  str->reserve(length);
  std::vector<unsigned char> bytes(length > 0 ? length : 1);
  while (str->size() < length) {
    size_t want = length - str->size();
    RandomBytes(bytes.data(), want);
    for (size_t i = 0; i < want; ++i) {
      if (bytes[i] < limit)
        str->push_back(table[bytes[i] % size]);
    }
  }
  return true;
}

bool CreateRandomData(size_t length, std::string* data) {
  data->resize(length);
  RandomBytes(&(*data)[0], length);
  return true;
}

std::string CreateRandomUuid() {
  unsigned char b[16];
  RandomBytes(b, sizeof(b));
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

uint32_t CreateRandomId() {
  uint32_t id;
  RandomBytes(&id, sizeof(id));
  return id;
}

uint64_t CreateRandomId64() {
  uint64_t id;
  RandomBytes(&id, sizeof(id));
  return id;
}

uint32_t CreateRandomNonZeroId() {
  uint32_t id;
  do {
    id = CreateRandomId();
  } while (id == 0);
  return id;
}

double CreateRandomDouble() {
  // 53 random bits: every value is an exact double below 1.
  return static_cast<double>(CreateRandomId64() >> 11) / 9007199254740992.0;
}

}  // namespace rtc
