// The standard streams made safe on POSIX systems: a closed descriptor is
// taken by the null device, and the signals that would end the process at
// a failed write are ignored.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "driver/standard_streams.h"

void prepare_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // open() takes the lowest free number, which is this closed one.
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
  }
  std::signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit (ulimit -f) then fails with EFBIG, and
  // the save reports it and cleans up after itself like any failed write.
  std::signal(SIGXFSZ, SIG_IGN);
}
