/*
 * Gets a password from an environment variable or from a person at the terminal. ObtainPassword
 * tries the variable first, then checks for a terminal and has ReadHiddenLine ask once, or twice
 * to confirm. Prompt and answer go through /dev/tty, so redirected standard streams do not mix
 * with them.
 */
#include "cli/password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/errors.h"

namespace bp::cli {

bool TerminalAttached() {
  if (!::isatty(STDIN_FILENO) && !::isatty(STDERR_FILENO)) return false;
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

namespace {

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take fewer bytes than asked for, so the loop goes on from where the last one
    // stopped.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
  if (!TerminalAttached()) return std::nullopt;
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  WriteAll(fd, prompt);
  termios saved{};
  bool restore = ::tcgetattr(fd, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off, ECHONL still shows the Enter key's line break, so later output starts on a
    // new line.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSANOW, &quiet);
  }
  std::string line;
  char c = 0;
  // Tells an empty answer from none: Enter alone gives "", end of input before any byte gives
  // nullopt.
  bool got_any = false;
  while (::read(fd, &c, 1) == 1) {
    got_any = true;
    if (c == '\n' || c == '\r') break;
    line.push_back(c);
  }
  if (restore) ::tcsetattr(fd, TCSANOW, &saved);
  ::close(fd);
  if (!got_any) return std::nullopt;
  return line;
}

std::string ObtainPassword(const char* variable, const std::string& prompt, bool confirm) {
  if (const char* value = std::getenv(variable)) return value;
  if (!TerminalAttached()) return {};
  std::optional<std::string> first = ReadHiddenLine(prompt);
  if (!first) throw Exception("cannot read the password from the terminal");
  if (confirm) {
    std::optional<std::string> second = ReadHiddenLine("Repeat the password: ");
    if (!second || *second != *first) throw Exception("the two passwords differ");
  }
  return *first;
}

}  // namespace bp::cli
