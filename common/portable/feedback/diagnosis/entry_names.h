// The names the files of a diagnosis folder take in its archive. A host's file name is any bytes,
// and a log folder that other accounts can write into may hold one that is not UTF-8, which no 7z
// name can carry: such a file is archived under its name made valid, never left out and never in
// place of another file.
#pragma once

#include <string>
#include <vector>

namespace diagnosis {

// The archive's name for each of `file_names` (the names of one folder: no two alike), in their
// order. A UTF-8 name stays as it is. Another has each byte that is no part of a character replaced
// by U+FFFD; while that name is taken, by a file's own name or by one given before, " (2)",
// " (3)", ... goes before its extension.
std::vector<std::string> ArchiveEntryNames(const std::vector<std::string>& file_names);

}  // namespace diagnosis
