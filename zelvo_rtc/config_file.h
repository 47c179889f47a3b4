#ifndef ZELVO_RTC_CONFIG_FILE_H_
#define ZELVO_RTC_CONFIG_FILE_H_

#include <string>

namespace zelvo_rtc {

// Replaces the file at path with data so that a crash mid-write leaves either the old or the
// new file whole: the data goes to a temporary file beside it, is flushed to disk and renamed
// over the target. An existing file keeps its permission bits. False (and the target
// untouched) when any step fails. Callers serialise writes of one path themselves.
bool ReplaceFileContents(const std::string& path, const std::string& data);

// The whole content of a file; false when it cannot be opened or read.
bool ReadFileContents(const std::string& path, std::string* data);

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_CONFIG_FILE_H_
