#include "platform/core/way_changers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/core/host_facts.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Links are followed this many times at most, as the kernel does.
constexpr int kMaxLinks = 40;

Result<> LookFailure(const fs::path& where) {
  const int err = errno;
  return Result<>::Failure(WinErrorFromErrno(err), "look at " + where.string() + ": " + std::strerror(err));
}

// A link whose target cannot be read: one that is no link, or not there, any more was replaced
// since it was looked at, by whoever may change its folder.
Result<> LinkReadFailure(const fs::path& link) {
  if (errno != EINVAL && errno != ENOENT) return LookFailure(link);
  return Result<>::Failure(kErrorAccessDenied, "look at " + link.string() + ": it changed while it was looked at");
}

// A folder that others may write to keeps each entry to its owner when its sticky bit is set.
bool AnyoneMayChange(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return false;  // a link's own bits mean nothing
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0);
}

}  // namespace

bool OthersMayAddTo(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

Result<> WayChangers::Count(const struct stat& st, const fs::path& where) {
  if (AnyoneMayChange(st)) {
    return Result<>::Failure(kErrorAccessDenied, where.string() + " may be changed by accounts other than its owner");
  }
  if (st.st_uid == 0) return {};
  if (!other_) {
    other_ = st.st_uid;
    other_place_ = where;
  } else if (*other_ != st.st_uid && !second_) {
    second_ = st.st_uid;
    second_place_ = where;
  }
  return {};
}

Result<fs::path> WayChangers::Add(const fs::path& path) {
  if (!path.is_absolute()) return Result<>::Failure(kErrorPathNotFound, path.string() + " is not absolute");
  std::deque<std::string> steps;
  for (const fs::path& step : path.relative_path()) steps.push_back(step.string());
  // `at` is always a folder reached without a link in it, so its parent is the one ".." leads to.
  fs::path at = "/";
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) return LookFailure(at);
  RETURN_IF_FAILED(Count(st, at));
  std::vector<std::string> missing;  // the steps from the first that is not there, by name
  int links = 0;
  while (!steps.empty()) {
    const std::string step = std::move(steps.front());
    steps.pop_front();
    if (step.empty() || step == ".") continue;
    if (!missing.empty()) {
      if (step == "..") {
        missing.pop_back();
      } else {
        missing.push_back(step);
      }
      continue;
    }
    if (step == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / step;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return LookFailure(next);
      missing.push_back(step);
      continue;
    }
    RETURN_IF_FAILED(Count(st, next));
    if (S_ISLNK(st.st_mode)) {
      std::optional<fs::path> target = ReadLinkTarget(next);
      if (!target) return LinkReadFailure(next);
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
  if (missing.empty()) return at;
  fs::path place = at;
  for (const std::string& name : missing) place /= name;
  if (::lstat(at.c_str(), &st) != 0) return LookFailure(at);
  if (OthersMayAddTo(st)) {
    return Result<>::Failure(kErrorAccessDenied, "nothing is at " + place.string() + " yet, and accounts other than " +
                                                     "the owner of " + at.string() + " may make it there");
  }
  return place;
}

Result<uid_t> WayChangers::Sole() const {
  if (second_) {
    return Result<>::Failure(kErrorAccessDenied, other_place_.string() + " (uid " + std::to_string(*other_) + ") and " +
                                                     second_place_.string() + " (uid " + std::to_string(*second_) +
                                                     ") belong to two accounts other than root");
  }
  return other_.value_or(0);
}

}  // namespace platform
