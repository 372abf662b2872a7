// A product installed in a test machine for the diagnosis tests: versions recorded, log folders
// filled, the archive library in the engine's version folder; and the archives a diagnosis makes,
// read back by an independent 7z reader (bsdtar).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "platform/archive/archive_library.h"
#include "platform/core/host_path.h"
#include "platform/core/process_env.h"
#include "platform/core/wide_text.h"
#include "platform/core/win_path.h"
#include "tests/support/run_program.h"

namespace testing_support {

inline constexpr char16_t kEngineVersion[] = u"5.2.0.10";

// The host file of a Windows path, its folders made.
inline std::filesystem::path HostOf(platform::WStringView windows_path) {
  std::filesystem::path host = *platform::ToHostPath(windows_path);
  std::filesystem::create_directories(host.parent_path());
  return host;
}

inline void PutFile(platform::WStringView windows_path, const std::string& content) {
  std::ofstream(HostOf(windows_path), std::ios::binary) << content;
}

inline platform::WString Under(platform::WStringView folder, platform::WStringView tail) {
  return platform::winpath::Join(folder, tail);
}

// The product's folders, as the product finds them.
struct ProductPlaces {
  platform::WString application;  // <install>\Application
  platform::WString engine;       // its version folder
  platform::WString data_root;    // C:\TessaroData
  platform::WString product_temp;  // %TEMP%\Quillon\Tessaro\ (with its backslash)
  platform::WString temp;          // %TEMP% (with its backslash)
};

inline ProductPlaces RecordProduct() {
  base::MultiInst& product = base::MultiInst::Instance();
  product.Init(u"Tessaro");
  base::reg::SetString(base::reg::Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator", u"Version",
                       kEngineVersion);
  base::reg::SetString(base::reg::Hive::kLocalMachine, u"SOFTWARE\\TessaroBox", u"Version", u"2.0.0.1");
  ProductPlaces places;
  places.application = product.GetComponentDir(base::kComponentApplication, false);
  places.engine = product.GetComponentVersionDir(base::kComponentApplication, false);
  places.data_root = product.GetDataDir(false);
  places.product_temp = base::GetProductTempDir(base::kTempRoot);
  places.temp = platform::TempPathW();
  return places;
}

// The archive library where a diagnosis looks for it first: the engine's version folder.
inline void PutArchiveLibrary(const ProductPlaces& places) {
  PutFile(Under(places.engine, u"7za.dll"), std::string(platform::kArchiveLibraryImage));
}

// bsdtar turns the archive's names into the text of its locale: a UTF-8 one, whatever the test's.
inline const std::vector<std::string> kReaderLocale = {"LC_ALL=C.UTF-8"};

// The entry names of a 7z archive as bsdtar lists them; empty when it cannot be read.
inline std::set<std::string> ArchiveNames(const std::filesystem::path& archive) {
  ProgramRun listed = RunProgram("/usr/bin/bsdtar", {"-tf", archive.string()}, kReaderLocale);
  std::set<std::string> names;
  if (listed.exit_code != 0) return names;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) names.insert(line);
  }
  return names;
}

// One entry's bytes, extracted by bsdtar.
inline std::string ArchiveEntry(const std::filesystem::path& archive, const std::string& name) {
  std::string pattern;  // bsdtar takes names as patterns: "[tag]" would be a set of characters
  for (char c : name) {
    if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') pattern += '\\';
    pattern += c;
  }
  ProgramRun extracted = RunProgram("/usr/bin/bsdtar", {"-xOf", archive.string(), pattern}, kReaderLocale);
  return extracted.exit_code == 0 ? extracted.out : std::string();
}

inline std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Milliseconds since 1970, `age` ago.
inline long long MsAgo(std::chrono::system_clock::duration age) {
  return std::chrono::duration_cast<std::chrono::milliseconds>((std::chrono::system_clock::now() - age).time_since_epoch())
      .count();
}

// The machine's event logs: one event of a day ago and one of four days ago in each.
inline void PutEventLogs(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "eventlog");
  for (const char* channel : {"Application", "System"}) {
    std::ofstream out(root / "eventlog" / (std::string(channel) + ".jsonl"));
    out << nlohmann::json{{"time_ms", MsAgo(std::chrono::hours(96))}, {"message", "old"}}.dump() << "\n";
    out << nlohmann::json{{"time_ms", MsAgo(std::chrono::hours(24))}, {"message", std::string(channel) + " recent"}}.dump()
        << "\n";
  }
}

}  // namespace testing_support
