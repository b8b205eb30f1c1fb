#include "text/kitoptions.h"

namespace zt::text {

KitOptionsRec KitOptions;

}  // namespace zt::text
