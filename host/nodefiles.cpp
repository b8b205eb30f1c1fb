#include "host/nodefiles.h"

#include "host/state.h"
#include "host/strutil.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "platform/textio.h"

namespace zt::host {

namespace {

constexpr uint8_t kPagingHours = 1, kPagingOff = 2, kPagingOn = 3;

PString userActivityPath() { return nodeFileDir() + "UserDoes." + host::NumStr(Session.nodeNumber); }

PString pageStatPath() { return Session.systemDir + "PageStat.RA"; }

}  // namespace

PString nodeFileDir() {
    PString dir = Session.config.get(configra::nodeFileDir);
    return host::Trim(dir).empty() ? Session.systemDir : host::DirWithSlash(dir);
}

void updateUserOn() {
    auto& s = Session;
    if (s.userOnIndex < 0) return;
    s.userOnRecord.set(useron::name, s.exitInfo.get(exitinfo::userName));
    s.userOnRecord.set(useron::handle, s.exitInfo.get(exitinfo::userHandle));
    s.userOnRecord.set(useron::location, s.exitInfo.get(exitinfo::userLocation));
    platform::DosFile f;
    if (platform::Reset(f, s.systemDir + "UserOn.BBS", platform::omReadWrite | platform::shDenyNone, useron::kSize))
        return;
    if (platform::Seek(f, s.userOnIndex) == platform::ioOk) platform::BlockWrite(f, s.userOnRecord.data(), 1);
    platform::Close(f);
}

int setUserActivity(const PString& text) {
    if (Session.config.get(configra::multiLine) == 0) return 0;
    platform::TextRec t;
    platform::AssignText(t, userActivityPath());
    if (int r = platform::RewriteText(t)) return r;
    platform::WriteLn(t, text.substr(0, 70));
    int r = platform::TakeIoResult(t);
    int c = platform::CloseText(t);
    return r ? r : c;
}

void clearUserActivity() { platform::Erase(userActivityPath()); }

uint8_t readPagingMode() {
    platform::TextRec t;
    platform::AssignText(t, pageStatPath());
    if (platform::ResetText(t) != platform::ioOk) return kPagingHours;
    PString line;
    platform::ReadLn(t, line);
    platform::CloseText(t);
    PString digits = host::Trim(line);
    bool number = !digits.empty();
    for (std::size_t i = 0; i < digits.size(); ++i) number = number && digits[i] >= '0' && digits[i] <= '9';
    return number ? static_cast<uint8_t>(host::StrNum(digits)) : kPagingHours;
}

void writePagingMode(uint8_t mode) {
    platform::TextRec t;
    platform::AssignText(t, pageStatPath());
    if (int r = platform::RewriteText(t)) platform::RunError(r, "cannot write " + platform::ShownPath(t.name));
    platform::WriteLn(t, mode);
    platform::IoCheck(t);
    if (int r = platform::CloseText(t)) platform::RunError(r, "cannot write " + platform::ShownPath(t.name));
}

// A mode other than the three defined ones is taken as paging hours, the
// sysop's usual setting.
bool pagingAvailable() {
    uint8_t mode = readPagingMode();
    if (mode == kPagingOff) return false;
    if (mode == kPagingOn) return true;
    int day = platform::Now().dayOfWeek;
    PString now = host::TimeStr(false, false);
    PString start = Session.config.get(configra::pageStart(day));
    PString end = Session.config.get(configra::pageEnd(day));
    if (start.compare(end) < 0) return now.compare(start) > 0 && now.compare(end) < 0;
    return now.compare(start) > 0 || now.compare(end) < 0;
}

}  // namespace zt::host
