/*
 * Tests named memory sections that a process shares with the children it forks, and the one-time
 * computation built on them. ImageSection returns the same zero-filled block for a name on every
 * call, and Section sets up a SharedOnce in the ".once" block through InitSharedOnce.
 * RunSharedOnce fills an 8-byte value, either by running its compute callback or by taking the
 * stored result. The tests check that threads and later processes compute at most once, and that a
 * computer killed mid-way is replaced by the next caller.
 */
#include "platform/objects/image_section.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
using testing_support::ChildProcess;
using testing_support::TempMachineRoot;
using testing_support::WriteLine;

namespace {

// Every call passes ".once", so the parent and its children reach the same SharedOnce memory.
SharedOnce* Section(const char* name) {
  return static_cast<SharedOnce*>(
      ImageSection(name, sizeof(SharedOnce), [](void* m, size_t s) { return InitSharedOnce(m, s); }));
}

// Values are exactly 8 bytes, so the texts in these tests are padded with dots to 8 characters.
std::string ValueText(const uint8_t* bytes) { return std::string(reinterpret_cast<const char*>(bytes), 8); }

// Copies value.size() bytes, so text must be at least that long.
void Put(std::span<uint8_t> value, const char* text) { std::memcpy(value.data(), text, value.size()); }

class ImageSectionTest : public ::testing::Test {
 protected:
  // TearDown runs before root_ is destroyed, so the sections are closed while the machine root
  // still exists.
  void TearDown() override { CloseImageSections(); }
  TempMachineRoot root_;
};

}  // namespace

TEST_F(ImageSectionTest, SameMemoryPerNameZeroFilledAndSharedWithChildren) {
  auto* a = static_cast<uint8_t*>(ImageSection(".A", 64, nullptr));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ImageSection(".A", 64, nullptr), a);
  auto* b = static_cast<uint8_t*>(ImageSection(".B", 64, nullptr));
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::all_of(a, a + 64, [](uint8_t x) { return x == 0; }));
  a[0] = 42;
  // The forked child finds ".A" by name and must see the 42 written before the fork; it writes -1
  // if it gets no section.
  auto child = ChildProcess::Fork([](int out) {
    auto* seen = static_cast<uint8_t*>(ImageSection(".A", 64, nullptr));
    WriteLine(out, std::to_string(seen ? seen[0] : -1));
    return 0;
  });
  ASSERT_TRUE(child);
  std::string line;
  ASSERT_TRUE(child->ReadLine(&line));
  EXPECT_EQ(line, "42");
  EXPECT_EQ(child->Wait(), 0);
}

TEST_F(ImageSectionTest, OneComputeAmongThreads) {
  SharedOnce* once = Section(".once");
  ASSERT_NE(once, nullptr);
  std::atomic<int> computes{0};
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      uint8_t value[8] = {};
      // Eight threads race. The 20 ms sleep keeps the first computer busy while the others arrive,
      // so they must wait for its value instead of computing their own.
      RunSharedOnce(once, value, [&](std::span<uint8_t> v) {
        ++computes;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Put(v, "computed");
      });
      seen[i] = ValueText(value);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(computes.load(), 1);
  for (const auto& s : seen) EXPECT_EQ(s, "computed");
}

TEST_F(ImageSectionTest, LaterProcessGetsTheValueWithoutComputing) {
  SharedOnce* once = Section(".once");
  ASSERT_NE(once, nullptr);
  uint8_t value[8] = {};
  // The parent computes first, so the child must take "parent.." without running its own callback.
  RunSharedOnce(once, value, [](std::span<uint8_t> v) { Put(v, "parent.."); });
  auto child = ChildProcess::Fork([](int out) {
    uint8_t got[8] = {};
    bool computed = false;
    RunSharedOnce(Section(".once"), got, [&](std::span<uint8_t> v) {
      computed = true;
      Put(v, "child...");
    });
    WriteLine(out, ValueText(got) + (computed ? " computed" : " read"));
    return 0;
  });
  ASSERT_TRUE(child);
  std::string line;
  ASSERT_TRUE(child->ReadLine(&line));
  EXPECT_EQ(line, "parent.. read");
  EXPECT_EQ(child->Wait(), 0);
}

TEST_F(ImageSectionTest, CallerDyingWhileComputingIsReplacedByTheNext) {
  SharedOnce* once = Section(".once");  // held here, so the section outlives the child
  ASSERT_NE(once, nullptr);
  auto child = ChildProcess::Fork([](int out) {
    uint8_t got[8] = {};
    RunSharedOnce(Section(".once"), got, [&](std::span<uint8_t> v) {
      Put(v, "half....");
      WriteLine(out, "computing");
      // The child stops mid-compute with part of a value written and waits there until it is
      // killed.
      for (;;) ::pause();
    });
    return 0;
  });
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->WaitForLine("computing"));
  child->Kill();
  child->Wait();
  int computes = 0;
  uint8_t value[8] = {};
  // After the computer dies, the next caller runs its own compute, and its value replaces the
  // partial one.
  RunSharedOnce(once, value, [&](std::span<uint8_t> v) {
    ++computes;
    Put(v, "takeover");
  });
  EXPECT_EQ(computes, 1);
  EXPECT_EQ(ValueText(value), "takeover");
  // Once a value is finished, later calls never run their callback.
  RunSharedOnce(once, value, [&](std::span<uint8_t>) { ++computes; });
  EXPECT_EQ(computes, 1) << "computed once it is done";
}
