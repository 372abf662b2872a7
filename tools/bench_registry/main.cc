// Measures the registry in process beside the sqlite3 library working on the same row of the same
// registry.db, held open in WAL mode with the registry's own settings:
//   - get: reg::GetQword (open the key, read the value, close it), the product's read, of a value
//     of HKCU (whose path needs the machine's user name) and of HKLM;
//   - get on a held handle: RegKey::ReadValue of a key opened once;
//   - set: reg::SetQword (open the key, write the value, close it);
//   - sqlite3 reads of the value's row: with the statement prepared for each read, as a caller
//     that keeps its connection but no statements reads a row (the goal's measure), and with one
//     statement kept prepared (the floor: a get is two transactions, the open's and the read's);
//   - sqlite3 write of the row through a statement kept prepared.
// Reads and writes run in separate rounds (a write makes every other connection re-read its pages),
// the operations of a round interleaved so that each meets the same load.
//
//   bench_registry [--quick]
//
// Runs in a temporary machine root. Exit status: 0 when both gets' p50 are within 2x of the sqlite3
// read's (statement prepared for the read), 2 when one is not, 1 when a step fails.
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/registry.h"
#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/core/win_error.h"
#include "platform/registry/registry.h"

namespace fs = std::filesystem;

namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Quillon\\Tessaro";
constexpr char16_t kName[] = u"ClientType";
constexpr char16_t kMachineName[] = u"ChannelId";

uint64_t NowNs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool g_failed = false;
void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_registry: %s\n", what.c_str());
  g_failed = true;
}

// One measured operation and its samples in microseconds.
struct Op {
  const char* label;
  std::function<bool()> run;
  std::vector<double> samples_us;

  double Percentile(int p) {
    std::sort(samples_us.begin(), samples_us.end());
    return samples_us.empty() ? 0 : samples_us[samples_us.size() * p / 100];
  }
};

// Runs every op of the round once per iteration, in turn.
void Measure(std::vector<Op*> round, int iterations) {
  for (int i = 0; i < iterations && !g_failed; ++i) {
    for (Op* op : round) {
      uint64_t start = NowNs();
      bool ok = op->run();
      op->samples_us.push_back(static_cast<double>(NowNs() - start) / 1000.0);
      if (!ok) Fail(std::string(op->label) + " failed");
    }
  }
}

// A connection of our own to the registry's file, with the registry's settings, and the value's
// row found once.
class RawDatabase {
 public:
  explicit RawDatabase(const fs::path& file) {
    ok_ = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
          sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(db_, 10000);
    // The value's stored name: big-endian UTF-16 of its lower-case form.
    for (char16_t c : std::u16string(kName)) {
      char16_t lower = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
      folded_.push_back(static_cast<char>(lower >> 8));
      folded_.push_back(static_cast<char>(lower & 0xFF));
    }
    sqlite3_stmt* find = Prepare("SELECT key FROM vals WHERE folded = ?");
    ok_ = ok_ && find && sqlite3_bind_blob(find, 1, folded_.data(), static_cast<int>(folded_.size()), SQLITE_STATIC) == SQLITE_OK &&
          sqlite3_step(find) == SQLITE_ROW;
    if (ok_) key_ = sqlite3_column_int64(find, 0);
    sqlite3_finalize(find);
    read_ = Prepare(kReadSql);
    write_ = Prepare("UPDATE vals SET data = ? WHERE key = ? AND folded = ?");
    ok_ = ok_ && read_ && write_;
  }
  ~RawDatabase() {
    sqlite3_finalize(read_);
    sqlite3_finalize(write_);
    sqlite3_close_v2(db_);
  }
  bool ok() const { return ok_; }

  bool Read() { return ReadWith(read_); }
  bool ReadPreparedEachTime() {
    sqlite3_stmt* read = Prepare(kReadSql);
    bool ok = ReadWith(read);
    sqlite3_finalize(read);
    return ok;
  }
  bool Write(uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    sqlite3_bind_blob(write_, 1, bytes, 8, SQLITE_TRANSIENT);
    sqlite3_bind_int64(write_, 2, key_);
    sqlite3_bind_blob(write_, 3, folded_.data(), static_cast<int>(folded_.size()), SQLITE_STATIC);
    bool ok = sqlite3_step(write_) == SQLITE_DONE;
    sqlite3_reset(write_);
    return ok;
  }

 private:
  static constexpr const char* kReadSql = "SELECT type, data FROM vals WHERE key = ? AND folded = ?";

  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    return sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK ? stmt : nullptr;
  }
  bool ReadWith(sqlite3_stmt* read) {
    sqlite3_bind_int64(read, 1, key_);
    sqlite3_bind_blob(read, 2, folded_.data(), static_cast<int>(folded_.size()), SQLITE_STATIC);
    bool ok = sqlite3_step(read) == SQLITE_ROW && sqlite3_column_int64(read, 0) == platform::kRegQword &&
              sqlite3_column_bytes(read, 1) == 8;
    sqlite3_reset(read);
    return ok;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  sqlite3_stmt* write_ = nullptr;
  std::string folded_;
  int64_t key_ = 0;
  bool ok_ = false;
};

// The machine's values are written by an elevated process.
bool WriteElevated() {
  nlohmann::json machine = platform::MachineJson();
  machine["elevated"] = true;
  return platform::WriteMachineJson(machine);
}

int Run(const fs::path& root, int iterations) {
  if (!base::reg::SetQword(base::reg::Hive::kCurrentUser, kKey, kName, 2000) ||
      !base::reg::SetQword(base::reg::Hive::kLocalMachine, kKey, kMachineName, 2000)) {
    Fail("the first reg::SetQword failed");
    return 1;
  }
  RawDatabase raw(root / "registry.db");
  if (!raw.ok()) {
    Fail("cannot open registry.db with sqlite3 or find the value's row");
    return 1;
  }
  platform::RegKey held;
  if (!held.Open(base::reg::Hive::kCurrentUser, kKey, platform::kKeyRead).ok()) {
    Fail("cannot open the key for the held handle");
    return 1;
  }

  uint64_t next = 2001;
  Op raw_read{"sqlite3 read (prepared once)", [&] { return raw.Read(); }, {}};
  Op raw_read_fresh{"sqlite3 read (prepared each time)", [&] { return raw.ReadPreparedEachTime(); }, {}};
  Op get{"registry get, HKCU (reg::GetQword)",
         [&] { return base::reg::GetQword(base::reg::Hive::kCurrentUser, kKey, kName, 0) >= 2000; },
         {}};
  Op get_machine{"registry get, HKLM (reg::GetQword)",
                 [&] { return base::reg::GetQword(base::reg::Hive::kLocalMachine, kKey, kMachineName, 0) == 2000; },
                 {}};
  Op held_read{"registry get on a held handle", [&] {
                 uint32_t type = 0;
                 std::vector<uint8_t> data;
                 return held.ReadValue(kName, &type, &data).ok() && data.size() == 8;
               }, {}};
  Op raw_write{"sqlite3 write (prepared once)", [&] { return raw.Write(next++); }, {}};
  Op set{"registry set (reg::SetQword)",
         [&] { return base::reg::SetQword(base::reg::Hive::kCurrentUser, kKey, kName, next++); },
         {}};

  const std::vector<Op*> reads{&raw_read, &raw_read_fresh, &get, &get_machine, &held_read};
  Measure(reads, iterations / 10);  // warm-up
  for (Op* op : reads) op->samples_us.clear();
  Measure(reads, iterations);
  Measure({&raw_write, &set}, iterations / 4);
  if (g_failed) return 1;

  std::printf("%-36s %10s %10s\n", "operation", "p50 us", "p99 us");
  for (Op* op : {&raw_read, &raw_read_fresh, &get, &get_machine, &held_read, &raw_write, &set}) {
    std::printf("%-36s %10.1f %10.1f\n", op->label, op->Percentile(50), op->Percentile(99));
  }
  bool met = true;
  for (Op* op : {&get, &get_machine}) {
    const double ratio = op->Percentile(50) / raw_read_fresh.Percentile(50);
    met = met && ratio <= 2.0;
    std::printf("%s / sqlite3 read: %.2fx prepared each time (goal: within 2x), %.2fx prepared once\n", op->label, ratio,
                op->Percentile(50) / raw_read.Percentile(50));
  }
  std::printf("registry set / sqlite3 write (p50): %.2fx\n", set.Percentile(50) / raw_write.Percentile(50));
  return met ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  std::string root = (fs::temp_directory_path() / "tessaro-bench-registry-XXXXXX").string();
  if (!::mkdtemp(root.data()) || ::setenv("TESSARO_SYSROOT", root.c_str(), 1) != 0 || !platform::InitMachineRoot(root) ||
      !WriteElevated()) {
    std::fprintf(stderr, "bench_registry: cannot make a machine root\n");
    return 1;
  }
  int status = Run(root, quick ? 2000 : 20000);
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
