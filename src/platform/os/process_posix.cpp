// Process helpers over posix_spawn (the POSIX form; process_win.cpp is the Windows one).
#include "platform/os/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <system_error>
#include <thread>

// The current environment, given unchanged to every child.
extern char** environ;

namespace vesk95 {
namespace {

// Owns a posix_spawn_file_actions_t.
class TFileActions {
public:
  TFileActions() { posix_spawn_file_actions_init(&FActions); }
  ~TFileActions() { posix_spawn_file_actions_destroy(&FActions); }
  TFileActions(const TFileActions&) = delete;
  TFileActions& operator=(const TFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &FActions; }

private:
  posix_spawn_file_actions_t FActions;
};

// Owns one descriptor and closes it on destruction or when reset replaces it; -1 means none.
class TFd {
public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return FFd; }
  void reset(int fd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

private:
  int FFd;
};

// Owns a posix_spawnattr_t that gives the child an empty signal mask and the
// default actions, whatever this process blocks or handles.
class TSpawnAttributes {
public:
  TSpawnAttributes() {
    posix_spawnattr_init(&FAttr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&FAttr, &none);
    posix_spawnattr_setsigdefault(&FAttr, &all);
    // The mask and the default actions take effect only with these flags set.
    posix_spawnattr_setflags(&FAttr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~TSpawnAttributes() { posix_spawnattr_destroy(&FAttr); }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &FAttr; }

private:
  posix_spawnattr_t FAttr;
};

// argv[0] is the program as given. argvText owns the strings that argv points into, so it must
// live until the spawn returns. Returns -1 when spawning fails.
pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            posix_spawn_file_actions_t* actions) {
  std::vector<std::string> argvText;
  argvText.reserve(args.size() + 1);
  argvText.push_back(program.string());
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const std::string path = program.string();
  TSpawnAttributes attributes;
  // A name with no slash is searched on PATH by posix_spawnp; any slash makes it a path used as
  // is, so "./tool" is not searched.
  int rc = path.find('/') == std::string::npos
               ? posix_spawnp(&pid, path.c_str(), actions, attributes.get(), argv.data(), environ)
               : posix_spawn(&pid, path.c_str(), actions, attributes.get(), argv.data(), environ);
  return rc == 0 ? pid : -1;
}

int WaitFor(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait; any other error, e.g. ECHILD, gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
  pid_t pid = Spawn(program, args, nullptr);
  if (pid < 0) return false;
  // The detached thread reaps the child so that it does not stay a zombie; its exit code is
  // dropped.
  std::thread([pid] { WaitFor(pid); }).detach();
  return true;
}

TProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
  TProgramResult result;
  int fds[2];
  // O_CLOEXEC keeps both ends out of every child. Only the dup2 copy onto the child's stdout lacks
  // the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  TFd readEnd(fds[0]), writeEnd(fds[1]);

  TFileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
  pid_t pid = Spawn(program, args, actions.get());
  // Our write end must close before reading, or read would never see end of file and the loop
  // would not end.
  writeEnd.reset();
  // A failed spawn leaves exitCode -1 and empty output.
  if (pid < 0) return result;

  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // End of file or a read error stops reading; the child is still waited for.
      break;
    }
  }
  result.exitCode = WaitFor(pid);
  return result;
}

std::filesystem::path TempFolder() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  // When temp_directory_path reports an error, /tmp is used.
  return ec ? std::filesystem::path("/tmp") : p;
}

}  // namespace vesk95
