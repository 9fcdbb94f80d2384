#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "driver/standard_streams.h"

void prepare_standard_streams() {
  // open() takes the lowest free number: each one that lands at or below 2
  // fills a closed standard descriptor.
  for (;;) {
    const int fd = open("/dev/null", O_RDWR);
    if (fd < 0) break;
    if (fd > STDERR_FILENO) {
      close(fd);
      break;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}
