/*
 * Runs a program as a child process and hands its output to a callback. Start builds the
 * environment and arguments, spawns the child on two pipes and starts a reader thread for each.
 * Those threads run ReadLines until their pipe reports end of file. Wait reaps the child and then
 * joins the threads, so it returns after the last line was delivered; the destructor goes through
 * Wait too.
 */
#include "engine/server/program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>

extern char** environ;

namespace kestro::engine {

namespace {

void ReadLines(int fd, std::string_view stream, const RunningProgram::LineHandler& on_line) {
  std::string pending;
  char buf[1 << 14];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      // Drops one "\r" before the newline; nl > start keeps an empty line from looking at the byte
      // before its own start.
      size_t end = nl > start && pending[nl - 1] == '\r' ? nl - 1 : nl;
      on_line(stream, pending.substr(start, end - start));
    }
    pending.erase(0, start);
    // A program that writes without ever ending its line must not grow the engine without
    // bound: a line longer than the limit is passed on in pieces of the limit.
    while (pending.size() >= RunningProgram::kMaxLineBytes) {
      on_line(stream, pending.substr(0, RunningProgram::kMaxLineBytes));
      pending.erase(0, RunningProgram::kMaxLineBytes);
    }
  }
  if (!pending.empty()) on_line(stream, std::move(pending));
  ::close(fd);
}

}  // namespace

Result<std::unique_ptr<RunningProgram>> RunningProgram::Start(const ProgramLaunch& launch,
                                                              LineHandler on_line) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    // Names given in launch.env are skipped here so that the child does not get two entries for
    // one variable.
    if (launch.env.count(name) || name == "KESTRO_PLUGINS") continue;
    env_text.emplace_back(entry);
  }
  for (const auto& [k, v] : launch.env) env_text.push_back(k + "=" + v);
  // Pointers into env_text are taken only once it is complete, since growing the vector could move
  // the strings.
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = launch.program.string();
  std::vector<std::string> arg_text = {program};
  arg_text.insert(arg_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // O_CLOEXEC closes the original pipe ends in the child, while the dup2 copies at 1 and 2 stay
  // open.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Errorf("starting the program: %s", std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    Error e = Errorf("starting the program: %s", std::strerror(errno));
    ::close(out[0]);
    ::close(out[1]);
    return e;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::string dir = launch.working_dir.string();
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent's write ends must be closed next, or the readers would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns its error number, so the message uses rc and not errno.
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return Errorf("starting the program %s: %s", program, std::strerror(rc));
  }
  std::unique_ptr<RunningProgram> running(new RunningProgram());
  running->pid_ = pid;
  // Both threads get a copy of on_line and may call it at the same time, so what it refers to must
  // allow that and live until Wait returns.
  running->out_reader_ = std::thread([fd = out[0], on_line] { ReadLines(fd, "stdout", on_line); });
  running->err_reader_ = std::thread([fd = err[0], on_line] { ReadLines(fd, "stderr", on_line); });
  return running;
}

ProgramExit RunningProgram::Wait() {
  if (!reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(status)) {
      exit_.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exit_.signal = WTERMSIG(status);
    }
  }
  // Output may still be held by grandchildren; the readers end when every writer has closed.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  return exit_;
}

RunningProgram::~RunningProgram() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (!reaped_ && pid_ > 0) ::kill(pid_, SIGKILL);
  Wait();
}

}  // namespace kestro::engine
