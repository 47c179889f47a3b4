/*
 * Exercises CIni, a store of sections with key=value lines, through files in a temporary folder. A
 * test typically writes raw bytes, opens a store on them, reads or changes keys and compares the
 * bytes on disk. Several tests keep the store in an inner block with no explicit save, so the file
 * is complete only once the store has been destroyed. Other cases cover refused arguments, JSON
 * import, use from several threads and the lookup of relative paths.
 */
#include "zelvo_rtc/Ini.h"

#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zelvo_rtc/foundation_test_util.h"

namespace {

using foundation_test::ReadBytes;
using foundation_test::TempFolder;
using foundation_test::WriteBytes;

// googletest builds a new fixture object for each test, so tests do not share folder_.
class IniTest : public ::testing::Test {
 protected:
  // Gives the name only; a test that needs an existing file writes it first.
  std::string Path() const { return folder_.File("config.ini"); }
  TempFolder folder_;
};

TEST_F(IniTest, ReadsCrlfCommentsDuplicatesAndOddLines) {
  const std::string long_value(5000, 'v');
  WriteBytes(Path(),
             "; before any section\r\n"
             "top=level\r\n"
             "[App]\r\n"
             "  clientMode  =  teacher \r\n"
             "Url=https://host/a?b=c\r\n"
             "Url=second\r\n"
             "no equals sign here\r\n"
             "\r\n"
             "# about the long one\r\n"
             "long=" + long_value + "\r\n"
             "[ spaced name ]\n"
             "k=v\n"
             "[broken\n"
             "after=broken header\n"
             "\tcase = Upper\t\n"
             "CASE=other\n");
  CIni ini(Path().c_str(), false);
  // Keys before any header belong to the empty section name, which readers refuse.
  EXPECT_TRUE(ini.hasKey("", "top"));
  EXPECT_STREQ("d", ini.GetStr("", "top", "d"));
  EXPECT_STREQ("teacher", ini.GetStr("App", "clientMode", "student"));
  // The first of two equal keys wins, and only the first equals sign splits a line, so "b=c" stays
  // in the value.
  EXPECT_STREQ("https://host/a?b=c", ini.GetStr("App", "Url", ""));
  EXPECT_EQ(long_value, ini.GetStr("App", "long", ""));
  // Blanks inside the brackets are part of the section name, while those around keys and values
  // are trimmed.
  EXPECT_STREQ("v", ini.GetStr(" spaced name ", "k", ""));
  EXPECT_FALSE(ini.hasKey("spaced name", "k"));
  // A header without its closing bracket changes nothing: its keys stay in the section above.
  EXPECT_STREQ("broken header", ini.GetStr(" spaced name ", "after", ""));
  // Keys are case-sensitive: "case" and "CASE" hold separate values.
  EXPECT_STREQ("Upper", ini.GetStr(" spaced name ", "case", ""));
  EXPECT_STREQ("other", ini.GetStr(" spaced name ", "CASE", ""));
  EXPECT_FALSE(ini.hasKey("App", "no equals sign here"));
  // The default 7 is for a missing key; text that is present but not a number reads as 0.
  EXPECT_EQ(0, ini.GetInt("App", "clientMode", 7));
}

TEST_F(IniTest, SaveWritesCanonicalBytesAndKeepsComments) {
  WriteBytes(Path(),
             "# lost: before a header\n"
             "[Zeta]\n"
             "; about b\n"
             "# second line\n"
             "b=2\n"
             "a=1\n"
             "; lost: after the last key\n"
             "[App]\n"
             "empty=\n");
  {
    CIni ini(Path().c_str(), false);
    EXPECT_EQ(7, ini.GetInt("Missing", "key", 7));  // makes the section in memory only
    EXPECT_TRUE(ini.SetStr("App", "Url", "https://x/"));
  }
  // Sections and keys come out sorted, so [Zeta] moves last and a=1 goes above b=2. Comment lines
  // travel with the key below them and keep their bare \n inside. The empty-valued key is left
  // out, yet [Missing], which has no keys, still gets its header.
  EXPECT_EQ(
      "[App]\r\n"
      "Url=https://x/\r\n"
      "\r\n"
      "[Missing]\r\n"
      "\r\n"
      "[Zeta]\r\n"
      "a=1\r\n"
      "; about b\n# second line\nb=2\r\n"
      "\r\n",
      ReadBytes(Path()));
  EXPECT_EQ(std::vector<std::string>{"config.ini"}, folder_.Names()) << "no temporary left";
}

TEST_F(IniTest, UnchangedStoreIsNotWritten) {
  const std::string original = "[App]\nclientMode=admin\n";
  WriteBytes(Path(), original);
  {
    CIni ini(Path().c_str(), false);
    EXPECT_STREQ("admin", ini.GetStr("App", "clientMode", ""));
    EXPECT_EQ(0, ini.GetInt("App", "testMode", 0));
    // Setting the value a key already has is no change, and neither is the read that missed above.
    EXPECT_TRUE(ini.SetStr("App", "clientMode", "admin"));
    EXPECT_TRUE(ini.Save());
  }
  // A rewrite would have produced \r\n endings and a closing blank line, so equal bytes prove that
  // nothing was written.
  EXPECT_EQ(original, ReadBytes(Path()));
}

TEST_F(IniTest, CreateMissingStoresDefaults) {
  {
    CIni ini(Path().c_str(), true);
    // With true as the constructor's second argument, a read that misses also stores the default
    // it returns.
    EXPECT_EQ(5, ini.GetInt("App", "testMode", 5));
    EXPECT_STREQ("student", ini.GetStr("App", "clientMode", "student"));
    // A null default leaves nothing to store, so this key is absent from the file below.
    EXPECT_EQ(nullptr, ini.GetStr("App", "nothing", nullptr));
  }
  EXPECT_EQ("[App]\r\nclientMode=student\r\ntestMode=5\r\n\r\n", ReadBytes(Path()));
}

TEST_F(IniTest, DelSecAndRefusedArguments) {
  WriteBytes(Path(), "[A]\nx=1\n[B]\ny=2\n");
  {
    CIni ini(Path().c_str(), false);
    EXPECT_TRUE(ini.delSec("A"));
    EXPECT_FALSE(ini.delSec("A"));
    EXPECT_FALSE(ini.delSec(""));
    EXPECT_FALSE(ini.delSec(nullptr));
    EXPECT_EQ(3, ini.GetInt(nullptr, "x", 3));
    EXPECT_EQ(3, ini.GetInt("B", "", 3));
    EXPECT_STREQ("d", ini.GetStr("", "y", "d"));
    EXPECT_EQ(nullptr, ini.GetStr("B", nullptr, nullptr));
    EXPECT_FALSE(ini.SetInt("", "k", 1));
    EXPECT_FALSE(ini.SetStr("B", nullptr, "v"));
    EXPECT_TRUE(ini.SetStr("B", "z", nullptr));  // a null text counts as empty
    EXPECT_TRUE(ini.hasKey("B", "z"));
  }
  // The key z exists in memory with an empty value, but empty values are not written.
  EXPECT_EQ("[B]\r\ny=2\r\n\r\n", ReadBytes(Path()));
}

TEST_F(IniTest, MissingFileGivesDefaultsAndIsMadeOnChange) {
  CIni ini(Path().c_str(), false);
  // Loading reports the missing file as a failure, yet the store stays usable.
  EXPECT_FALSE(ini.Load(Path().c_str()));
  EXPECT_EQ(0, ini.GetInt("App", "testMode", 0));
  EXPECT_TRUE(ini.SetInt("App", "testMode", -12));
  // The store is still alive when the file is read below, so it must be saved explicitly.
  EXPECT_TRUE(ini.Save());
  EXPECT_EQ("[App]\r\ntestMode=-12\r\n\r\n", ReadBytes(Path()));
}

TEST_F(IniTest, UnwritablePathFailsAndKeepsTheChange) {
  WriteBytes(folder_.File("not-a-folder"), "x");
  // A regular file stands where a folder is needed, which makes the write fail even for a user
  // whom permission bits would not stop.
  std::string path = folder_.File("not-a-folder/config.ini");
  CIni ini(path.c_str(), false);
  EXPECT_TRUE(ini.SetStr("App", "Url", "u"));
  EXPECT_FALSE(ini.Save());
  // Still changed, so a save to a good path writes it.
  EXPECT_TRUE(ini.Save(Path().c_str()));
  EXPECT_EQ("[App]\r\nUrl=u\r\n\r\n", ReadBytes(Path()));
}

TEST_F(IniTest, FromJsonImportsTextForms) {
  WriteBytes(folder_.File("in.json"),
             "{\"App\":{\"Url\":\"https://h/\",\"testMode\":1,\"on\":true,\"ratio\":0.5,"
             "\"nested\":{\"a\":1},\"list\":[1]},\"plain\":5}");
  CIni ini(Path().c_str(), false);
  EXPECT_TRUE(ini.FromJson(folder_.File("in.json").c_str()));
  EXPECT_STREQ("https://h/", ini.GetStr("App", "Url", ""));
  EXPECT_EQ(1, ini.GetInt("App", "testMode", 0));
  EXPECT_STREQ("true", ini.GetStr("App", "on", ""));
  // Compared as a number, so the exact text chosen for 0.5 does not matter.
  EXPECT_DOUBLE_EQ(0.5, atof(ini.GetStr("App", "ratio", "")));
  EXPECT_FALSE(ini.hasKey("App", "nested"));
  EXPECT_FALSE(ini.hasKey("App", "list"));
  EXPECT_FALSE(ini.hasKey("plain", ""));

  WriteBytes(folder_.File("bad.json"), "{\"App\":");
  EXPECT_FALSE(ini.FromJson(folder_.File("bad.json").c_str()));
  // Malformed JSON is a failure, but an absent file counts as success.
  EXPECT_TRUE(ini.FromJson(folder_.File("absent.json").c_str()));
}

TEST_F(IniTest, ConcurrentReadersWritersAndSaves) {
  WriteBytes(Path(), "[App]\nfixed=stays\n");
  CIni ini(Path().c_str(), false);
  const char* fixed = ini.GetStr("App", "fixed", "");
  const int kThreads = 4;
  const int kRounds = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ini, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Every thread adds keys to the same section while the others read and save it.
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        // Key names contain the thread number, so each thread can check its own value whatever the
        // others write.
        ini.SetInt("Load", key.c_str(), i);
        EXPECT_EQ(i, ini.GetInt("Load", key.c_str(), -1));
        EXPECT_TRUE(ini.hasKey("Load", key.c_str()));
        ini.GetStr(("S" + key).c_str(), "x", "d");  // makes sections while others save
        // Saves at i = 0, 100, ... 900, which is ten per thread and forty in all.
        if (i % 100 == 0)
          ini.Save();
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Changes to other keys leave a returned pointer valid.
  EXPECT_STREQ("stays", fixed);
  // Keys added after the last periodic save, at i = 900, reach the file here at the latest.
  ASSERT_TRUE(ini.Save());
  CIni again(Path().c_str(), false);
  for (int t = 0; t < kThreads; ++t) {
    // Steps of 97 sample eleven keys per thread, from 0 to 970.
    for (int i = 0; i < kRounds; i += 97) {
      std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(i, again.GetInt("Load", key.c_str(), -1)) << key;
    }
  }
}

TEST_F(IniTest, AppPathUsesResourcesFolder) {
  setenv("PELORIN_RESOURCES", folder_.path().c_str(), 1);
  EXPECT_EQ(folder_.File("config.ini"), AppPath("config.ini"));
  EXPECT_EQ(folder_.path(), AppPath(nullptr));
  WriteBytes(folder_.File("plain.ini"), "[S]\nk=v\n");
  CIni ini("plain.ini", false);
  // A relative name given to the constructor is resolved in the same way as by AppPath.
  EXPECT_EQ(folder_.File("plain.ini"), ini.path());
  EXPECT_STREQ("v", ini.GetStr("S", "k", ""));

  unsetenv("PELORIN_RESOURCES");
  // Without the variable the folder depends on where the program runs, so only the leading slash
  // and the ending are checked.
  std::string beside = AppPath("x.ini");
  const std::string suffix = "/Resources/x.ini";
  // Must hold before the subtraction below, which is unsigned and would wrap for a shorter path.
  ASSERT_GT(beside.size(), suffix.size());
  EXPECT_EQ(suffix, beside.substr(beside.size() - suffix.size()));
  EXPECT_EQ('/', beside[0]);
}

}  // namespace
