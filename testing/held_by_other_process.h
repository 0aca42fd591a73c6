// A notebook held open for writing by another process, the way a running
// program holds it: a forked child opens the file denying write access to
// others and keeps it until this object goes away.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/file.h"

namespace bp {

class THeldByOtherProcess {
 public:
  explicit THeldByOtherProcess(const std::string& path) {
    int ready[2], release[2];
    // Close-on-exec, so a program the test starts meanwhile cannot keep the
    // holder alive after it is released.
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto file = OpenDiskFile(path, fmOpenReadWrite | fmShareDenyWrite);
      const char ok = file ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(release[0], &c, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = '0';
    held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  ~THeldByOtherProcess() { Release(); }
  THeldByOtherProcess(const THeldByOtherProcess&) = delete;
  THeldByOtherProcess& operator=(const THeldByOtherProcess&) = delete;

  bool held() const { return held_; }
  // Lets the file go and waits for the child to end.
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace bp
