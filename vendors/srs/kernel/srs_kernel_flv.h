#ifndef SRS_KERNEL_FLV_H_
#define SRS_KERNEL_FLV_H_

#include <cstdint>

class SrsFileWriter;
class SrsFileReader;

// RTMP/FLV message types the library deals in.
enum SrsFrameType {
  SrsFrameTypeAudio = 8,
  SrsFrameTypeVideo = 9,
  SrsFrameTypeScript = 18,
};

// Writes FLV headers and tags to a file writer it does not own. One thread at a time.
class SrsFlvEncoder {
 public:
  int initialize(SrsFileWriter* writer);
  // Writes the 9-byte header and PreviousTagSize0.
  int write_header(const char header[9]);
  int write_header(bool has_video, bool has_audio);
  int write_tag(char type, uint32_t timestamp, const char* data, int size);
  int write_audio(uint32_t timestamp, const char* data, int size) { return write_tag(SrsFrameTypeAudio, timestamp, data, size); }
  int write_video(uint32_t timestamp, const char* data, int size) { return write_tag(SrsFrameTypeVideo, timestamp, data, size); }
  int write_metadata(const char* data, int size) { return write_tag(SrsFrameTypeScript, 0, data, size); }
  // Bytes a tag of `data_size` takes in the file (header, body, previous-tag size).
  static int size_tag(int data_size) { return data_size < 0 ? -1 : 11 + data_size + 4; }

 private:
  SrsFileWriter* writer_ = nullptr;
};

// Reads FLV headers and tags from a file reader it does not own. One thread at a time.
class SrsFlvDecoder {
 public:
  int initialize(SrsFileReader* reader);
  // Reads the 9-byte header (checks "FLV") and skips to the first tag.
  int read_header(char header[9]);
  int read_tag_header(char* ptype, int32_t* pdata_size, uint32_t* ptime);
  int read_tag_data(char* data, int32_t size);
  int read_previous_tag_size(char previous_tag_size[4]);

 private:
  SrsFileReader* reader_ = nullptr;
};

#endif  // SRS_KERNEL_FLV_H_
