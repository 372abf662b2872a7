// Listing and sweeping the objects of a machine root in /dev/shm.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/core/unique_fd.h"
#include "platform/objects/holder_lock.h"
#include "platform/objects/named_object.h"
#include "platform/objects/object_file.h"
#include "platform/objects/object_root.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr char kProjectPrefix[] = "tessaro.";

using LockCounts = std::map<std::pair<dev_t, ino_t>, int>;

// Shared open-file-description locks per (device, inode), from one reading of /proc/locks.
LockCounts ReadSharedLocks() {
  LockCounts counts;
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string number, type, advisory, mode, pid, where;
    fields >> number >> type;
    if (type == "->") continue;  // a blocked request, not a holder
    fields >> advisory >> mode >> pid >> where;
    if (type != "OFDLCK" || mode != "READ") continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_no, &minor_no, &inode) != 3) continue;
    ++counts[{makedev(major_no, minor_no), static_cast<ino_t>(inode)}];
  }
  return counts;
}

// /proc/locks comes in several reads, and a list that changes between them shows some entries
// twice or not at all: each count is the one most readings agree on.
LockCounts CountSharedLocks() {
  constexpr int kReadings = 5;
  std::map<std::pair<dev_t, ino_t>, std::map<int, int>> seen;  // file -> count -> readings
  for (int i = 0; i < kReadings; ++i) {
    LockCounts reading = ReadSharedLocks();
    for (const auto& [file, count] : reading) ++seen[file][count];
    for (auto& [file, counts] : seen) {
      if (!reading.count(file)) ++counts[0];
    }
  }
  LockCounts agreed;
  for (const auto& [file, counts] : seen) {
    auto best = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best->first > 0) agreed[file] = best->first;
  }
  return agreed;
}

// One file of /dev/shm that carries an object's footer, open for as long as it is looked at.
class ObjectFile {
 public:
  explicit ObjectFile(const fs::path& path)
      : path_(path.string()), fd_(::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)) {
    valid_ =
        fd_.valid() && ::fstat(fd_.get(), &st_) == 0 && S_ISREG(st_.st_mode) && ReadFooter(fd_.get(), st_, &footer_);
  }
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;

  bool valid() const { return valid_; }
  const ObjectFooter& footer() const { return footer_; }
  const struct stat& st() const { return st_; }
  bool live() const { return FileLockedByOthers(fd_.get()); }
  // Removes the file when nobody holds it, deciding under the exclusive lock as a last holder does.
  bool RemoveIfDead() {
    struct stat now;
    if (!TryLockFile(fd_.get(), F_WRLCK) || ::fstat(fd_.get(), &now) != 0 || now.st_nlink == 0) return false;
    return ::unlink(path_.c_str()) == 0;
  }

 private:
  std::string path_;
  UniqueFd fd_;
  struct stat st_ {};
  ObjectFooter footer_;
  bool valid_ = false;
};

std::vector<fs::path> FilesStartingWith(const std::string& prefix) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
    if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
  }
  return files;
}

// A file of another root whose root is gone, or has a new key: nobody can ever open it again.
bool LeftByARootThatIsGone(const fs::path& path, const ObjectFooter& footer,
                           std::map<std::string, std::optional<std::string>>* prefixes) {
  auto it = prefixes->find(footer.root);
  if (it == prefixes->end()) it = prefixes->emplace(footer.root, PrefixOfRootDir(footer.root)).first;
  return !it->second || !path.filename().string().starts_with(*it->second);
}

}  // namespace

std::vector<NamedObjectInfo> ListNamedObjects() {
  std::vector<NamedObjectInfo> list;
  Result<std::shared_ptr<const ObjectRoot>> found = CurrentObjectRoot();
  if (!found.ok()) return list;
  const std::shared_ptr<const ObjectRoot>& root = *found;
  const bool countable = fs::exists("/proc/locks");
  const LockCounts counts = countable ? CountSharedLocks() : LockCounts();
  for (const fs::path& path : FilesStartingWith(root->prefix)) {
    ObjectFile file(path);
    if (!file.valid()) continue;
    NamedObjectInfo info{file.footer().kind, file.footer().name, file.footer().session, file.live(), -1};
    if (countable) {
      auto it = counts.find({file.st().st_dev, file.st().st_ino});
      info.holders = it == counts.end() ? 0 : it->second;
    }
    list.push_back(std::move(info));
  }
  return list;
}

int RemoveDeadObjects(SweepScope scope) {
  Result<std::shared_ptr<const ObjectRoot>> found = CurrentObjectRoot();
  if (!found.ok()) return 0;
  const std::shared_ptr<const ObjectRoot>& root = *found;
  int removed = 0;
  bool root_lives = false;
  std::vector<fs::path> lingering;
  std::map<std::string, std::optional<std::string>> prefixes;
  const std::string& own = root->prefix;
  for (const fs::path& path : FilesStartingWith(scope == SweepScope::kRootRemoved ? kProjectPrefix : own)) {
    ObjectFile file(path);
    if (!file.valid()) continue;
    const bool ours = path.filename().string().starts_with(own);
    if (!ours && !LeftByARootThatIsGone(path, file.footer(), &prefixes)) continue;
    if (file.live()) {
      root_lives = root_lives || (ours && !file.footer().lingers);
    } else if (ours && file.footer().lingers && scope == SweepScope::kUnread) {
      lingering.push_back(path);  // judged once the whole root has been seen
    } else if (file.RemoveIfDead()) {
      ++removed;
    }
  }
  // A message waiting in an object that outlived its holders can only be read by a process of the
  // root: while none holds anything, none will.
  if (!root_lives) {
    for (const fs::path& path : lingering) {
      ObjectFile file(path);
      if (file.valid() && file.RemoveIfDead()) ++removed;
    }
  }
  return removed;
}

}  // namespace platform
