#pragma once

/// Makes the standard streams safe to use whatever state the process was
/// started in: a closed standard descriptor is opened on the null device, so
/// that no file the program opens later takes its number and receives what
/// was meant for the stream; and a write to a pipe whose reader has gone,
/// or past a file-size limit, fails as any write error does, instead of
/// ending the process.
void prepare_standard_streams();
