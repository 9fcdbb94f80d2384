#pragma once

/// Gives the open file `to` exactly the extended attributes of the open
/// file `from`: each of `from`'s is set on `to`, and any that `to` has and
/// `from` lacks is removed. A POSIX access list is one of them. True when
/// done; false with errno set otherwise. A file system that keeps no
/// attributes counts as holding none.
bool copy_extended_attributes(int from, int to);
