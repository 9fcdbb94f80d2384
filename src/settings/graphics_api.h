#pragma once

#include <cstdint>

/// GraphicsApi codes: the graphics interface that UserSettings::_driver
/// holds and the command line chooses. The field stays a plain 32-bit
/// integer, since a saved file may hold any byte there; a value that is none
/// of these selects no interface.
constexpr std::int32_t kGraphicsApiOpenGL = 0;
/// Direct3D 8 as an older saved file records it.
constexpr std::int32_t kGraphicsApiDirect3D8 = 1;
/// No explicit choice: what a record without a saved file holds, and what
/// a command-line choice replaces even under -NoOverride.
constexpr std::int32_t kGraphicsApiDefault = 2;
constexpr std::int32_t kGraphicsApiDirect3D9 = 3;
/// No interface recorded: what a saved file that cannot be read gives, and
/// the command line's "no graphics option given".
constexpr std::int32_t kGraphicsApiNone = 4;
/// Direct3D 8 chosen with -DX8 or -DX7.
constexpr std::int32_t kGraphicsApiDirect3D8Chosen = 5;

/// What a GraphicsApi code puts in the document and in the registry.
struct GraphicsApiOutputs {
  /// The document's display module line, without its newline; empty when
  /// the code loads no display module.
  const char* display_module_line;
  /// The "GfxApiUsed" registry value.
  std::uint32_t gfx_api_used;
};

/// The outputs of GraphicsApi code `code`; for a value that is no code, no
/// display module line and "GfxApiUsed" 0.
GraphicsApiOutputs graphics_api_outputs(std::int32_t code);
