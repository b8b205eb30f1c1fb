#include "text/language.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/state.h"
#include "host/strutil.h"
#include "host/syslog.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "platform/textio.h"
#include "text/kitoptions.h"

namespace zt::text {

LanguageState Language;

namespace {

using host::Session;
namespace ei = host::exitinfo;

constexpr uint8_t kReadDenyWrite = platform::omRead | platform::shDenyWrite;

// The English texts of the prompts the door runtime knows, by number.
constexpr BuiltInText kBuiltIn[] = {
    {1, "Y Yes"},
    {2, "N No"},
    {37, "Sorry, but your access to this system has been suspended by the sysop."},
    {40, "minutes"},
    {64, "Sorry, daily time limit exceeded -- call back tomorrow."},
    {65, "WARNING -- Time remaining:"},
    {66, "* User Inactivity Timeout, Disconnecting *"},
    {67, "You are about to be disconnected for inactivity!"},
    {68, "YN= Continue? [Yes/no/=]"},
    {69, "Sysop breaking in for a chat:"},
    {71, "Sysop chat mode ended"},
    {98, "Choose a user (enter the line number): "},
    {99, "Sorry, there isn't anyone on that line"},
    {100, "doesn't wish to be disturbed."},
    {102, "Message to"},
    {104, "Aborted."},
    {105, "Processing..."},
    {106, "Message sent"},
    {117, "ON "},
    {118, "OFF"},
    {168, "Callers On-Line to"},
    {169, "Name                         Line   BaudRate   Status     Location"},
    {170, "Browsing"},
    {171, "File Xfer"},
    {172, "Messages"},
    {173, "Door"},
    {174, "Sysop Chat"},
    {175, "Quest'naire"},
    {251, "Sunday"},
    {252, "Monday"},
    {253, "Tuesday"},
    {254, "Wednesday"},
    {255, "Thursday"},
    {256, "Friday"},
    {257, "Saturday"},
    {258, "Press (Enter) to continue:"},
    {272, "There is no message text!"},
    {273, "Delete starting at line #"},
    {274, "Delete ending   at line #"},
    {275, "Enter line # to edit"},
    {276, "Maximum length exceeded!"},
    {283, "Begin your message now. Words are wrapped automaticaly."},
    {284, "Maximum of"},
    {285, "lines"},
    {286, "characters per line"},
    {287, "Functions available:"},
    {288, "lines in text"},
    {289, "D Delete"},
    {290, "E Edit line"},
    {291, "R Replace"},
    {292, "I Insert"},
    {293, "H Help"},
    {294, "C Continue"},
    {295, "L List text"},
    {296, "S Save"},
    {297, "Q Quit"},
    {298, "Select:"},
    {299, "Are you sure"},
    {301, "Saving message to disk ..."},
    {302, "Subject :"},
    {303, "Enter the name to use :"},
    {304, "Verifying user ..."},
    {305, "You can't use another user's name!"},
    {306, "You can't use that name, try another"},
    {307, "To      :"},
    {322, "From    :"},
    {332, "Private"},
    {384, "Jan"},
    {385, "Feb"},
    {386, "Mar"},
    {387, "Apr"},
    {388, "May"},
    {389, "Jun"},
    {390, "Jul"},
    {391, "Aug"},
    {392, "Sep"},
    {393, "Oct"},
    {394, "Nov"},
    {395, "Dec"},
    {477, "DD-MM-YY"},
    {478, "MM-DD-YY"},
    {479, "YY-MM-DD"},
    {480, "DD-Mmm-YY"},
    {489, "Nobody"},
    {651, "Unknown"},
    {652, "Male"},
    {653, "Female"},
};

bool readAt(int64_t pos, void* buf, std::size_t n) {
    if (pos < 0) return false;
    auto* p = static_cast<uint8_t*>(buf);
    std::size_t have = 0;
    while (have < n) {
        ssize_t r = ::pread(Language.file.fd, p + have, n - have, static_cast<off_t>(pos + have));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        have += static_cast<std::size_t>(r);
    }
    return true;
}

bool readWord(int64_t pos, uint16_t& w) {
    uint8_t b[2];
    if (!readAt(pos, b, 2)) return false;
    w = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
}

// The stored text of a prompt with its colour as a colour code; false when
// a read of the file failed.
bool storedPrompt(PromptId id, PString& text) {
    uint16_t w;
    if (!readWord(2 * id, w)) return false;
    int64_t start = host::ralfile::positionOf(w), end;
    if (id < Language.count) {
        if (!readWord(2 * id + 2, w)) return false;
        end = host::ralfile::positionOf(w);
    } else {
        struct stat st;
        if (::fstat(Language.file.fd, &st) != 0) return false;
        end = st.st_size;
    }
    uint8_t colour, bytes[255];
    std::size_t n = static_cast<std::size_t>((end - start - 1) & 0xFF);
    if (!readAt(start, &colour, 1) || !readAt(start + 1, bytes, n)) return false;
    bool hasFF = std::find(bytes, bytes + n, 0xFF) != bytes + n;
    while (n && (bytes[n - 1] == 0x00 || bytes[n - 1] == 0xFF)) --n;
    text = PString::fromBytes(bytes, n);
    if (KitOptions.promptColours && colour != 0 && !text.empty()) {
        PString code = PString("`A") + host::NumStr(colour) + ":";
        std::size_t at = 0;
        if (hasFF) {
            std::size_t space = text.find(' ');
            at = space == PString::npos ? 0 : space + 1;
        }
        text.insert(at, code);
    }
    return true;
}

bool openFromHost(platform::DosFile& f, const char* name, uint16_t recSize) {
    return platform::Reset(f, Session.workDir + name, kReadDenyWrite, recSize) == platform::ioOk ||
           platform::Reset(f, Session.systemDir + name, kReadDenyWrite, recSize) == platform::ioOk;
}

void warn(const char* line, const PString& extra = PString()) {
    if (KitOptions.languageWarnings) platform::WriteLn(platform::Output, line, extra);
}

}  // namespace

PString BuiltInPrompt(PromptId id) {
    for (const auto& b : kBuiltIn)
        if (b.id == id) return PString(b.text);
    return {};
}

static_assert([] {
    for (std::size_t i = 1; i < std::size(kBuiltIn); ++i)
        if (kBuiltIn[i - 1].id >= kBuiltIn[i].id) return false;
    return true;
}(), "the built-in texts go by number, the lowest first");

std::span<const BuiltInText> BuiltInPrompts() { return kBuiltIn; }

bool TryLanguage(uint8_t n) {
    platform::DosFile f;
    if (n == 0 || !openFromHost(f, "LANGUAGE.RA", host::languagera::kSize)) return false;
    int64_t records = 0;
    host::LanguageRaRecord rec;
    int r = platform::FileSize(f, records);
    if (r == platform::ioOk && records >= n) {
        r = platform::Seek(f, n - 1);
        if (r == platform::ioOk) r = platform::BlockRead(f, rec.data(), 1);
    }
    platform::Close(f);
    if (r) platform::RunError(r, "cannot read LANGUAGE.RA");
    if (records < n) return false;
    Language.record.name = rec.get(host::languagera::name);
    Language.record.ralPath = rec.get(host::languagera::ralPath);
    Language.record.textPath = rec.get(host::languagera::textPath);
    platform::DosFile ral;
    if (platform::Reset(ral, Language.record.ralPath, kReadDenyWrite, 1) != platform::ioOk) return false;
    platform::Close(ral);
    return true;
}

void LoadLanguage() {
    auto& exitInfo = Session.exitInfo;
    if (exitInfo.get(ei::language) == 0) exitInfo.set(ei::language, 1);
    if (!TryLanguage(exitInfo.get(ei::language))) {
        if (KitOptions.languageWarnings) {
            warn("Unable to use requested .RAL file. Trying language 1.");
            platform::Delay(1000);
        }
        if (!TryLanguage(1)) {
            warn("Unable to use language 1. Trying ", KitOptions.defaultLanguageFile);
            exitInfo.set(ei::language, 0);
            Language.record.name = "Default";
            Language.record.ralPath = host::Trim(KitOptions.defaultLanguageFile);
            platform::DosFile probe;
            if (Language.record.ralPath.empty() ||
                platform::Reset(probe, Language.record.ralPath, kReadDenyWrite, 1) != platform::ioOk) {
                if (KitOptions.languageWarnings) {
                    const char* line = "WARNING: Unable to open any .RAL file. Some text may be suppressed!";
                    warn(line);
                    platform::Delay(1000);
                    host::writeLogLine(PString(line));
                }
                return;
            }
            platform::Close(probe);
        }
    }
    if (Language.record.ralPath.empty()) return;
    if (int r = platform::Reset(Language.file, Language.record.ralPath, kReadDenyWrite, 1))
        platform::RunError(r, "cannot open " + platform::ShownPath(Language.record.ralPath));
    uint16_t count;
    if (!readWord(0, count)) platform::RunError(platform::ioReadError, "cannot read " + platform::ShownPath(Language.record.ralPath));
    Language.count = count;
}

PString PromptText(PromptId id) {
    PString text;
    if (id >= 1 && id <= Language.count && !storedPrompt(id, text)) return {};
    if (text.empty()) text = BuiltInPrompt(id);
    return text;
}

void CloseLanguage() {
    if (Language.file.fd >= 0) platform::Close(Language.file);
    Language.count = 0;
}

}  // namespace zt::text
