// A program that only takes the single-instance guard, as main() does first.  When it runs
// it prints "running" (and, with --child, first starts a long "sleep" that outlives it) and
// stays until its standard input closes.  A second copy ends at once with exit code 0.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/justone/justone.h"

int main(int argc, char** argv) {
  vel::InitJustone();
  if (vel::PreviousInstance.AlreadyRunning) return 0;
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::printf("child %d\n", static_cast<int>(child));
  }
  std::printf("running\n");
  std::fflush(stdout);
  char b;
  while (::read(0, &b, 1) > 0) {
  }
  return 0;
}
