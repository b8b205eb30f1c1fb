/*
 * Turns the tool's argument list into a HostTreeOptions, which the tool then uses to write the
 * tree. Three static tables cover the plain flags, ranged numbers and texts, while the directory
 * and the sysop commands have their own branches in one left-to-right loop. Values go straight
 * into the caller's options as they are met, so a later repeat replaces an earlier value, and an
 * error leaves the earlier ones stored. Errors come back as message text, with an empty string for
 * success.
 */
#include "tools/hosttree.h"

#include <charconv>

namespace zt::tools {

const char* const kHostTreeUsage =
    "usage: zintrak-hosttree DIR [options]\n"
    "Writes a Remote Access host tree for a test call of the door into DIR.\n"
    "  --name TEXT            caller's name (\"Sample Caller\")\n"
    "  --location TEXT        caller's location\n"
    "  --handle TEXT          caller's handle\n"
    "  --speed N              connect speed in bps, 0 for a local call (0)\n"
    "  --no-ansi              the caller has no ANSI\n"
    "  --avatar               the caller has AVATAR\n"
    "  --rip                  the caller has RIP graphics\n"
    "  --node N               node number, 1-250 (1)\n"
    "  --multi-line           system files in DIR, the node's files in DIR/NODE<n>\n"
    "  --com N                COM port in DORINFO1.DEF (1, or 0 for a local call)\n"
    "  --time-left N          minutes left (60)\n"
    "  --security N           security level (100)\n"
    "  --status-page N        status bar page, 1-10 (1)\n"
    "  --screen-length N      caller's screen length (24)\n"
    "  --language N           caller's language number (1)\n"
    "  --date-format N        caller's date format, 1-4 (1)\n"
    "  --min-speed N          the door's minimum speed in bps (1200)\n"
    "  --log NAME             system log file name, as CONFIG.RA holds it\n"
    "  --short-log            log lines without date and node\n"
    "  --allow-shell-code     let door text run commands\n"
    "  --sysop-command N=TEXT command of Alt-F<N>, N = 1-10\n";

std::string ParseHostTreeArgs(const std::vector<std::string>& args, HostTreeOptions& o) {
    // Accepts text only when all of it is a decimal number within lo to hi, both included.
    // from_chars takes no leading blank or plus sign, and an empty text fails too.
    auto number = [](const std::string& opt, const std::string& text, long lo, long hi, long& out) -> std::string {
        const char* end = text.data() + text.size();
        auto [p, ec] = std::from_chars(text.data(), end, out);
        // The order matters: out is left unset when parsing fails, so ec must be tested before the
        // range. The test of p rejects trailing characters, as in "12x".
        if (ec != std::errc() || p != end || out < lo || out > hi)
            return opt + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                   ", not \"" + text + "\"";
        return {};
    };
    struct NumberOption {
        const char* name;
        long lo, hi;
        // Captureless lambdas convert to this plain function pointer, which lets fields of
        // different widths share one table.
        void (*store)(HostTreeOptions&, long);
    };
    // The casts below cannot truncate as long as each range fits its field, so widen a range only
    // together with the field's type.
    static const NumberOption kNumbers[] = {
        {"--speed", 0, 65535, [](HostTreeOptions& x, long v) { x.speed = static_cast<uint16_t>(v); }},
        {"--node", 1, 250, [](HostTreeOptions& x, long v) { x.node = static_cast<uint8_t>(v); }},
        {"--com", 0, 9, [](HostTreeOptions& x, long v) { x.comPort = static_cast<int>(v); }},
        {"--time-left", 0, 65535, [](HostTreeOptions& x, long v) { x.timeLeft = static_cast<uint16_t>(v); }},
        {"--security", 0, 65535, [](HostTreeOptions& x, long v) { x.security = static_cast<uint16_t>(v); }},
        {"--status-page", 1, 10, [](HostTreeOptions& x, long v) { x.statusPage = static_cast<uint8_t>(v); }},
        {"--screen-length", 0, 65535, [](HostTreeOptions& x, long v) { x.screenLength = static_cast<uint16_t>(v); }},
        {"--language", 0, 255, [](HostTreeOptions& x, long v) { x.language = static_cast<uint8_t>(v); }},
        {"--date-format", 0, 255, [](HostTreeOptions& x, long v) { x.dateFormat = static_cast<uint8_t>(v); }},
        {"--min-speed", -32768, 32767, [](HostTreeOptions& x, long v) { x.settings[12] = static_cast<int16_t>(v); }},
    };
    struct TextOption {
        const char* name;
        std::string HostTreeOptions::*field;
    };
    static const TextOption kTexts[] = {{"--name", &HostTreeOptions::name},
                                        {"--location", &HostTreeOptions::location},
                                        {"--handle", &HostTreeOptions::handle},
                                        {"--log", &HostTreeOptions::logName}};
    struct FlagOption {
        const char* name;
        bool HostTreeOptions::*field;
        bool value;
    };
    // Each entry carries the value to set, because --no-ansi clears its field while the others set
    // theirs.
    static const FlagOption kFlags[] = {{"--no-ansi", &HostTreeOptions::ansi, false},
                                        {"--avatar", &HostTreeOptions::avatar, true},
                                        {"--rip", &HostTreeOptions::rip, true},
                                        {"--multi-line", &HostTreeOptions::multiLine, true},
                                        {"--short-log", &HostTreeOptions::shortLog, true},
                                        {"--allow-shell-code", &HostTreeOptions::allowShellCode, true}};

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool known = false;
        for (const auto& f : kFlags)
            if (a == f.name) {
                o.*f.field = f.value;
                known = true;
            }
        // Flags must be finished here, since everything below treats the next argument as a value.
        if (known) continue;
        // Anything without a leading "--" is the directory, including a name with a single dash.
        // It may stand before, between or after the options.
        if (a.rfind("--", 0) != 0) {
            if (!o.dir.empty()) return "only one directory, please: \"" + a + "\"";
            o.dir = a;
            continue;
        }
        if (i + 1 >= args.size()) return a + " wants a value";
        // Advancing i consumes the value, so the loop never reads it as an option, even if it
        // begins with "--".
        const std::string& v = args[++i];
        for (const auto& n : kNumbers) {
            if (a != n.name) continue;
            long x;
            if (auto err = number(a, v, n.lo, n.hi, x); !err.empty()) return err;
            n.store(o, x);
            known = true;
        }
        for (const auto& t : kTexts)
            if (a == t.name) {
                o.*t.field = v;
                known = true;
            }
        if (a == "--sysop-command") {
            auto eq = v.find('=');
            long n;
            // The first '=' splits the argument, so "=TEXT" fails on its empty number. The
            // helper's own message is dropped in favour of one that shows the whole form.
            if (eq == std::string::npos || !number(a, v.substr(0, eq), 1, 10, n).empty())
                return "--sysop-command wants N=TEXT with N from 1 to 10";
            // Keys count from 1 and the array from 0: "3=A=B" stores "A=B" at index 2. An empty
            // text after '=' is accepted.
            o.sysopCommands[n - 1] = v.substr(eq + 1);
            known = true;
        }
        if (!known) return "unknown option " + a;
    }
    if (o.dir.empty()) return "no directory given";
    return {};
}

}  // namespace zt::tools
