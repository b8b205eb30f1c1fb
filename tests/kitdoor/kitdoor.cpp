// A door on the kit for the start-up suite: says how it was started and whom
// it serves, takes five minutes off the call and ends through its exit hook.
#include <zintrak/door.h>

#include <string>

namespace {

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

void goodbye() { zintrak::WriteLn("KIT-HOOK"); }

void door() {
    zintrak::Start();
    zintrak::SetExitHook(goodbye);
    zintrak::ShowStatusPage(10);
    zintrak::Caller c = zintrak::GetCaller();
    zintrak::WriteLn(std::string("KIT-START ") + startName() + " [" + c.name + "]");
    zintrak::WriteLn("KIT-CALL node " + std::to_string(c.node) + " time " + std::to_string(c.timeLeft) +
                     " security " + std::to_string(c.security) + (c.local ? " local" : " remote"));
    zintrak::AdjustTimeLeft(-5);
}

}  // namespace

int main() { return zintrak::RunDoor(door); }
