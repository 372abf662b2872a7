#include "platform/core/way_changers.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <string>

#include "platform/core/host_facts.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Links are followed this many times at most, as the kernel does.
constexpr int kMaxLinks = 40;

Result<> LookFailure(const fs::path& where) {
  const int err = errno;
  return Result<>::Failure(WinErrorFromErrno(err), "look at " + where.string());
}

// A folder that others may write to keeps each entry to its owner when its sticky bit is set.
bool AnyoneMayChange(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return false;  // a link's own bits mean nothing
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0);
}

}  // namespace

Result<> WayChangers::Count(const struct stat& st, const fs::path& where) {
  if (AnyoneMayChange(st)) {
    return Result<>::Failure(kErrorAccessDenied, where.string() + " may be changed by accounts other than its owner");
  }
  if (st.st_uid == 0) return {};
  if (!other_) {
    other_ = Changer{st.st_uid, st.st_gid};
    other_place_ = where;
  } else if (other_->uid != st.st_uid && !second_) {
    second_ = Changer{st.st_uid, st.st_gid};
    second_place_ = where;
  }
  return {};
}

Result<> WayChangers::AddPlace(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return LookFailure(path);
  return Count(st, path);
}

Result<> WayChangers::Add(const fs::path& path) {
  if (!path.is_absolute()) return Result<>::Failure(kErrorPathNotFound, path.string() + " is not absolute");
  std::deque<std::string> steps;
  for (const fs::path& step : path.relative_path()) steps.push_back(step.string());
  // `at` is always a folder reached without a link in it, so its parent is the one ".." leads to.
  fs::path at = "/";
  RETURN_IF_FAILED(AddPlace(at));
  int links = 0;
  while (!steps.empty()) {
    const std::string step = std::move(steps.front());
    steps.pop_front();
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / step;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return LookFailure(next);
    RETURN_IF_FAILED(Count(st, next));
    if (S_ISLNK(st.st_mode)) {
      std::optional<fs::path> target = ReadLinkTarget(next);
      if (!target) return LookFailure(next);
      if (++links > kMaxLinks) return Result<>::Failure(WinErrorFromErrno(ELOOP), "too many links at " + next.string());
      if (target->is_absolute()) at = "/";
      std::deque<std::string> followed;
      for (const fs::path& part : target->relative_path()) followed.push_back(part.string());
      steps.insert(steps.begin(), followed.begin(), followed.end());
      continue;
    }
    if (!steps.empty() && !S_ISDIR(st.st_mode)) {
      return Result<>::Failure(kErrorPathNotFound, next.string() + " is not a folder");
    }
    at = next;
  }
  return {};
}

Result<Changer> WayChangers::Sole() const {
  if (second_) {
    return Result<>::Failure(kErrorAccessDenied, other_place_.string() + " (uid " + std::to_string(other_->uid) +
                                                     ") and " + second_place_.string() + " (uid " +
                                                     std::to_string(second_->uid) +
                                                     ") belong to two accounts other than root");
  }
  return other_.value_or(Changer{});
}

}  // namespace platform
