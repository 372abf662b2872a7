/*
 * Parses and builds Windows paths held as UTF-16, treating backslash and slash alike as
 * separators. Each operation first measures the root with RootLength, a drive ("C:") or a UNC
 * prefix ("\\server\share"). It keeps that root whole, so splitting, normalizing or climbing works
 * only on the text after it and never goes above it. Nothing here looks at the host's file system.
 */
#include "platform/core/win_path.h"

namespace platform::winpath {
namespace {

// Gives 2 for a drive letter and colon, or for a UNC path everything through the share name:
// "\\srv\share\x" gives 11, stopping at the separator after "share", and "\\srv" alone gives 5.
size_t RootLength(WStringView path) {
  if (path.size() >= 2 && path[1] == u':' &&
      ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'))) {
    return 2;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share
    size_t i = 2;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    if (i < path.size()) ++i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    return i;
  }
  return 0;
}

bool IsUnc(WStringView path) { return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]); }

}  // namespace

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

WString RootName(WStringView path) {
  WString root(path.substr(0, RootLength(path)));
  for (auto& c : root) {
    if (c == u'/') c = u'\\';
  }
  if (root.size() == 2 && root[1] == u':' && root[0] >= u'a' && root[0] <= u'z') root[0] -= 32;
  return root;
}

char16_t DriveLetter(WStringView path) {
  if (RootLength(path) != 2) return 0;
  char16_t c = path[0];
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool IsAbsolute(WStringView path) {
  size_t root = RootLength(path);
  if (root == 0) return false;
  // A UNC prefix is always absolute; a drive needs a separator right after it, so "C:x" is not.
  if (IsUnc(path)) return true;
  return path.size() > root && IsSeparator(path[root]);
}

std::vector<WString> Components(WStringView path) {
  std::vector<WString> parts;
  // Empty parts from doubled or trailing separators are skipped, so "a\\b\" gives a and b.
  size_t i = RootLength(path);
  WString current;
  for (; i < path.size(); ++i) {
    if (IsSeparator(path[i])) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += path[i];
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

WString Normalize(WStringView path) {
  size_t root_len = RootLength(path);
  WString root(path.substr(0, root_len));  // the drive letter keeps its case
  for (auto& c : root) {
    if (c == u'/') c = u'\\';
  }
  bool rooted = IsUnc(path) || (path.size() > root_len && IsSeparator(path[root_len]));
  std::vector<WString> out;
  for (auto& part : Components(path)) {
    if (part == u".") continue;
    // ".." removes the part before it; at the top of a rooted path it is dropped, while a relative
    // path keeps it, so "C:\a\..\..\b" gives "C:\b" and "a\..\.." gives "..".
    if (part == u"..") {
      if (!out.empty() && out.back() != u"..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  WString result = root;
  // A UNC root gets its separator from the loop below instead, before each part.
  if (rooted && !IsUnc(path)) result += u'\\';
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0 || IsUnc(path)) result += u'\\';
    result += out[i];
  }
  // A path that reduces to nothing, such as "a\..", becomes "." rather than empty.
  if (result.empty() && !path.empty()) return WString(1, u'.');
  return result;
}

WString Join(WStringView head, WStringView tail) {
  // Only an absolute tail replaces the head; "\b" has no root, so Join("C:\a", "\b") gives
  // "C:\a\b" once its leading separator is skipped.
  if (head.empty() || IsAbsolute(tail)) return WString(tail);
  if (tail.empty()) return WString(head);
  WString out(head);
  // No separator goes after a bare drive, so Join("C:", "x") gives "C:x".
  if (!IsSeparator(out.back()) && !(out.size() == 2 && out[1] == u':')) out += u'\\';
  size_t start = 0;
  while (start < tail.size() && IsSeparator(tail[start])) ++start;
  out += tail.substr(start);
  return out;
}

WString Parent(WStringView path) {
  size_t root = RootLength(path);
  size_t end = path.size();
  while (end > root + 1 && IsSeparator(path[end - 1])) --end;
  size_t sep = end;
  while (sep > root && !IsSeparator(path[sep - 1])) --sep;
  if (sep <= root) return WString(path.substr(0, root));  // "C:x" or "name": nothing above but the root
  size_t keep = sep - 1;                                   // drop the separator itself...
  while (keep > root && IsSeparator(path[keep - 1])) --keep;
  if (keep == root) return WString(path.substr(0, root + 1));  // ...but keep the root's own
  return WString(path.substr(0, keep));
}

// The name is everything after the last separator, so a trailing separator gives an empty name:
// "C:\a\" has none.
WString FileName(WStringView path) {
  size_t root = RootLength(path);
  size_t end = path.size();
  size_t start = end;
  while (start > root && !IsSeparator(path[start - 1])) --start;
  return WString(path.substr(start, end - start));
}

WString Stem(WStringView path) {
  WString name = FileName(path);
  if (name == u"." || name == u"..") return name;
  size_t dot = name.rfind(u'.');
  // A leading dot is not an extension: ".bashrc" keeps its whole name as stem, while "a.tar.gz"
  // gives "a.tar".
  return (dot == WString::npos || dot == 0) ? name : name.substr(0, dot);
}

WString Extension(WStringView path) {
  WString name = FileName(path);
  if (name == u"." || name == u"..") return {};
  size_t dot = name.rfind(u'.');
  // Only the last dot counts, so "a.tar.gz" gives ".gz", dot included.
  return (dot == WString::npos || dot == 0) ? WString() : name.substr(dot);
}

bool IsPlainSegment(WStringView name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    // Rejects control units below space and any character from this reserved set; a name with a
    // colon, such as "a:b", fails.
    if (c < u' ' || WStringView(u"\\/:*?\"<>|").find(c) != WStringView::npos) return false;
  }
  return true;
}

}  // namespace platform::winpath
