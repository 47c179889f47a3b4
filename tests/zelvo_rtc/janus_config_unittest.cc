/*
 * Follows a JSON settings store through its life: loading at construction, reads that put defaults
 * in place of missing keys, writes that mark it changed, and saving by call or at destruction.
 * Each test points the per-user configuration folder at its own temporary folder and usually puts
 * a config.json there. The store often lives in an inner scope, so that its destructor has saved
 * before the test looks at the file or opens a second store. The last two tests cover the free
 * functions over one shared store and use from several threads.
 */
#include "zelvo_rtc/janus_config.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/zelvo_rtc/foundation_test_util.h"

namespace {

using foundation_test::ReadBytes;
using foundation_test::TempFolder;
using foundation_test::WriteBytes;

// The program's own name: its per-user folder is named after it.
const char kAppName[] = "zelvo_rtc_foundation_unittests";

// A parse error is reported but does not stop the test, since a fatal assertion cannot be used in
// a function that returns a value.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
  return value;
}

// Every store of a case lives in the case's own application-data folder.
class JanusConfigTest : public ::testing::Test {
 protected:
  // The last argument replaces the folder set by an earlier test. This has to happen before a
  // store is constructed, because its path is settled by then.
  void SetUp() override { setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1); }

  // The result of mkdir is ignored, so calling this again for an existing folder does no harm.
  std::string AppFolder(const std::string& name) {
    std::string path = folder_.File(name);
    mkdir(path.c_str(), 0700);
    return path;
  }
  // Makes the folder but not the file, so a test that writes nothing starts with a missing
  // config.json.
  std::string OwnFile() { return AppFolder(kAppName) + "/config.json"; }

  TempFolder folder_;
};

TEST_F(JanusConfigTest, MissingKeysAreStoredWithDefaultsAndSaved) {
  std::string path = OwnFile();
  {
    JanusConfig config;
    EXPECT_EQ(path, config.path());
    EXPECT_FALSE(config.dirty());
    // Reading a missing key stores the default, so even a read turns the store dirty.
    EXPECT_EQ(0, config.GetInt("Audio", "VolIn", 0));
    EXPECT_TRUE(config.dirty());
    EXPECT_EQ(80, config.GetInt("FaceDetect", "MinFaceSize", 80));
    // The buffer works both ways: it brings the default in and takes the result out. The return
    // value is the text's length, 11 here.
    char text[JanusConfig::kTextSize] = "default cam";
    EXPECT_EQ(11, config.GetStr("Device", "Camera", text, sizeof(text)));
    EXPECT_STREQ("default cam", text);
  }
  // Written at destruction with the styled writer, one tab per level.
  EXPECT_EQ(
      "{\n"
      "\t\"Audio\" : \n"
      "\t{\n"
      "\t\t\"VolIn\" : 0\n"
      "\t},\n"
      "\t\"Device\" : \n"
      "\t{\n"
      "\t\t\"Camera\" : \"default cam\"\n"
      "\t},\n"
      "\t\"FaceDetect\" : \n"
      "\t{\n"
      "\t\t\"MinFaceSize\" : 80\n"
      "\t}\n"
      "}\n",
      ReadBytes(path));
  JanusConfig again;
  // The default 1 differs from the stored 80, so the answer can come only from the file.
  EXPECT_EQ(80, again.GetInt("FaceDetect", "MinFaceSize", 1));
  EXPECT_FALSE(again.dirty());
}

TEST_F(JanusConfigTest, ReadsCrlfCommentsAndDuplicatesAndKeepsThemRoundTrip) {
  std::string path = OwnFile();
  WriteBytes(path,
             "// saved by hand\r\n"
             "{\r\n"
             "\t\"Audio\" : { \"VolIn\" : 10, \"VolIn\" : 35 },\r\n"
             "\t\"FaceDetect\" : { \"ScoreThresh\" : \"1.5\", \"StepX\" : \"6\" }\r\n"
             "}\r\n");
  {
    JanusConfig config;
    EXPECT_EQ(35, config.GetInt("Audio", "VolIn", 0)) << "the last duplicate wins";
    EXPECT_EQ(6, config.GetInt("FaceDetect", "StepX", 4)) << "numbers stored as text";
    EXPECT_FALSE(config.dirty());
    // One real change is needed to make save() write; the checks below then show that the comment
    // and the other values survive it.
    EXPECT_TRUE(config.SetInt("Audio", "VolOut", 200));
    EXPECT_TRUE(config.save());
  }
  JanusConfig again;
  EXPECT_EQ(35, again.GetInt("Audio", "VolIn", 0));
  EXPECT_EQ(200, again.GetInt("Audio", "VolOut", 0));
  char text[JanusConfig::kTextSize] = "";
  again.GetStr("FaceDetect", "ScoreThresh", text, sizeof(text));
  EXPECT_STREQ("1.5", text);
  EXPECT_NE(std::string::npos, ReadBytes(path).find("// saved by hand"));
  // The folder holds just the one name, so saving leaves no helper file behind.
  EXPECT_EQ(std::vector<std::string>{"config.json"},
            TempFolder::Names(folder_.File(kAppName)));
}

TEST_F(JanusConfigTest, UnchangedValueIsNotWritten) {
  std::string path = OwnFile();
  const std::string original = "{\"Audio\":{\"VolIn\":5}}";
  WriteBytes(path, original);
  {
    JanusConfig config;
    EXPECT_TRUE(config.SetInt("Audio", "VolIn", 5));
    // A null text for a missing key succeeds without changing anything.
    EXPECT_TRUE(config.SetStr("Audio", "Text", nullptr));
    EXPECT_FALSE(config.dirty());
    // save() also returns false when there is nothing to write, so false alone does not mean a
    // failed write.
    EXPECT_FALSE(config.save());
    // A missing key counts as 0.
    EXPECT_TRUE(config.SetInt("Audio", "Other", 0));
    EXPECT_FALSE(config.dirty());
    EXPECT_TRUE(config.SetStr("Audio", "Name", ""));
    EXPECT_FALSE(config.dirty());
    // Neither the reset nor the destruction after it may touch the file, as the byte comparison
    // below shows.
    config.reset();
  }
  EXPECT_EQ(original, ReadBytes(path));
}

TEST_F(JanusConfigTest, BrokenFileIsKeptAndDefaultsUsed) {
  std::string path = OwnFile();
  // Two texts that do not parse, and two that are valid JSON but have no object at the top.
  const char* const broken[] = {"{\"Audio\":{\"VolIn\":", "[1,2,3]", "\"text\"", "{,}"};
  for (const char* bytes : broken) {
    WriteBytes(path, bytes);
    {
      JanusConfig config;
      EXPECT_FALSE(config.load(path)) << bytes;
      EXPECT_EQ(9, config.GetInt("Audio", "VolIn", 9)) << bytes;
      // The store stays usable in memory; only saving to the unreadable file is refused.
      EXPECT_TRUE(config.SetInt("Audio", "VolIn", 50));
      EXPECT_EQ(50, config.GetInt("Audio", "VolIn", 9));
      EXPECT_FALSE(config.save()) << bytes;
      // Saving elsewhere on purpose still works.
      EXPECT_TRUE(config.save(folder_.File("copy.json")));
    }
    // Checked after the scope ends, because the changed store's destructor must hold back as well.
    EXPECT_EQ(bytes, ReadBytes(path)) << "the user's file is not saved over";
  }
}

// Unlike a broken file, one with only white space may be saved over, so the default read here
// reaches it at destruction.
TEST_F(JanusConfigTest, EmptyFileCountsAsMissing) {
  std::string path = OwnFile();
  WriteBytes(path, " \r\n");
  {
    JanusConfig config;
    EXPECT_EQ(0, config.GetInt("Audio", "VolIn", 0));
  }
  EXPECT_EQ(0, Parse(ReadBytes(path))["Audio"]["VolIn"].asInt());
}

TEST_F(JanusConfigTest, SectionsThatAreNotObjectsNeverThrow) {
  std::string path = OwnFile();
  WriteBytes(path, "{\"Audio\":5,\"Device\":[1],\"FaceDetect\":{\"StepX\":{\"a\":1}}}");
  JanusConfig config;
  // A section of the wrong kind yields the default without storing it, whereas a missing key would
  // have been filled in.
  EXPECT_EQ(3, config.GetInt("Audio", "VolIn", 3));
  char text[JanusConfig::kTextSize] = "cam";
  EXPECT_EQ(3, config.GetStr("Device", "Camera", text, sizeof(text)));
  EXPECT_EQ(4, config.GetInt("FaceDetect", "StepX", 4));
  EXPECT_EQ(3, config.GetStr("FaceDetect", "StepX", text, sizeof(text)));
  EXPECT_FALSE(config.dirty()) << "reads leave the user's odd values alone";
  // An explicit write does replace the odd value: the number 5 under "Audio" gives way to a
  // section holding VolIn.
  EXPECT_TRUE(config.SetInt("Audio", "VolIn", 7));
  EXPECT_EQ(7, config.GetInt("Audio", "VolIn", 3));
  EXPECT_TRUE(config.dirty());
}

TEST_F(JanusConfigTest, TextsAreCutToTheBufferAndOtherKindsConverted) {
  std::string path = OwnFile();
  WriteBytes(path, "{\"S\":{\"long\":\"" + std::string(400, 'z') +
                       "\",\"int\":12,\"bool\":true,\"real\":0.25,\"null\":null}}");
  JanusConfig config;
  char text[JanusConfig::kTextSize] = "";
  // Of the 400 letters 263 fit beside the terminator, and the result is the cut length, not the
  // full one.
  EXPECT_EQ(263, config.GetStr("S", "long", text, sizeof(text)));
  EXPECT_EQ(std::string(263, 'z'), text);
  EXPECT_EQ(2, config.GetStr("S", "int", text, sizeof(text)));
  EXPECT_STREQ("12", text);
  config.GetStr("S", "bool", text, sizeof(text));
  EXPECT_STREQ("true", text);
  config.GetStr("S", "real", text, sizeof(text));
  // Compared as a number, since the exact digits a real is printed with do not matter.
  EXPECT_DOUBLE_EQ(0.25, atof(text));
  char small[4] = "abc";
  EXPECT_EQ(3, config.GetStr("S", "long", small, sizeof(small)));
  EXPECT_STREQ("zzz", small);
  // A key holding null counts as missing and gets the default.
  strcpy(text, "dflt");
  EXPECT_EQ(4, config.GetStr("S", "null", text, sizeof(text)));
  EXPECT_TRUE(config.dirty());
}

TEST_F(JanusConfigTest, UnwritableFileFailsAndStaysChanged) {
  WriteBytes(folder_.File("file"), "x");
  // "file" is a regular file, so no path below it can be created, whatever rights the user has.
  std::string path = folder_.File("file/config.json");
  JanusConfig config;
  // Loading succeeds because a file that is not there counts as missing, not as broken.
  EXPECT_TRUE(config.load(path));
  EXPECT_TRUE(config.SetInt("Audio", "VolIn", 1));
  EXPECT_FALSE(config.save());
  EXPECT_TRUE(config.dirty()) << "a later save retries";
  EXPECT_FALSE(config.save(std::string()));
  // A folder in the way of the target leaves it untouched too.
  std::string folder_target = AppFolder("dir.json");
  EXPECT_FALSE(config.save(folder_target));
  // Loading from a missing path keeps the values in memory, so VolIn is still the 1 set above.
  EXPECT_TRUE(config.load(folder_.File("good.json")));
  EXPECT_EQ(1, config.GetInt("Audio", "VolIn", 0)) << "a missing file keeps the tree";
}

// OwnFile() is not called, since an own config.json would make this no first run. Both earlier
// folders hold a camera, and the teacher's wins over the admin's.
TEST_F(JanusConfigTest, FirstRunCopiesAnEarlierInstallation) {
  AppFolder("zelvo.admin");
  WriteBytes(folder_.File("zelvo.admin/config.json"), "{\"Device\":{\"Camera\":\"admin\"}}");
  AppFolder("zelvo.teacher");
  const std::string teacher = "{\"Device\":{\"Camera\":\"teacher\"}}";
  WriteBytes(folder_.File("zelvo.teacher/config.json"), teacher);
  {
    JanusConfig config;
    EXPECT_EQ(folder_.File(kAppName) + "/config.json", config.path());
    char text[JanusConfig::kTextSize] = "";
    config.GetStr("Device", "Camera", text, sizeof(text));
    EXPECT_STREQ("teacher", text);
    // The change goes to the program's own copy; the file it was copied from must keep its bytes.
    EXPECT_TRUE(config.SetStr("Device", "Camera", "mine"));
  }
  EXPECT_EQ(teacher, ReadBytes(folder_.File("zelvo.teacher/config.json")));
  EXPECT_EQ("mine", Parse(ReadBytes(folder_.File(std::string(kAppName) + "/config.json")))
                        ["Device"]["Camera"].asString());
  EXPECT_FALSE(TempFolder::Exists(folder_.File("zelvo.student")))
      << "looking for earlier installations makes no folders";
}

TEST_F(JanusConfigTest, FreeFunctionsUseTheProcessStore) {
  std::string other = folder_.File("other.json");
  WriteBytes(other, "{\"FaceDetect\":{\"ScoreThresh\":\"1.5\"}}");
  // The free functions share one store for the whole process, so it is pointed at this test's file
  // first.
  EXPECT_TRUE(SetCfgPath(other.c_str()));
  EXPECT_FLOAT_EQ(1.5f, GetCfgFloat("FaceDetect", "ScoreThresh", 2.0f));
  EXPECT_FLOAT_EQ(0.8f, GetCfgFloat("FaceDetect", "ImagePyramidScaleFactor", 0.8f));
  EXPECT_EQ("", Parse(ReadBytes(other))["FaceDetect"]["ImagePyramidScaleFactor"].asString())
      << "not saved yet";
  EXPECT_EQ("cam", GetCfgStr("Device", "Camera", "cam"));
  // A null default reads as an empty text.
  EXPECT_EQ("", GetCfgStr("Device", "MicDev", nullptr));
  EXPECT_TRUE(SetCfgStr("Device", "MicDev", "mic"));
  EXPECT_EQ("mic", GetCfgStr("Device", "MicDev", ""));
  EXPECT_TRUE(SetCfgInt("Audio", "VolIn", 40));
  EXPECT_EQ(40, GetCfgInt("Audio", "VolIn", 0));
  EXPECT_TRUE(SaveCfg());
  EXPECT_FALSE(SaveCfg()) << "nothing changed since";
  Json::Value saved = Parse(ReadBytes(other));
  // A missing key and an empty text both give "" here; either way the default 0.8 was not stored.
  EXPECT_EQ("", saved["FaceDetect"]["ImagePyramidScaleFactor"].asString());
  EXPECT_EQ("mic", saved["Device"]["MicDev"].asString());
  EXPECT_EQ(40, saved["Audio"]["VolIn"].asInt());
}

TEST_F(JanusConfigTest, ConcurrentReadersAndWriters) {
  std::string path = OwnFile();
  std::vector<std::thread> threads;
  {
    JanusConfig config;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&config, t] {
        std::string key = "k" + std::to_string(t);
        char text[JanusConfig::kTextSize];
        for (int i = 0; i < 1000; ++i) {
          // Each thread has a key of its own in the shared section, so it must read back exactly
          // what it wrote while the others change the same tree.
          config.SetInt("Load", key.c_str(), i);
          EXPECT_EQ(i, config.GetInt("Load", key.c_str(), -1));
          strcpy(text, "v");
          config.GetStr(("S" + key).c_str(), "x", text, sizeof(text));
          // The result is ignored: another thread may have just saved, leaving nothing to write.
          if (i % 100 == 0)
            config.save();
        }
      });
    }
    // The threads hold a reference to config, so they must end before its scope does.
    for (auto& thread : threads)
      thread.join();
  }
  Json::Value saved = Parse(ReadBytes(path));
  // The last save inside a loop is at i = 900, so the thread that finishes last gets its 999 into
  // the file through the save at destruction.
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(999, saved["Load"]["k" + std::to_string(t)].asInt());
}

}  // namespace
