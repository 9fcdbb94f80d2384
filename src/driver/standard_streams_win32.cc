// Nothing to do on Windows. The C runtime reserves descriptors 0 to 2 at
// start-up even when the process has no standard handles, so no file the
// program opens can take their numbers; and a write to a pipe whose reader
// has gone fails with ERROR_NO_DATA, as any write error does, without a
// signal that would end the process.
#include "driver/standard_streams.h"

void prepare_standard_streams() {}
