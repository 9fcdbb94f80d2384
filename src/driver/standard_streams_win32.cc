// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails with
// ERROR_NO_DATA, as any write error does.
#include <fcntl.h>
#include <io.h>

#include "driver/standard_streams.h"

void prepare_standard_streams() {
  // _open() takes the lowest free number: each one that lands at or below 2
  // fills a closed standard descriptor.
  for (;;) {
    const int fd = _open("NUL", _O_RDWR | _O_BINARY);
    if (fd < 0) break;
    if (fd > 2) {
      _close(fd);
      break;
    }
  }
}
