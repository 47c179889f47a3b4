// AMF0 reading: any input reads inside its buffer, and whatever was read writes back whole.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "vendors/flv/FlvWrite/amf0.h"

static void MustRoundTrip(Flash::AS_Value& v) {
  std::vector<uint8_t> out(v.Size());
  Flash::AS_Bytestream w(out.data(), out.size());
  if (v.Write(w) != 0 || w.Remaining() != 0) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  // As a script-data body: a name, then an ECMA array.
  Flash::AS_Bytestream bs(buf.data(), buf.size());
  Flash::AS_String name;
  Flash::AS_ECMA_Array arr;
  if (name.Read(bs) == 0) {
    MustRoundTrip(name);
    if (arr.Read(bs) == 0) MustRoundTrip(arr);
  }
  // As one value of any type.
  Flash::AS_Bytestream any(buf.data(), buf.size());
  Flash::AS_Variable entry(nullptr);
  if (entry.Read(any) == 0) MustRoundTrip(entry);
  return 0;
}
