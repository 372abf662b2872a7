/*
 * Checks SystemLibrary, which opens a shared library by soname and binds function pointers by
 * name. A failed Bind returns false and sets the pointer to null. complete() turns false once any
 * Bind fails, and error() keeps the reason of the first failure. The tests need libarchive.so.13
 * on the host.
 */
#include "platform/core/system_library.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SystemLibrary, BindsTheLibrarysOwnNamesAndThoseOfWhatItDependsOn) {
  SystemLibrary library("libarchive.so.13");
  int (*version)() = nullptr;
  ASSERT_TRUE(library.Bind(version, "archive_version_number")) << library.error();
  // Only checks that a plausible number came back, showing the call went through the bound
  // pointer.
  EXPECT_GE(version(), 3000000);
  // libarchive depends on zlib: its names are found through the library too.
  const char* (*zlib)() = nullptr;
  EXPECT_TRUE(library.Bind(zlib, "zlibVersion")) << library.error();
  EXPECT_TRUE(library.complete());
}

TEST(SystemLibrary, AMissingLibraryOrNameLeavesItIncompleteWithTheReason) {
  struct Case {
    const char* soname;
    const char* name;
    const char* reason_names;
  };
  for (const Case& c : {Case{"libtessaro-no-such-library.so.9", "anything", "libtessaro-no-such-library.so.9"},
                        Case{"libarchive.so.13", "archive_no_such_function", "archive_no_such_function"}}) {
    SystemLibrary library(c.soname);
    // Preset to non-null so the check below shows Bind cleared it.
    void (*function)() = reinterpret_cast<void (*)()>(1);
    EXPECT_FALSE(library.Bind(function, c.name)) << c.soname;
    EXPECT_EQ(function, nullptr) << c.soname;
    EXPECT_FALSE(library.complete()) << c.soname;
    EXPECT_NE(library.error().find(c.reason_names), std::string::npos) << library.error();
  }
}

TEST(SystemLibrary, AFailedNameKeepsTheFirstReasonWhileLaterNamesStillBind) {
  SystemLibrary library("libarchive.so.13");
  int (*missing)() = nullptr;
  EXPECT_FALSE(library.Bind(missing, "archive_first_missing"));
  int (*version)() = nullptr;
  EXPECT_TRUE(library.Bind(version, "archive_version_number"));
  // A second missing name does not replace the first reason.
  EXPECT_FALSE(library.Bind(missing, "archive_second_missing"));
  EXPECT_FALSE(library.complete());
  EXPECT_NE(library.error().find("archive_first_missing"), std::string::npos) << library.error();
}

}  // namespace
}  // namespace platform
