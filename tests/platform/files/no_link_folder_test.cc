// Folders read and written without following links: what opens, what a listing says, copies of a
// file's tail, new files that never go through a planted link, and removal that stays inside.
#include "platform/files/no_link_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::NoLinkFolder;

std::string ReadContent(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class NoLinkFolderTest : public ::testing::Test {
 protected:
  // Builds C:\logs with a plain file, a subfolder, a FIFO and links to a file and a folder kept
  // outside drive C, plus C:\through linking to the outside folder; anything written through a
  // link would therefore show up under outside_.
  NoLinkFolderTest() {
    fs::create_directories(C() / "logs" / "sub");
    fs::create_directories(outside_ / "folder");
    std::ofstream(outside_ / "secret.log") << "secret";
    std::ofstream(C() / "logs" / "app.log") << "0123456789";
    fs::create_symlink(outside_ / "secret.log", C() / "logs" / "link.log");
    fs::create_symlink(outside_ / "folder", C() / "logs" / "linked");
    fs::create_symlink(outside_ / "folder", C() / "through");
    ::mkfifo((C() / "logs" / "pipe.log").c_str(), 0600);
  }

  fs::path C() const { return root_.DriveC(); }

  testing_support::TempMachineRoot root_;
  // Declared after root_, so root_ is already constructed when its dir() is called here.
  const fs::path outside_ = root_.dir() / "outside";
};

TEST_F(NoLinkFolderTest, OpensOnlyFoldersReachedWithoutALink) {
  // The through cases are refused for the link itself, even where nothing named inner lies beyond
  // it; a missing last part gives file not found, a missing earlier part path not found, and an
  // unknown drive bad pathname.
  struct Case {
    const char16_t* path;
    uint32_t error;  // 0: opens
  } cases[] = {
      {u"C:\\logs", 0},
      {u"C:\\LOGS\\Sub", 0},  // matched in another letter case, as the machine's paths are
      {u"C:\\through", platform::kErrorAccessDenied},
      {u"C:\\through\\inner", platform::kErrorAccessDenied},
      {u"C:\\logs\\linked", platform::kErrorAccessDenied},
      {u"C:\\logs\\app.log", platform::kErrorDirectory},
      {u"C:\\missing", platform::kErrorFileNotFound},
      {u"C:\\missing\\deeper", platform::kErrorPathNotFound},
      {u"Q:\\logs", platform::kErrorBadPathname},
  };
  for (const auto& c : cases) {
    platform::Result<NoLinkFolder> folder = NoLinkFolder::Open(c.path);
    // A success is folded to 0 so one field covers both outcomes; Text gives the error's wording
    // for the failure message.
    EXPECT_EQ(folder.ok() ? 0u : folder.error(), c.error) << platform::Utf16ToUtf8(c.path) << ": " << folder.Text();
  }
  // The drive's own folder is the machine's choice: a drive mapped through a link opens.
  fs::create_symlink(outside_, root_.dir() / "drive-d");
  // Maps D to a host folder reached through a link; opening still succeeds because the link check
  // starts below the drive's own folder.
  root_.DescribeMachine({{"drives", {{"D", {{"path", (root_.dir() / "drive-d").string()}}}}}});
  EXPECT_TRUE(NoLinkFolder::Open(u"D:\\folder").ok());
}

TEST_F(NoLinkFolderTest, ListingsTellLinksAndSpecialFilesFromFilesAndFolders) {
  platform::Result<NoLinkFolder> logs = NoLinkFolder::Open(u"C:\\logs");
  ASSERT_TRUE(logs.ok());
  // A limit of 100 is above the five entries, so the listing is whole and cut stays false; with 2
  // it stops after two entries and sets cut.
  platform::Result<platform::FolderListing> listing = logs->List(100);
  ASSERT_TRUE(listing.ok());
  std::map<std::string, EntryKind> kinds;
  for (const platform::FolderEntry& entry : listing->entries) kinds[entry.name] = entry.kind;
  // Links, whether to a file or a folder, and the FIFO are all reported as kOther, not as what
  // they point at.
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"app.log", EntryKind::kFile},
                                                     {"sub", EntryKind::kFolder},
                                                     {"link.log", EntryKind::kOther},
                                                     {"linked", EntryKind::kOther},
                                                     {"pipe.log", EntryKind::kOther}}));
  EXPECT_FALSE(listing->cut);
  platform::Result<platform::FolderListing> cut = logs->List(2);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->entries.size(), 2u);
  EXPECT_TRUE(cut->cut);

  // KindOf matches names without regard to case and reports a missing name as file not found.
  EXPECT_EQ(*logs->KindOf("APP.LOG"), EntryKind::kFile);
  EXPECT_EQ(logs->KindOf("none").error(), platform::kErrorFileNotFound);
  EXPECT_EQ(logs->OpenFolder("linked").error(), platform::kErrorAccessDenied);
}

TEST_F(NoLinkFolderTest, CopiesAPlainFilesTailAndNothingElse) {
  platform::Result<NoLinkFolder> logs = NoLinkFolder::Open(u"C:\\logs");
  fs::create_directories(C() / "target");
  platform::Result<NoLinkFolder> target = NoLinkFolder::Open(u"C:\\target");
  ASSERT_TRUE(logs.ok() && target.ok());
  std::ofstream(C() / "target" / "taken") << "first";
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    uint64_t max_bytes;
    uint32_t error;
    const char* copy;
  } cases[] = {
      {"whole", "app.log", "whole", 100, 0, "0123456789"},
      {"the tail of a longer file", "app.log", "tail", 4, 0, "6789"},
      {"another letter case", "APP.log", "case", 100, 0, "0123456789"},
      {"a name already taken", "app.log", "taken", 100, platform::kErrorFileExists, "first"},
      {"a link", "link.log", "link", 100, platform::kErrorAccessDenied, nullptr},
      {"a pipe, without waiting for a writer", "pipe.log", "pipe", 100, platform::kErrorAccessDenied, nullptr},
      {"a folder", "sub", "folder", 100, platform::kErrorAccessDenied, nullptr},
      {"missing", "none.log", "none", 100, platform::kErrorFileNotFound, nullptr},
  };
  // The cases run in order against the same target folder, each with its own destination name
  // except the pre-filled taken one.
  for (const auto& c : cases) {
    // With max_bytes 4 on the 10-byte app.log only the last 4 bytes, 6789, are copied; a limit
    // above the length copies the whole file.
    platform::Result<uint64_t> copied = logs->CopyFileTail(c.from, *target, c.to, c.max_bytes);
    EXPECT_EQ(copied.ok() ? 0u : copied.error(), c.error) << c.name << ": " << copied.Text();
    if (c.copy) {
      EXPECT_EQ(ReadContent(C() / "target" / c.to), c.copy) << c.name;
    } else {
      // symlink_status is used so that even a dangling link left at the name would count as
      // something made.
      EXPECT_FALSE(fs::exists(fs::symlink_status(C() / "target" / c.to))) << c.name;
    }
  }
  EXPECT_EQ(ReadContent(outside_ / "secret.log"), "secret");
}

TEST_F(NoLinkFolderTest, NewFilesNeverGoThroughALinkPlantedAtTheirName) {
  platform::Result<NoLinkFolder> logs = NoLinkFolder::Open(u"C:\\logs");
  ASSERT_TRUE(logs.ok());
  // A link at the name counts as an existing entry: WriteNewFile and CreateFile fail with file
  // exists instead of following it, so secret.log keeps its bytes.
  EXPECT_EQ(logs->WriteNewFile("link.log", "overwritten").error(), platform::kErrorFileExists);
  EXPECT_EQ(logs->CreateFile("linked").error(), platform::kErrorFileExists);
  EXPECT_EQ(ReadContent(outside_ / "secret.log"), "secret");
  ASSERT_TRUE(logs->WriteNewFile("new.txt", "new").ok());
  EXPECT_EQ(ReadContent(C() / "logs" / "new.txt"), "new");
  EXPECT_EQ(logs->MakeFolder("sub").error(), platform::kErrorAlreadyExists);
  platform::Result<NoLinkFolder> made = logs->MakeFolder("made");
  ASSERT_TRUE(made.ok());
  // Masking with perms::all leaves the permission bits, which must be owner read, write and
  // execute only.
  EXPECT_EQ(fs::status(C() / "logs" / "made").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(NoLinkFolderTest, ReplacedFilesGoIntoTheOpenedFolderAndReplaceALinkAtTheirName) {
  platform::Result<NoLinkFolder> logs = NoLinkFolder::Open(u"C:\\logs");
  ASSERT_TRUE(logs.ok());
  // A link at the name is replaced when the file is put in place, never written through.
  platform::Result<std::unique_ptr<platform::ReplacingFile>> file = logs->ReplaceFile("link.log");
  ASSERT_TRUE(file.ok()) << file.Text();
  ASSERT_TRUE((*file)->Write("new").ok());
  ASSERT_TRUE((*file)->Commit().ok());
  EXPECT_FALSE(fs::is_symlink(C() / "logs" / "link.log"));
  EXPECT_EQ(ReadContent(C() / "logs" / "link.log"), "new");
  EXPECT_EQ(ReadContent(outside_ / "secret.log"), "secret");

  // The folder swapped for a link once opened: the file lands in the folder that was opened.
  fs::rename(C() / "logs", C() / "logs-moved");
  fs::create_symlink(outside_ / "folder", C() / "logs");
  file = logs->ReplaceFile("later.log");
  ASSERT_TRUE(file.ok()) << file.Text();
  ASSERT_TRUE((*file)->Write("later").ok());
  ASSERT_TRUE((*file)->Commit().ok());
  EXPECT_EQ(ReadContent(C() / "logs-moved" / "later.log"), "later");
  EXPECT_TRUE(fs::is_empty(outside_ / "folder"));

  // Dropped before it is put in place, it leaves nothing; a name that is no name is refused.
  const size_t entries = std::distance(fs::directory_iterator(C() / "logs-moved"), fs::directory_iterator());
  file = logs->ReplaceFile("dropped.log");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->Write("dropped").ok());
  file->reset();
  EXPECT_EQ(std::distance(fs::directory_iterator(C() / "logs-moved"), fs::directory_iterator()), entries);
  // An empty name, a parent reference and a name with a separator are each refused with
  // kErrorInvalidName.
  for (const char* name : {"", "..", "sub/x.log"}) {
    EXPECT_EQ(logs->ReplaceFile(name).error(), platform::kErrorInvalidName) << name;
  }
}

TEST_F(NoLinkFolderTest, RemovalTakesLinksAwayWithoutFollowingThem) {
  std::ofstream(C() / "logs" / "sub" / "deep.log") << "deep";
  // A link inside the tree being removed checks that removal deletes the link rather than
  // descending into the outside folder.
  fs::create_symlink(outside_ / "folder", C() / "logs" / "sub" / "inner-link");
  platform::Result<NoLinkFolder> root = NoLinkFolder::Open(u"C:\\");
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root->RemoveEntry("logs").ok());
  EXPECT_FALSE(fs::exists(C() / "logs"));
  EXPECT_TRUE(root->RemoveEntry("logs").ok());  // nothing there: nothing to do
  EXPECT_EQ(ReadContent(outside_ / "secret.log"), "secret");
  EXPECT_TRUE(fs::is_directory(outside_ / "folder"));
}

}  // namespace
