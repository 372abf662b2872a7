// tessaro-shuttle: the downloader's pieces from the command line, for people and acceptance tests.
// Paths are host paths.
#include <cstdio>
#include <map>

#include "platform/core/process_env.h"
#include "platform/process/enter_machine_account.h"
#include "tools/shuttle/commands.h"

namespace {

int Usage() {
  // "get --help" reaches get's own usage text because Get takes --help as a flag needing a value,
  // and its parse fails.
  std::fprintf(stderr,
               "usage: tessaro-shuttle COMMAND ...\n"
               "  hash [--type md5|crc32|sha1|sha256] [--stopped] FILE   the digest of a file\n"
               "  plan DOWNLOAD [--no-ranges]           a fresh plan: temporary file and index\n"
               "  judge DOWNLOAD                         whether the index would be resumed\n"
               "  feed DOWNLOAD --slice N --from FILE --blocks N,N,... [--cache BYTES] [--stop-as STATUS]\n"
               "                                         blocks of FILE into a slice, then its stop\n"
               "  finish DOWNLOAD                        finishing an accepted index\n"
               "  get URL TARGET [--threads N] ...       one download (get --help for more)\n"
               "DOWNLOAD: --target PATH --url URL [--size N] [--redirect URL] [--content-md5 TEXT]\n"
               "  [--expire SECONDS] [--content-md5-check] [--no-redirect-check] [--policy P]\n"
               "  [--policy-value V] [--unfinished-policy P] [--hash-type T] [--hash-value HEX]\n"
               "  [--hash-policy P]\n"
               "Each prints \"result <code> <name>\" and exits with the code.\n");
  return shuttle_tool::kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the command is looked up, so it applies to bad commands as well as good ones.
  platform::EnterMachineAccount("tessaro-shuttle", {std::vector<std::string>(argv, argv + argc), std::nullopt});
  platform::ProcessSetup();
  const std::map<std::string, int (*)(const shuttle_tool::Args&)> commands = {
      {"hash", shuttle_tool::Hash},   {"plan", shuttle_tool::Plan},     {"judge", shuttle_tool::Judge},
      {"feed", shuttle_tool::Feed},   {"finish", shuttle_tool::Finish},
      {"get", shuttle_tool::Get},
  };
  // With no command, or one not in the table, the general usage is printed and 255 is returned.
  if (argc < 2) return Usage();
  auto command = commands.find(argv[1]);
  if (command == commands.end()) return Usage();
  // The command gets only the words after its own name, so "tessaro-shuttle hash f" hands Hash
  // just "f".
  return command->second(shuttle_tool::Args(argv + 2, argv + argc));
}
