/*
 * Runs an Xvfb as a child process: Start forks it and waits for its display number on a pipe, then
 * keeps the process id and display name, and Stop ends and reaps the child. The object tracks one
 * server, so Stop must come before another Start.
 */
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

XvfbServer::~XvfbServer() { Stop(); }

void XvfbServer::Stop() {
  // Besides marking that no server runs, the guard matters because kill with -1 would signal every
  // process this one may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status;
  // Allows about 3 s (300 x 10 ms) for an orderly exit before SIGKILL.
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool XvfbServer::Start(bool* absent, std::string* why, const char* screen) {
  *absent = false;
  const char* binary = nullptr;
  for (const char* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
    // Without a break the last match wins, so /usr/local/bin is preferred.
    if (access(candidate, X_OK) == 0) binary = candidate;
  }
  if (binary == nullptr) {
    *absent = true;
    *why = "Xvfb is not installed";
    return false;
  }
  // A display number nobody holds; Xvfb names it on the pipe once it
  // accepts connections and ends at once when another server took it.
  // Without -noreset the server resets when its last client goes, and a
  // case that reconnects right then finds no display.
  const int base = 300 + static_cast<int>(getpid() % 600);
  for (int attempt = 0; attempt < 40; ++attempt) {
    // Process id 1234 gives base 334, then 347, 360 and so on, so parallel test processes tend to
    // start apart.
    const int number = base + (attempt * 13) % 600;
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
    int ready[2];
    if (pipe(ready) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string displayArg = ":" + std::to_string(number);
      const std::string fdArg = std::to_string(ready[1]);
      execl(binary, binary, displayArg.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "-displayfd",
            fdArg.c_str(), static_cast<char*>(nullptr));
      // Skips the exit handlers and stream buffers copied from the parent by fork.
      _exit(127);
    }
    // With the parent's write end closed, a child that dies gives end of file at once instead of
    // using up the 15 s.
    close(ready[1]);
    std::string answer;
    pollfd fd{ready[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (poll(&fd, 1, 100) > 0) {
        char buffer[32];
        const ssize_t n = read(ready[0], buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
      }
    }
    close(ready[0]);
    if (answer.find('\n') != std::string::npos) {
      pid_ = pid;
      display_ = ":" + std::to_string(number);
      return true;
    }
    ::kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
  }
  *why = "Xvfb did not start on any free display number";
  return false;
}

