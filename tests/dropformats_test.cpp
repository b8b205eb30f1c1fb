// The drop files of the older BBS families (CHAIN.TXT, SFDOORS.DAT,
// CALLINFO.BBS, DOORFILE.SR), from fixtures laid out as those BBSes write
// them: each field that the caller's record holds is mapped, the time left
// and security go back where the format carries them, a bad file is one line
// naming the line and the field, and a directory is searched in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/doorfiles.h"
#include "host/records.h"
#include "kit/hosttree.h"
#include "support/testsupport.h"

using namespace zt;
namespace ei = host::exitinfo;

namespace {

std::string lines(const std::vector<std::string>& ls, const char* eol = "\r\n") {
    std::string s;
    for (const auto& l : ls) s += l + eol;
    return s;
}

// WWIV's CHAIN.TXT: 31 lines, the time allowed in seconds.
std::vector<std::string> chainTxt() {
    return {"27",         "WAVE",       "Wanda Wave",  "",          "31",         "F",         "100",
            "11/30/26",   "80",         "25",          "40",        "0",          "0",         "1",
            "1",          "2700.000",   "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "261130.LOG", "BBS.LOG",
            "2400",       "1",          "Quiet Harbour", "Ola Sysop", "50400",   "0",         "310",
            "4",          "925",        "11",         "8N1"};
}

// Spitfire's SFDOORS.DAT: 32 lines, TRUE/FALSE switches, the password on
// line 3.
std::vector<std::string> sfDoorsDat() {
    return {"12",       "Frida Fire", "TOPSECRET", "Frida", "9600",  "2",       "45",      "52000",
            "C:\\SF",   "TRUE",       "30",        "3",     "7",     "60",      "51000",   "0",
            "FALSE",    "FALSE",      "FALSE",     "38400", "TRUE",  "1",       "2",       "2",
            "20",       "1",          "1000000",   "0",     "120",   "700",     "555-0131", "Dover, DE"};
}

// Wildcat!'s CALLINFO.BBS: 36 lines, the speed as a code.
std::vector<std::string> callInfo(const std::string& code, const std::string& where, const std::string& port) {
    return {"Walt Wildcat",   "" + code,  "Reno, NV",       "60",       "33",     "COLOR",    "HUNTER2",
            "5",              "12",       "14:05",          "14:05 03/02/93", "ABC", "0",    "100",
            "0",              "500",      "555-0177",       "03/02/93 14:05", "EXPERT", "Zmodem", "02/27/93",
            "88",             "23",       "1200",           "4",        "9",      "8",        where,
            port,             "07/04/1966", "38400",        "FALSE",    "MNP/ARQ", "03/02/93 14:05", "3",
            "0"};
}

struct FormatCase {
    const char* file;
    std::string text;
    const char* line;  // the binding; "" = a local call
    const char* name;
    const char* handle;
    const char* location;
    uint16_t speed, timeLeft, security, screenLength;
    bool ansi;
    uint8_t node;
    // The rest of the record.
    const char* phone;
    const char* birthDate;
    const char* lastCallDate;
    int32_t timesCalled, uploads, downloads, uploadKb, downloadKb;
};

std::vector<FormatCase> formatCases() {
    std::vector<std::string> localChain = chainTxt();
    localChain[20] = "KB";  // a local login
    localChain[21] = "0";
    std::vector<std::string> localSf = sfDoorsDat();
    localSf[4] = "0";
    localSf[5] = "0";
    return {
        {"CHAIN.TXT", lines(chainTxt()), "stdio", "Wanda Wave", "WAVE", "", 2400, 45, 40, 24, true, 1, "", "",
         "11-30-26", 0, 4, 11, 310, 925},
        {"chain.txt", lines(localChain, "\n"), "", "Wanda Wave", "WAVE", "", 0, 45, 40, 24, true, 1, "", "",
         "11-30-26", 0, 4, 11, 310, 925},
        {"SFDOORS.DAT", lines(sfDoorsDat()), "stdio", "Frida Fire", "Frida Fire", "Dover, DE", 9600, 45, 30, 24,
         true, 2, "555-0131", "", "", 0, 3, 7, 120, 700},
        // An older Spitfire writes the first lines only.
        {"SFDOORS.DAT", lines({"12", "Frida Fire", "X", "Frida", "0", "0", "45", "1", "C:\\SF", "FALSE", "30"}) + "\x1A",
         "", "Frida Fire", "Frida Fire", "", 0, 45, 30, 24, false, 1, "", "", "", 0, 0, 0, 0, 0},
        {"SFDOORS.DAT", lines(localSf), "", "Frida Fire", "Frida Fire", "Dover, DE", 0, 45, 30, 24, true, 2,
         "555-0131", "", "", 0, 3, 7, 120, 700},
        {"CALLINFO.BBS", lines(callInfo("0", "REMOTE", "COM2")), "stdio", "Walt Wildcat", "Walt Wildcat", "Reno, NV",
         2400, 33, 60, 23, true, 3, "555-0177", "07-04-66", "", 88, 4, 9, 0, 0},
        {"CALLINFO.BBS", lines(callInfo("3", "REMOTE", "COM1")), "stdio", "Walt Wildcat", "Walt Wildcat", "Reno, NV",
         9600, 33, 60, 23, true, 3, "555-0177", "07-04-66", "", 88, 4, 9, 0, 0},
        // A code past the table's: the port's own speed.
        {"CALLINFO.BBS", lines(callInfo("9", "REMOTE", "COM1")), "stdio", "Walt Wildcat", "Walt Wildcat", "Reno, NV",
         38400, 33, 60, 23, true, 3, "555-0177", "07-04-66", "", 88, 4, 9, 0, 0},
        {"CALLINFO.BBS", lines(callInfo("5", "LOCAL", "COM0")), "", "Walt Wildcat", "Walt Wildcat", "Reno, NV", 0,
         33, 60, 23, true, 3, "555-0177", "07-04-66", "", 88, 4, 9, 0, 0},
        // Written with DOS's ECHO: a blank before each line end.
        {"DOORFILE.SR", lines({"Solar Sam ", "1 ", "1 ", "25 ", "14400 ", "1 ", "50 ", "Samuel Solar "}), "stdio",
         "Samuel Solar", "Solar Sam", "", 14400, 50, host::kUnknownSecurity, 24, true, 1, "", "", "", 0, 0, 0, 0, 0},
        // Seven lines, nothing known, and the end-of-file mark.
        {"doorfile.sr", lines({"Solar Sam", "-1", "-1", "-1", "2400", "1", "-1"}) + "\x1A", "stdio", "Solar Sam",
         "Solar Sam", "", 2400, host::kUnknownTimeLimit, host::kUnknownSecurity, 24, false, 1, "", "", "", 0, 0, 0, 0, 0},
        {"DOORFILE.SR", lines({"Solar Sam", "0", "0", "25", "0", "0", "30"}), "", "Solar Sam", "Solar Sam", "", 0, 30,
         host::kUnknownSecurity, 24, false, 1, "", "", "", 0, 0, 0, 0, 0},
    };
}

host::ExitInfoRecord exitInfoOf(const std::string& dir) {
    auto bytes = test::ReadBytes(dir + "/EXITINFO.BBS");
    host::ExitInfoRecord x;
    EXPECT_EQ(bytes.size(), ei::kSize);
    std::copy_n(bytes.begin(), std::min(bytes.size(), ei::kSize), x.bytes.begin());
    return x;
}

}  // namespace

TEST(DropFormats, EachFieldReachesTheCallersRecord) {
    for (const auto& c : formatCases()) {
        SCOPED_TRACE(std::string(c.file) + " " + c.line);
        test::TempDir tmp;
        test::WriteBytes(tmp.file(c.file), c.text);
        host::DropCaller caller;
        ASSERT_EQ(host::ReadDropFile(tmp.file(c.file), caller), "");
        EXPECT_EQ(caller.line, c.line);
        EXPECT_EQ(caller.node, c.node);
        kit::HostTree tree;
        ASSERT_EQ(kit::WriteHostTree(kit::TreeOptionsFor(caller, tmp.file("tree")), tree), "");
        host::ExitInfoRecord x = exitInfoOf(tree.nodeDir);
        EXPECT_EQ(x.get(ei::userName).str(), c.name);
        EXPECT_EQ(x.get(ei::userHandle).str(), c.handle);
        EXPECT_EQ(x.get(ei::userLocation).str(), c.location);
        EXPECT_EQ(x.get(ei::baudRate), c.speed);
        EXPECT_EQ(x.get(ei::timeLeft), c.timeLeft);
        EXPECT_EQ(x.get(ei::securityLevel), c.security);
        EXPECT_EQ(x.get(ei::screenLength), c.screenLength);
        EXPECT_EQ((x.get(ei::attribute) & ei::kAnsiBit) != 0, c.ansi);
        EXPECT_EQ(x.get(ei::dataPhone).str(), c.phone);
        EXPECT_EQ(x.get(ei::voicePhone).str(), c.phone);
        EXPECT_EQ(x.get(ei::birthDate).str(), c.birthDate);
        EXPECT_EQ(x.get(ei::lastCallDate).str(), c.lastCallDate);
        EXPECT_EQ(x.get(ei::timesCalled), c.timesCalled);
        EXPECT_EQ(x.get(ei::uploadFiles), c.uploads);
        EXPECT_EQ(x.get(ei::downloadFiles), c.downloads);
        EXPECT_EQ(x.get(ei::uploadKb), c.uploadKb);
        EXPECT_EQ(x.get(ei::downloadKb), c.downloadKb);
        // Nothing of the sample caller the host-tree tool would invent.
        EXPECT_EQ(x.get(ei::userComment).str(), "");
        EXPECT_EQ(x.get(ei::lastCallerName).str(), "");
        // A password in the drop file goes nowhere.
        for (const char* secret : {"TOPSECRET", "HUNTER2"})
            for (const char* f : {"EXITINFO.BBS", "DORINFO1.DEF", "USERON.BBS"}) {
                auto b = test::ReadBytes(tree.nodeDir + "/" + f);
                EXPECT_EQ(std::search(b.begin(), b.end(), secret, secret + std::char_traits<char>::length(secret)),
                          b.end())
                    << f;
            }
    }
}

TEST(DropFormats, TimeLeftAndSecurityGoBackWhereTheFormatHasThem) {
    struct Case {
        const char* file;
        std::vector<std::string> before;
        const char* eol;
        std::vector<std::pair<std::size_t, std::string>> changed;  // line, new text
    };
    const Case cases[] = {
        {"CHAIN.TXT", chainTxt(), "\r\n", {{11, "7"}, {16, "720.000"}}},
        {"SFDOORS.DAT", sfDoorsDat(), "\r\n", {{7, "12"}, {11, "7"}}},
        {"CALLINFO.BBS", callInfo("0", "REMOTE", "COM2"), "\n", {{4, "7"}, {5, "12"}}},
        {"DOORFILE.SR", {"Solar Sam ", "1 ", "1 ", "25 ", "14400 ", "1 ", "50 ", "Samuel Solar "}, "\r\n", {{7, "12"}}},
        // A time limit the BBS did not know stays unknown.
        {"DOORFILE.SR", {"Solar Sam", "-1", "-1", "-1", "2400", "1", "-1"}, "\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test::TempDir tmp;
        std::string text = lines(c.before, c.eol) + "\x1A";
        test::WriteBytes(tmp.file(c.file), text);
        host::DropCaller caller;
        ASSERT_EQ(host::ReadDropFile(tmp.file(c.file), caller), "");
        ASSERT_EQ(host::WriteBack(caller, 12, 7), "");
        std::vector<std::string> after = c.before;
        for (const auto& [line, value] : c.changed) after[line - 1] = value;
        auto b = test::ReadBytes(tmp.file(c.file));
        EXPECT_EQ(std::string(b.begin(), b.end()), lines(after, c.eol) + "\x1A");
    }
}

TEST(DropFormats, BadFilesSayWhichLineAndField) {
    struct Case {
        const char* file;
        std::vector<std::string> text;
        const char* says;
    };
    std::vector<std::string> chain = chainTxt(), sf = sfDoorsDat(), info = callInfo("0", "REMOTE", "COM1");
    auto with = [](std::vector<std::string> l, std::size_t n, const char* v) {
        l[n - 1] = v;
        return l;
    };
    const Case cases[] = {
        {"CHAIN.TXT", with(chain, 11, "lots"), "line 11 (security level) is not a number: \"lots\""},
        {"CHAIN.TXT", with(chain, 16, "forever"), "line 16 (time allowed in seconds) is not a number: \"forever\""},
        {"CHAIN.TXT", std::vector<std::string>(chain.begin(), chain.begin() + 12),
         "truncated: 12 lines, CHAIN.TXT has 31"},
        {"CHAIN.TXT", with(with(chain, 2, ""), 3, ""), "line 3 (caller's name) is empty"},
        {"SFDOORS.DAT", with(sf, 10, "MAYBE"), "line 10 (ANSI) is not TRUE or FALSE: \"MAYBE\""},
        {"SFDOORS.DAT", with(sf, 7, "-5"), "line 7 (minutes left) is not a number: \"-5\""},
        {"CALLINFO.BBS", with(info, 28, "ELSEWHERE"), "line 28 (LOCAL or REMOTE) is neither: \"ELSEWHERE\""},
        {"CALLINFO.BBS", with(info, 29, "LPT1"), "line 29 is not a COM port: \"LPT1\""},
        {"CALLINFO.BBS", with(info, 2, "fast"), "line 2 (speed code) is not a number: \"fast\""},
        {"DOORFILE.SR", {"Solar Sam", "1", "1", "25", "2400"}, "truncated: 5 lines, DOORFILE.SR has 7 or 8"},
        {"DOORFILE.SR", {"Solar Sam", "yes", "1", "25", "2400", "1", "30"}, "line 2 (ANSI) is not a number: \"yes\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        test::TempDir tmp;
        test::WriteBytes(tmp.file(c.file), lines(c.text));
        host::DropCaller caller;
        EXPECT_EQ(host::ReadDropFile(tmp.file(c.file), caller), c.says);
    }
}

// A directory holding several drop files gives the first of the search order.
TEST(DropFormats, TheSearchOrderGoesOnAfterTheLinuxBbsesFiles) {
    const char* const order[] = {"DOOR32.SYS", "door.sys",     "DORINFO1.DEF", "Chain.Txt",
                                 "SFDOORS.DAT", "callinfo.bbs", "DOORFILE.SR"};
    test::TempDir tmp;
    for (const char* f : order) test::WriteBytes(tmp.file(f), "x\r\n");
    for (const char* f : order) {
        EXPECT_EQ(host::FindDropFile(tmp.path()), tmp.file(f));
        std::filesystem::remove(tmp.file(f));
    }
    EXPECT_EQ(host::FindDropFile(tmp.path()), "");
}
