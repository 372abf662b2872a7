// The commands of tessaro-shuttle. Each prints what it found on standard output, ending with the
// line "result <code> <name>", sends the downloader's log to standard error, and returns the code
// as the exit status (255 when its arguments are wrong).
#pragma once

#include <string>
#include <vector>

namespace shuttle_tool {

using Args = std::vector<std::string>;
constexpr int kUsageError = 255;

int Hash(const Args& args);
int Plan(const Args& args);
int Judge(const Args& args);
int Feed(const Args& args);
int Finish(const Args& args);

}  // namespace shuttle_tool
