/*
 * Checks that MachineIdSources follows the test machine's description. Every change made through
 * TempMachineRoot shows on the next call. A nested root is read while it lives, and the outer one
 * is read again after it ends. A forked child both sees the parent's description and changes it
 * for the parent. The last test shows CSeqIDGenerator hashing the new sources once address and
 * disk have both changed.
 */
#include "probe/id_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>

#include "probe/seq_id_generator.h"
#include "tests/support/child_process.h"
#include "tests/support/described_cpu.h"
#include "tests/support/temp_machine_root.h"

using testing_support::ChildProcess;
using testing_support::DescribedCpu;
using testing_support::TempMachineRoot;

namespace probe {

using namespace base::vezk_guid;

namespace {

nlohmann::json Adapters(const char* mac) { return nlohmann::json::array({{{"name", "eth0"}, {"mac", mac}}}); }

nlohmann::json Disk(const char* serial) {
  return nlohmann::json::array({{{"serial", serial}, {"model", "WDC WD10EZEX"}, {"firmware", "01.01A01"}}});
}

nlohmann::json Processor(const char* brand) { return DescribedCpu("GenuineIntel").Brand(brand).Table(); }

nlohmann::json Machine(const char* mac, const char* serial, const char* brand) {
  return {{"network_adapters", Adapters(mac)}, {"disks", Disk(serial)}, {"cpuid", Processor(brand)}};
}

// What an id is made of, as one comparable text.
std::string Summary(const IdSources& sources) {
  // The address as hex digits, then the disk serial and the processor brand, with a dash for a
  // source marked unavailable so an unreadable source does not look like an empty one.
  return CSeqIDGenerator::MacToHex(sources.mac) + "|" + (sources.disk_available ? sources.disk.serial : "-") + "|" +
         (sources.cpu_available ? sources.brand : "-");
}

}  // namespace

TEST(MachineIdSources, FollowsEveryChangeOfTheDescription) {
  TempMachineRoot root;
  root.DescribeMachine(Machine("00:1a:2b:3c:4d:5e", "WD-A", "Brand A"));
  EXPECT_EQ(Summary(MachineIdSources()), "001a2b3c4d5e|WD-A|Brand A");
  // ReadIdSources reads the machine directly, so equal summaries show the kept sources are
  // current.
  EXPECT_EQ(Summary(MachineIdSources()), Summary(ReadIdSources())) << "the kept sources are the machine's";

  struct Change {
    const char* what;
    nlohmann::json patch;
    const char* expected;
  };
  // Each patch is merged into what is already described, so an expected text carries earlier
  // changes forward; the disk row, for example, keeps the address ending 5f. The last row restores
  // every key at once.
  const Change changes[] = {
      {"address", {{"network_adapters", Adapters("00:1a:2b:3c:4d:5f")}}, "001a2b3c4d5f|WD-A|Brand A"},
      {"disk", {{"disks", Disk("WD-B")}}, "001a2b3c4d5f|WD-B|Brand A"},
      {"processor", {{"cpuid", Processor("Brand B")}}, "001a2b3c4d5f|WD-B|Brand B"},
      {"no disk", {{"disks", nlohmann::json::array()}}, "001a2b3c4d5f|-|Brand B"},
      {"back as it was", Machine("00:1a:2b:3c:4d:5e", "WD-A", "Brand A"), "001a2b3c4d5e|WD-A|Brand A"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    root.DescribeMachine(change.patch);
    EXPECT_EQ(Summary(MachineIdSources()), change.expected);
  }
}

TEST(MachineIdSources, AnotherRootIsReadAfresh) {
  TempMachineRoot first;
  first.DescribeMachine(Machine("00:1a:2b:3c:4d:5e", "WD-A", "Brand A"));
  EXPECT_EQ(Summary(MachineIdSources()), "001a2b3c4d5e|WD-A|Brand A");
  {
    TempMachineRoot second;  // the process's root while it lives
    second.DescribeMachine(Machine("02:00:00:00:00:01", "WD-B", "Brand B"));
    EXPECT_EQ(Summary(MachineIdSources()), "020000000001|WD-B|Brand B");
  }
  EXPECT_EQ(Summary(MachineIdSources()), "001a2b3c4d5e|WD-A|Brand A");
}

TEST(MachineIdSources, AForkedChildReadsItsOwnMachine) {
  TempMachineRoot root;
  root.DescribeMachine(Machine("00:1a:2b:3c:4d:5e", "WD-A", "Brand A"));
  ASSERT_EQ(Summary(MachineIdSources()), "001a2b3c4d5e|WD-A|Brand A");

  // The child reads, changes the shared description and reads again, then sends both summaries
  // through the pipe. It exits 1 on a short write.
  auto child = ChildProcess::Fork([&](int out) {
    std::string seen = Summary(MachineIdSources());
    root.DescribeMachine(Machine("02:00:00:00:00:01", "WD-B", "Brand B"));
    seen += '\n';
    seen += Summary(MachineIdSources());
    seen += '\n';
    return ::write(out, seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()) ? 0 : 1;
  });
  std::string out;
  ASSERT_TRUE(child->ReadToEnd(&out));
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(out, "001a2b3c4d5e|WD-A|Brand A\n020000000001|WD-B|Brand B\n");
  EXPECT_EQ(Summary(MachineIdSources()), "020000000001|WD-B|Brand B") << "the child's change is the parent's too";
}

TEST(MachineIdSources, AnIdAfterAChangeIsMadeFromTheNewSources) {
  TempMachineRoot root;
  root.DescribeMachine(Machine("00:1a:2b:3c:4d:5e", "WD-A", "Brand A"));
  GuidBytes machine{};
  CSeqIDGenerator().Generate(machine);
  // The id is the MD5 hex of the address's hex digits followed by the disk serial, model and
  // firmware; the processor brand takes no part.
  const std::string expected = Md5Hex("001a2b3c4d5e" + std::string("WD-A") + "WDC WD10EZEX" + "01.01A01");
  EXPECT_EQ(GuidText(machine), expected);

  // Only address and disk are patched, so the processor stays as first described.
  root.DescribeMachine({{"network_adapters", Adapters("02:00:00:00:00:01")}, {"disks", Disk("WD-B")}});
  GuidBytes changed{};
  CSeqIDGenerator().Generate(changed);
  EXPECT_EQ(GuidText(changed), Md5Hex("020000000001" + std::string("WD-B") + "WDC WD10EZEX" + "01.01A01"))
      << "address and disk both changed: a new id from the new sources, not the kept ones";
}

}  // namespace probe
