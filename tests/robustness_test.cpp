// Damaged host files: empty, cut short, oversized or garbage. The door must
// end in an orderly way every time and never damage EXITINFO.BBS.
#include <gtest/gtest.h>

#include <random>

#include "control/console.h"
#include "control/keys.h"
#include "door/zintrak.h"
#include "host/hostconfig.h"
#include "host/records.h"
#include "host/state.h"
#include "io/emulator.h"
#include "platform/runtime.h"
#include "platform/textio.h"
#include "session/session.h"
#include "support/testsupport.h"
#include "text/language.h"

using namespace zt;

namespace {

enum class Damage { Empty, OneByte, Half, Garbage, Oversized };

// Garbage without path separators, so a damaged path can never reach
// outside the test's own directory.
std::vector<uint8_t> garbage(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& c : b) {
        do c = static_cast<uint8_t>(rng());
        while (c == '/' || c == '\\');
    }
    return b;
}

std::vector<uint8_t> damaged(const std::vector<uint8_t>& good, Damage d, unsigned seed) {
    switch (d) {
        case Damage::Empty: return {};
        case Damage::OneByte: return {good.empty() ? uint8_t{0} : good[0]};
        case Damage::Half: return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
        case Damage::Garbage: return garbage(good.size(), seed);
        case Damage::Oversized: {
            auto b = good;
            auto tail = garbage(200'000, seed);
            b.insert(b.end(), tail.begin(), tail.end());
            return b;
        }
    }
    return good;
}

}  // namespace

TEST(Robustness, DamagedHostFilesNeverCrashOrCorruptTheCaller) {
    const char* files[] = {"CONFIG.RA", "MODEM.RA", "EXITINFO.BBS", "USERON.BBS", "LANGUAGE.RA", "ENGLISH.RAL", "DORINFO1.DEF"};
    const Damage damages[] = {Damage::Empty, Damage::OneByte, Damage::Half, Damage::Garbage, Damage::Oversized};
    unsigned seed = 1;
    for (const char* file : files) {
        for (Damage d : damages) {
            for (int round = 0; round < (d == Damage::Garbage ? 8 : 1); ++round, ++seed) {
                SCOPED_TRACE(std::string(file) + " damage " + std::to_string(static_cast<int>(d)) + " seed " +
                             std::to_string(seed));
                test::ResetRuntime();
                test::TempDir tmp;
                tools::HostTreeOptions o;
                o.dir = tmp.path();
                o.ansi = false;
                test::MakeTree(o);
                std::string path = tmp.file(file);
                test::WriteBytes(path, damaged(test::ReadBytes(path), d, seed));
                auto before = test::ReadBytes(tmp.file("EXITINFO.BBS"));
                test::Console.keys.push_back(13);

                int code = test::RunDoor(door::zintrakProgram, tmp.path());
                // An orderly end: the door's own exit code, or the read error
                // a language file too short for its prompt count gives.
                EXPECT_TRUE(code == 0 || code == platform::ioReadError) << code << " " << test::Console.text;
                auto after = test::ReadBytes(tmp.file("EXITINFO.BBS"));
                ASSERT_GE(after.size(), before.size());
                if (before.size() > host::exitinfo::kSize) {
                    EXPECT_TRUE(std::equal(before.begin() + host::exitinfo::kSize, before.end(),
                                           after.begin() + host::exitinfo::kSize));
                }
            }
        }
    }
}

TEST(Robustness, DamagedLimitsFileStillSetsTheLevel) {
    for (Damage d : {Damage::Empty, Damage::Half, Damage::Garbage, Damage::Oversized}) {
        test::ResetRuntime();
        test::TempDir tmp;
        tools::HostTreeOptions o;
        o.dir = tmp.path();
        test::MakeTree(o);
        std::string path = tmp.file("LIMITS.RA");
        test::WriteBytes(path, damaged(test::ReadBytes(path), d, 99));
        test::InDir(tmp.path(), [] {
            session::doorInit();
            session::doorStart();
            host::applySecurityLevel(250);
        });
        EXPECT_EQ(host::Session.exitInfo.get(host::exitinfo::securityLevel), 250);
        EXPECT_GE(host::Session.exitInfo.get(host::exitinfo::timeLeft), 1);
    }
}

TEST(Robustness, LanguageIndexPointingOutsideTheFileGivesEmptyPrompts) {
    test::ResetRuntime();
    test::TempDir tmp;
    tools::HostTreeOptions o;
    o.dir = tmp.path();
    test::MakeTree(o);
    // A count far beyond the entries, and index words aiming past the end.
    std::vector<uint8_t> ral = {0xFF, 0x7F};
    for (int i = 0; i < 100; ++i) ral.insert(ral.end(), {0xF0, 0xFF});
    test::WriteBytes(tmp.file("ENGLISH.RAL"), ral);
    test::InDir(tmp.path(), [] {
        session::doorInit();
        session::doorStart();
    });
    EXPECT_EQ(text::Language.count, 0x7FFF);
    EXPECT_EQ(text::PromptText(37).str(), "");
    EXPECT_EQ(text::PromptText(5000).str(), "");
}

// Strangers' bytes: random caller input and random door text (the console's
// ANSI and AVATAR interpreters) for each emulation. Nothing may crash, the
// queues stay bounded, and the door keeps answering.
TEST(CallerBytes, RandomInputAndOutputNeverHangOrGrow) {
    for (int emulation = 0; emulation < 3; ++emulation) {
        test::ResetRuntime();
        auto& line = test::StartScriptedSession(emulation >= 1, emulation == 2);
        // The interpreters and the key decoder under strangers' bytes; the
        // expander's own codes would wait for keys or run displays here.
        control::ConsoleExpand = control::ConsoleIdentity;
        std::mt19937 rng(1234u + static_cast<unsigned>(emulation));
        for (int round = 0; round < 200; ++round) {
            std::string in(rng() % 64, '\0');
            for (auto& c : in) c = static_cast<char>(rng());
            line.toDoor += in + "\x1b[A";  // never left inside an unfinished ESC [
            for (int i = 0; i < 40 && control::PollInput(); ++i) control::GetKey();
            std::string out(rng() % 300, '\0');
            for (auto& c : out) c = static_cast<char>(rng());
            platform::Write(platform::Output, out);
            EXPECT_LE(host::Session.localKeys.size(), 255u);
            EXPECT_LE(host::Session.remoteKeys.size(), 255u);
            test::TakeSent(line);
        }
        // Still a working door: a plain write reaches the caller as it is.
        platform::Write(platform::Output, "\x16\x01\x07");  // ends any AVATAR command left open
        platform::Write(platform::Output, "\x1b[0m");
        test::TakeSent(line);
        io::Emulator.avatarBuffer.clear();
        platform::Write(platform::Output, "still here");
        EXPECT_NE(line.fromDoor.find("still here"), std::string::npos) << emulation;
    }
}
