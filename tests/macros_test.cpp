// Macro fields: every ^K and ^F letter against a caller record and host files
// from a host tree, the host files' failure results, damaged counts, and the
// letters that act (hang-up, clear to end of line, collection starts).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/state.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/textio.h"
#include "support/testsupport.h"
#include "text/expander.h"
#include "text/language.h"
#include "text/macros.h"

using namespace zt;
using host::Session;
namespace ei = host::exitinfo;

namespace {

struct Case {
    char letter;
    const char* expected;
};

std::vector<uint8_t> Words(uint16_t a, uint16_t b, uint16_t c) {
    return {uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8), uint8_t(c), uint8_t(c >> 8)};
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

std::string K(char c) { return text::MacroK(static_cast<uint8_t>(c)).str(); }
std::string F(char c) { return text::MacroF(static_cast<uint8_t>(c)).str(); }

// A single-line host tree as the door's start directory: its EXITINFO.BBS,
// CONFIG.RA and English language loaded, the message base and the groups
// written beside it. FGROUPS.RA lies in the start directory, MGROUPS.RA only
// in the system directory (SYS\), so both places of the search are used.
class MacrosTest : public test::TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        text::Expander = text::ExpanderState{};
        back = test::CurrentDir();
        tree();
        test::ChangeDir(tmp.path());
        Load(Session.exitInfo, "EXITINFO.BBS");
        Load(Session.config, "CONFIG.RA");
        Session.systemDir = "SYS\\";
        Session.nodeNumber = 3;
        text::LoadLanguage();

        auto& x = Session.exitInfo;
        x.set(ei::kValue1, 65535);
        x.set(ei::kValue2, 17);
        x.set(ei::kValueF, 250);
        x.set(ei::minutesUsed, 95);
        x.set(ei::baudRate, 2400);
        x.set(ei::eventTime, "23:10");
        x.set(ei::flags(0), 0x01);
        x.set(ei::flags(1), 0x82);
        x.set(ei::flags(2), 0xFF);
        x.set(ei::flags(3), 0x00);
        x.set(ei::netmailCredit, 99);
        x.set(ei::msgsPosted, 40000);
        x.set(ei::highRead, 1234);
        x.set(ei::attribute, 0x08 | 0x40);       // ANSI, and bit 6
        x.set(ei::attribute2, 0x02 | 0x80);      // AVATAR, and bit 7
        x.set(ei::extraDate, "02-29-24");
        x.set(ei::userText1, "one");
        x.set(ei::userText2, "two");
        x.set(ei::userText3, "three");
        x.set(ei::userText4, "four");
        x.set(ei::sexCode, 2);
        x.set(ei::kChar, 'Q');
        x.set(ei::fileGroup, 2);
        x.set(ei::msgGroup, 1);

        ::mkdir("MSGBASE", 0777);
        ::mkdir("SYS", 0777);
        test::WriteBytes("MSGBASE/MSGINFO.BBS", Words(300, 65535, 7));
        test::WriteBytes("MSGBASE/USERS.BBS", std::string(3 * host::usersbbs::kSize + 500, 'u'));
        test::WriteBytes("FGROUPS.RA", test::GroupRecords({"Uploads", "Utilities"}));
        test::WriteBytes("SYS/MGROUPS.RA", test::GroupRecords({"Local chat", "Netmail"}));
    }
    void TearDown() override {
        text::CloseLanguage();
        test::ChangeDir(back);
    }
    template <typename Image>
    void Load(Image& image, const char* name) {
        std::vector<uint8_t> b = test::ReadBytes(tmp.file(name));
        ASSERT_EQ(b.size(), Image::size) << name;
        std::memcpy(image.data(), b.data(), b.size());
    }
    // Checks each letter as given and, for letters, in the other case too.
    void Expect(const std::vector<Case>& cases, std::string (*macro)(char), const char* family) {
        for (const auto& c : cases) {
            EXPECT_EQ(macro(c.letter), c.expected) << family << " " << c.letter;
            if (c.letter >= 'A' && c.letter <= 'Z') {
                EXPECT_EQ(macro(static_cast<char>(c.letter + 32)), c.expected) << family << " lower " << c.letter;
            }
        }
    }
    std::string back;
};

TEST_F(MacrosTest, EveryKLetter) {
    Expect({{'1', "65535"},
            {'2', "17"},
            {'A', "4711"},
            {'B', "Previous Caller"},
            {'C', "7"},
            {'D', "300"},
            {'E', "65535"},
            {'F', "250"},
            {'G', "Saturday"},
            {'S', "Sat"},
            {'H', "3"},
            {'I', "15:45"},
            {'J', "04-07-26 "},  // DD-MM-YY, the caller's format 1
            {'M', "95"},
            {'N', "00"},
            {'O', "60"},
            {'P', "00"},
            {'R', "2400"},
            {'V', "23:10"},
            {'W', "03"},
            {'X', ""},
            {'[', ""},
            {'\\', ""},
            {']', ""},
            {'!', ""}},
           K, "^K");
}

TEST_F(MacrosTest, EveryFLetter) {
    Expect({{'A', "Sample Caller"},
            {'W', "Sample"},
            {'B', "Springfield"},
            {'C', "Unknown"},
            {'D', "555-0100"},
            {'E', "555-0199"},
            {'F', "01-12-26 "},
            {'G', "19:30"},
            {'H', "X-------"},
            {'I', "-X-----X"},
            {'J', "XXXXXXXX"},
            {'K', "--------"},
            {'L', "99"},
            {'M', "40000"},
            {'N', "1234"},
            {'O', "100"},
            {'P', "42"},
            {'Q', "3"},
            {'R', "410"},
            {'S', "12"},
            {'T', "2048"},
            {'U', "95"},
            {'V', "24"},
            {'?', "3"},    // 12 / (3 + 1)
            {'@', "4"},    // 2048 / (410 + 1)
            {'X', "ON "},
            {'Y', "OFF"},
            {'Z', "OFF"},
            {'0', "ON "},
            {'1', "OFF"},
            {'2', "OFF"},
            {'8', "ON "},
            {';', "OFF"},
            {'(', "ON "},
            {'3', "Sample"},
            {'4', "15-01-24 "},
            {'5', "20-05-70 "},
            {'6', "29-02-24 "},
            {'<', "DD-MM-YY"},
            {'=', "ON "},
            {'>', "four"},
            {'\'', "Female"},
            {'!', "Q"},
            {'$', "one"},
            {'%', "two"},
            {'&', "three"},
            {'[', "1024"},
            {'\\', "English"},
            {']', "Sample call made by the host-tree tool"},
            {'*', "2"},
            {'+', "1"},
            {'#', "Utilities"},
            {')', "Local chat"}},
           F, "^F");
}

TEST_F(MacrosTest, LettersWithoutAMacroGiveNothing) {
    const std::string kLetters = "12ABCDEFGSHIJMNOPRVWX[\\]!";
    const std::string fLetters = "AWBCDEFGHIJKLMNOPQRSTUV?@XYZ0128;(3456<=>'!$%&[\\]*+#)";
    for (int c = 0; c < 256; ++c) {
        auto up = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (kLetters.find(up) == std::string::npos) {
            EXPECT_EQ(K(static_cast<char>(c)), "") << "^K " << c;
        }
        if (fLetters.find(up) == std::string::npos) {
            EXPECT_EQ(F(static_cast<char>(c)), "") << "^F " << c;
        }
    }
    // Nothing of this started a collection.
    EXPECT_TRUE(text::Expander.attrBuffer.empty());
    EXPECT_TRUE(text::Expander.promptBuffer.empty());
    EXPECT_TRUE(text::Expander.fileBuffer.empty());
}

TEST_F(MacrosTest, FieldEdgeCases) {
    auto& x = Session.exitInfo;
    x.set(ei::userName, "Cher");
    EXPECT_EQ(F('W'), "Cher");
    x.set(ei::userName, " Leading");
    EXPECT_EQ(F('W'), "");

    x.set(ei::minutesUsed, 32768);  // taken as signed: shown as 0
    EXPECT_EQ(F('U'), "0");
    EXPECT_EQ(K('M'), "0");
    x.set(ei::totalCalls, -5);
    EXPECT_EQ(K('A'), "0");

    Session.nodeNumber = 12;
    EXPECT_EQ(K('W'), "12");

    x.set(ei::downloadFiles, 10);
    x.set(ei::uploadFiles, 0);
    EXPECT_EQ(F('?'), "10");
    x.set(ei::uploadFiles, 4);
    EXPECT_EQ(F('?'), "2");

    x.set(ei::attribute, 0);
    EXPECT_EQ(F('X'), "OFF");
    x.set(ei::userText4, "");
    EXPECT_EQ(F('='), "OFF");
    EXPECT_EQ(F('>'), "Nobody");

    // Prompts that neither the language file nor the built-in table holds.
    x.set(ei::dateFormat, 0);
    EXPECT_EQ(F('<'), "");
    x.set(ei::sexCode, 3);
    EXPECT_EQ(F('\''), "");
    x.set(ei::sexCode, 0);
    EXPECT_EQ(F('\''), "Unknown");

    // A date field that is no date.
    x.set(ei::lastCallDate, "");
    EXPECT_EQ(F('F'), "Invalid  ");
}

TEST(MacrosWeekday, ShortNameIsFirstThreeLetters) {
    test::ResetRuntime(platform::DateTime{2026, 7, 1, 0, 9, 5, 0, 0});  // a Wednesday
    EXPECT_EQ(K('G'), "Wednesday");
    EXPECT_EQ(K('s'), "Wed");
    EXPECT_EQ(K('I'), "09:05");
}

// Counts stored as -1 (or near the 32-bit limits) must give a number, not a
// division fault.
TEST_F(MacrosTest, DamagedCountsNeverFault) {
    auto& x = Session.exitInfo;
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    struct {
        int32_t downloads, uploads;
        const char* expected;
    } cases[] = {
        {10, -1, "0"},                // divisor zero
        {kMin, -2, "2147483647"},     // quotient beyond 32 bits
        {kMax, kMax, "0"},            // divisor beyond 32 bits
        {-40, 1, "0"},                // negative quotient
        {kMax, 0, "2147483647"},
    };
    for (const auto& c : cases) {
        x.set(ei::downloadFiles, c.downloads);
        x.set(ei::uploadFiles, c.uploads);
        x.set(ei::downloadKb, c.downloads);
        x.set(ei::uploadKb, c.uploads);
        EXPECT_EQ(F('?'), c.expected) << c.downloads << " / " << c.uploads << " + 1";
        EXPECT_EQ(F('@'), c.expected) << c.downloads << " / " << c.uploads << " + 1";
    }
}

TEST_F(MacrosTest, MessageBaseFailuresGiveZero) {
    test::WriteBytes("MSGBASE/MSGINFO.BBS", std::string(5, '\xFF'));  // short of one record
    test::WriteBytes("MSGBASE/USERS.BBS", std::string(host::usersbbs::kSize - 1, 'u'));
    for (char c : {'C', 'D', 'E', 'H'}) EXPECT_EQ(K(c), "0") << c;

    ::unlink("MSGBASE/MSGINFO.BBS");
    ::unlink("MSGBASE/USERS.BBS");
    for (char c : {'C', 'D', 'E', 'H'}) EXPECT_EQ(K(c), "0") << c;

    // The files are read afresh on every evaluation, from the message base
    // path of CONFIG.RA.
    test::WriteBytes("MSGBASE/MSGINFO.BBS", Words(1, 2, 3));
    EXPECT_EQ(K('D'), "1");
    Session.config.set(host::configra::msgBasePath, " SYS ");  // trimmed, "\" added
    test::WriteBytes("SYS/MSGINFO.BBS", Words(9, 8, 7));
    test::WriteBytes("SYS/USERS.BBS", std::string(2 * host::usersbbs::kSize, 'u'));
    EXPECT_EQ(K('D'), "9");
    EXPECT_EQ(K('H'), "2");
}

TEST_F(MacrosTest, GroupNames) {
    auto& x = Session.exitInfo;
    struct {
        uint16_t group;
        const char* fileGroup;
        const char* msgGroup;
    } cases[] = {
        {0, "", ""},
        {1, "Uploads", "Local chat"},
        {2, "Utilities", "Netmail"},
        {3, "", ""},  // past the end
    };
    for (const auto& c : cases) {
        x.set(ei::fileGroup, c.group);
        x.set(ei::msgGroup, c.group);
        EXPECT_EQ(F('#'), c.fileGroup) << c.group;
        EXPECT_EQ(F(')'), c.msgGroup) << c.group;
    }

    // The start directory's file wins; a record cut short is no record; a
    // name longer than its field is cut to the field.
    std::vector<uint8_t> damaged = test::GroupRecords({"Here"});
    std::vector<uint8_t> longName(host::groupsra::kSize, 'N');
    longName[2] = 255;
    damaged.insert(damaged.end(), longName.begin(), longName.end());
    damaged.insert(damaged.end(), 100, 'z');
    test::WriteBytes("MGROUPS.RA", damaged);
    x.set(ei::msgGroup, 1);
    EXPECT_EQ(F(')'), "Here");
    x.set(ei::msgGroup, 2);
    EXPECT_EQ(F(')'), std::string(150, 'N'));
    x.set(ei::msgGroup, 3);
    EXPECT_EQ(F(')'), "");

    ::unlink("FGROUPS.RA");
    x.set(ei::fileGroup, 1);
    EXPECT_EQ(F('#'), "");  // in neither directory
}

TEST_F(MacrosTest, HostFilesAreClosedAfterEachEvaluation) {
    int before = OpenDescriptors();
    auto& x = Session.exitInfo;
    for (uint16_t group : {0, 1, 5}) {
        x.set(ei::fileGroup, group);
        x.set(ei::msgGroup, group);
        for (char c : {'C', 'D', 'E', 'H'}) K(c);
        F('#');
        F(')');
    }
    test::WriteBytes("MSGBASE/MSGINFO.BBS", std::string(3, 'm'));
    K('C');
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(MacrosActions, HangUpDropsDtrUnlessLocal) {
    test::ResetRuntime();
    platform::ScriptLine& line = test::StartScriptedSession();
    EXPECT_EQ(K('x'), "");
    EXPECT_EQ(line.dtrDrops, 1);

    Session.localMode = true;
    EXPECT_EQ(K('X'), "");
    EXPECT_EQ(line.dtrDrops, 1);
}

TEST(MacrosActions, ClearToEndOfLine) {
    test::ResetRuntime();
    platform::ScriptLine& line = test::StartScriptedSession(true, false);
    platform::GotoXY(1, 1);
    platform::Write(platform::Output, "abcdef");
    platform::GotoXY(3, 1);
    test::TakeSent(line);
    EXPECT_EQ(K('\\'), "");
    EXPECT_EQ(test::TakeSent(line), "\x1b[K");
    EXPECT_EQ(test::ScreenRow(0).substr(0, 6), "ab    ");
}

TEST(MacrosActions, CollectionsStart) {
    test::ResetRuntime();
    text::Expander = text::ExpanderState{};
    EXPECT_EQ(K('['), "");
    EXPECT_EQ(text::Expander.attrBuffer, "x");
    EXPECT_EQ(K(']'), "");
    EXPECT_EQ(text::Expander.promptBuffer, "x");
    EXPECT_EQ(K('!'), "");
    EXPECT_EQ(text::Expander.fileBuffer, "x");
    EXPECT_TRUE(text::Expander.commandBuffer.empty());
    EXPECT_FALSE(text::Expander.kPending || text::Expander.fPending);
}

}  // namespace
