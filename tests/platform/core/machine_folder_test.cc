// Every way the layer makes, writes, moves or removes files of the machine keeps within it: a link
// planted in one of its folders that leads out of the machine root (or out of a drive's folder for
// a drive mapped elsewhere) is refused, and nothing outside changes; a link that stays within is
// followed as before.
#include "platform/core/machine_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "platform/core/file_write.h"
#include "platform/core/host_path.h"
#include "platform/core/win_error.h"
#include "platform/files/append_file.h"
#include "platform/files/copy_file.h"
#include "platform/files/file_info.h"
#include "platform/files/file_ops.h"
#include "platform/files/host_file.h"
#include "platform/files/profile_string.h"
#include "platform/files/remove_tree.h"
#include "tests/support/temp_machine_root.h"

namespace {

using platform::WString;
namespace fs = std::filesystem;

constexpr char16_t kProfileFolder[] = u"C:\\Profile\\Quillon\\Tessaro";

fs::path Host(const WString& windows_path) { return *platform::ToHostPath(windows_path); }

std::string ReadDriveFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every entry below `folder` with its content (files) or its kind, links not followed.
std::map<std::string, std::string> Listing(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    entries[name] = entry.is_symlink() ? "link" : entry.is_directory() ? "folder" : ReadDriveFile(entry.path());
  }
  return entries;
}

// One writer of the layer: makes or changes something in `folder` (a Windows path in which the file
// "victim" exists); true when it did.
struct Writer {
  const char* name;
  std::function<bool(const WString& folder)> write;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"whole-file write", [](const WString& f) { return platform::WriteWholeFile(f + u"\\made", "new") == 0; }},
      {"whole-file write at a host path",
       [](const WString& f) { return platform::WriteHostFile(Host(f) / "made", "new") == 0; }},
      {"profile string",
       [](const WString& f) { return platform::WritePrivateProfileString(u"s", u"k", u"v", f + u"\\made.ini") == 0; }},
      {"folder", [](const WString& f) { return platform::CreateDirectory(f + u"\\made") == 0; }},
      {"folder tree",
       [](const WString& f) { return platform::CreateDirectoryTree(f + u"\\made\\below").ok(); }},
      {"file opened for writing",
       [](const WString& f) {
         return platform::HostFile::Open(Host(f) / "victim", platform::HostFileMode::kCreateReadWrite).ok();
       }},
      {"file of a fixed length",
       [](const WString& f) { return platform::CreateFixedLengthFile(Host(f) / "made" / "part", 4096).ok(); }},
      {"copy into it", [](const WString& f) { return platform::CopyFile(u"C:\\source", f + u"\\victim", false).ok(); }},
      {"move into it",
       [](const WString& f) { return platform::MoveFileReplacing(Host(u"C:\\source"), Host(f) / "victim").ok(); }},
      {"append", [](const WString& f) { return platform::OpenAppendingFile(f, "victim", false).Append("more"); }},
      {"delete", [](const WString& f) { return platform::DeleteFile(f + u"\\victim") == 0; }},
      {"delete at a host path", [](const WString& f) { return platform::DeleteHostFile(Host(f) / "victim") == 0; }},
      {"remove a tree", [](const WString& f) { return platform::RemoveTree(f + u"\\victim") == 0; }},
  };
  return writers;
}

class MachineFolder : public ::testing::Test {
 protected:
  MachineFolder() : outside_(root_.dir().string() + "-outside") {
    fs::create_directories(outside_ / "Tessaro");
    std::ofstream(outside_ / "victim") << "keep";
    std::ofstream(outside_ / "Tessaro" / "victim") << "keep";
    std::ofstream(root_.DriveC() / "source") << "source";
    fs::create_directories(Host(kProfileFolder).parent_path());
  }
  ~MachineFolder() override { fs::remove_all(outside_); }

  testing_support::TempMachineRoot root_;
  const fs::path outside_;
};

// The planted link is the folder itself, or a folder above it; either way the folder leads out.
TEST_F(MachineFolder, NoWriterGoesThroughALinkOutOfTheRoot) {
  const fs::path folder = Host(kProfileFolder);
  const fs::path above = folder.parent_path();
  const std::pair<const char*, std::function<void()>> plants[] = {
      {"the folder a link out", [&] { fs::create_directory_symlink(outside_, folder); }},
      {"a folder above it a link out",
       [&] {
         fs::remove_all(above);
         fs::create_directory_symlink(outside_, above);
       }},
  };
  for (const auto& [plant_name, plant] : plants) {
    for (const Writer& writer : Writers()) {
      SCOPED_TRACE(std::string(plant_name) + ", " + writer.name);
      fs::remove_all(above);
      fs::create_directories(above);
      plant();
      const auto before = Listing(outside_);
      EXPECT_FALSE(writer.write(kProfileFolder));
      EXPECT_EQ(Listing(outside_), before);
      EXPECT_EQ(ReadDriveFile(root_.DriveC() / "source"), "source");
    }
  }
}

TEST_F(MachineFolder, ALinkThatStaysInTheRootIsFollowed) {
  const fs::path target = root_.dir() / "elsewhere";
  for (const Writer& writer : Writers()) {
    SCOPED_TRACE(writer.name);
    fs::remove_all(target);
    fs::create_directories(target);
    std::ofstream(target / "victim") << "keep";
    fs::remove(Host(kProfileFolder));
    fs::create_directory_symlink(target, Host(kProfileFolder));
    std::ofstream(root_.DriveC() / "source") << "source";
    const auto before = Listing(target);
    EXPECT_TRUE(writer.write(kProfileFolder));
    EXPECT_NE(Listing(target), before);
  }
}

// A drive mapped outside the root is its own bound: links within its folder are followed, a link out
// of it is refused, even into the root.
TEST_F(MachineFolder, ADriveMappedOutsideTheRootKeepsToItsFolder) {
  const fs::path drive = outside_ / "drive-d";
  fs::create_directories(drive / "inner");
  root_.DescribeMachine({{"drives", {{"D", {{"path", drive.string()}}}}}});
  fs::create_directory_symlink(drive / "inner", drive / "within");
  fs::create_directory_symlink(root_.dir(), drive / "out");

  EXPECT_EQ(platform::WriteWholeFile(u"D:\\within\\file", "new"), 0u);
  EXPECT_EQ(ReadDriveFile(drive / "inner" / "file"), "new");
  EXPECT_EQ(platform::WriteWholeFile(u"D:\\out\\file", "new"), platform::kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(root_.dir() / "file"));
  EXPECT_EQ(platform::CreateDirectoryTree(u"D:\\out\\made").error(), platform::kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(root_.dir() / "made"));
}

TEST_F(MachineFolder, OpeningTellsAMissingFolderFromOneThatLeadsOut) {
  fs::create_directory_symlink(outside_, Host(kProfileFolder));
  platform::Result<platform::UniqueFd> out =
      platform::OpenFolderForWriting(Host(kProfileFolder) / "Tessaro", platform::FolderMaking::kExisting);
  EXPECT_EQ(out.error(), platform::kErrorAccessDenied);
  EXPECT_NE(out.context().find("leads out of the machine"), std::string::npos) << out.context();
  platform::Result<platform::UniqueFd> missing =
      platform::OpenFolderForWriting(root_.DriveC() / "none" / "below", platform::FolderMaking::kExisting);
  EXPECT_EQ(missing.error(), platform::kErrorPathNotFound);
  // Made where missing, and named as the kernel found it.
  platform::Result<fs::path> file =
      platform::ResolvedFilePath(root_.DriveC() / "made" / "below" / "file.db", platform::FolderMaking::kMakeMissing);
  ASSERT_TRUE(file.ok()) << file.Text();
  EXPECT_EQ(*file, fs::canonical(root_.DriveC()) / "made" / "below" / "file.db");
}

}  // namespace
