// Lexical operations on Windows-form paths ("C:\Program Files\Tessaro"). Both separators are
// accepted on input; results use backslashes. Nothing here touches the file system.
#pragma once

#include <vector>

#include "platform/core/wide_text.h"

namespace platform::winpath {

bool IsSeparator(char16_t c);

// "C:" for drive paths, "\\server\share" for UNC paths, empty otherwise.
WString RootName(WStringView path);
// Drive letter upper-cased, or 0 when the path has none.
char16_t DriveLetter(WStringView path);
// A root name followed by a separator (or a UNC root).
bool IsAbsolute(WStringView path);

// Joins with one backslash; an absolute tail replaces the head.
WString Join(WStringView head, WStringView tail);
// Separators made backslashes, doubled ones folded, "." dropped, ".." resolved lexically
// (never above the root), a trailing separator dropped except after the root.
WString Normalize(WStringView path);

WString Parent(WStringView path);    // "C:\a\b.txt" -> "C:\a"; "C:\" -> "C:\"
WString FileName(WStringView path);  // last component
WString Stem(WStringView path);      // file name without its last extension
WString Extension(WStringView path); // ".txt", or empty

// Components after the root name and root separator.
std::vector<WString> Components(WStringView path);

// One plain file or folder name: not empty, not "." or "..", no separator, drive colon, control or
// wildcard character. What names a file from outside text must be.
bool IsPlainSegment(WStringView name);

}  // namespace platform::winpath
