#include "text/hooks.h"

namespace zt::text {

LayerHooks Hooks;

}  // namespace zt::text
