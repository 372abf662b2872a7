// Our 7z writer's answers: what it refuses leaves the archive whole, and an archive it could not
// write whole is never told as written. Archives are read back by the layer's own extraction.
#include "platform/archive/archive_writer.h"

#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "platform/archive/archive_library.h"
#include "platform/core/system_library.h"
#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using platform::Result;
using platform::SevenZipWriter;

class ArchiveWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.DriveC() / "Temp");
    std::ofstream(root_.DriveC() / "Temp" / "7za.dll", std::ios::binary) << platform::kArchiveLibraryImage;
    Result<platform::ArchiveLibrary> loaded = platform::ArchiveLibrary::Load(u"C:\\Temp\\7za.dll");
    ASSERT_TRUE(loaded.ok()) << loaded.Text();
    library_ = loaded.value();
  }

  fs::path Archive() const { return root_.DriveC() / "pkg.7z"; }

  // The files the archive holds, extracted, by their paths below the target.
  std::map<std::string, std::string> Extracted() const {
    const fs::path target = root_.DriveC() / "out";
    fs::remove_all(target);
    const Result<> status = library_->Extract7z(u"C:\\pkg.7z", u"C:\\out");
    EXPECT_TRUE(status.ok()) << status.Text();
    std::map<std::string, std::string> files;
    if (!fs::exists(target)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      files[entry.path().lexically_relative(target).generic_string()] = bytes.str();
    }
    return files;
  }

  testing_support::TempMachineRoot root_;
  std::optional<platform::ArchiveLibrary> library_;
};

// 7z names are UTF-16: a name that is not UTF-8 cannot be stored as it stands. It is refused before
// anything of it is written, so the entries before and after it make a whole archive.
TEST_F(ArchiveWriterTest, ANameThatIsNotUtf8IsRefusedAndTheArchiveStaysWhole) {
  auto writer = SevenZipWriter::Create(Archive());
  ASSERT_TRUE(writer.ok()) << writer.Text();
  ASSERT_TRUE((*writer)->AddBytes("before.txt", "before").ok());
  const char* const names[] = {"bad-\xFF.txt", "cut-\xE6\x97.txt", "surrogate-\xED\xA0\x80.txt",
                               "overlong-\xC0\xAF.txt"};
  for (const char* name : names) {
    const Result<> added = (*writer)->AddBytes(name, "refused");
    EXPECT_EQ(added.error(), platform::kErrorInvalidName) << name << ": " << added.Text();
    EXPECT_EQ((*writer)->AddDirectory(name).error(), platform::kErrorInvalidName) << name;
  }
  ASSERT_TRUE((*writer)->AddBytes("after.txt", "after").ok());
  const Result<> closed = (*writer)->Close();
  ASSERT_TRUE(closed.ok()) << closed.Text();
  EXPECT_EQ(Extracted(), (std::map<std::string, std::string>{{"after.txt", "after"}, {"before.txt", "before"}}));
}

// An entry whose bytes could not all be written (its source failed while it was read) would be
// filled up with zeros by the library: the archive is no good, and closing it says so, each time.
TEST_F(ArchiveWriterTest, AnEntryLeftIncompleteFailsTheArchive) {
  // A folder given as the source fails at its first read, after its entry began.
  const fs::path folder = root_.dir() / "folder";
  fs::create_directories(folder);
  std::ofstream(folder / "inside.txt") << "so that the folder has a length";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  ASSERT_GT(st.st_size, 0) << "this file system gives folders no length";

  auto writer = SevenZipWriter::Create(Archive());
  ASSERT_TRUE(writer.ok()) << writer.Text();
  ASSERT_TRUE((*writer)->AddBytes("first.txt", "first").ok());
  EXPECT_FALSE((*writer)->AddFile("cut.txt", folder).ok());
  ASSERT_TRUE((*writer)->AddBytes("after.txt", "after").ok());
  const Result<> closed = (*writer)->Close();
  EXPECT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), platform::kErrorWriteFault) << closed.Text();
  const Result<> again = (*writer)->Close();
  EXPECT_EQ(again.error(), closed.error()) << again.Text();
}

// The library warns of a name that has no UTF-16 form and writes the entry on under a stand-in name.
// The writer's checks keep such names out, so the library is handed one past them: each kind of entry
// comes back with a warning and is kept, and the archive is whole.
TEST_F(ArchiveWriterTest, ALibraryWarningIsNoFailure) {
  static platform::SystemLibrary library("libarchive.so.13");
  decltype(&::archive_entry_copy_pathname) rename = nullptr;
  ASSERT_TRUE(library.Bind(rename, "archive_entry_copy_pathname")) << library.error();
  const fs::path source = root_.dir() / "source.txt";
  std::ofstream(source) << "from a file";

  auto writer = SevenZipWriter::Create(Archive());
  ASSERT_TRUE(writer.ok()) << writer.Text();
  // The library drops the warning of the first entry with content, as it starts its compressor.
  ASSERT_TRUE((*writer)->AddBytes("first.txt", "first").ok());
  std::string stray_name;
  platform::SetArchiveEntryHookForTesting([&](archive_entry* entry) { rename(entry, stray_name.c_str()); });
  struct Unhook {
    ~Unhook() { platform::SetArchiveEntryHookForTesting(nullptr); }
  } unhook;
  const struct {
    const char* name;
    std::function<Result<>(SevenZipWriter&)> add;
  } entries[] = {
      {"bytes", [](SevenZipWriter& w) { return w.AddBytes("bytes", "some bytes"); }},
      {"empty", [](SevenZipWriter& w) { return w.AddBytes("empty", ""); }},
      {"file", [&](SevenZipWriter& w) { return w.AddFile("file", source); }},
      {"folder", [](SevenZipWriter& w) { return w.AddDirectory("folder"); }},
  };
  for (const auto& entry : entries) {
    stray_name = std::string("\xFF-") + entry.name;
    const Result<> added = entry.add(**writer);
    EXPECT_TRUE(added.ok()) << entry.name << ": " << added.Text();
  }
  platform::SetArchiveEntryHookForTesting(nullptr);
  ASSERT_TRUE((*writer)->AddBytes("last.txt", "last").ok());
  const Result<> closed = (*writer)->Close();
  ASSERT_TRUE(closed.ok()) << closed.Text();

  // The stray byte comes back as U+FFFD, the replacement character.
  const std::string stand_in = "\xEF\xBF\xBD-";
  EXPECT_EQ(Extracted(), (std::map<std::string, std::string>{{"first.txt", "first"},
                                                             {"last.txt", "last"},
                                                             {stand_in + "bytes", "some bytes"},
                                                             {stand_in + "empty", ""},
                                                             {stand_in + "file", "from a file"}}));
  EXPECT_TRUE(fs::is_directory(root_.DriveC() / "out" / (stand_in + "folder")));
}

}  // namespace
