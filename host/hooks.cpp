#include "host/hooks.h"

namespace zt::host {

LayerHooks Hooks;

}  // namespace zt::host
