#include "settings/graphics_api.h"

namespace {

struct Row {
  std::int32_t code;
  GraphicsApiOutputs outputs;
};

// The default interface loads Direct3D 9 but records 0: only an explicit
// Direct3D 9 choice records 10.
const Row kTable[] = {
    {kGraphicsApiOpenGL, {"load-display vexagl", 1}},
    {kGraphicsApiDirect3D8, {"load-display vexadx8", 9}},
    {kGraphicsApiDefault, {"load-display vexadx9", 0}},
    {kGraphicsApiDirect3D9, {"load-display vexadx9", 10}},
    {kGraphicsApiNone, {"", 0}},
    {kGraphicsApiDirect3D8Chosen, {"load-display vexadx8", 9}},
};

}  // namespace

GraphicsApiOutputs graphics_api_outputs(std::int32_t code) {
  for (const Row& row : kTable) {
    if (row.code == code) return row.outputs;
  }
  return {"", 0};
}
