#include "door/zintrak.h"
#include "platform/runtime.h"

int main() { return zt::platform::RunProgram(zt::door::zintrakProgram); }
