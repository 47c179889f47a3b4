/*
 * Checks path handling, file system operations and the in-memory stream. The path tests work on
 * strings alone, while the file system tests create real files below a temporary folder. Tests
 * that depend on HOME, XDG_CONFIG_HOME or TMPDIR redirect them there through a scoped helper that
 * restores the old values. The application name is process-wide state, so each test that needs one
 * sets it first.
 */
#include "webrtc/base/fileutils.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "tests/webrtc/base/testtempdir.h"
#include "webrtc/base/pathutils.h"
#include "webrtc/base/stream.h"

namespace rtc {
namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value unsets the variable for the scope. The name is kept as a pointer, not copied, so
  // it must outlive this object; the tests pass string literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    // An unset variable and one set to an empty string are different states, and the flag lets the
    // destructor restore the right one.
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

// Returns just the nine permission bits, or -1 when stat fails, a value that no real mode can
// equal.
int Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The folder part keeps its trailing slash, so the three parts joined give back the input. The
// last dot starts the extension, which turns "archive.tar.gz" into "archive.tar" and ".gz". A dot
// at the start of the name does not count, so ".profile" has no extension.
TEST(PathnameTest, SplitsAndJoins) {
  struct Case {
    const char* path;
    const char* folder;
    const char* basename;
    const char* extension;
  } cases[] = {
      {"/a/b/config.json", "/a/b/", "config", ".json"},
      {"config.json", "", "config", ".json"},
      {"/a/b/", "/a/b/", "", ""},
      {"/a/archive.tar.gz", "/a/", "archive.tar", ".gz"},
      {"/home/u/.profile", "/home/u/", ".profile", ""},
      {"/usr/bin/prog", "/usr/bin/", "prog", ""},
  };
  for (const Case& c : cases) {
    Pathname p(c.path);
    EXPECT_EQ(c.folder, p.folder()) << c.path;
    EXPECT_EQ(c.basename, p.basename()) << c.path;
    EXPECT_EQ(c.extension, p.extension()) << c.path;
    EXPECT_EQ(c.path, p.pathname());
  }

  Pathname p;
  // The setters supply the missing separators: a slash after the folder and a dot before the
  // extension.
  p.SetFolder("/data/app");
  EXPECT_TRUE(p.SetBasename("config"));
  EXPECT_TRUE(p.SetExtension("json"));
  EXPECT_EQ("/data/app/config.json", p.pathname());
  EXPECT_EQ("app/", p.folder_name());
  EXPECT_EQ("/data/", p.parent_folder());
  // A basename with a slash is refused and the path stays as it was.
  EXPECT_FALSE(p.SetBasename("../x"));
  EXPECT_EQ("/data/app/config.json", p.pathname());
  p.AppendFolder("sub");
  EXPECT_EQ("/data/app/sub/config.json", p.pathname());
}

TEST(FilesystemTest, AppDataFolderFollowsXdgConfigHomeOrHome) {
  TestTempDir dir;
  ScopedEnv home("HOME", dir.path().c_str());
  Filesystem::SetApplicationName("zelvo.test");

  {
    // Neither this folder nor the one below it exists yet, so the call has to create both levels.
    const std::string xdg = dir.file("xdg");
    ScopedEnv set("XDG_CONFIG_HOME", xdg.c_str());
    Pathname path;
    ASSERT_TRUE(Filesystem::GetAppDataFolder(&path, true));
    EXPECT_EQ(xdg + "/zelvo.test/", path.pathname());
    EXPECT_TRUE(Filesystem::IsFolder(path));
    EXPECT_EQ(0700, Mode(xdg + "/zelvo.test"));
  }
  {
    ScopedEnv unset("XDG_CONFIG_HOME", nullptr);
    Pathname path;
    ASSERT_TRUE(Filesystem::GetAppDataFolder(&path, true));
    EXPECT_EQ(dir.path() + "/.config/zelvo.test/", path.pathname());
    EXPECT_TRUE(Filesystem::IsFolder(path));
  }
  {
    // A relative value is not a base folder: the default applies.
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
    Pathname path;
    ASSERT_TRUE(Filesystem::GetAppDataFolder(&path, true));
    EXPECT_EQ(dir.path() + "/.config/zelvo.test/", path.pathname());
  }
  // Neither an empty name nor one that would climb out of the base folder may produce a path.
  Filesystem::SetApplicationName("");
  Pathname path;
  EXPECT_FALSE(Filesystem::GetAppDataFolder(&path, true));
  Filesystem::SetApplicationName("../escape");
  EXPECT_FALSE(Filesystem::GetAppDataFolder(&path, true));
}

TEST(FilesystemTest, AppPathnameIsTheRunningProgram) {
  Pathname path;
  ASSERT_TRUE(Filesystem::GetAppPathname(&path));
  char buf[PATH_MAX];
  // Readlink does not terminate its result, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, n), path.pathname());
  EXPECT_EQ('/', path.folder().back());
}

TEST(FilesystemTest, TemporaryFilesAndFolders) {
  TestTempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().c_str());
  Pathname temp;
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(temp, false, nullptr));
  EXPECT_EQ(dir.path() + "/", temp.pathname());

  const std::string name = Filesystem::TempFilename(temp, "clip.flv.tmp");
  ASSERT_FALSE(name.empty());
  // Six characters that make the name unique follow the requested name, so cutting them off must
  // leave the plain path.
  EXPECT_EQ(dir.path() + "/clip.flv.tmp", name.substr(0, name.size() - 6));
  // The call also creates the file, which reserves the name and makes the second call below choose
  // another.
  EXPECT_TRUE(Filesystem::IsFile(Pathname(name)));
  EXPECT_NE(name, Filesystem::TempFilename(temp, "clip.flv.tmp"));
  EXPECT_TRUE(Filesystem::TempFilename(temp, "../x").empty());

  Filesystem::SetApplicationName("zelvo.test");
  Pathname app_temp;
  ASSERT_TRUE(Filesystem::GetAppTempFolder(&app_temp));
  EXPECT_EQ(0700, Mode(app_temp.pathname()));
  // A folder others may write into is not trusted.
  ASSERT_EQ(0, chmod(app_temp.pathname().c_str(), 0777));
  EXPECT_FALSE(Filesystem::GetAppTempFolder(&app_temp));
}

TEST(FilesystemTest, FileOperations) {
  TestTempDir dir;
  // The trailing slash makes the whole path a folder; without it "c" would be taken as a file
  // name.
  const Pathname nested(dir.file("a/b/c") + "/");
  EXPECT_TRUE(Filesystem::IsAbsent(nested));
  ASSERT_TRUE(Filesystem::CreateFolder(nested));
  EXPECT_TRUE(Filesystem::CreateFolder(nested));  // already there
  EXPECT_TRUE(Filesystem::IsFolder(nested));
  EXPECT_FALSE(Filesystem::IsFile(nested));

  const Pathname file(dir.file("a/b/c/data.bin"));
  std::string content(100000, 'x');
  // A zero byte near the start shows that content is written and copied by length, not up to a
  // terminator.
  content[5] = '\0';
  ASSERT_TRUE(WriteWholeFile(file.pathname(), content));
  size_t size = 0;
  ASSERT_TRUE(Filesystem::GetFileSize(file, &size));
  EXPECT_EQ(content.size(), size);

  const Pathname copy(dir.file("copy.bin"));
  ASSERT_TRUE(Filesystem::CopyFile(file, copy));
  EXPECT_EQ(content, ReadWholeFile(copy.pathname()));
  const Pathname moved(dir.file("moved.bin"));
  ASSERT_TRUE(Filesystem::MoveFile(copy, moved));
  EXPECT_TRUE(Filesystem::IsAbsent(copy));
  EXPECT_EQ(content, ReadWholeFile(moved.pathname()));

  EXPECT_FALSE(Filesystem::DeleteFile(nested));  // folders are not files
  EXPECT_TRUE(Filesystem::DeleteFile(moved));
  EXPECT_FALSE(Filesystem::DeleteFile(moved));
  // The source was deleted just above, so there is nothing to copy.
  EXPECT_FALSE(Filesystem::CopyFile(moved, copy));

  int64_t free_bytes = 0;
  ASSERT_TRUE(Filesystem::GetDiskFreeSpace(Pathname(dir.path()), &free_bytes));
  EXPECT_GT(free_bytes, 0);
  // The last part of the path may be missing as long as its parent exists. In the next check the
  // parent is missing too, and the call fails.
  EXPECT_TRUE(Filesystem::GetDiskFreeSpace(Pathname(dir.file("not-yet")), &free_bytes));
  EXPECT_FALSE(Filesystem::GetDiskFreeSpace(Pathname("/no/such/folder/file"), &free_bytes));

  std::unique_ptr<FileStream> stream(Filesystem::OpenFile(file, "rb"));
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->GetSize(&size));
  EXPECT_EQ(content.size(), size);
  EXPECT_EQ(nullptr, Filesystem::OpenFile(Pathname(dir.file("none")), "rb"));
}

TEST(MemoryStreamTest, ReadsWritesAndLines) {
  MemoryStream stream("line one\r\nline two\nend");
  std::string line;
  EXPECT_EQ(SR_SUCCESS, stream.ReadLine(&line));
  // Only the newline ends a line, so a carriage return before it stays in the result.
  EXPECT_EQ("line one\r", line);
  EXPECT_EQ(SR_SUCCESS, stream.ReadLine(&line));
  EXPECT_EQ("line two", line);
  // A last line without a newline still counts as a success; the end is reported by the next read.
  EXPECT_EQ(SR_SUCCESS, stream.ReadLine(&line));
  EXPECT_EQ("end", line);
  EXPECT_EQ(SR_EOS, stream.ReadLine(&line));

  // Offset 5 is the start of "one", and writing there replaces bytes instead of inserting them.
  ASSERT_TRUE(stream.SetPosition(5));
  ASSERT_EQ(SR_SUCCESS, stream.WriteAll("ONE", 3, nullptr, nullptr));
  EXPECT_FALSE(stream.SetPosition(1000));
  // The text is 22 bytes long, so this is the position just past the end. It is allowed and the
  // write extends the stream, while 1000 was refused.
  ASSERT_TRUE(stream.SetPosition(22));
  ASSERT_EQ(SR_SUCCESS, stream.WriteAll("!!", 2, nullptr, nullptr));  // grows
  size_t size = 0;
  EXPECT_TRUE(stream.GetSize(&size));
  EXPECT_EQ("line ONE\r\nline two\nend!!", std::string(stream.GetBuffer(), size));
}

}  // namespace
}  // namespace rtc
