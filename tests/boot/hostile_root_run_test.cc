// Root runs the installer, or the admin tool, in a machine root that another account owns: that
// account's simulated machine, whose settings, trusted certificates and services (so its packages
// too) are its own, and where it plants whatever it likes. Root's run becomes the account at its
// first step, in a session of its own: nothing the account's programs do reaches root's terminal,
// no file of root's is handed over, read or written, nothing of root's is left in the machine, and
// root's own end and signals still go with the run.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/unique_fd.h"
#include "platform/core/win_path.h"
#include "tests/boot/hostile_machine.h"
#include "tests/boot/installer_run.h"
#include "tests/boot/other_account.h"
#include "tests/support/child_process.h"
#include "tests/support/devserver.h"
#include "tests/support/escaped_bytes.h"
#include "tests/support/program_standin.h"
#include "tests/support/removed_at_end.h"
#include "tests/support/terminal_session.h"

namespace boot {
namespace hostile_root_test {
namespace {

namespace fs = std::filesystem;
using namespace boot_test;
using json = nlohmann::json;
using other_account::ChildOf;
using other_account::HandOver;
using other_account::NotOwnedBy;
using testing::IsEmpty;
using testing_support::TerminalSession;

using hostile_machine::HostileMachineRoot;
using hostile_machine::kInstall0;
using hostile_machine::kUser;
constexpr int kRefused = 5;

// Each place below `top` with its owner, mode, size and change time: what a run must leave as it
// was.
std::map<std::string, std::string> Snapshot(const fs::path& top) {
  std::map<std::string, std::string> places;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    places[entry.path().string()] = "uid " + std::to_string(st.st_uid) + " mode " + std::to_string(st.st_mode) +
                                    " size " + std::to_string(st.st_size) + " changed " +
                                    std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
  }
  return places;
}

std::string Owner(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return "uid " + std::to_string(st.st_uid) + " mode " + std::to_string(st.st_mode & 07777);
}

std::string TextOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How many times the memory of process `pid` holds `text` where it can be read: its stack, heap,
// environment and mappings, read a piece at a time. Regions past a gigabyte are a sanitizer's
// shadow, not the program's.
size_t TimesMemoryHolds(pid_t pid, const std::string& text) {
  constexpr unsigned long kLargest = 1UL << 30;
  constexpr size_t kPiece = 1 << 20;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const platform::UniqueFd memory(::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  size_t found = 0;
  std::string piece(kPiece + text.size(), '\0');
  for (std::string line; memory.valid() && std::getline(maps, line);) {
    unsigned long start = 0;
    unsigned long end = 0;
    char mode[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, mode) != 3 || mode[0] != 'r') continue;
    if (end - start > kLargest || line.find("[vvar]") != std::string::npos) continue;
    // Pieces overlap by the text's length, so that one across a boundary is found once.
    for (unsigned long at = start; at < end; at += kPiece) {
      const size_t want = static_cast<size_t>(std::min<unsigned long>(end - at, kPiece + text.size() - 1));
      const ssize_t got = ::pread(memory.get(), piece.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      const std::string_view seen(piece.data(), static_cast<size_t>(got));
      for (size_t i = seen.find(text); i != std::string_view::npos && i < kPiece; i = seen.find(text, i + 1)) ++found;
    }
  }
  return found;
}

// The processes that hold the file `file` open, each as "<pid> uid <uid>".
std::vector<std::string> ProcessesHolding(const struct stat& file) {
  std::vector<std::string> holders;
  std::error_code ec;
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec)) {
      struct stat st {};
      if (pid == std::to_string(::getpid())) break;
      if (::stat(fd.path().c_str(), &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
      struct stat owner {};
      ::stat(process.path().c_str(), &owner);
      holders.push_back(pid + " uid " + std::to_string(owner.st_uid));
      break;
    }
  }
  return holders;
}

// Runs `argv` as the account itself, as it would run its own machine; the exit code.
int RunAsTheAccount(const std::vector<std::string>& argv, int timeout_ms) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  auto run = testing_support::ChildProcess::Fork([&](int) {
    if (!testing_support::DropToAccount(kUser)) return 126;
    ::execv(args[0], args.data());
    return 127;
  });
  return run ? run->Wait(timeout_ms) : -1;
}

// From a root shell on a terminal: the account's Setup.exe pushes a command into every terminal it
// can reach, for root's shell to read once the installer ends. None reaches it: the run is the
// account's, in a session of its own without the terminal. The install completes as the account,
// whose own library beside the installer loads into it, nothing of root's is left in the machine,
// and the account's own next run goes as well.
TEST_F(HostileMachineRoot, TheInstallRunsAsTheAccountOutOfReachOfRootsTerminal) {
  DescribeSetup({{"terminal_input", "echo pushed by the account\n"}});
  fs::copy_file(testing_support::BinPath("vorla.dll"), root_.DriveC() / "vorla.dll");
  std::ofstream(root_.DriveC() / "vorla.json") << json{{"a1", {0}}}.dump();
  HandOverAndServe();

  std::vector<std::string> argv = {testing_support::BinPath("TessaroInstaller").string()};
  argv.insert(argv.end(), kInstall0.begin(), kInstall0.end());
  auto terminal = TerminalSession::Start(argv, /*stdio_elsewhere=*/true);
  ASSERT_NE(terminal, nullptr);
  const int exit_code = terminal->Wait(100000);
  const std::string log = ReadInstallerLog();
  EXPECT_EQ(exit_code, 0) << log;
  EXPECT_EQ(terminal->TypedInput(), "") << "the account's program typed into root's terminal";

  const auto setups = testing_support::WaitForProgramRuns("Setup.exe");
  const auto stores = testing_support::WaitForProgramRuns("Tessaro.exe");
  ASSERT_EQ(setups.size(), 1u) << log;
  ASSERT_EQ(stores.size(), 1u) << log;
  EXPECT_EQ(setups[0]["uid"], kUser);
  EXPECT_TRUE(setups[0]["elevated"].get<bool>()) << "the machine's rights are carried";
  EXPECT_EQ(setups[0].value("pushed_to_terminal", -1), 0) << setups[0].dump();
  EXPECT_EQ(stores[0]["uid"], kUser);
  EXPECT_FALSE(stores[0]["elevated"].get<bool>());
  for (const json& run : testing_support::ProgramRuns()) EXPECT_EQ(run["uid"], kUser) << run.dump();
  EXPECT_TRUE(fs::exists(root_.DriveC() / "vorla-calls.jsonl")) << "the account's library was not loaded\n" << log;
  EXPECT_THAT(NotOwnedBy(root_.dir(), kUser), IsEmpty());

  EXPECT_EQ(RunAsTheAccount(InstallerForTheAccount(kInstall0), 100000), 0) << ReadInstallerLog();
  EXPECT_EQ(CountOf(ReadInstallerLog(), "readonly database"), 0u) << ReadInstallerLog();
  EXPECT_THAT(NotOwnedBy(root_.dir(), kUser), IsEmpty());
}

// Root runs the install from a folder of its own that the account cannot reach (its parent is
// root's alone), with a token and root's session in its environment. The account's Setup.exe reads
// what it can where it starts and records its environment: it finds neither, and starts in the
// machine root.
TEST_F(HostileMachineRoot, TheAccountsProgramsFindNothingOfRootsWhereRootStood) {
  DescribeSetup({{"reads", {"root-secret.txt"}}});
  HandOverAndServe();
  const fs::path here = RootsFolder("private") / "here";
  fs::create_directories(here);
  std::ofstream(here / "root-secret.txt") << "root's secret";
  ASSERT_EQ(::chmod((outside_.path() / "private").c_str(), 0700), 0);

  auto run =
      testing_support::ChildProcess::Spawn({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" --mode 2 --install-action 0",
                                            testing_support::BinPath("TessaroInstaller").string(), here.string()},
                                           {"ROOTS_TOKEN=root-token-4b1d", "XDG_RUNTIME_DIR=/run/user/0"});
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->Wait(100000), 0) << ReadInstallerLog();
  const auto setups = testing_support::WaitForProgramRuns("Setup.exe");
  ASSERT_EQ(setups.size(), 1u) << ReadInstallerLog();
  EXPECT_EQ(setups[0]["uid"], kUser);
  EXPECT_FALSE(setups[0].contains("read")) << setups[0].dump();
  EXPECT_EQ(setups[0]["working_folder"], root_.dir().string());
  const auto names = setups[0]["environment"].get<std::vector<std::string>>();
  for (const char* roots : {"ROOTS_TOKEN", "XDG_RUNTIME_DIR", "PWD"}) {
    EXPECT_THAT(names, testing::Not(testing::Contains(roots)));
  }
  EXPECT_THAT(names, testing::IsSupersetOf({"PATH", "HOME", "USER", "TESSARO_SYSROOT"}));
}

// What the account can read of its own run (its environment, its memory, where it stands) holds
// nothing of root's process: the run is the program started afresh as the account, in root's
// working folder only where the account reaches that folder by itself.
TEST_F(HostileMachineRoot, TheAccountsRunHoldsNothingOfRootsProcess) {
  HandOver(root_.dir(), kUser);
  const fs::path open = RootsFolder("open");
  const fs::path closed = RootsFolder("closed") / "here";
  fs::create_directories(closed);
  ASSERT_EQ(::chmod(closed.parent_path().c_str(), 0700), 0);
  constexpr char kToken[] = "root-token-7e3a9c";
  const struct {
    fs::path stands;
    fs::path starts;
  } cases[] = {{open, open}, {closed, root_.dir()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stands);
    auto held = testing_support::ChildProcess::Spawn(
        {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" --root \"$2\" object hold 'Global\\held'",
         testing_support::BinPath("tessaro-machine").string(), c.stands.string(), root_.dir().string()},
        {std::string("ROOTS_TOKEN=") + kToken, "XDG_RUNTIME_DIR=/run/user/0"});
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->WaitForLine("held", 30000));
    const pid_t run = ChildOf(held->pid());
    ASSERT_NE(run, 0);
    const fs::path proc = "/proc/" + std::to_string(run);

    std::string environment = "\n" + TextOf(proc / "environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    EXPECT_EQ(environment.find("ROOTS_TOKEN"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("XDG_RUNTIME_DIR"), std::string::npos) << environment;
    EXPECT_NE(environment.find("\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"),
              std::string::npos)
        << environment;
    EXPECT_NE(environment.find("\nTESSARO_SYSROOT=" + root_.dir().string() + "\n"), std::string::npos) << environment;
    EXPECT_EQ(fs::read_symlink(proc / "cwd"), c.starts);
    EXPECT_EQ(TimesMemoryHolds(run, kToken), 0u) << "root's environment is in the account's run";
    held->Kill(SIGTERM);
    held->Wait(30000);
  }
}

// The account's machine description is a pipe: whoever opens it waits for a writer. Root's
// installer decides whose machine it is without opening anything there (before any static object
// of the program is built), so the one who opens it is the account's run.
TEST_F(HostileMachineRoot, TheMachinesFilesAreOpenedOnlyAsTheAccount) {
  HandOver(root_.dir(), kUser);
  const fs::path description = root_.dir() / "machine.json";
  fs::remove(description);
  ASSERT_EQ(::mkfifo(description.c_str(), 0600), 0);
  ASSERT_EQ(::lchown(description.c_str(), kUser, kUser), 0);
  struct stat fifo {};
  ASSERT_EQ(::stat(description.c_str(), &fifo), 0);

  auto installer = testing_support::ChildProcess::Spawn(
      {testing_support::BinPath("TessaroInstaller").string(), "--mode", "2", "--install-action", "3"});
  ASSERT_NE(installer, nullptr);
  // A writer may open the pipe once someone waits to read it; that one then has it among its
  // descriptors.
  platform::UniqueFd writer;
  for (int waited = 0; !writer.valid() && waited < 30000; waited += 10) {
    writer = platform::UniqueFd(::open(description.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!writer.valid()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(writer.valid()) << "nobody opened " << description;
  std::vector<std::string> openers;
  for (int waited = 0; openers.empty() && waited < 30000; waited += 10) {
    openers = ProcessesHolding(fifo);
    if (openers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(openers, testing::ElementsAre(testing::HasSubstr("uid 65534"))) << "root opened the account's file";
  writer = platform::UniqueFd();
  installer->Kill(SIGTERM);
  installer->Wait(30000);
}

// The account maps D: to a folder of root's outside the machine and makes it the best drive to
// install to. Root's run leaves that folder as it was: it fails there, as the account's own would.
TEST_F(HostileMachineRoot, ADriveMappedToAFolderOfRootsIsLeftAsItWas) {
  const fs::path roots = RootsFolder("drive-d");
  root_.DescribeMachine({{"drives",
                          {{"C", {{"solid_state", false}}},
                           {"D", {{"path", roots.string()}, {"solid_state", true}, {"free_bytes", 1ULL << 42}}}}}});
  HandOverAndServe();
  const std::map<std::string, std::string> before = Snapshot(roots);

  std::vector<std::string> args = kInstall0;
  args.insert(args.end(), {"--download-directory", "C:\\Downloads"});
  RunInstaller(args, std::chrono::seconds(100));
  EXPECT_NE(ReadInstallerLog().find(roots.string()), std::string::npos) << "the install was not led to D:\n"
                                                                        << ReadInstallerLog();
  EXPECT_EQ(Snapshot(roots), before);
  EXPECT_THAT(NotOwnedBy(root_.dir(), kUser), IsEmpty());
}

// Files of root's alone that the account moved to names the run writes (the log, the package the
// download writes): each stays root's, with its bytes, whatever becomes of the run. The account
// may put another file at such a name in its own folder; root's file is the one the test holds.
TEST_F(HostileMachineRoot, FilesOfRootsWhereTheRunWritesAreNeitherHandedOverNorWritten) {
  HandOverAndServe();
  const std::vector<fs::path> planted = {
      LogPath(), root_.DriveC() / "Program Files" / "Quillon" / "TessaroData" / "Component" / "Application.7z"};
  for (const fs::path& path : planted) fs::create_directories(path.parent_path());
  HandOver(root_.dir(), kUser);
  std::vector<platform::UniqueFd> held;
  for (const fs::path& path : planted) {
    std::ofstream(path, std::ios::binary) << "root's secret";
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    held.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }

  RunInstaller(kInstall0, std::chrono::seconds(100));
  for (size_t i = 0; i < planted.size(); ++i) {
    SCOPED_TRACE(planted[i]);
    struct stat st {};
    ASSERT_EQ(::fstat(held[i].get(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string bytes(64, '\0');
    bytes.resize(static_cast<size_t>(std::max<ssize_t>(::pread(held[i].get(), bytes.data(), bytes.size(), 0), 0)));
    EXPECT_EQ(bytes, "root's secret");
    std::error_code gone;
    if (fs::equivalent(planted[i], "/proc/self/fd/" + std::to_string(held[i].get()), gone)) fs::remove(planted[i]);
  }
  EXPECT_THAT(NotOwnedBy(root_.dir(), kUser), IsEmpty());
}

// Root's admin tool in the account's machine acts as the account: what it makes is the account's,
// and the desktop's tools it starts run as the account.
TEST_F(HostileMachineRoot, TheAdminToolActsAsTheAccount) {
  const fs::path tools = RootsFolder("tools");
  const fs::path ran = root_.dir() / "clipboard-tool.ran";
  std::ofstream(tools / "clipboard") << "#!/bin/sh\nid -u > '" << ran.string() << "'\n";
  ASSERT_EQ(::chmod((tools / "clipboard").c_str(), 0755), 0);
  root_.SetSettings({{"desktop_tools", true}, {"clipboard_tool", (tools / "clipboard").string()}});
  HandOver(root_.dir(), kUser);

  const std::vector<std::vector<std::string>> commands = {
      {"reg", "set", "HKLM", "SOFTWARE\\Quillon\\Test", "Value", "sz", "root's run"},
      {"object", "list"},
      {"window", "list"},
      {"firewall", "list"},
      {"folder-picker", "set", "D:\\Games"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front() + " " + command[1]);
    const testing_support::ProgramRun run = testing_support::RunMachineTool(root_.dir(), command);
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
  const testing_support::ProgramRun read =
      testing_support::RunMachineTool(root_.dir(), {"reg", "get", "HKLM", "SOFTWARE\\Quillon\\Test", "Value"});
  EXPECT_EQ(read.out, "root's run\n") << read.err;
  const testing_support::ProgramRun clipboard = testing_support::RunProgram(
      testing_support::BinPath("tessaro-machine"), {"--root", root_.dir().string(), "clipboard", "set", "text"},
      {"DISPLAY=:97", "WAYLAND_DISPLAY="});
  EXPECT_EQ(clipboard.exit_code, 0) << clipboard.err;
  EXPECT_EQ(TextOf(ran), std::to_string(kUser) + "\n");
  EXPECT_THAT(NotOwnedBy(root_.dir(), kUser), IsEmpty());
}

// Root names the account's machine through a link of root's: `<root's own machine>/L/..`, where L
// leads into the account's machine, reads as root's own machine but is the account's where the
// kernel takes it. The run goes where the kernel takes it, and as the account: nothing there
// becomes root's, and root's own machine stays as it was.
TEST_F(HostileMachineRoot, APathThroughALinkOfRootsIsDecidedWhereItLeads) {
  const fs::path roots = outside_.path() / "roots-machine";
  fs::create_directories(roots);
  std::ofstream(roots / "machine.json") << "{}";
  fs::create_directories(root_.dir() / "inner");
  fs::create_directory_symlink(root_.dir() / "inner", roots / "L");
  HandOver(root_.dir(), kUser);
  const std::string named = (roots / "L" / "..").string();
  const std::map<std::string, std::string> before = Snapshot(roots);

  const testing_support::ProgramRun tool =
      testing_support::RunProgram(testing_support::BinPath("tessaro-machine"),
                                  {"--root", named, "reg", "set", "HKCU", "Software\\T", "V", "sz", "x"});
  EXPECT_EQ(tool.exit_code, 0) << tool.err;
  const testing_support::ProgramRun installer =
      testing_support::RunProgram(testing_support::BinPath("TessaroInstaller"),
                                  {"--mode", "2", "--install-action", "3"}, {std::string("TESSARO_SYSROOT=") + named});
  EXPECT_NE(installer.exit_code, -1);
  EXPECT_TRUE(fs::exists(root_.dir() / "registry.db"));
  EXPECT_THAT(NotOwnedBy(root_.dir(), kUser), IsEmpty());
  EXPECT_EQ(Snapshot(roots), before);
}

// The account swaps the machine's objects folder for a link to a file of root's, over and over,
// while root's admin tool makes and opens the folder: the tool, the account's, never changes that
// file. (A tool that made the folder as root and then handed it over by its path changed it within
// a dozen runs.)
TEST_F(HostileMachineRoot, AnObjectsFolderSwappedForALinkNeverLeadsToRootsFiles) {
  const fs::path secret = RootsFolder("secret") / "kept";
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  HandOver(root_.dir(), kUser);
  const fs::path objects = root_.dir() / "objects";
  const fs::path swap = root_.dir() / "objects.swap";
  auto swapper = testing_support::ChildProcess::Fork([&](int) {
    if (!testing_support::DropToAccount(kUser)) return 2;
    const int folder = ::open(root_.dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (;;) ::renameat2(folder, "objects", folder, "objects.swap", RENAME_EXCHANGE);
  });
  // Each run is a chance for a tool that follows the swap: at most 50 of them, or 20 seconds'
  // worth. The root is named through a thousand "." steps, which every call by path walks again, so
  // a swap has time to land between two calls.
  fs::path slowly = root_.dir();
  for (int step = 0; step < 1000; ++step) slowly /= ".";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int run = 0; run < 50 && std::chrono::steady_clock::now() < until && Owner(secret) == "uid 0 mode 384"; ++run) {
    std::error_code ignored;
    fs::remove_all(objects, ignored);
    fs::remove_all(swap, ignored);
    fs::create_symlink(secret, swap, ignored);
    ::lchown(swap.c_str(), kUser, kUser);
    testing_support::RunMachineTool(slowly, {"object", "list"});
  }
  swapper->Kill();
  swapper->Wait();
  EXPECT_EQ(Owner(secret), "uid 0 mode 384");
  EXPECT_EQ(TextOf(secret), "root's bytes");
}

// The installer and the admin tool, each as a run that decides whose machine it opens first.
std::vector<std::vector<std::string>> RunsThatDecide() {
  return {{testing_support::BinPath("TessaroInstaller").string(), "--mode", "2", "--install-action", "0"},
          {testing_support::BinPath("tessaro-machine").string(), "reg", "set", "HKLM", "SOFTWARE\\X", "V", "sz", "x"}};
}

// Where more than one account can change the machine, a folder on the way or the root itself lets
// other accounts change it or add to it, the certificates cannot be counted, or the account cannot
// be become, root's run is refused before it reads or writes anything there, with one line that
// names the places and the account to run as.
TEST_F(HostileMachineRoot, WhereTheMachinesAccountCannotBeToldTheRunIsRefused) {
  const fs::path thirds = RootsFolder("third");
  // Characters that show nothing or change how the character before them shows: soft hyphen,
  // grapheme joiner, Hangul fillers, Mongolian variation selectors and vowel separator, deprecated
  // format characters, variation selectors, interlinear annotation, tags and the supplement's
  // variation selectors, musical beam and tie controls.
  const std::vector<std::string> hidden = {
      "\u00ad",     "\u034f",     "\u115f",     "\u1160",     "\u3164",     "\uffa0",     "\u180b",     "\u180c",
      "\u180d",     "\u180e",     "\u180f",     "\u206a",     "\u206b",     "\u206c",     "\u206d",     "\u206e",
      "\u206f",     "\ufe00",     "\ufe01",     "\ufe02",     "\ufe03",     "\ufe04",     "\ufe05",     "\ufe06",
      "\ufe07",     "\ufe08",     "\ufe09",     "\ufe0a",     "\ufe0b",     "\ufe0c",     "\ufe0d",     "\ufe0e",
      "\ufe0f",     "\ufff9",     "\ufffa",     "\ufffb",     "\U000e0000", "\U000e0001", "\U000e0020", "\U000e007f",
      "\U000e0100", "\U000e01ef", "\U000e0fff", "\U0001d173", "\U0001d174", "\U0001d175", "\U0001d176", "\U0001d177",
      "\U0001d178", "\U0001d179", "\U0001d17a",
  };
  std::string hiding = "m";
  for (const std::string& character : hidden) hiding += character;
  const std::string hiding_shown = "m" + testing_support::EachByteEscaped(hiding.substr(1));
  struct Case {
    const char* what;
    // Sets the account's machine `root` out as the case has it; the root to run in.
    std::function<fs::path(const fs::path& root)> arrange;
    std::string said;  // a part of the one line
    std::string run_as;
  } cases[] = {
      {"its description is another account's",
       [](const fs::path& root) {
         EXPECT_EQ(::lchown((root / "machine.json").c_str(), kUser - 1, kUser - 1), 0);
         return root;
       },
       "(uid 65533) belong to two accounts other than root", "its owner, uid 65534 (nobody)"},
      {"a folder on the way that every account may change",
       [](const fs::path& root) {
         EXPECT_EQ(::chmod(root.c_str(), 0777), 0);
         return root;
       },
       " may be changed by accounts other than its owner", "its owner, uid 65534 (nobody)"},
      {"a root of root's that every account may add to, as the temporary folder",
       [](const fs::path& root) {
         HandOver(root, 0);
         EXPECT_EQ(::chmod(root.c_str(), 01777), 0);
         return root;
       },
       " lets accounts other than its owner add entries to it", "the one account that may change it"},
      {"the registry's journal of another account's",
       [](const fs::path& root) {
         std::ofstream(root / "registry.db-wal") << "";
         EXPECT_EQ(::lchown((root / "registry.db-wal").c_str(), kUser - 1, kUser - 1), 0);
         return root;
       },
       "registry.db-wal (uid 65533) belong to two accounts other than root", "its owner, uid 65534 (nobody)"},
      {"a certificate that leads to a file of another account's",
       [&thirds](const fs::path& root) {
         const fs::path planted = thirds / "ca.pem";
         std::ofstream(planted) << "";
         EXPECT_EQ(::lchown(planted.c_str(), kUser - 1, kUser - 1), 0);
         fs::create_directories(root / "certificates");
         fs::create_symlink(planted, root / "certificates" / "ca.pem");
         HandOver(root, kUser);
         return root;
       },
       "ca.pem (uid 65533) belong to two accounts other than root", "its owner, uid 65534 (nobody)"},
      {"a certificates folder that cannot be listed",
       [](const fs::path& root) {
         fs::create_directories(root / "certificates");
         HandOver(root, kUser);
         EXPECT_EQ(::chmod((root / "certificates").c_str(), 0), 0);
         return root;
       },
       "list " + (root_.dir() / "certificates").string(), "its owner, uid 65534 (nobody)"},
      {"a certificate of another account's, named to speak to root's terminal",
       [](const fs::path& root) {
         const fs::path named = root / "certificates" /
                                "x\n\x1b]0;owned\a\x9b"
                                "31m\xc2\x9b"
                                "2J\xe2\x82\xac.pem";
         fs::create_directories(named.parent_path());
         std::ofstream(named) << "";
         EXPECT_EQ(::lchown(named.c_str(), kUser - 1, kUser - 1), 0);
         return root;
       },
       "x\\x0a\\x1b]0;owned\\x07\\x9b31m\\xc2\\x9b2J\xe2\x82\xac.pem (uid 65533) belong to two accounts other than "
       "root",
       "its owner, uid 65534 (nobody)"},
      {"a certificate of another account's, named to show another name",
       [](const fs::path& root) {
         // Right-to-left override, line separator, byte order mark, Arabic letter mark, zero width space.
         const fs::path named =
             root / "certificates" / "x\xe2\x80\xaegpj.\xe2\x80\xa8\xef\xbb\xbf\xd8\x9c\xe2\x80\x8b.pem";
         fs::remove_all(named.parent_path());  // the one certificate of another account's
         fs::create_directories(named.parent_path());
         std::ofstream(named) << "";
         EXPECT_EQ(::lchown(named.c_str(), kUser - 1, kUser - 1), 0);
         return root;
       },
       "x\\xe2\\x80\\xaegpj.\\xe2\\x80\\xa8\\xef\\xbb\\xbf\\xd8\\x9c\\xe2\\x80\\x8b.pem (uid 65533) belong to two "
       "accounts other than root",
       "its owner, uid 65534 (nobody)"},
      {"a machine root whose own name holds characters that show nothing",
       [&hiding](const fs::path& root) {
         const fs::path named = root / hiding;
         fs::create_directory(named);
         EXPECT_EQ(::chown(named.c_str(), kUser, kUser), 0);
         EXPECT_EQ(::chmod(named.c_str(), 0777), 0);
         return named;
       },
       "/" + hiding_shown + " may be changed by accounts other than its owner", "its owner, uid 65534 (nobody)"},
      {"a machine root whose own name spells out the escape of a right-to-left override",
       [](const fs::path& root) {
         const fs::path named = root / "lit\\xe2\\x80\\xae";
         fs::create_directory(named);
         EXPECT_EQ(::chown(named.c_str(), kUser, kUser), 0);
         EXPECT_EQ(::chmod(named.c_str(), 0777), 0);
         return named;
       },
       "/lit\\x5cxe2\\x5cx80\\x5cxae may be changed by accounts other than its owner", "its owner, uid 65534 (nobody)"},
      {"a root to be made in a folder of an account without an entry, whose group is root's",
       [&thirds](const fs::path&) {
         const fs::path folder = thirds / "no-entry";
         fs::create_directories(folder);
         EXPECT_EQ(::chown(folder.c_str(), 4242, 0), 0);
         return folder / "machine";
       },
       "is the machine of uid 4242, but uid 4242 has no entry in the user database", "uid 4242"},
  };
  const std::vector<std::vector<std::string>> runs = RunsThatDecide();
  for (const Case& c : cases) {
    HandOver(root_.dir(), kUser);
    ASSERT_EQ(::chmod(root_.dir().c_str(), 0700), 0);
    const fs::path root = c.arrange(root_.dir());
    const fs::path watched = fs::exists(root) ? root : root.parent_path();
    for (const auto& argv : runs) {
      SCOPED_TRACE(std::string(c.what) + ": " + argv.front());
      const std::map<std::string, std::string> before = Snapshot(watched);
      const testing_support::ProgramRun run = testing_support::RunProgram(
          argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), {"TESSARO_SYSROOT=" + root.string()});
      EXPECT_EQ(run.exit_code, kRefused);
      EXPECT_EQ(CountOf(run.err, "\n"), 1u) << run.err;
      EXPECT_EQ(run.err.find_first_of("\x1b\x07\x9b"), std::string::npos) << run.err;
      std::vector<std::string> shown_raw;
      for (const std::string& character : hidden) {
        if (run.err.find(character) != std::string::npos) shown_raw.push_back(testing_support::EachByteEscaped(character));
      }
      EXPECT_THAT(shown_raw, IsEmpty()) << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("run " + fs::path(argv.front()).filename().string() + " as " + c.run_as + ", not as root"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(Snapshot(watched), before);
    }
    ::chmod((root_.dir() / "certificates").c_str(), 0700);
  }
}

// The machine root is a folder of the account's as root looks at it, and the account finds it
// otherwise: a link to another folder of its own, or a folder of root's (a mount of the account's
// own may answer each account as it likes). Nothing changed while it was looked at: the one line
// says what each found.
TEST_F(HostileMachineRoot, WhereTheAccountFindsTheMachineOtherwiseThanRootTheLineSaysWhatEachFound) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
  const fs::path elsewhere = root_.dir() / "elsewhere";
  fs::create_directories(elsewhere);
  HandOver(root_.dir(), kUser);
  const struct {
    fs::path view;  // where the view is mounted
    std::string seen;
    std::string said;
  } cases[] = {
      {root_.dir() / "view", elsewhere.string(),
       (root_.dir() / "view" / "machine").string() + " leads root there but uid 65534 (nobody) to " +
           elsewhere.string()},
      {outside_.path() / "view", "root",
       (outside_.path() / "view" / "machine").string() +
           " is the machine of uid 65534 (nobody) as root finds it, but of uid 0 (root) as uid 65534 (nobody) "
           "finds it"},
  };
  const std::vector<std::vector<std::string>> runs = RunsThatDecide();
  for (const auto& c : cases) {
    fs::create_directories(c.view);
    for (const auto& argv : runs) {
      SCOPED_TRACE(c.seen + ": " + argv.front());
      std::vector<std::string> args = {c.view.string(), std::to_string(kUser), c.seen};
      args.insert(args.end(), argv.begin(), argv.end());
      const testing_support::ProgramRun run =
          testing_support::RunProgram(testing_support::BinPath("tessaro-view-by-account"), args,
                                      {"TESSARO_SYSROOT=" + (c.view / "machine").string()});
      EXPECT_EQ(run.exit_code, kRefused) << run.err;
      EXPECT_EQ(CountOf(run.err, "\n"), 1u) << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("changed"), std::string::npos) << run.err;
      EXPECT_TRUE(fs::is_empty(elsewhere));
    }
  }
}

// The machine root is a link of the account's that is no link by the time root reads it, as one
// that the account swaps over and over is now and then: the one line says what happened there.
TEST_F(HostileMachineRoot, WhereTheMachineChangesWhileRootLooksTheLineSaysSo) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
  HandOver(root_.dir(), kUser);
  const fs::path view = root_.dir() / "view";
  fs::create_directories(view);
  for (const auto& argv : RunsThatDecide()) {
    SCOPED_TRACE(argv.front());
    std::vector<std::string> args = {view.string(), std::to_string(kUser), "changing"};
    args.insert(args.end(), argv.begin(), argv.end());
    const testing_support::ProgramRun run = testing_support::RunProgram(
        testing_support::BinPath("tessaro-view-by-account"), args, {"TESSARO_SYSROOT=" + (view / "machine").string()});
    EXPECT_EQ(run.exit_code, kRefused) << run.err;
    EXPECT_EQ(CountOf(run.err, "\n"), 1u) << run.err;
    EXPECT_THAT(run.err, testing::HasSubstr("look at " + (view / "machine").string() +
                                            ": it changed while it was looked at, so whose machine "))
        << run.err;
  }
}

// Root's part of the run only relays: the account's output comes out as its own, its end is
// root's end, and the signals a terminal or a supervisor sends root reach the account's run, which
// holds no descriptor of root's terminal and is in a session of its own.
TEST_F(HostileMachineRoot, RootRelaysTheAccountsOutputEndAndSignals) {
  HandOver(root_.dir(), kUser);
  const testing_support::ProgramRun missing =
      testing_support::RunMachineTool(root_.dir(), {"reg", "get", "HKLM", "SOFTWARE\\Nothing", "Value"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("tessaro-machine: ", 0), 0u) << missing.err;

  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    auto held = TerminalSession::Start({testing_support::BinPath("tessaro-machine").string(), "--root",
                                        root_.dir().string(), "object", "hold", "Global\\held"},
                                       /*stdio_elsewhere=*/false);
    ASSERT_NE(held, nullptr);
    std::string output;
    for (int waited = 0; output.find("held") == std::string::npos && waited < 30000; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      output += held->Output();
    }
    ASSERT_NE(output.find("held"), std::string::npos) << output;
    const pid_t run = ChildOf(held->pid());  // the account's run
    ASSERT_NE(run, 0);
    struct stat st {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(run)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_NE(::getsid(run), ::getsid(held->pid()));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(run) + "/fd/0"), "/dev/null");
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(run) + "/fd")) {
      struct stat target {};
      if (::stat(fd.path().c_str(), &target) == 0 && S_ISCHR(target.st_mode)) {
        EXPECT_NE(target.st_rdev, held->device()) << fd.path() << " leads to root's terminal";
      }
    }
    ASSERT_EQ(::kill(held->pid(), signal), 0);
    EXPECT_EQ(held->Wait(30000), 128 + signal);
    EXPECT_TRUE(WIFSIGNALED(held->status()) && WTERMSIG(held->status()) == signal) << "an exit with 128 + signal";
    EXPECT_NE(::kill(run, 0), 0) << "the account's run outlived root's part";
  }
}

}  // namespace
}  // namespace hostile_root_test
}  // namespace boot
