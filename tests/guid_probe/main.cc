// Prints the machine id; with "--hold-until FILE" keeps running (for at most 30 s) until FILE exists.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "probe/machine_guid.h"

int main(int argc, char** argv) {
  std::printf("%s\n", base::vezk_guid::GetMachineGuid().c_str());
  std::fflush(stdout);
  if (argc == 3 && std::string(argv[1]) == "--hold-until") {
    for (int i = 0; i < 3000 && !std::filesystem::exists(argv[2]); ++i) ::usleep(10000);
  }
  return 0;
}
