// The archive's names for the files of a diagnosis folder: a name that is not UTF-8 is made valid
// and numbered while that name is taken, and no two files ever share a name.
#include "common/portable/feedback/diagnosis/entry_names.h"

#include <gtest/gtest.h>

#include <set>

namespace common {
namespace {

const std::string kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

TEST(ArchiveEntryNames, NamesMadeValidAreNumberedBeforeTheirExtensionWhileTaken) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> want;
  } cases[] = {
      {"UTF-8 names stay", {"diagnosis.log", "[image]a.log"}, {"diagnosis.log", "[image]a.log"}},
      {"a stray byte", {"[image]a\xFF.log"}, {"[image]a" + kReplacementCharacter + ".log"}},
      {"two that become one",
       {"[image]a\xFF.log", "[image]a\xFE.log"},
       {"[image]a" + kReplacementCharacter + ".log", "[image]a" + kReplacementCharacter + " (2).log"}},
      {"a file's own name is never taken, whichever comes first",
       {"[image]a\xFF.log", "[image]a" + kReplacementCharacter + ".log",
        "[image]a" + kReplacementCharacter + " (2).log"},
       {"[image]a" + kReplacementCharacter + " (3).log", "[image]a" + kReplacementCharacter + ".log",
        "[image]a" + kReplacementCharacter + " (2).log"}},
      {"a tag's dots are no extension",
       {"[velmora-5.2.0.10]logcatd\xFF", "[velmora-5.2.0.10]logcatd\xFE"},
       {"[velmora-5.2.0.10]logcatd" + kReplacementCharacter,
        "[velmora-5.2.0.10]logcatd" + kReplacementCharacter + " (2)"}},
      {"the last dot begins the extension",
       {"[temp-vfs]V\xFF.exe.log", "[temp-vfs]V\xFE.exe.log"},
       {"[temp-vfs]V" + kReplacementCharacter + ".exe.log", "[temp-vfs]V" + kReplacementCharacter + ".exe (2).log"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> names = diagnosis::ArchiveEntryNames(c.files);
    EXPECT_EQ(names, c.want) << c.name;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << c.name;
  }
}

}  // namespace
}  // namespace common
