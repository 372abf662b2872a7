// The picture generator: the same bytes on every run, and the pictures in the tree are the ones it
// paints now (so a change to it that was not followed by scripts/make_skin_art.sh shows here).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/resources/png_picture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace fs = std::filesystem;
using resources_test::DecodePng;
using resources_test::ReadFile;

namespace {

const fs::path kResources = fs::path(TESSARO_SOURCE_DIR) / "resources";

// Relative path to bytes of every file below `folder`.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& file : fs::recursive_directory_iterator(folder)) {
    if (file.is_regular_file()) files[fs::relative(file.path(), folder).generic_string()] = ReadFile(file.path());
  }
  return files;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

testing_support::ProgramRun Paint(const fs::path& out) {
  return testing_support::RunProgram(testing_support::BinPath("tessaro-skin-art"), {out.string()});
}

}  // namespace

TEST(SkinArt, PaintsTheSameBytesOnEveryRun) {
  testing_support::TempMachineRoot root;
  const testing_support::ProgramRun first = Paint(root.dir() / "first");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const testing_support::ProgramRun second = Paint(root.dir() / "second");
  ASSERT_EQ(second.exit_code, 0) << second.err;

  const auto a = FilesBelow(root.dir() / "first");
  const auto b = FilesBelow(root.dir() / "second");
  ASSERT_EQ(Names(a), Names(b));
  for (const auto& [name, bytes] : a) EXPECT_TRUE(bytes == b.at(name)) << name << " differs between two runs";
}

// Pixels are compared with a small tolerance: another build of the drawing libraries may round an
// edge differently, while a changed picture differs by far more.
TEST(SkinArt, TheTreeHoldsWhatItPaintsNow) {
  testing_support::TempMachineRoot root;
  const testing_support::ProgramRun run = Paint(root.dir());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::map<std::string, std::string> painted, tree;
  for (const char* folder : {"skin/img", "icons"}) {
    for (auto& [name, bytes] : FilesBelow(root.dir() / folder)) painted[std::string(folder) + "/" + name] = bytes;
    for (auto& [name, bytes] : FilesBelow(kResources / folder)) tree[std::string(folder) + "/" + name] = bytes;
  }
  ASSERT_EQ(Names(painted), Names(tree)) << "pictures were added, renamed or removed without repainting";

  for (const auto& [name, now] : painted) {
    SCOPED_TRACE(name);
    const std::string& committed = tree.at(name);
    if (fs::path(name).extension() == ".ico") {
      // Its pictures are the PNGs of the same sizes; its directory must match exactly.
      ASSERT_EQ(now.size(), committed.size());
      EXPECT_EQ(now.substr(0, 6 + 16 * 4), committed.substr(0, 6 + 16 * 4));
      continue;
    }
    const auto a = DecodePng(now);
    const auto b = DecodePng(committed);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->height, b->height);
    EXPECT_LE(resources_test::LargestChannelDifference(*a, *b), 8);
  }
}

TEST(SkinArt, ReportsWhatItCannotDo) {
  testing_support::TempMachineRoot root;
  std::ofstream(root.dir() / "taken") << "a file where the folder would go";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {"no folder named", {}, 2, "usage: tessaro-skin-art RESOURCES_FOLDER"},
      {"two folders named", {"a", "b"}, 2, "usage: tessaro-skin-art RESOURCES_FOLDER"},
      {"a file in the folder's place", {(root.dir() / "taken").string()}, 1, (root.dir() / "taken" / "skin").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing_support::ProgramRun run = testing_support::RunProgram(testing_support::BinPath("tessaro-skin-art"), c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}
