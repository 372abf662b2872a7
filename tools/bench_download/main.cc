// Times `tessaro-shuttle get` with its defaults against `curl -o` and `aria2c -x8 -s8 -k10M` on the
// same files: plain HTTP on loopback, TLS, and a link capped per connection. Runs alternate between
// the clients; each figure is the median of N runs. It prints MiB/s, the ratios, CPU seconds per GiB
// and peak memory (RSS) of each client, the load average around the runs, then the goals.
//
//   bench_download [--sizes 16,100,1024] [--repeat N] [--cases loopback,tls,capped] [--cap BYTES_PER_S]
//                  [--base URL] [--tls-base URL --ca PEM] [--capped-base URL]
//
// Without a base it serves the files itself: nginx on loopback (plain, TLS with a certificate made
// for the run, and `limit_rate` per connection, 20 MiB/s by default). With --base, --tls-base or
// --capped-base it fetches BASE/f<size>.bin from any package host instead (the files must be there;
// --ca names the PEM the TLS host's certificate chains to). tools/bench_download/setup.sh installs
// curl, aria2c, nginx and openssl. Exit status: 0 when every goal is met, 2 when one is missed, 1 when
// a step fails.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/bench_support/devserver_process.h"

// Read by Run to copy this process's environment into each child.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
// This order sets the rotation in main, and it is also the column order in the table.
const std::vector<std::string> kClients = {"ours", "curl", "aria2c"};

// A default Measure is a failed run with zero figures, which is what Run returns when spawning
// fails.
struct Measure {
  bool ok = false;
  double wall_s = 0;
  double cpu_s = 0;
  double peak_rss_mib = 0;
};

// Runs argv to its end with `env` added; wall time, user+system CPU and peak RSS of the child.
Measure Run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // The child gets the parent's whole environment, with the env entries appended after it.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout and stderr go to /dev/null, so client progress output never mixes with this
  // program's own.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Measure measure;
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0], so bare names such as curl work.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return measure;
  int status = 0;
  rusage usage{};
  // wait4 returns the resource usage of this one child, so its CPU time and peak RSS are those of
  // a single client run.
  wait4(pid, &status, 0, &usage);
  measure.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // CPU time is user plus system: the seconds and the microseconds are summed separately, then
  // combined.
  measure.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // ru_maxrss is taken as KiB and turned into MiB.
  measure.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return measure;
}

// True when the shell finds name on PATH, or when an executable of that name is in /usr/sbin.
bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1 || test -x /usr/sbin/" + name).c_str()) == 0;
}

// The first three fields of /proc/loadavg: the 1, 5 and 15 minute load averages.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Fills each 1 MiB chunk from a linear congruential generator, keeping the top byte of each state.
// The seed restarts on every call, so files of different sizes share their leading bytes. The last
// chunk is cut to the bytes that remain.
bool MakeFile(const fs::path& path, int64_t size) {
  std::vector<char> chunk(static_cast<size_t>(kMiB));
  uint32_t seed = 4242;
  std::ofstream out(path, std::ios::binary);
  for (int64_t written = 0; written < size; written += kMiB) {
    for (char& c : chunk) {
      seed = seed * 1664525 + 1013904223;
      c = static_cast<char>(seed >> 24);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(kMiB, size - written)));
  }
  return static_cast<bool>(out);
}

// Binding port 0 on loopback makes the kernel pick a free port, which getsockname reads back. The
// socket is closed before returning, and 0 comes back when bind or getsockname fails.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// nginx on loopback serving `files`: plain, TLS and capped per connection, on free ports.
class LocalHost {
 public:
  bool Start(const fs::path& work, const fs::path& files, int64_t cap) {
    work_ = work;
    const fs::path key = work / "host-key.pem";
    ca_ = work / "host-cert.pem";
    const std::string make_certificate = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                         "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                         key.string() + "' -out '" + ca_.string() + "' >/dev/null 2>&1";
    if (std::system(make_certificate.c_str()) != 0) return false;
    plain_ = FreePort();
    tls_ = FreePort();
    capped_ = FreePort();
    fs::create_directories(work / "nginx-temp");
    std::ofstream conf(work / "nginx.conf");
    // Every temporary path points inside work, so nginx's temporary files stay in the run's
    // folder.
    conf << "daemon on;\npid " << (work / "nginx.pid").string() << ";\nworker_processes 2;\n"
         << "events { worker_connections 256; }\nhttp {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
         << "  client_body_temp_path " << (work / "nginx-temp").string() << ";\n"
         << "  proxy_temp_path " << (work / "nginx-temp").string() << ";\n"
         << "  fastcgi_temp_path " << (work / "nginx-temp").string() << ";\n"
         << "  uwsgi_temp_path " << (work / "nginx-temp").string() << ";\n"
         << "  scgi_temp_path " << (work / "nginx-temp").string() << ";\n"
         << "  root " << files.string() << ";\n"
         << "  server { listen 127.0.0.1:" << plain_ << "; }\n"
         << "  server { listen 127.0.0.1:" << tls_ << " ssl; ssl_certificate " << ca_.string()
         << "; ssl_certificate_key " << key.string() << "; }\n"
         << "  server { listen 127.0.0.1:" << capped_ << "; limit_rate " << cap << "; }\n}\n";
    conf.close();
    const std::string start = "nginx -e '" + (work / "nginx-error.log").string() + "' -p '" + work.string() +
                              "' -c '" + (work / "nginx.conf").string() + "'";
    // started_ is set only when the start command returns 0. Stop does nothing otherwise.
    started_ = std::system(start.c_str()) == 0;
    return started_;
  }
  ~LocalHost() { Stop(); }
  // Sends SIGQUIT, nginx's graceful shutdown, to the pid read from the pid file. started_ is
  // cleared first, so the call from the destructor after an explicit Stop does nothing.
  void Stop() {
    if (!started_) return;
    started_ = false;
    std::ifstream pid_file(work_ / "nginx.pid");
    pid_t pid = 0;
    if (pid_file >> pid && pid > 0) kill(pid, SIGQUIT);
  }
  std::string Base(int port, bool tls) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  }
  int plain() const { return plain_; }
  int tls() const { return tls_; }
  int capped() const { return capped_; }
  const fs::path& ca() const { return ca_; }

 private:
  fs::path work_;
  fs::path ca_;
  int plain_ = 0, tls_ = 0, capped_ = 0;
  bool started_ = false;
};

// Splits on commas and drops empty pieces: "a,,b," gives a and b, and an empty text gives nothing.
// start may reach size, so a final piece without a comma after it is still taken.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

// One link at one size, with the base URL used and the median run of each client.
struct Case {
  std::string link;  // loopback, tls, capped
  std::string base;
  int64_t size_mib = 0;
  std::map<std::string, Measure> medians;  // by client
  // Size over median wall time: 1024 MiB in 8 s is 128 MiB/s. A missing or failed client gives 0,
  // which Ratio prints as "-".
  double MiBps(const std::string& client) const {
    auto it = medians.find(client);
    return it == medians.end() || !it->second.ok ? 0 : static_cast<double>(size_mib) / it->second.wall_s;
  }
  // CPU seconds scaled to one GiB: 2 s for 100 MiB gives 2 × 1024 / 100 = 20.48 s/GiB. It is
  // computed even for a failed run.
  double CpuPerGiB(const std::string& client) const {
    auto it = medians.find(client);
    return it == medians.end() ? 0 : it->second.cpu_s * 1024.0 / static_cast<double>(size_mib);
  }
};

// Sorts by wall time and takes the element at size / 2, which is the upper middle for even counts
// (index 2 of 4). The result is ok only if every run was ok, and its peak RSS is the largest of
// all runs, not just the median's. runs is never empty, since repeat is at least 1.
Measure Median(std::vector<Measure> runs) {
  std::sort(runs.begin(), runs.end(), [](const Measure& a, const Measure& b) { return a.wall_s < b.wall_s; });
  Measure median = runs[runs.size() / 2];
  for (const Measure& run : runs) {
    median.ok = median.ok && run.ok;
    median.peak_rss_mib = std::max(median.peak_rss_mib, run.peak_rss_mib);
  }
  return median;
}

// Returns "-" when either rate is zero or negative, which also avoids dividing by zero.
std::string Ratio(double a, double b) {
  if (a <= 0 || b <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes = {16, 100, 1024};
  std::vector<std::string> links = {"loopback", "tls", "capped"};
  int64_t cap = 20 * kMiB;
  int repeat = 5;
  std::map<std::string, std::string> bases;
  std::string ca;
  // Options come in name/value pairs, so i steps by 2. A name with no value after it prints usage
  // to stderr and exits 1. --help prints usage to stdout and exits 0.
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--help" || i + 1 == argc) {
      std::fprintf(name == "--help" ? stdout : stderr,
                   "usage: bench_download [--sizes 16,100,1024] [--repeat N] [--cases loopback,tls,capped]\n"
                   "                      [--cap BYTES_PER_S] [--base URL] [--tls-base URL --ca PEM]\n"
                   "                      [--capped-base URL]\n");
      return name == "--help" ? 0 : 1;
    }
    const std::string value = argv[i + 1];
    if (name == "--sizes") {
      sizes.clear();
      // atoll gives 0 for a non-numeric size.
      for (const std::string& size : Split(value)) sizes.push_back(std::atoll(size.c_str()));
    } else if (name == "--cases") {
      links = Split(value);
    } else if (name == "--cap") {
      cap = std::atoll(value.c_str());
    } else if (name == "--repeat") {
      // repeat is at least 1, which Median relies on.
      repeat = std::max(1, std::atoi(value.c_str()));
    } else if (name == "--base") {
      bases["loopback"] = value;
    } else if (name == "--tls-base") {
      bases["tls"] = value;
    } else if (name == "--capped-base") {
      bases["capped"] = value;
    } else if (name == "--ca") {
      ca = value;
    } else {
      std::fprintf(stderr, "bench_download: unknown option %s\n", name.c_str());
      return 1;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  for (const char* tool : {"curl", "aria2c"}) {
    if (!HaveProgram(tool)) {
      std::fprintf(stderr, "bench_download: %s is missing; run tools/bench_download/setup.sh\n", tool);
      return 1;
    }
  }

  // The pid in the folder name keeps concurrent runs apart.
  const fs::path work = fs::temp_directory_path() / ("bench-download-" + std::to_string(getpid()));
  const fs::path root = work / "root";
  const fs::path files = work / "files";
  const fs::path out_dir = root / "drives" / "C" / "bench";
  fs::create_directories(files);
  fs::create_directories(out_dir);
  // Group and others may read and search work, so nginx workers running as another user can reach
  // the files.
  fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // The machine-root tool next to this binary initialises root for the downloader. If it fails,
  // the program exits 1.
  if (!Run({(bench::SelfDir() / "tessaro-machine").string(), "--root", root.string(), "init"}, {}).ok) {
    std::fprintf(stderr, "bench_download: cannot make the machine root\n");
    return 1;
  }
  LocalHost host;
  // Local when fewer bases were given than links were asked for. nginx then serves each link that
  // has no base.
  const bool local = bases.size() < links.size();
  if (local) {
    if (!HaveProgram("nginx") || !HaveProgram("openssl")) {
      std::fprintf(stderr, "bench_download: nginx or openssl is missing; run tools/bench_download/setup.sh\n");
      return 1;
    }
    // Files are made only for local serving. A given host must already hold f<size>.bin.
    for (int64_t size : sizes) {
      if (!MakeFile(files / ("f" + std::to_string(size) + ".bin"), size * kMiB)) return 1;
    }
    fs::permissions(files, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                               fs::perms::group_read | fs::perms::group_exec);
    if (!host.Start(work, files, cap)) {
      std::fprintf(stderr, "bench_download: nginx did not start\n");
      return 1;
    }
    if (!bases.count("loopback")) bases["loopback"] = host.Base(host.plain(), false);
    if (!bases.count("tls")) {
      bases["tls"] = host.Base(host.tls(), true);
      // The local TLS base uses this run's own certificate as the CA, replacing any --ca.
      ca = host.ca().string();
    }
    if (!bases.count("capped")) bases["capped"] = host.Base(host.capped(), false);
  }
  // Our downloader trusts the machine root's certificates; curl and aria2c are given the same file.
  if (!ca.empty()) {
    fs::create_directories(root / "certificates");
    // Overwriting lets a rerun in the same root replace an older certificate.
    fs::copy_file(ca, root / "certificates" / "bench-host.pem", fs::copy_options::overwrite_existing);
  }
  // Only the downloader reads the machine root from this variable. The same environment is passed
  // to every client.
  const std::vector<std::string> env = {"TESSARO_SYSROOT=" + root.string()};
  const fs::path out = out_dir / "out.bin";

  const std::string load_before = LoadAverage();
  std::vector<Case> cases;
  for (const std::string& link : links) {
    for (int64_t size : sizes) {
      Case c{link, bases[link], size, {}};
      const std::string url = c.base + "/f" + std::to_string(size) + ".bin";
      // TLS is decided by the URL's scheme, so a given --base that starts with https gets the CA
      // options too.
      const bool tls = url.rfind("https:", 0) == 0;
      // aria2c writes out.bin inside out_dir, the same file the other clients write with -o. Its
      // options turn off preallocation, renaming and progress output.
      std::map<std::string, std::vector<std::string>> commands = {
          {"ours", {(bench::SelfDir() / "tessaro-shuttle").string(), "get", url, out.string()}},
          {"curl", {"curl", "-s", "-f", "-o", out.string(), url}},
          {"aria2c", {"aria2c", "-x8", "-s8", "-k10M", "--file-allocation=none", "--allow-overwrite=true",
                      "--auto-file-renaming=false", "--console-log-level=error", "--summary-interval=0", "-q",
                      "-d", out_dir.string(), "-o", "out.bin", url}},
      };
      if (tls && !ca.empty()) {
        // --cacert goes right after the program name, before the other options.
        commands["curl"].insert(commands["curl"].begin() + 1, {"--cacert", ca});
        commands["aria2c"].push_back("--ca-certificate=" + ca);
      }
      std::map<std::string, std::vector<Measure>> runs;
      for (int r = 0; r < repeat; ++r) {
        // Alternated, and in a rotating order, so a change in the machine's load hits all alike.
        for (size_t k = 0; k < kClients.size(); ++k) {
          // With three clients, run 0 goes ours, curl, aria2c; run 1 goes curl, aria2c, ours; run
          // 2 goes aria2c, ours, curl.
          const std::string& client = kClients[(k + static_cast<size_t>(r)) % kClients.size()];
          fs::remove(out);
          // Side files named out.bin.*, such as a partial-download control file, are removed along
          // with out.bin, so no run inherits the last run's leftovers.
          std::system(("rm -f '" + out.string() + "'.*").c_str());
          Measure m = Run(commands[client], env);
          // A run counts as ok only if the client exited 0 and the file is exactly size MiB.
          m.ok = m.ok && fs::exists(out) && static_cast<int64_t>(fs::file_size(out)) == size * kMiB;
          runs[client].push_back(m);
        }
      }
      for (const std::string& client : kClients) c.medians[client] = Median(runs[client]);
      // Progress goes to stderr, which keeps stdout for the table and the goals alone.
      std::fprintf(stderr, "%s %lld MiB: ours %.1f, curl %.1f, aria2c %.1f MiB/s\n", link.c_str(),
                   static_cast<long long>(size), c.MiBps("ours"), c.MiBps("curl"), c.MiBps("aria2c"));
      cases.push_back(c);
    }
  }
  fs::remove(out);
  const std::string load_after = LoadAverage();

  std::printf("Medians of %d alternated runs; load average %s before, %s after; %s.\n\n", repeat,
              load_before.c_str(), load_after.c_str(), local ? "nginx on loopback" : "the given hosts");
  std::printf("| case | ours MiB/s | curl | aria2c | ours/curl | ours/aria2c | CPU s/GiB ours | curl | aria2c "
              "| peak RSS MiB ours | curl | aria2c |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Case& c : cases) {
    std::printf("| %s, %lld MiB | %.0f | %.0f | %.0f | %s | %s | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f |\n",
                c.link.c_str(), static_cast<long long>(c.size_mib), c.MiBps("ours"), c.MiBps("curl"),
                c.MiBps("aria2c"), Ratio(c.MiBps("ours"), c.MiBps("curl")).c_str(),
                Ratio(c.MiBps("ours"), c.MiBps("aria2c")).c_str(), c.CpuPerGiB("ours"), c.CpuPerGiB("curl"),
                c.CpuPerGiB("aria2c"), c.medians.at("ours").peak_rss_mib, c.medians.at("curl").peak_rss_mib,
                c.medians.at("aria2c").peak_rss_mib);
  }

  int status = 0;
  std::printf("\nGoals:\n");
  // Each missed goal sets status to 2, and nothing later lowers it. Step failures return 1
  // earlier, before any goal is judged.
  auto goal = [&](bool met, const std::string& text) {
    std::printf("  [%s] %s\n", met ? "met" : "MISSED", text.c_str());
    if (!met) status = 2;
  };
  // Off capped links, cases of 100 MiB and more need 1.0x curl and 1.2x aria2c, and smaller cases
  // need 0.8x curl. Capped links are judged only from 1024 MiB upward, against aria2c at 1.4x. The
  // 32 MiB memory goal holds for every case, and CPU per GiB is compared only off capped links.
  for (const Case& c : cases) {
    const std::string name = c.link + ", " + std::to_string(c.size_mib) + " MiB";
    const double ours = c.MiBps("ours");
    // A failed download of ours is its own miss. Its rate is 0, so the rate goals miss too.
    if (!c.medians.at("ours").ok) goal(false, name + ": the download failed");
    if (c.link != "capped" && c.size_mib >= 100) {
      goal(ours >= 1.0 * c.MiBps("curl"), name + ": at least 1.0x curl");
      goal(ours >= 1.2 * c.MiBps("aria2c"), name + ": at least 1.2x aria2c");
    }
    if (c.link != "capped" && c.size_mib < 100) goal(ours >= 0.8 * c.MiBps("curl"), name + ": at least 0.8x curl");
    if (c.link == "capped" && c.size_mib >= 1024) goal(ours >= 1.4 * c.MiBps("aria2c"), name + ": at least 1.4x aria2c");
    goal(c.medians.at("ours").peak_rss_mib < 32, name + ": peak memory under 32 MiB");
    if (c.link != "capped") goal(c.CpuPerGiB("ours") <= c.CpuPerGiB("curl"), name + ": CPU per GiB at most curl's");
  }
  host.Stop();  // before its folder, which holds its pid file, goes
  // The host may still be removing its pid file: a file gone under the walk is tried again once.
  std::error_code ec;
  if (fs::remove_all(work, ec) == static_cast<std::uintmax_t>(-1)) fs::remove_all(work, ec);
  // A folder that still cannot be removed is named on stderr. The exit status stays as the goals
  // set it.
  if (ec) std::fprintf(stderr, "bench_download: %s stays: %s\n", work.c_str(), ec.message().c_str());
  return status;
}
