/*
 * Tests utils::IniCache against INI files in a temporary machine root, where the path "C:\\s.ini"
 * reaches the same file the fixture writes under DriveC. Read keeps the first value it sees per
 * file, section and key, so later edits to the file stay unseen, and it falls back to the default
 * for absent keys and files. Set only marks a value, and Flush writes what was set since the
 * previous flush while leaving values that were only read to other writers. A write that fails
 * stays pending for the next flush. An empty file name keeps every value in memory.
 */
#include "report_sdk/report/utils/ini_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/files/profile_string.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;
using testing_support::TempMachineRoot;

namespace report_sdk {

namespace {

class IniCacheTest : public testing::Test {
 protected:
  // Binary mode keeps the "\r\n" line ends exactly as given, and each call replaces the whole
  // file.
  void WriteFile(const std::string& text) { std::ofstream(root_.DriveC() / "s.ini", std::ios::binary) << text; }
  std::string FileText() {
    std::ifstream in(root_.DriveC() / "s.ini", std::ios::binary);
    // Reads the raw bytes so the flush test can compare the exact text, line ends included.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  WString FileValue(const WString& section, const WString& key) {
    return platform::GetPrivateProfileStringW(section, key, u"<none>", 1024, kFile);
  }

  const WString kFile = u"C:\\s.ini";
  TempMachineRoot root_;
  // Declared after root_, so it is built once the temporary root exists and destroyed before it.
  utils::IniCache cache_;
};

}  // namespace

TEST_F(IniCacheTest, AValueIsReadFromItsFileOnce) {
  WriteFile("[seq_time]\r\ntimestamp=100\r\n");
  EXPECT_EQ(cache_.Read(kFile, u"seq_time", u"timestamp", u""), u"100");
  WriteFile("[seq_time]\r\ntimestamp=200\r\n");
  // Still 100, not 200: the first read cached the value, and the rewritten file is not consulted
  // again.
  EXPECT_EQ(cache_.Read(kFile, u"seq_time", u"timestamp", u""), u"100");
  EXPECT_EQ(cache_.Read(kFile, u"seq_time", u"absent", u"dflt"), u"dflt");
  // A file that does not exist gives the default, just like an absent key.
  EXPECT_EQ(cache_.Read(u"C:\\missing.ini", u"seq_time", u"timestamp", u"7"), u"7");
}

TEST_F(IniCacheTest, LongValuesComeBackCutTo258) {
  WriteFile("[a]\r\nlong=" + std::string(300, 'x') + "\r\n");
  // The value of 300 characters comes back as its first 258.
  EXPECT_EQ(cache_.Read(kFile, u"a", u"long", u""), WString(258, u'x'));
}

TEST_F(IniCacheTest, FlushWritesWhatWasSetAndNothingThatWasOnlyRead) {
  WriteFile("[App.exe]\r\nlogid=41\r\n[seq_time]\r\ntimestamp=100\r\n");
  const WString counter = cache_.Read(kFile, u"App.exe", u"logid", u"");
  cache_.Read(kFile, u"seq_time", u"timestamp", u"");
  cache_.Read(kFile, u"seq_time", u"absent", u"");
  // Sets the counter only if the read saw 41, so a bad read shows up as "wrong" in the file rather
  // than as a plausible number.
  cache_.Set(kFile, u"App.exe", u"logid", counter == u"41" ? u"42" : u"wrong");
  // A key and value outside ASCII, in a second file, check that wide text survives the write.
  cache_.Set(u"C:\\other.ini", u"s", u"\u503C", u"\u00E9");

  // Another program moves its own value on before the flush.
  WriteFile("[App.exe]\r\nlogid=41\r\n[seq_time]\r\ntimestamp=300\r\n");
  // Only logid was set: timestamp keeps the other program's 300 instead of the cached 100, and the
  // key read with an empty default adds no line.
  cache_.Flush();
  EXPECT_EQ(FileText(), "[App.exe]\r\nlogid=42\r\n[seq_time]\r\ntimestamp=300\r\n")
      << "no empty \"absent=\" either";
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"s", u"\u503C", u"", 64, u"C:\\other.ini"), u"\u00E9");

  // Written once: a later flush leaves the file to others until the value is set again.
  WriteFile("[App.exe]\r\nlogid=99\r\n");
  // Nothing was set since the last flush, so the other writer's 99 stays.
  cache_.Flush();
  EXPECT_EQ(FileValue(u"App.exe", u"logid"), u"99");
  cache_.Set(kFile, u"App.exe", u"logid", u"43");
  cache_.Flush();
  EXPECT_EQ(FileValue(u"App.exe", u"logid"), u"43");
}

TEST_F(IniCacheTest, AFailedWriteIsTriedAgainAtTheNextFlush) {
  const WString file = u"C:\\later\\s.ini";
  cache_.Set(file, u"a", u"k", u"1");
  // The folder "later" does not exist, so this write fails and the value stays pending.
  cache_.Flush();
  EXPECT_FALSE(std::filesystem::exists(root_.DriveC() / "later"));
  std::filesystem::create_directory(root_.DriveC() / "later");
  // The same pending value is written now that the folder exists.
  cache_.Flush();
  EXPECT_EQ(platform::GetPrivateProfileStringW(u"a", u"k", u"", 64, file), u"1");
}

TEST_F(IniCacheTest, WithoutAFileNameValuesLiveInMemory) {
  auto entries = [] {
    std::set<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path())) {
      names.insert(entry.path());
    }
    return names;
  };
  const auto before = entries();
  cache_.Set(u"", u"App.exe", u"logid", u"5");
  EXPECT_EQ(cache_.Read(u"", u"App.exe", u"logid", u""), u"5");
  EXPECT_EQ(cache_.Read(u"", u"App.exe", u"other", u"d"), u"d");
  cache_.Flush();
  // Compares the working folder's entries before and after, so any file created by the flush would
  // show.
  EXPECT_EQ(entries(), before) << "nothing written in the working folder";
}

}  // namespace report_sdk
