// Times tessaro-shuttle get (8 connections) against curl -o and aria2c -x 8 -s 8 -k 10M on the same
// files from the stand-in's package host, on plain loopback and with a per-connection rate cap, and
// prints wall time, MB/s, CPU seconds and peak RSS of each, the ratios and the goals.
//
//   bench_download [--sizes 16,100,1024] [--cap BYTES_PER_S] [--repeat N]
//
// Sizes are in MiB. Each case runs N times (default 1) and keeps the median by wall time. aria2c is
// installed through apt-get when missing (its rows are left out when that fails). Run it from the
// build folder's bin/ or with the programs on PATH beside it. Exit status: 0 when every goal is met,
// 2 when one is missed, 1 when a step fails.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/bench_support/devserver_process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMiB = 1024 * 1024;

struct Measure {
  bool ok = false;
  double wall_s = 0;
  double cpu_s = 0;
  double peak_rss_mib = 0;
};

// Runs argv to its end with `env` added; wall time, user+system CPU and peak RSS of the child.
Measure Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet) {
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
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Measure measure;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) return measure;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  measure.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  measure.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  measure.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return measure;
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool EnsureAria2() {
  if (HaveProgram("aria2c")) return true;
  std::fprintf(stderr, "bench_download: installing aria2 (apt-get)...\n");
  const std::string sudo = geteuid() == 0 ? "" : "sudo -n ";
  std::system((sudo + "apt-get install -y -q aria2 >/dev/null 2>&1").c_str());
  return HaveProgram("aria2c");
}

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

// tessaro-devserver for the bench's machine root, on free ports.
class Server {
 public:
  bool Start(const fs::path& root, const fs::path& packages) {
    return process_.Start(root, {"--packages", packages.string()}) &&
           std::sscanf(process_.ready_line().c_str(), "ready production=%*d test=%*d control=%d packages=%d",
                       &control_, &packages_) == 2;
  }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(packages_) + "/pkg/" + name;
  }
  // A package-host command through the control interface.
  bool Control(const nlohmann::json& command) const {
    const std::string line = "curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' --data '" +
                             command.dump() + "' http://127.0.0.1:" + std::to_string(control_) + "/__packages/control";
    FILE* answer = popen(line.c_str(), "r");
    char code[8] = {};
    const bool read = answer && fgets(code, sizeof code, answer);
    if (answer) pclose(answer);
    return read && std::string(code) == "200";
  }

 private:
  bench::DevserverProcess process_;
  int control_ = 0;
  int packages_ = 0;
};

struct Row {
  std::string link;
  int64_t size_mib;
  std::string client;
  Measure measure;
  double mb_per_s;
};

std::vector<int64_t> ParseSizes(const std::string& text) {
  std::vector<int64_t> sizes;
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    sizes.push_back(std::atoll(text.substr(start, comma - start).c_str()));
    start = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes = {16, 100, 1024};
  int64_t cap = 20 * 1000 * 1000;
  int repeat = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--sizes") sizes = ParseSizes(argv[i + 1]);
    else if (name == "--cap") cap = std::atoll(argv[i + 1]);
    else if (name == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  signal(SIGPIPE, SIG_IGN);
  const bool aria2 = EnsureAria2();
  if (!aria2) std::fprintf(stderr, "bench_download: no aria2c; its rows are left out\n");

  const fs::path work = fs::temp_directory_path() / ("bench-download-" + std::to_string(getpid()));
  const fs::path root = work / "root";
  const fs::path packages = work / "packages";
  const fs::path out_dir = root / "drives" / "C" / "bench";
  fs::create_directories(packages);
  fs::create_directories(out_dir);
  const std::vector<std::string> env = {"TESSARO_SYSROOT=" + root.string()};
  if (!Run({(bench::SelfDir() / "tessaro-machine").string(), "--root", root.string(), "init"}, {}, true).ok) {
    std::fprintf(stderr, "bench_download: cannot make the machine root\n");
    return 1;
  }
  for (int64_t size : sizes) {
    if (!MakeFile(packages / ("f" + std::to_string(size) + ".bin"), size * kMiB)) return 1;
  }
  int status = 0;
  {
    Server server;
    if (!server.Start(root, packages)) {
      std::fprintf(stderr, "bench_download: the stand-in did not start\n");
      return 1;
    }
    const fs::path out = out_dir / "out.bin";
    std::vector<Row> rows;
    for (const std::string link : {"loopback", "capped"}) {
      server.Control({{"reset", true}});
      if (link == "capped") server.Control({{"fault", {{"path", "*"}, {"method", "GET"}, {"rate", cap}}}});
      for (int64_t size : sizes) {
        const std::string url = server.Url("f" + std::to_string(size) + ".bin");
        std::map<std::string, std::vector<std::string>> clients = {
            {"shuttle", {(bench::SelfDir() / "tessaro-shuttle").string(), "get", url, out.string(), "--threads", "8"}},
            {"curl", {"curl", "-s", "-o", out.string(), url}},
        };
        if (aria2) {
          clients["aria2c"] = {"aria2c", "-x", "8", "-s", "8", "-k", "10M", "--file-allocation=none",
                               "--allow-overwrite=true", "--auto-file-renaming=false", "--console-log-level=error",
                               "--summary-interval=0", "-q", "-d", out_dir.string(), "-o", "out.bin", url};
        }
        for (const auto& [client, command] : clients) {
          std::vector<Measure> runs;
          for (int r = 0; r < repeat; ++r) {
            fs::remove(out);
            std::system(("sync; rm -f '" + out.string() + "'.*").c_str());
            Measure m = Run(command, env, true);
            m.ok = m.ok && fs::exists(out) && static_cast<int64_t>(fs::file_size(out)) == size * kMiB;
            runs.push_back(m);
          }
          std::sort(runs.begin(), runs.end(), [](const Measure& a, const Measure& b) { return a.wall_s < b.wall_s; });
          const Measure median = runs[runs.size() / 2];
          rows.push_back({link, size, client, median, size * kMiB / 1e6 / median.wall_s});
          std::fprintf(stderr, "%s %lld MiB %s: %.2f s\n", link.c_str(), static_cast<long long>(size), client.c_str(),
                       median.wall_s);
        }
      }
    }
    fs::remove(out);

    std::printf("| link | size MiB | client | ok | wall s | MB/s | CPU s | CPU s/GiB | peak RSS MiB | MB/s vs curl | MB/s vs aria2c |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    auto find = [&](const std::string& link, int64_t size, const std::string& client) -> const Row* {
      for (const Row& row : rows) {
        if (row.link == link && row.size_mib == size && row.client == client) return &row;
      }
      return nullptr;
    };
    for (const Row& row : rows) {
      const Row* curl = find(row.link, row.size_mib, "curl");
      const Row* aria = find(row.link, row.size_mib, "aria2c");
      std::printf("| %s | %lld | %s | %s | %.2f | %.1f | %.2f | %.2f | %.1f | %.2f | %s |\n", row.link.c_str(),
                  static_cast<long long>(row.size_mib), row.client.c_str(), row.measure.ok ? "yes" : "NO",
                  row.measure.wall_s, row.mb_per_s, row.measure.cpu_s, row.measure.cpu_s * 1024.0 / row.size_mib,
                  row.measure.peak_rss_mib, curl ? row.mb_per_s / curl->mb_per_s : 0.0,
                  aria ? std::to_string(row.mb_per_s / aria->mb_per_s).substr(0, 4).c_str() : "-");
    }

    // The goals.
    std::printf("\nGoals:\n");
    auto goal = [&](bool met, const std::string& text) {
      std::printf("  [%s] %s\n", met ? "met" : "MISSED", text.c_str());
      if (!met) status = 2;
    };
    for (const Row& row : rows) {
      if (row.client != "shuttle") continue;
      if (!row.measure.ok) goal(false, row.link + " " + std::to_string(row.size_mib) + " MiB: the download failed");
      const Row* curl = find(row.link, row.size_mib, "curl");
      const Row* aria = find(row.link, row.size_mib, "aria2c");
      const std::string name = row.link + " " + std::to_string(row.size_mib) + " MiB";
      if (row.link == "loopback" && row.size_mib >= 100 && curl) {
        goal(row.mb_per_s >= 0.9 * curl->mb_per_s, name + ": at least 0.9x curl's MB/s");
      }
      if (row.link == "capped" && row.size_mib >= 1024 && aria) {
        goal(row.mb_per_s >= 0.95 * aria->mb_per_s, name + ": at least 0.95x aria2c's MB/s");
      }
      goal(row.measure.peak_rss_mib < 64, name + ": peak RSS under 64 MiB");
      if (curl) goal(row.measure.cpu_s <= curl->measure.cpu_s * 1.5 + 0.05, name + ": CPU at most curl's + 50%");
    }
  }
  fs::remove_all(work);
  return status;
}
