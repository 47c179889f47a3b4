/*
 * Writes and reads the FLV container as a header followed by tags, each trailed by its size. The
 * encoder emits each tag whole in one call, while the decoder is driven in steps: file header
 * once, then tag header and tag data in turn. Both work at the current position of a borrowed file
 * object, which must outlive their use of it.
 */
#include "vendors/srs/kernel/srs_kernel_flv.h"

#include <cstring>
#include <vector>

#include "vendors/srs/kernel/srs_kernel_error.h"
#include "vendors/srs/kernel/srs_kernel_file.h"
#include "vendors/srs/kernel/srs_kernel_stream.h"

int SrsFlvEncoder::initialize(SrsFileWriter* writer) {
  if (!writer || !writer->is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  writer_ = writer;
  return ERROR_SUCCESS;
}

int SrsFlvEncoder::write_header(const char header[9]) {
  if (!writer_ || !writer_->is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  char buf[13];
  memcpy(buf, header, 9);
  // The four zeros are the size of the tag before the first one, which does not exist.
  memset(buf + 9, 0, 4);
  return writer_->write(buf, sizeof(buf), nullptr);
}

int SrsFlvEncoder::write_header(bool has_video, bool has_audio) {
  char header[9] = {'F', 'L', 'V', 0x01, 0x00, 0x00, 0x00, 0x00, 0x09};
  // Audio and video together give 05.
  header[4] = static_cast<char>((has_audio ? 0x04 : 0) | (has_video ? 0x01 : 0));
  return write_header(header);
}

int SrsFlvEncoder::write_tag(char type, uint32_t timestamp, const char* data, int size) {
  if (!writer_ || !writer_->is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  // The size field has 24 bits, so a larger body could not be described. An empty body is allowed.
  if (size < 0 || size > 0xFFFFFF || (size > 0 && !data)) return ERROR_SYSTEM_INVALID_ARGUMENT;
  char header[11];
  header[0] = type;
  srs_put_u24(header + 1, static_cast<uint32_t>(size));
  srs_put_u24(header + 4, timestamp & 0xFFFFFF);
  // The top eight bits of the time go after the low 24: 01234567 is stored as 23 45 67 01.
  header[7] = static_cast<char>(timestamp >> 24);
  memset(header + 8, 0, 3);
  char pts[4];
  // The trailer counts the 11 header bytes and the body but not itself, so a 100-byte body gives
  // 111.
  srs_put_u32(pts, static_cast<uint32_t>(11 + size));
  int ret = writer_->write(header, sizeof(header), nullptr);
  if (ret == ERROR_SUCCESS && size > 0) ret = writer_->write(data, static_cast<size_t>(size), nullptr);
  if (ret == ERROR_SUCCESS) ret = writer_->write(pts, sizeof(pts), nullptr);
  return ret;
}

int SrsFlvDecoder::initialize(SrsFileReader* reader) {
  if (!reader || !reader->is_open()) return ERROR_SYSTEM_FILE_NOT_OPEN;
  reader_ = reader;
  return ERROR_SUCCESS;
}

int SrsFlvDecoder::read_header(char header[9]) {
  if (!reader_) return ERROR_SYSTEM_FILE_NOT_OPEN;
  int ret = reader_->read_fully(header, 9);
  if (ret != ERROR_SUCCESS) return ret;
  if (header[0] != 'F' || header[1] != 'L' || header[2] != 'V') return ERROR_KERNEL_FLV_HEADER;
  uint32_t header_size = srs_get_u32(header + 5);
  // Refusing sizes below 9 also keeps the unsigned subtraction below from wrapping. With the usual
  // 9, the seek goes from 9 to 13, where the first tag starts.
  if (header_size < 9) return ERROR_KERNEL_FLV_HEADER;
  // Extra header bytes are skipped; the 4-byte PreviousTagSize0 follows.
  if (reader_->lseek(reader_->tellg() + (header_size - 9) + 4) < 0) return ERROR_SYSTEM_FILE_SEEK;
  return ERROR_SUCCESS;
}

// Leaves the cursor at the body, so read_tag_data must follow with the size returned here. Only
// the low five bits of the first byte are the type.
int SrsFlvDecoder::read_tag_header(char* ptype, int32_t* pdata_size, uint32_t* ptime) {
  if (!reader_) return ERROR_SYSTEM_FILE_NOT_OPEN;
  char th[11];
  int ret = reader_->read_fully(th, sizeof(th));
  if (ret != ERROR_SUCCESS) return ret;
  *ptype = static_cast<char>(th[0] & 0x1F);
  *pdata_size = static_cast<int32_t>(srs_get_u24(th + 1));
  *ptime = srs_get_u24(th + 4) | (static_cast<uint32_t>(static_cast<uint8_t>(th[7])) << 24);
  return ERROR_SUCCESS;
}

int SrsFlvDecoder::read_tag_data(char* data, int32_t size) {
  if (!reader_) return ERROR_SYSTEM_FILE_NOT_OPEN;
  if (size < 0) return ERROR_SYSTEM_INVALID_ARGUMENT;
  int ret = reader_->read_fully(data, static_cast<size_t>(size));
  if (ret != ERROR_SUCCESS) return ret;
  // The previous-tag size after the body is not needed to walk the file.
  char pts[4];
  return reader_->read_fully(pts, sizeof(pts));
}

// read_header and read_tag_data already step over this field; calling this after either would
// consume the start of the next tag header.
int SrsFlvDecoder::read_previous_tag_size(char previous_tag_size[4]) {
  if (!reader_) return ERROR_SYSTEM_FILE_NOT_OPEN;
  return reader_->read_fully(previous_tag_size, 4);
}
