// Choosing the caller's .RAL file with its fallbacks, and prompt lookup with
// colours, filler and built-in texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/records.h"
#include "host/state.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "support/testsupport.h"
#include "text/kitoptions.h"
#include "text/language.h"

namespace zt {
namespace {

using host::Session;
using text::PromptText;

struct RalEntry {
    uint8_t colour;
    std::string bytes;
};

void PutWord(std::vector<uint8_t>& ral, std::size_t at, uint16_t w) {
    ral[at] = static_cast<uint8_t>(w);
    ral[at + 1] = static_cast<uint8_t>(w >> 8);
}

// A .RAL file: the count, one index word per prompt, then each prompt as its
// colour byte and text.
std::vector<uint8_t> BuildRal(const std::vector<RalEntry>& entries) {
    std::vector<uint8_t> ral(2 + 2 * entries.size(), 0);
    PutWord(ral, 0, static_cast<uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        PutWord(ral, 2 * (i + 1), host::ralfile::wordFor(static_cast<uint32_t>(ral.size())));
        ral.push_back(entries[i].colour);
        ral.insert(ral.end(), entries[i].bytes.begin(), entries[i].bytes.end());
    }
    return ral;
}

// A text from a literal, embedded zero bytes included.
template <std::size_t N>
std::string Ral(const char (&s)[N]) { return std::string(s, N - 1); }

struct Language {
    const char* name;
    const char* ralPath;
};

void WriteLanguageRa(const std::string& path, const std::vector<Language>& languages) {
    std::vector<uint8_t> bytes;
    for (const auto& l : languages) {
        host::LanguageRaRecord r;
        r.set(host::languagera::name, l.name);
        r.set(host::languagera::ralPath, l.ralPath);
        bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    }
    test::WriteBytes(path, bytes);
}

class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        ::mkdir(sys.c_str(), 0777);
        Session.workDir = platform::FromHostPath(tmp.path()) + "\\";
        Session.systemDir = platform::FromHostPath(sys) + "\\";
        Session.config.set(host::configra::logFileName, "RA.LOG");
    }
    void TearDown() override { text::CloseLanguage(); }

    void Load() { test::InDir(tmp.path(), [] { text::LoadLanguage(); }); }

    // Makes the file the caller's language 1 and opens it.
    void OpenRal(const std::vector<uint8_t>& ral) {
        test::WriteBytes(tmp.file("TEST.RAL"), ral);
        WriteLanguageRa(sys + "/LANGUAGE.RA", {{"Test", "TEST.RAL"}});
        Session.exitInfo.set(host::exitinfo::language, 1);
        Load();
        ASSERT_EQ(test::Console.text, "");
    }

    test::TempDir tmp;
    std::string sys = tmp.file("sys");
};

// ---- PromptText ----

std::vector<RalEntry> SampleEntries() {
    return {
        {14, Ral("\0\xFF\0")},                      // 1: filler only
        {0, ""},                                     // 2: empty
        {14, "Hello there"},                         // 3
        {0, "Plain text"},                           // 4
        {14, "Press\xFF any key"},                   // 5
        {14, "Two words\xFF"},                       // 6: 0xFF as filler still moves the code
        {14, "Single\xFF"},                          // 7
        {7, Ral("Trail\0\xFF\0")},                   // 8
        {0, "abcde" + std::string(256, 'z')},        // 9: 261 bytes, length modulo 256
        {12, "After the long one"},                  // 10: positions past 255
        {0, Ral("The last one\0, to the very end")}, // 11
    };
}

TEST_F(LanguageTest, PromptsFromTheFile) {
    OpenRal(BuildRal(SampleEntries()));
    ASSERT_EQ(text::Language.count, 11);
    struct Case {
        text::PromptId id;
        std::string coloured, plain;
    };
    const Case cases[] = {
        {1, "Y Yes", "Y Yes"},
        {2, "N No", "N No"},
        {3, "`A14:Hello there", "Hello there"},
        {4, "Plain text", "Plain text"},
        {5, "Press\xFF `A14:any key", "Press\xFF any key"},
        {6, "Two `A14:words", "Two words"},
        {7, "`A14:Single", "Single"},
        {8, "`A7:Trail", "Trail"},
        {9, "abcde", "abcde"},
        {10, "`A12:After the long one", "After the long one"},
        {11, Ral("The last one\0, to the very end"), Ral("The last one\0, to the very end")},
        {12, "", ""},
        {117, "ON ", "ON "},
    };
    for (bool colours : {true, false}) {
        text::KitOptions.promptColours = colours;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "prompt " << c.id << (colours ? " with colours" : " without"));
            EXPECT_EQ(PromptText(c.id).str(), colours ? c.coloured : c.plain);
        }
    }
}

TEST_F(LanguageTest, IndexOutsideTheFileGivesEmptyTextOverTheBuiltIn) {
    std::vector<uint8_t> ral = BuildRal({{0, "first"}, {0, "second"}});
    PutWord(ral, 2, host::ralfile::wordFor(static_cast<uint32_t>(ral.size() + 50)));
    OpenRal(ral);
    EXPECT_EQ(PromptText(1).str(), "");  // built-in "Y Yes" not used
    EXPECT_EQ(PromptText(2).str(), "second");
}

TEST_F(LanguageTest, CountPastTheIndexTableGivesEmptyTexts) {
    std::vector<uint8_t> ral = BuildRal({{0, "first"}});
    PutWord(ral, 0, 600);  // index words of most prompts lie past the end
    OpenRal(ral);
    EXPECT_EQ(PromptText(489).str(), "");  // built-in "Nobody" not used
    EXPECT_EQ(PromptText(651).str(), "Unknown");  // above the count
}

TEST_F(LanguageTest, WithoutAFileOnlyBuiltInsAreKnown) {
    EXPECT_EQ(PromptText(117).str(), "ON ");
    EXPECT_EQ(PromptText(118).str(), "OFF");
    EXPECT_EQ(PromptText(390).str(), "Jul");
    EXPECT_EQ(PromptText(473).str(), "");
    EXPECT_EQ(PromptText(72).str(), "");
}

// ---- LoadLanguage fallbacks ----

const std::string kWarn1 = "Unable to use requested .RAL file. Trying language 1.\r\n";
const std::string kWarn2 = "Unable to use language 1. Trying ENGLISH.RAL\r\n";
const std::string kWarn3Text = "WARNING: Unable to open any .RAL file. Some text may be suppressed!";
const std::string kWarn3 = kWarn3Text + "\r\n";

enum Files : unsigned { kLanguageRa = 1, kEng = 2, kDe = 4, kDefault = 8, kAll = 15 };

struct FallbackCase {
    const char* what;
    uint8_t language;
    unsigned files;
    bool warnings;
    const char* name;
    uint8_t languageAfter;
    const char* prompt1;
    std::string console;
    int seconds;  // waited on the clock
    bool logged;
};

class Fallback : public LanguageTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(Fallback, ChoosesFileAndWarns) {
    const auto& c = GetParam();
    text::KitOptions.languageWarnings = c.warnings;
    if (c.files & kLanguageRa)
        WriteLanguageRa(sys + "/LANGUAGE.RA", {{"English", "ENG.RAL"}, {"Deutsch", "DE.RAL"}, {"Gone", "GONE.RAL"}});
    if (c.files & kEng) test::WriteBytes(tmp.file("ENG.RAL"), BuildRal({{0, "Y English"}}));
    if (c.files & kDe) test::WriteBytes(tmp.file("DE.RAL"), BuildRal({{0, "J Deutsch"}}));
    if (c.files & kDefault) test::WriteBytes(tmp.file("ENGLISH.RAL"), BuildRal({{0, "Y Default"}}));
    Session.exitInfo.set(host::exitinfo::language, c.language);
    const int32_t ticks = platform::BiosTicks();

    Load();

    EXPECT_EQ(test::Console.text, c.console);
    EXPECT_EQ(text::Language.record.name.str(), c.name);
    EXPECT_EQ(Session.exitInfo.get(host::exitinfo::language), c.languageAfter);
    EXPECT_EQ(PromptText(1).str(), c.prompt1);
    const bool builtInOnly = std::string(c.prompt1) == "Y Yes";
    EXPECT_EQ(text::Language.count, builtInOnly ? 0 : 1);
    EXPECT_NEAR((platform::BiosTicks() - ticks) / 18.2, c.seconds, 0.1);
    const std::vector<uint8_t> logBytes = test::ReadBytes(tmp.file("RA.LOG"));
    const std::string log(logBytes.begin(), logBytes.end());
    if (c.logged) {
        EXPECT_EQ(log.substr(0, 2), "> ");
        EXPECT_EQ(log.substr(log.size() - kWarn3.size()), kWarn3) << log;
    } else {
        EXPECT_FALSE(test::FileExists(tmp.file("RA.LOG")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Fallback,
    ::testing::Values(
        FallbackCase{"requested present", 2, kAll, true, "Deutsch", 2, "J Deutsch", "", 0, false},
        FallbackCase{"language 0 is 1", 0, kAll, true, "English", 1, "Y English", "", 0, false},
        FallbackCase{"requested file missing", 3, kAll, true, "English", 3, "Y English", kWarn1, 1, false},
        FallbackCase{"requested record missing", 9, kAll, true, "English", 9, "Y English", kWarn1, 1, false},
        FallbackCase{"language 1 missing", 2, kLanguageRa | kDefault, true, "Default", 0, "Y Default", kWarn1 + kWarn2, 1,
                     false},
        FallbackCase{"no language file list", 1, kDefault, true, "Default", 0, "Y Default", kWarn1 + kWarn2, 1, false},
        FallbackCase{"nothing usable", 1, 0, true, "Default", 0, "Y Yes", kWarn1 + kWarn2 + kWarn3, 2, true},
        FallbackCase{"language 1 missing, quiet", 2, kLanguageRa | kDefault, false, "Default", 0, "Y Default", "", 0,
                     false},
        FallbackCase{"nothing usable, quiet", 1, 0, false, "Default", 0, "Y Yes", "", 0, false}),
    [](const auto& info) {
        std::string n;
        for (const char* p = info.param.what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

TEST_F(LanguageTest, DefaultFileNameIsTrimmedBeforeUse) {
    text::KitOptions.defaultLanguageFile = "  FALLBACK.RAL ";
    test::WriteBytes(tmp.file("FALLBACK.RAL"), BuildRal({{0, "Y Fallback"}}));
    Load();
    EXPECT_EQ(test::Console.text, kWarn1 + "Unable to use language 1. Trying   FALLBACK.RAL \r\n");
    EXPECT_EQ(text::Language.record.ralPath.str(), "FALLBACK.RAL");
    EXPECT_EQ(PromptText(1).str(), "Y Fallback");
}

}  // namespace
}  // namespace zt
