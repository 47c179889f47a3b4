// The FLV reader over an in-memory stream: opening, reading, parsing with rewrite and seeking.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "vendors/flv/FlvWrite/flv_writer.h"

namespace {

// Serves the input to the FLV reader through a stream that borrows the bytes and keeps one
// position, moved by both reads and seeks. The fuzzer attaches it, walks the tags while parsing
// each in both modes, then seeks to several times and reads once more. The stream is declared
// before the reader, so it outlives it.
class MemoryStream : public IReadStream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Open(const char*) override { return true; }
  bool Close() override { return true; }
  int Read(char* buffer, int length) override {
    if (length <= 0 || pos_ >= static_cast<int64_t>(size_)) return 0;
    size_t n = std::min<size_t>(length, size_ - pos_);
    memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int Seek(int64_t offset, int whence) override {
    int64_t base = whence == 0 ? 0 : whence == 1 ? pos_ : static_cast<int64_t>(size_);
    // Landing exactly on the end is allowed, and the next Read then returns 0. A refused seek
    // leaves the position unchanged.
    if (base + offset < 0 || base + offset > static_cast<int64_t>(size_)) return -1;
    pos_ = base + offset;
    return 0;
  }
  int64_t pos() const override { return pos_; }
  uint64_t size() const override { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  int64_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryStream stream(data, size);
  FLVWriter reader(false);
  if (!reader.AttachOpen(&stream)) return 0;
  FlvTag tag;
  for (int i = 0; i < 4096 && reader.ReadTag(tag); ++i) {
    int offset = 0, len = 0;
    unsigned ts = 0;
    reader.ParseTag(tag, offset, 0, &ts);
    reader.ParseTag(tag, offset, 1, &ts);
    uint8_t* p = tag.GetPayLoad(offset, len);
    if (p && len > 0) {
      // The volatile read touches the payload's last byte, so a length beyond its buffer can show
      // up under a sanitizer.
      volatile uint8_t sink = p[len - 1];
      (void)sink;
    }
  }
  uint8_t nal[1024];
  reader.MakeSeqNal(nal, sizeof(nal));
  // Takes the seek time from the input's tail: final bytes 5 then 2 give 2 * 97 + 5 = 199.
  unsigned ms = size >= 2 ? data[size - 1] * 97u + data[size - 2] : 0;
  reader.SeekTag(ms, 1);
  reader.SeekTag(ms, 0);
  reader.SeekTag(0, 1);
  if (reader.ReadTag(tag)) reader.SeekTag(tag.GetTimeStamp() + 500, 1);
  reader.Close();
  return 0;
}
