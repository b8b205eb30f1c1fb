#include "kit/kit.h"

namespace zt::kit {

bool StartFromDropFile() { return false; }
void FinishDropFileStart() {}

}  // namespace zt::kit
