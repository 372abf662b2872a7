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
#include "tests/boot/installer_run.h"
#include "tests/support/child_process.h"
#include "tests/support/devserver.h"
#include "tests/support/program_standin.h"
#include "tests/support/removed_at_end.h"
#include "tests/support/terminal_session.h"

namespace boot {
namespace hostile_root_test {
namespace {

namespace fs = std::filesystem;
using namespace boot_test;
using json = nlohmann::json;
using testing::IsEmpty;
using testing_support::TerminalSession;

constexpr uid_t kUser = 65534;
constexpr char kVersion[] = "3.1.0.0";
constexpr char kInstall[] = "C:\\Program Files\\Quillon\\Tessaro";
constexpr int kRefused = 5;

// Everything below `top`, and `top`, handed to `owner` without following a link.
void HandOver(const fs::path& top, uid_t owner) {
  ASSERT_EQ(::lchown(top.c_str(), owner, owner), 0) << top;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), owner, owner), 0) << entry.path();
  }
}

// The places below `top` that another account than `owner` owns.
std::vector<std::string> NotOwnedBy(const fs::path& top, uid_t owner) {
  std::vector<std::string> others;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid != owner) {
      others.push_back(it->path().string() + " (uid " + std::to_string(st.st_uid) + ")");
    }
  }
  return others;
}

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

// The one child of `parent`; 0 when there is none.
pid_t ChildOf(pid_t parent) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == parent) return std::stoi(entry.path().filename());
    }
  }
  return 0;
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

// The account's machine, with a package of its own behind its own services, and a folder of root's
// outside it (readable by all) for what root keeps there.
class HostileMachineRoot : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights and a second account";
    PrepareMachine(root_);
    DescribeSetup(json::object());
    ASSERT_EQ(::chmod(outside_.path().c_str(), 0755), 0);
  }

  // What the account's Setup.exe does besides setting up the version.
  void DescribeSetup(const json& more) const {
    const std::string version_folder = std::string(kInstall) + "\\Application\\" + kVersion;
    json setup = {{"registry",
                   {{{"hive", "HKLM"},
                     {"key", "SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator"},
                     {"name", "Version"},
                     {"value", kVersion}}}},
                  {"files", {{{"path", version_folder + "\\MAIN_VERSION"}, {"content", kVersion}}}},
                  {"copies", {{{"from", "Tessaro.exe"}, {"to", version_folder + "\\Tessaro.exe"}}}}};
    setup.update(more);
    testing_support::DescribeProgram("Setup.exe", setup);
  }

  // The account's package is put in place (the fixture tree with the program stand-in as its
  // Setup.exe and as the app store that the setup copies into the version folder), the machine
  // becomes the account's, and its services start: started by root, as everything here is, they
  // serve as the account.
  void HandOverAndServe() {
    const fs::path tree = root_.dir() / "engine";
    fs::copy(fs::path(TESSARO_SOURCE_DIR) / "tools" / "fixtures" / "engine", tree, fs::copy_options::recursive);
    fs::copy_file(testing_support::BinPath("tessaro-program-standin"), tree / "Setup.exe");
    fs::copy_file(testing_support::BinPath("tessaro-program-standin"), tree / "Tessaro.exe");
    fs::create_directories(root_.dir() / "packages");
    HandOver(root_.dir(), kUser);
    const json services = {
        {"install_sources", {{"TessaroInstaller", {{"channel_id", 3001}}}}},
        {"client_update",
         {{"default",
           {{"version", kVersion},
            {"components",
             {{{"type", 1}, {"name", "Application"}, {"version", kVersion}, {"file", "Application.7z"}}}}}}}},
        {"package_trees", {{"Application.7z", (root_.dir() / "engine").string()}}}};
    server_ = std::make_unique<testing_support::Devserver>(root_, services, root_.dir() / "packages",
                                                           outside_.path() / "devserver.json");
    ASSERT_TRUE(server_->ready());
  }

  // A folder of root's outside the machine, with what is in it.
  fs::path RootsFolder(const std::string& name) const {
    const fs::path folder = outside_.path() / name;
    fs::create_directories(folder);
    std::ofstream(folder / "kept") << "root's bytes";
    return folder;
  }

  fs::path LogPath() const {
    return *platform::ToHostPath(
        platform::winpath::Join(platform::TempPathW(), u"Quillon\\Tessaro\\velmora_install.log"));
  }

  // The installer as the account would run it: a copy of it where the account may read it.
  std::vector<std::string> InstallerForTheAccount(const std::vector<std::string>& args) const {
    const fs::path copy = outside_.path() / "TessaroInstaller";
    if (!fs::exists(copy)) fs::copy_file(testing_support::BinPath("TessaroInstaller"), copy);
    std::vector<std::string> argv = {copy.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  static std::string MadeOutside() {
    std::string pattern = (fs::temp_directory_path() / "tessaro-roots-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
  }

  testing_support::TempMachineRoot root_;
  testing_support::RemovedAtEnd outside_{MadeOutside()};
  std::unique_ptr<testing_support::Devserver> server_;
};

const std::vector<std::string> kInstall0 = {"--mode", "2", "--install-action", "0"};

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

// The machine's path is the account's link to a folder of root's that every account may add to
// (sticky, as the temporary folder is): the run goes there only as the account, so whatever it
// makes there is the account's.
TEST_F(HostileMachineRoot, ALinkToASharedFolderOfRootsLeadsOnlyTheAccountThere) {
  const fs::path shared = outside_.path() / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path home = outside_.path() / "home";
  fs::create_directory(home);
  fs::create_directory_symlink(shared, home / "machine");
  HandOver(home, kUser);

  const testing_support::ProgramRun run =
      testing_support::RunMachineTool(home / "machine", {"reg", "set", "HKCU", "SOFTWARE\\Test", "Value", "sz", "x"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::exists(shared / "registry.db"));
  EXPECT_THAT(NotOwnedBy(shared, kUser), IsEmpty());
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

// Where more than one account can change the machine, or a folder on the way lets any account
// change it, whose machine it is cannot be told: root's run is refused before it reads or writes
// anything there, with one line that names the places and the account to run as.
TEST_F(HostileMachineRoot, WhereTheMachinesAccountCannotBeToldTheRunIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& root)> arrange;
    std::string said;  // a part of the one line
  } cases[] = {
      {"its description is another account's",
       [](const fs::path& root) { ASSERT_EQ(::lchown((root / "machine.json").c_str(), kUser - 1, kUser - 1), 0); },
       "(uid 65533) belong to two accounts other than root"},
      {"a folder on the way that every account may change",
       [](const fs::path& root) { ASSERT_EQ(::chmod(root.c_str(), 0777), 0); },
       " may be changed by accounts other than its owner"},
      {"a certificate of another account's, named to speak to root's terminal",
       [](const fs::path& root) {
         const fs::path named = root / "certificates" / "x\n\x1b]0;owned\a.pem";
         fs::create_directories(named.parent_path());
         std::ofstream(named) << "";
         ASSERT_EQ(::lchown(named.c_str(), kUser - 1, kUser - 1), 0);
       },
       "x\\x0a\\x1b]0;owned\\x07.pem (uid 65533) belong to two accounts other than root"},
  };
  const std::vector<std::vector<std::string>> runs = {
      {testing_support::BinPath("TessaroInstaller").string(), "--mode", "2", "--install-action", "0"},
      {testing_support::BinPath("tessaro-machine").string(), "reg", "set", "HKLM", "SOFTWARE\\X", "V", "sz", "x"},
  };
  HandOver(root_.dir(), kUser);
  for (const Case& c : cases) {
    c.arrange(root_.dir());
    for (const auto& argv : runs) {
      SCOPED_TRACE(std::string(c.what) + ": " + argv.front());
      const std::map<std::string, std::string> before = Snapshot(root_.dir());
      const testing_support::ProgramRun run =
          testing_support::RunProgram(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()));
      EXPECT_EQ(run.exit_code, kRefused);
      EXPECT_EQ(CountOf(run.err, "\n"), 1u) << run.err;
      EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("run " + fs::path(argv.front()).filename().string() +
                             " as its owner, uid 65534 (nobody), not as root"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(Snapshot(root_.dir()), before);
    }
    HandOver(root_.dir(), kUser);
    ASSERT_EQ(::chmod(root_.dir().c_str(), 0700), 0);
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

  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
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
    EXPECT_NE(::kill(run, 0), 0) << "the account's run outlived root's part";
  }
}

}  // namespace
}  // namespace hostile_root_test
}  // namespace boot
