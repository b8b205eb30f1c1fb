#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "control/console.h"
#include "control/hotkeys.h"
#include "host/records.h"
#include "host/state.h"
#include "io/emulator.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/runtime.h"
#include "session/session.h"
#include "text/expander.h"
#include "text/kitoptions.h"
#include "text/language.h"

namespace zt::test {

CapturedConsole Console;

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zt-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string DataFile(const std::string& name) { return std::string(ZT_TEST_DATA) + "/" + name; }

void SetFileSizeLimit(std::size_t bytes) {
    static rlimit unlimited;
    static bool saved = false;
    if (!saved) {
        ::getrlimit(RLIMIT_FSIZE, &unlimited);
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        saved = true;
    }
    rlimit limit = unlimited;
    if (bytes) limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

bool MakeStrangersLink(const std::string& target, const std::string& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0 && ::lchown(link.c_str(), 65534, 65534) == 0;
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

namespace {

void captureText(const uint8_t* p, std::size_t n) { Console.text.append(reinterpret_cast<const char*>(p), n); }
void captureCleared() { Console.text += "<CLS>"; }
bool scriptedKeyPressed() { return !Console.keys.empty(); }
uint8_t scriptedReadKey() {
    ++Console.keyReads;
    if (Console.keys.empty()) return 13;
    uint8_t k = Console.keys.front();
    Console.keys.pop_front();
    return k;
}

void (*g_body)() = nullptr;
// The expander hook as the program starts (constant-initialised).
const control::ExpandHook kStartExpand = control::ConsoleExpand;
void capturedBody() {
    CaptureConsole();
    g_body();
}

}  // namespace

void CaptureConsole() {
    auto& h = platform::Crt.hooks;
    h.text = captureText;
    h.cleared = captureCleared;
    h.keyPressed = scriptedKeyPressed;
    h.readKey = scriptedReadKey;
    h.keysGone = [] { return Console.keys.empty(); };
}

std::string ScreenRow(int row) {
    std::string s;
    for (int c = 0; c < platform::kScreenCols; ++c) s += static_cast<char>(platform::CellChar(c, row));
    return s;
}

void ResetRuntime(const platform::DateTime& when) {
    Console = CapturedConsole{};
    host::Session = host::SessionState{};
    text::Language = text::LanguageState{};
    text::KitOptions = text::KitOptionsRec{};
    control::LocalConsole = control::LocalConsoleRec{};
    control::Hotkeys.fill(nullptr);
    platform::Runtime = platform::RuntimeState{};
    platform::FossilReset();
    io::Emulator = io::EmulatorState{};
    text::Expander = text::ExpanderState{};
    control::ConsoleExpand = kStartExpand;
    session::InstallHooks();
    platform::SimulateClock(when);
    platform::CrtInit();
    CaptureConsole();
}

int RunDoor(void (*body)(), const std::string& dir) {
    g_body = body;
    int code = 0;
    InDir(dir, [&] { code = platform::RunProgram(capturedBody); });
    return code;
}

void ChangeDir(const std::string& dir) {
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
}

std::string CurrentDir() { return std::filesystem::current_path().string(); }

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1'000'000;
}

bool HaveSocketDiagnostics() {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void UnsetEnv(const char* name) { ::unsetenv(name); }

platform::ScriptLine& StartScriptedSession(bool ansi, bool avatar) {
    auto& s = host::Session;
    platform::ScriptLine& line = platform::FossilAttachScript(0);
    s.exitInfo.set(host::exitinfo::userName, PString("Test Caller"));
    s.exitInfo.set(host::exitinfo::baudRate, 2400);
    s.exitInfo.set(host::exitinfo::statusPage, 10);
    s.localMode = false;
    s.comPort = 1;
    s.started = true;
    s.hotkeyReady = true;
    s.countElapsed = true;
    s.remoteAttr = 7;
    platform::Crt.textAttr = 7;
    io::ComStart();
    control::ConsoleInstall();
    s.ansi = ansi;
    s.avatar = avatar;
    return line;
}

std::string TakeSent(platform::ScriptLine& line) {
    std::string sent;
    sent.swap(line.fromDoor);
    return sent;
}

tools::HostTree MakeTree(const tools::HostTreeOptions& options) {
    tools::HostTree tree;
    std::string err = tools::WriteHostTree(options, tree);
    EXPECT_EQ(err, "");
    return tree;
}

std::vector<uint8_t> GroupRecords(const std::vector<std::string>& names) {
    std::vector<uint8_t> out;
    for (const auto& n : names) {
        std::vector<uint8_t> rec(host::groupsra::kSize, 0);
        rec[2] = static_cast<uint8_t>(n.size());
        std::memcpy(rec.data() + 3, n.data(), n.size());
        out.insert(out.end(), rec.begin(), rec.end());
    }
    return out;
}

}  // namespace zt::test
