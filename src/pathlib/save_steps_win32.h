#pragma once

#include <cstdint>

#include "pathlib/save.h"

/// How a replacement that met the Win32 error `error` ends: kRefused where
/// the replacement cannot be made while the old file may still be written
/// in place (rights, sharing, a name too long or every name taken, no room
/// or no handle for a new file, an owner or attribute the new file cannot
/// take); kFailed where a write in place would meet the error too (a
/// failing disk, a file too large) and for any error not known.
SaveSteps::Replacement replacement_after_error(std::uint32_t error);
