// A door on the kit for the start-up suite: says how it was started and whom
// it serves, takes five minutes off the call and ends through its exit hook.
// With the argument "wait" it then waits for keys until the call ends, and
// its exit hook says goodbye, asks for a key and a line and saves what it
// got beside the program (KITDOOR.SAV). With "run COMMAND" it runs the
// command on the caller's line first.

#include <zintrak/door.h>

#include <fstream>
#include <string>

namespace {

bool gWait = false;
const char* gRun = nullptr;

const char* startName() {
    switch (zintrak::GetStartedFrom()) {
        case zintrak::StartedFrom::RemoteAccess: return "ra";
        case zintrak::StartedFrom::Door32Sys: return "door32";
        case zintrak::StartedFrom::DoorSys: return "doorsys";
        case zintrak::StartedFrom::DorInfo: return "dorinfo";
        case zintrak::StartedFrom::ChainTxt: return "chain";
        case zintrak::StartedFrom::SfDoorsDat: return "sfdoors";
        case zintrak::StartedFrom::CallInfoBbs: return "callinfo";
        case zintrak::StartedFrom::DoorFileSr: return "doorfile";
        case zintrak::StartedFrom::NotStarted: break;
    }
    return "none";
}

void goodbye() {
    zintrak::WriteLn("KIT-HOOK");
    if (!gWait) return;
    int key = zintrak::GetKey();
    std::string line = zintrak::ReadLine(40);
    std::ofstream(zintrak::GetProgramDir() + "KITDOOR.SAV") << "key " << key << " line [" << line << "]\n";
}

void door() {
    zintrak::Start();
    zintrak::SetExitHook(goodbye);
    zintrak::ShowStatusPage(10);
    zintrak::Caller c = zintrak::GetCaller();
    zintrak::WriteLn(std::string("KIT-START ") + startName() + " [" + c.name + "]");
    zintrak::WriteLn("KIT-CALL node " + std::to_string(c.node) + " time " + std::to_string(c.timeLeft) +
                     " security " + std::to_string(c.security) + (c.local ? " local" : " remote"));
    zintrak::AdjustTimeLeft(-5);
    if (gRun) {
        zintrak::RunCommand(gRun, zintrak::RunOn::CallerLine);
        zintrak::WriteLn("KIT-RAN");
    }
    while (gWait) zintrak::GetKey();
}

}  // namespace

int main(int argc, char** argv) {
    gWait = argc > 1 && std::string(argv[1]) == "wait";
    if (argc > 2 && std::string(argv[1]) == "run") gRun = argv[2];
    return zintrak::RunDoor(door);
}
