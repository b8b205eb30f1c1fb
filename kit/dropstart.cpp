// A door's start from a Linux BBS's drop file, in the door's own process:
// the caller is read with the bridge's drop-file code, a private Remote
// Access host tree is written for the call, and RA points the runtime's
// start-up at it; the door's current directory stays its own. At the end
// DOOR.SYS gets the caller's time left and security back and the tree goes.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/hostconfig.h"
#include "host/state.h"
#include "kit/hosttree.h"
#include "kit/kit.h"
#include "kit/nodeenv.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "platform/runtime.h"
#include "platform/textio.h"

namespace zt::kit {

namespace {

using platform::Chr;
using platform::Output;
namespace ei = host::exitinfo;

// The host files name the tree's paths in full; the longest such name
// (LANGUAGE.RA's .RAL path) holds 60 characters.
constexpr std::size_t kTreePathRoom = 60 - (sizeof "ENGLISH.RAL" - 1) - 1;

[[noreturn]] void refuse(const std::string& line) {
    platform::WriteLn(Output, " ", Chr{0xFE}, " ", line);
    platform::ReportOnStderr(line);
    platform::Halt(0);
}

std::string currentDir() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// A fresh private directory for the call: under TMPDIR when its name leaves
// room for the host files' paths and holds no backslash (which they take
// for a separator), else under /tmp.
std::string makeTreeDir() {
    const char* tmp = std::getenv("TMPDIR");
    for (std::string base : {std::string(tmp && *tmp ? tmp : ""), std::string("/tmp")}) {
        if (base.empty() || base.find('\\') != std::string::npos) continue;
        std::string tmpl = base + "/zintrak-door.XXXXXX";
        if (tmpl.size() >= kTreePathRoom) continue;
        if (::mkdtemp(tmpl.data())) return tmpl;
    }
    return {};
}

zintrak::StartedFrom startedFrom(host::DropKind kind) {
    switch (kind) {
        case host::DropKind::Door32Sys: return zintrak::StartedFrom::Door32Sys;
        case host::DropKind::DoorSys: return zintrak::StartedFrom::DoorSys;
        case host::DropKind::DorInfo: return zintrak::StartedFrom::DorInfo;
        case host::DropKind::ChainTxt: return zintrak::StartedFrom::ChainTxt;
        case host::DropKind::SfDoorsDat: return zintrak::StartedFrom::SfDoorsDat;
        case host::DropKind::CallInfoBbs: return zintrak::StartedFrom::CallInfoBbs;
        case host::DropKind::DoorFileSr: return zintrak::StartedFrom::DoorFileSr;
    }
    return zintrak::StartedFrom::RemoteAccess;
}

void removeTree() {
    std::error_code ec;
    if (!Kit.treeDir.empty()) std::filesystem::remove_all(Kit.treeDir, ec);
    Kit.treeDir.clear();
}

void restoreRa() {
    if (Kit.raWasSet)
        ::setenv("RA", Kit.raBefore.c_str(), 1);
    else
        ::unsetenv("RA");
}

}  // namespace

void BindStdioLineEarly() {
    if (std::getenv("FOSSIL_COM1") || host::hostFilesPresent()) return;
    const std::string path = host::FindDropFile(currentDir());
    if (path.empty()) return;
    host::DropCaller caller;
    bool unreadable = !host::ReadDropFile(path, caller).empty();
    if (unreadable || platform::BindingUsesStdio(caller.line)) ::setenv("FOSSIL_COM1", "stdio", 1);
}

bool StartFromDropFile() {
    if (host::hostFilesPresent()) return false;
    const std::string path = host::FindDropFile(currentDir());
    if (path.empty()) return false;

    host::DropCaller caller;
    if (std::string err = host::ReadDropFile(path, caller); !err.empty()) refuse(path + ": " + err);

    const std::string tree = makeTreeDir();
    if (tree.empty()) refuse(std::string("cannot create a directory for the call: ") + std::strerror(errno));
    HostTreeOptions options = TreeOptionsFor(caller, tree);
    options.pathPrefix = platform::FromHostPath(tree).str() + "\\";
    // The system log stays with the door, where the runtime puts it when the
    // host names none, rather than in the tree that goes at the end; when it
    // cannot, the call logs into the tree and the door says why.
    std::string why;
    options.logName = PersistentLogName(platform::ShownPath(host::Session.programDir + "DKIT.LOG"), caller.node, why);
    if (!why.empty()) platform::ReportOnStderr(why + "; this call's log goes with its private tree");
    HostTree written;
    if (std::string err = WriteHostTree(options, written); !err.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tree, ec);
        refuse(err);
    }

    Kit.treeDir = tree;
    Kit.dropCaller = caller;
    Kit.from = startedFrom(caller.kind);
    const char* ra = std::getenv("RA");
    Kit.raWasSet = ra != nullptr;
    Kit.raBefore = ra ? ra : "";
    ::setenv("RA", tree.c_str(), 1);
    // A binding the sysop gave wins over what the drop file says.
    if (!caller.line.empty() && !std::getenv("FOSSIL_COM1")) ::setenv("FOSSIL_COM1", caller.line.c_str(), 1);
    // How the BBS hangs its caller up and where the sysop's console is
    // offered, as the bridge tells its door; what the BBS's environment
    // sets already wins.
    NodeSettings node = NodeSettingsFor({}, {}, caller);
    for (const auto& [name, value] : node.env)
        if (!std::getenv(name.c_str()) && !value.empty()) ::setenv(name.c_str(), value.c_str(), 1);
    Kit.notes = std::move(node.notes);
    return true;
}

void FinishDropFileStart() {
    if (Kit.treeDir.empty()) return;
    const auto& s = host::Session;
    if (s.exitInfoWritten) {
        std::string err = host::WriteBack(Kit.dropCaller, s.exitInfo.get(ei::timeLeft), s.exitInfo.get(ei::securityLevel));
        if (!err.empty()) platform::WriteLn(Output, " ", Chr{0xFE}, " ", err);
    }
    removeTree();
    restoreRa();
}

}  // namespace zt::kit
