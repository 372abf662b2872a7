// gzip streams through zlib, as the analytics packets carry them.
#pragma once

#include <string>
#include <string_view>

namespace report_sdk {

// Appends the gzip stream of the input to the output: 1, or -1 on failure.
int GzipCompress(std::string_view input, std::string* output);

// Appends what the gzip stream at the start of the input decodes to: 0, or -1 on failure. Bytes after
// the stream's end (the cipher's padding) are ignored, and a stream cut short gives what it holds.
int GzipDecompress(std::string_view input, std::string* output);

// The same for a reader that must see the whole stream: one cut short, or whose check does not
// match, is a failure (-1).
int GzipDecompressWhole(std::string_view input, std::string* output);

}  // namespace report_sdk
