/*
 * Turns a process's /proc smaps text into Windows-style memory regions. ReadMappings gathers each
 * mapping's range, permissions, file identity and resident plus swapped kilobytes; ParseSmaps
 * classifies each mapping and splits it into a committed and a reserved region.
 */
#include "platform/process/memory_regions.h"

#include <optional>
#include <set>
#include <sstream>

#include "platform/core/small_file.h"

namespace platform {
namespace {

struct Mapping {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string perms;  // "rw-p"
  std::string inode;  // "device inode" of a file, empty for anonymous memory
  uint64_t touched_kb = 0;
};

uint32_t Protection(const std::string& perms, bool file_backed) {
  bool read = perms[0] == 'r', write = perms[1] == 'w', exec = perms[2] == 'x', copy = perms[3] == 'p';
  if (!read && !write && !exec) return kPageNoAccess;
  if (exec) return write ? (copy && file_backed ? kPageExecuteWriteCopy : kPageExecuteReadWrite) : read ? kPageExecuteRead : kPageExecute;
  if (write) return copy && file_backed ? kPageWriteCopy : kPageReadWrite;
  return kPageReadonly;
}

std::vector<Mapping> ReadMappings(std::istream& in) {
  std::vector<Mapping> mappings;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string range, perms, offset, device, inode;
    words >> range >> perms >> offset >> device >> inode;
    size_t dash = range.find('-');
    // A header line is told from a field line ("Rss:   8 kB") by a dash in its first word and a
    // four-letter second word; field lines before any header are skipped.
    if (dash != std::string::npos && perms.size() == 4) {
      Mapping m;
      m.start = std::stoull(range.substr(0, dash), nullptr, 16);
      m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
      m.perms = perms;
      if (inode != "0") m.inode = device + " " + inode;
      mappings.push_back(m);
      continue;
    }
    if (mappings.empty()) continue;
    std::istringstream field(line);
    std::string key;
    uint64_t kb = 0;
    if ((field >> key >> kb) && (key == "Rss:" || key == "Swap:")) mappings.back().touched_kb += kb;
  }
  return mappings;
}

}  // namespace

std::vector<MemoryRegion> ParseSmaps(const std::string& smaps) {
  std::istringstream in(smaps);
  std::vector<Mapping> mappings = ReadMappings(in);
  std::set<std::string> executable_files;
  for (const Mapping& m : mappings) {
    // A file with any executable mapping makes all its mappings images, its read-only ones too.
    if (!m.inode.empty() && m.perms[2] == 'x') executable_files.insert(m.inode);
  }
  std::vector<MemoryRegion> regions;
  for (const Mapping& m : mappings) {
    bool file_backed = !m.inode.empty();
    uint32_t type = !file_backed ? kMemPrivate : executable_files.count(m.inode) ? kMemImage : kMemMapped;
    uint32_t protect = Protection(m.perms, file_backed);
    uint64_t size = m.end - m.start;
    // The touched part is placed at the mapping's start: 16 KiB with Rss 4 kB and Swap 4 kB gives
    // 8 KiB committed, then 8 KiB reserved; nothing touched gives one reserved region.
    uint64_t committed = std::min(size, m.touched_kb * 1024);
    if (committed > 0) regions.push_back({m.start, committed, kMemCommit, protect, type});
    if (committed < size) regions.push_back({m.start + committed, size - committed, kMemReserve, protect, type});
  }
  return regions;
}

std::optional<std::vector<MemoryRegion>> QueryMemoryRegions(const ProcessHandle& process) {
  if (!process.valid()) return std::nullopt;
  std::optional<std::string> text = ReadSmallFile("/proc/" + std::to_string(process.pid()) + "/smaps");
  // An empty text counts as unreadable, as a failed read does.
  if (!text || text->empty()) return std::nullopt;
  return ParseSmaps(*text);
}

}  // namespace platform
