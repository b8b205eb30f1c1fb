#include "host/state.h"

namespace zt::host {

SessionState Session;

}  // namespace zt::host
