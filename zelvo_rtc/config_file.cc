/*
 * Loads a file into a string in chunks, and stores a string through a temporary file that is
 * renamed into place.
 */
#include "zelvo_rtc/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace zelvo_rtc {

namespace {

// write may accept fewer bytes than asked, so the loop advances by what was taken; a zero return
// counts as failure rather than spinning.
bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& data) {
  if (path.empty())
    return false;
  std::string temp_name = path + ".XXXXXX";
  std::vector<char> temp(temp_name.begin(), temp_name.end());
  temp.push_back('\0');
  int fd = mkstemp(temp.data());
  if (fd < 0)
    return false;
  struct stat st;
  // mkstemp creates the file private to its owner, so the mode is set explicitly.
  mode_t mode = (stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok && rename(temp.data(), path.c_str()) == 0)
    return true;
  unlink(temp.data());
  return false;
}

bool ReadFileContents(const std::string& path, std::string* data) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file)
    return false;
  // Cleared only after a successful open; a later read error leaves partial content.
  data->clear();
  char chunk[8192];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
    data->append(chunk, n);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

}  // namespace zelvo_rtc
