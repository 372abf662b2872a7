/*
 * Checks two owners of process-lifetime resources. NoDestructor builds an object on first use and
 * never destroys it. UniqueMapping unmaps a shared mapping when its owner goes, unless release
 * hands the address out. Each NoDestructor case runs in a forked child, so the function-local
 * statics and the made counter start fresh, and the child's std::exit runs static destructors away
 * from the test process. The parent compares everything the child wrote to its pipe.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/no_destructor.h"
#include "platform/core/unique_fd.h"
#include "platform/core/unique_mapping.h"
#include "tests/support/child_process.h"

using testing_support::ChildProcess;
using testing_support::WriteLine;

namespace {

// Says on `fd` when it is destroyed: tells whether exit ran its destructor.
struct ExitWitness {
  explicit ExitWitness(int fd) : fd(fd) { ++made; }
  ~ExitWitness() { WriteLine(fd, "destroyed"); }
  int fd;
  // Counts constructions in this process; the parent never calls either accessor, so each forked
  // child inherits zero.
  static inline int made = 0;
};

ExitWitness& KeptWitness(int fd) {
  // Built from the first call's fd; later calls return the same object whatever fd they pass.
  static platform::NoDestructor<ExitWitness> witness(fd);
  return *witness;
}

ExitWitness& PlainWitness(int fd) {
  static ExitWitness witness(fd);
  return witness;
}

bool Mapped(void* address) {
  unsigned char resident = 0;
  // mincore succeeds on a mapped page and fails once the range is unmapped; one page needs a
  // single residency byte.
  return ::mincore(address, static_cast<size_t>(::getpagesize()), &resident) == 0;
}

}  // namespace

TEST(NoDestructor, MadeOnceAtFirstUseAndNotDestroyedAtExit) {
  struct Case {
    const char* what;
    ExitWitness& (*witness)(int fd);
    const char* said;
  };
  // The plain static shows that the child's exit does run static destructors.
  const Case cases[] = {
      {"kept for the process", KeptWitness, "made\n"},
      {"a plain static", PlainWitness, "made\ndestroyed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto child = ChildProcess::Fork([&](int out) {
      // Distinct exit codes tell which check failed; the parent expects 0.
      if (ExitWitness::made != 0) return 2;
      ExitWitness& first = c.witness(out);
      if (&c.witness(-1) != &first || ExitWitness::made != 1 || first.fd != out) return 3;  // made once
      WriteLine(out, "made");
      std::exit(0);  // runs static destructors, as a program's end does
    });
    ASSERT_NE(child, nullptr);
    std::string said;
    child->ReadToEnd(&said);
    EXPECT_EQ(child->Wait(), 0);
    EXPECT_EQ(said, c.said);
  }
}

TEST(UniqueMapping, UnmapsWhenItsOwnerGoesUnlessReleased) {
  const size_t page = static_cast<size_t>(::getpagesize());
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const platform::UniqueFd fd(::dup(::fileno(file)));
  std::fclose(file);
  // Two pages back the file, so a one-page mapping lies wholly within it.
  ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(2 * page)), 0);

  void* dropped = nullptr;
  {
    platform::UniqueMapping mapping = platform::UniqueMapping::MapShared(fd.get(), page);
    ASSERT_TRUE(mapping.valid());
    EXPECT_EQ(mapping.size(), page);
    dropped = mapping.data();
    // Written through the shared mapping, this byte is read back through the second mapping at the
    // end.
    static_cast<char*>(dropped)[0] = 'x';
    platform::UniqueMapping moved = std::move(mapping);
    EXPECT_FALSE(mapping.valid());
    EXPECT_TRUE(Mapped(dropped)) << "a move hands the mapping on";
  }
  EXPECT_FALSE(Mapped(dropped));

  platform::UniqueMapping kept = platform::UniqueMapping::MapShared(fd.get(), page);
  ASSERT_TRUE(kept.valid());
  // release empties kept, so destroying `gone` after the move unmaps nothing.
  void* address = kept.release();
  EXPECT_FALSE(kept.valid());
  { platform::UniqueMapping gone = std::move(kept); }
  EXPECT_TRUE(Mapped(address)) << "released: the new owner unmaps it";
  EXPECT_EQ(static_cast<char*>(address)[0], 'x');
  ::munmap(address, page);

  errno = 0;
  EXPECT_FALSE(platform::UniqueMapping::MapShared(-1, page).valid());
  EXPECT_EQ(errno, EBADF);
}
