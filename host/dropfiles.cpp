#include "host/dropfiles.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "host/hostconfig.h"
#include "host/state.h"
#include "host/strutil.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "platform/runtime.h"
#include "platform/safefile.h"
#include "platform/textio.h"

namespace zt::host {

using platform::Chr;
using platform::Output;

namespace {

std::string ioResultText(int r) {
    switch (r) {
        case platform::ioFileNotFound: return "file not found";
        case platform::ioPathNotFound: return "path not found";
        case platform::ioAccessDenied: return "access denied";
        default: return "I/O error " + std::to_string(r);
    }
}

}  // namespace

void readExitInfo() {
    auto& s = Session;
    if (s.hostState != kHostFound && !s.exitInfoWritten) return;
    platform::DosFile f;
    if (int r = platform::Reset(f, s.exitInfoPath, platform::omRead | platform::shDenyWrite, 1); r != platform::ioOk)
        haltAtStart(PString::ofChar(0xFE) + " Error opening EXITINFO.BBS! (READ)",
                    ": " + platform::ShownPath(s.exitInfoPath) + ": " + ioResultText(r));
    uint32_t got;
    int r = platform::BlockRead(f, s.exitInfo.data(), exitinfo::kSize, &got);
    platform::Close(f);
    if (r) platform::RunError(r, "cannot read " + platform::ShownPath(s.exitInfoPath));
    if (s.exitInfo.get(exitinfo::timeLeft) == 0) s.exitInfo.set(exitinfo::timeLeft, 1);
    s.ansi = (s.exitInfo.get(exitinfo::attribute) & exitinfo::kAnsiBit) != 0;
    s.avatar = (s.exitInfo.get(exitinfo::attribute2) & exitinfo::kAvatarBit) != 0;
    s.exitInfoLoaded = true;
}

void readDropFile() {
    auto& s = Session;
    platform::TextRec t;
    PString path = (s.config.get(configra::multiLine) ? PString(s.workDir) : s.systemDir) + "DorInfo1.Def";
    platform::AssignText(t, path);
    std::string why;
    if (int r = platform::ResetText(t); r == platform::ioOk) {
        PStr<80> line;
        for (int i = 0; i < 4; ++i) platform::ReadLn(t, line);
        platform::IoCheck(t);
        // A fourth line too short to name a port, or naming none, gives no port.
        s.comPort = line.size() >= 4 && line[3] >= '0' && line[3] <= '9' ? line[3] - '0' : 0;
        platform::CloseText(t);
        if (!s.comPort) why = "names no COM port on its fourth line";
    } else {
        why = "cannot open (" + ioResultText(r) + "): the caller's COM port is unknown";
    }
    // Said with the driver's refusal when a remote call then has no port.
    if (!why.empty()) platform::Fossil.lastError = platform::ShownPath(path) + ": " + why;

    platform::DosFile f;
    if (platform::Reset(f, s.systemDir + "UserOn.BBS", platform::omRead | platform::shDenyNone, useron::kSize) !=
        platform::ioOk)
        return;
    const PString name = s.exitInfo.get(exitinfo::userName);
    int r = platform::ForEachRecord(f, [&](const uint8_t* rec, int64_t index) {
        UserOnRecord candidate;
        std::copy(rec, rec + useron::kSize, candidate.bytes.begin());
        if (candidate.get(useron::name) == name) {
            s.nodeNumber = candidate.get(useron::node);
            s.userOnIndex = static_cast<int32_t>(index);
            s.userOnRecord = candidate;
        }
    });
    platform::Close(f);
    if (r) platform::RunError(r, "cannot read USERON.BBS");
}

void writeExitInfo() {
    auto& s = Session;
    if (!s.exitInfoLoaded) platform::Halt(0);
    platform::DosFile f;
    if (platform::Reset(f, s.exitInfoPath, platform::omReadWrite | platform::shDenyAll, 1) != platform::ioOk) {
        platform::WriteLn(Output, "Error while opening: ", platform::ShownPath(s.exitInfoPath), " (Write)");
        platform::WriteLn(Output, "Please check this out and run again.");
        platform::Write(Output, "\a\a\a");
        // Through the door console the bells reach the caller only: the
        // sysop, who is to check this out, hears them too.
        if (!platform::WritesToCrt(Output)) platform::CrtWrite(reinterpret_cast<const uint8_t*>("\a\a\a"), 3);
        platform::Halt(0);
    }
    s.exitInfo.set(exitinfo::doorEndTime, host::TimeStr(false, false));
    // The file whole, the record first and the bytes of a longer file after
    // it as they were, written beside it and renamed over it while the
    // deny-all open holds: a full disk or a kill leaves the old record, not
    // a part of the new one.
    std::string whole(reinterpret_cast<const char*>(s.exitInfo.data()), exitinfo::kSize);
    int64_t size = 0;
    int r = platform::FileSize(f, size);
    if (!r && size > static_cast<int64_t>(exitinfo::kSize)) {
        std::string tail(static_cast<std::size_t>(size) - exitinfo::kSize, '\0');
        if (::pread(f.fd, tail.data(), tail.size(), exitinfo::kSize) != static_cast<ssize_t>(tail.size()))
            r = platform::ioReadError;
        whole += tail;
    }
    std::string err;
    if (!r) err = platform::ReplaceFile(platform::HostPathOf(f), whole);
    platform::Close(f);
    if (r || !err.empty())
        platform::RunError(r ? r : platform::ioWriteError,
                           "cannot write " + platform::ShownPath(s.exitInfoPath) + (err.empty() ? "" : ": " + err));
    s.exitInfoWritten = true;
}

}  // namespace zt::host
