// A folder that shows each account something else, as a mount of an account's own can: for tests of
// what root decides on a path that the account then finds otherwise.
//   tessaro-view-by-account MOUNTPOINT UID SEEN COMMAND [ARG...]
// In a mount namespace of its own (so the mount ends with it), mounts at MOUNTPOINT a file system
// that holds one entry, "machine": an empty folder of UID's for every other account; for UID
// itself, a link to SEEN where that is a path, an empty folder of root's where it is "root". Where
// SEEN is "changing", "machine" is a link of UID's to every account, which turns out to be no link
// whenever it is read, as a link that UID replaces over and over does now and then.
// Then runs COMMAND there and exits as it does.
#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

uid_t g_uid = 0;
std::string g_seen;

bool Changing() { return g_seen == "changing"; }
bool AsTheAccount() { return fuse_get_context()->uid == g_uid; }
bool AsALink() { return Changing() || (AsTheAccount() && g_seen != "root"); }

void* Init(fuse_conn_info*, fuse_config* config) {
  // Nothing is kept between looks, so each account's look is answered anew.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

int GetAttributes(const char* path, struct stat* st, fuse_file_info*) {
  *st = {};
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 3;
    return 0;
  }
  if (std::strcmp(path, "/machine") != 0) return -ENOENT;
  const bool roots = AsTheAccount() && !AsALink();
  st->st_uid = roots ? 0 : g_uid;
  st->st_gid = roots ? 0 : g_uid;
  if (AsALink()) {
    st->st_mode = S_IFLNK | 0777;
    st->st_size = static_cast<off_t>(g_seen.size());
  } else {
    st->st_mode = S_IFDIR | 0700;
    st->st_nlink = 2;
  }
  return 0;
}

int ReadLink(const char* path, char* buffer, size_t size) {
  if (std::strcmp(path, "/machine") != 0 || !AsALink() || Changing()) return -EINVAL;
  std::snprintf(buffer, size, "%s", g_seen.c_str());
  return 0;
}

int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
  if (std::strcmp(path, "/") == 0) fill(buffer, "machine", nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: tessaro-view-by-account MOUNTPOINT UID SEEN COMMAND [ARG...]\n");
    return 2;
  }
  g_uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
  g_seen = argv[3];
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::perror("tessaro-view-by-account: a mount namespace of its own");
    return 125;
  }
  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttributes;
  operations.readlink = ReadLink;
  operations.readdir = ReadFolder;
  char program[] = "tessaro-view-by-account";
  char option[] = "-o";
  char others[] = "allow_other";
  char* fuse_argv[] = {program, option, others, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  fuse* view = fuse_new(&args, &operations, sizeof operations, nullptr);
  if (view == nullptr || fuse_mount(view, argv[1]) != 0) {
    std::fprintf(stderr, "tessaro-view-by-account: cannot mount at %s\n", argv[1]);
    return 125;
  }
  std::thread loop([view] { fuse_loop(view); });
  const pid_t command = ::fork();
  if (command == 0) {
    ::execv(argv[4], argv + 4);
    ::_exit(127);
  }
  int status = 0;
  while (command > 0 && ::waitpid(command, &status, 0) < 0 && errno == EINTR) {
  }
  // Taking the mount away ends the loop's reads; its descriptor is closed only once the loop has
  // ended.
  ::umount2(argv[1], MNT_DETACH);
  loop.join();
  fuse_destroy(view);
  if (command < 0) return 125;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
