#include "io/hooks.h"

namespace zt::io {

LayerHooks Hooks;

}  // namespace zt::io
