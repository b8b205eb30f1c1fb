// The Wall: a notice board door on the Zintrak door kit. Callers pin notices
// to a brick wall of the door's own art (a title, the day the notice may
// come down, a phone number, a message written in the message editor), read
// the others in windows over the wall and reply to them, and page the
// sysop, whose Alt-C chats with the caller at any time. The notices are kept
// in WALL.DAT beside the program; the exit hook saves them however the call
// ends, merged with what other nodes saved meanwhile, through a temporary
// file renamed over the old one.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zintrak/door.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zintrak::MakeAttribute;

struct Notice {
    std::string title, until, phone, from, posted;  // dates as MM-DD-YYYY
    std::vector<std::string> lines;
};

// The notices as loaded, with those pinned in this call; and those pinned in
// this call alone, which the exit hook adds to the file.
std::vector<Notice> gWall;
std::vector<Notice> gPinned;
unsigned gChats = 0;

constexpr const char* kHeader = "WALL 1";  // the first line of the file
constexpr const char* kMenuKeys = "RrPpSsGg";
constexpr std::size_t kTitleLength = 40;
constexpr int kTextWidth = 60, kMaxLines = 30;

const int kText = MakeAttribute(7, 0);
const int kInfo = MakeAttribute(11, 0);
const int kHint = MakeAttribute(14, 0);
const int kError = MakeAttribute(12, 0);

std::string wallPath() { return zintrak::GetProgramDir() + "WALL.DAT"; }

bool hasScreen() {
    zintrak::Terminal t = zintrak::GetTerminal();
    return t.ansi || t.avatar;
}

// ---- Dates ----------------------------------------------------------------

// Today, or as many days on, as MM-DD-YYYY.
std::string dayFromNow(int days = 0) {
    std::time_t now = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
    std::tm t{};
    localtime_r(&now, &t);
    char s[16];
    return std::string(s, std::strftime(s, sizeof s, "%m-%d-%Y", &t));
}

// MM-DD-YYYY as YYYYMMDD, to compare; 0 for anything else.
int dayNumber(const std::string& date) {
    if (date.size() != 10 || date[2] != '-' || date[5] != '-') return 0;
    int n = 0;
    for (int at : {6, 7, 8, 9, 0, 1, 3, 4}) {
        char c = date[static_cast<std::size_t>(at)];
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

// A notice without a date it may come down stays up.
bool expired(const Notice& n) {
    int until = dayNumber(n.until);
    return until != 0 && until < dayNumber(dayFromNow());
}

// ---- The file -------------------------------------------------------------
// "WALL 1", then each notice: a line "notice", its fields a line each ("title
// ...", "until ...", "phone ...", "from ...", "posted ...") and its text a
// line each ("text ..."). The bytes are CP437, as typed.

// What a file that anyone may edit holds, without the control bytes that
// would act on a terminal, cut to a line of the kit's texts.
std::string clean(const std::string& s) {
    std::string out;
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b != 127) out += c;
    }
    return out.substr(0, 255);
}

enum class Loaded { Fine, Missing, Unreadable, NotAWall };

Loaded loadWall(const std::string& path, std::vector<Notice>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return access(path.c_str(), F_OK) == 0 ? Loaded::Unreadable : Loaded::Missing;
    std::string line;
    auto next = [&] {
        if (!std::getline(in, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };
    if (!next()) return Loaded::Fine;  // empty: a wall with nothing on it
    if (line != kHeader) return Loaded::NotAWall;
    while (next()) {
        std::size_t space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : clean(line.substr(space + 1));
        if (key == "notice") {
            out.emplace_back();
        } else if (out.empty()) {
            continue;
        } else if (key == "title") {
            out.back().title = value.substr(0, kTitleLength);
        } else if (key == "until") {
            out.back().until = value;
        } else if (key == "phone") {
            out.back().phone = value;
        } else if (key == "from") {
            out.back().from = value;
        } else if (key == "posted") {
            out.back().posted = value;
        } else if (key == "text") {
            out.back().lines.push_back(value);
        }
    }
    return in.bad() ? Loaded::Unreadable : Loaded::Fine;
}

std::string wallText(const std::vector<Notice>& notices) {
    std::string s = std::string(kHeader) + "\n";
    for (const Notice& n : notices) {
        s += "notice\ntitle " + n.title + "\nuntil " + n.until + "\nphone " + n.phone + "\nfrom " + n.from +
             "\nposted " + n.posted + "\n";
        for (const std::string& line : n.lines) s += "text " + line + "\n";
    }
    return s;
}

// Writes text to a temporary file beside path and renames it over path, so
// that a reader sees the old file or the new one whole. "" or what failed.
std::string replaceFile(const std::string& path, const std::string& text) {
    const std::string temp = path.substr(0, path.rfind('.')) + ".TMP";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return temp + ": " + std::strerror(errno);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 &&
              fsync(fileno(f)) == 0;
    int error = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (ok) return {};
    std::remove(temp.c_str());
    return temp + ": " + std::strerror(error);
}

// Adds this call's notices to the file as it is now (another node may have
// saved since this one loaded it), leaving out the notices whose day has
// gone. Nodes take turns through a lock on the program's directory. A file
// that cannot be read, or is not a wall, is left as it is. "" or what failed.
std::string saveWall() {
    if (gPinned.empty()) return {};
    const std::string path = wallPath();
    int dir = open(zintrak::GetProgramDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || flock(dir, LOCK_EX) != 0) {
        std::string why = zintrak::GetProgramDir() + ": " + std::strerror(errno);
        if (dir >= 0) close(dir);
        return why;
    }
    std::vector<Notice> all;
    Loaded loaded = loadWall(path, all);
    std::string problem;
    if (loaded == Loaded::Unreadable) {
        problem = path + ": cannot be read";
    } else if (loaded == Loaded::NotAWall) {
        problem = path + ": not a file of this door";
    } else {
        all.insert(all.end(), gPinned.begin(), gPinned.end());
        std::vector<Notice> kept;
        for (const Notice& n : all)
            if (!expired(n)) kept.push_back(n);
        problem = replaceFile(path, wallText(kept));
    }
    close(dir);  // and with it the lock
    if (problem.empty()) gPinned.clear();
    return problem;
}

// ---- The sysop's status page and the exit hook ----------------------------

unsigned noticesUp() {
    unsigned n = 0;
    for (const Notice& notice : gWall) n += expired(notice) ? 0 : 1;
    return n;
}

// Page 8 of the sysop's status bar.
void showStatus() {
    zintrak::SetStatusLines("The Wall " ZINTRAK_VERSION " -- notices up: " + std::to_string(noticesUp()) +
                                "  pinned this call: " + std::to_string(gPinned.size()) +
                                "  chats: " + std::to_string(gChats),
                            "Alt-C chats with the caller  F1-F9 pages  F10 hides  Up/Down time");
}

void onChatEnd() {
    ++gChats;
    showStatus();
}

void onExit() {
    const std::string problem = saveWall();
    if (!problem.empty()) zintrak::WriteLog("Wall: notices not saved: " + problem);
    zintrak::SetTextColor(7);
    zintrak::SetTextBackground(0);
    zintrak::ClearScreen();
    if (!problem.empty()) zintrak::WriteLn("`F12:Your notices could not be saved; the sysop has been told.`F7:");
    zintrak::WriteFormatLn("`F14:The wall stands. Come back soon, {}!`F7:", zintrak::GetCaller().handle);
}

// ---- Windows --------------------------------------------------------------

zintrak::BoxStyle boxStyle(const std::string& title) {
    zintrak::BoxStyle style;
    style.frame = zintrak::Frame::Double;
    style.frameAttribute = MakeAttribute(14, 0);
    style.textAttribute = kText;
    style.titleAttribute = MakeAttribute(15, 4);
    style.title = title.empty() ? title : " " + title + " ";
    style.shadow = true;
    return style;
}

// A window of width x height in the middle of the door's screen.
zintrak::Window openCentred(int width, int height, const std::string& title) {
    const int column = (zintrak::GetScreenColumns() - width) / 2 + 1;
    const int line = (zintrak::GetScreenLines() - height) / 2 + 1;
    return zintrak::OpenWindow(column, line, width, height, boxStyle(title));
}

// A hint on the window's last line, on a line of its own on a plain terminal.
void hint(zintrak::Window& w, const std::string& text) {
    if (!hasScreen() && w.cursorColumn > 1) zintrak::WriteInWindow(w, "\n");
    zintrak::MoveInWindow(w, 1, w.textHeight);
    const int colour = w.style.textAttribute;
    w.style.textAttribute = kHint;
    zintrak::WriteInWindow(w, text);
    w.style.textAttribute = colour;
}

// Says text in a window and waits for a key.
void tell(const std::string& title, const std::string& text) {
    zintrak::Window w = openCentred(60, 7, title);
    zintrak::WriteInWindow(w, text);
    hint(w, "Press a key");
    zintrak::GetKey();
    zintrak::CloseWindow(w);
}

// ---- Reading --------------------------------------------------------------

std::vector<Notice> noticesUpNewestFirst() {
    std::vector<Notice> up;
    for (auto it = gWall.rbegin(); it != gWall.rend(); ++it)
        if (!expired(*it)) up.push_back(*it);
    return up;
}

// A menu item that shows the text as it is: "&" marks a menu key, "&&" is one.
std::string menuText(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '&' ? std::string("&&") : std::string(1, c);
    return out;
}

std::string trimmed(const std::string& s) {
    const std::size_t from = s.find_first_not_of(' ');
    return from == std::string::npos ? std::string() : s.substr(from, s.find_last_not_of(' ') + 1 - from);
}

std::string padded(const std::string& s, std::size_t width) {
    return s.size() < width ? s + std::string(width - s.size(), ' ') : s.substr(0, width);
}

// Shows a notice in a window over the list, a windowful at a time; returns
// the key that closed it.
int showNotice(const Notice& n) {
    zintrak::Window w = openCentred(66, 17, n.title);
    w.style.textAttribute = kInfo;
    zintrak::WriteInWindow(w, "From " + n.from + ", pinned " + n.posted + ", up until " + n.until + "\n");
    if (!n.phone.empty()) zintrak::WriteInWindow(w, "Call " + n.phone + "\n");
    w.style.textAttribute = kText;
    zintrak::WriteInWindow(w, "\n");
    for (const std::string& line : n.lines) {
        if (w.cursorLine >= w.textHeight) {
            hint(w, "-- more: press a key --");
            if (zintrak::GetKey() == zintrak::kKeyEscape) break;
            zintrak::ClearWindow(w);
        }
        zintrak::WriteInWindow(w, line + "\n");
    }
    hint(w, "R replies, any other key goes back");
    int key = zintrak::GetKey();
    zintrak::CloseWindow(w);
    return key;
}

std::string initials(const std::string& name) {
    std::string out;
    bool start = true;
    for (char c : name) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (letter && start && out.size() < 2) out += static_cast<char>(c & ~0x20);
        start = c == ' ';
    }
    return out.empty() ? "XX" : out;
}

void pin(Notice n, const std::vector<std::string>& lines) {
    n.from = zintrak::GetCaller().handle;
    n.posted = dayFromNow();
    n.lines = lines;
    gWall.push_back(n);
    gPinned.push_back(n);
    zintrak::WriteLog("Wall: " + n.from + " pinned \"" + n.title + "\"");
    showStatus();
    tell("Pinned", "\"" + n.title + "\" is on the wall until " + n.until + ".");
}

void reply(const Notice& to) {
    zintrak::MessageEditor ed;
    ed.title = "Re: " + to.title + "  (to " + to.from + ")";
    ed.quote = to.lines;
    ed.quotePrefix = " " + initials(to.from) + "> ";
    ed.width = kTextWidth;
    ed.maxLines = kMaxLines;
    if (!zintrak::EditMessage(ed) || ed.lines.empty()) return;
    Notice n;
    n.title = (to.title.rfind("Re: ", 0) == 0 ? to.title : "Re: " + to.title).substr(0, kTitleLength);
    n.until = to.until;
    pin(n, ed.lines);
}

void readWall() {
    int start = 0;
    for (;;) {
        const std::vector<Notice> up = noticesUpNewestFirst();
        if (up.empty()) {
            tell("The wall", "Nothing is pinned up yet: be the first!");
            return;
        }
        zintrak::Menu list;
        for (const Notice& n : up)
            list.items.push_back(menuText(padded(n.title, kTitleLength) + "  " + n.from.substr(0, 20)));
        list.style = boxStyle("Pick a notice, ESC goes back");
        list.keyAttribute = kHint;
        list.barAttribute = MakeAttribute(15, 4);
        list.barKeyAttribute = MakeAttribute(14, 4);
        list.start = start;
        const int chosen = zintrak::RunMenu(list);
        if (chosen < 0) return;
        const Notice& n = up[static_cast<std::size_t>(chosen)];
        const int key = showNotice(n);
        start = chosen;
        if (key == 'r' || key == 'R') {
            reply(n);
            start = 0;  // the reply is the newest
        }
    }
}

// ---- Pinning --------------------------------------------------------------

// What is wrong with the form's fields, and which field it is; "" for
// nothing. The kit has checked that the date is a real one.
std::string problemWith(zintrak::Form& form) {
    if (trimmed(form.fields[0].value).empty()) {
        form.current = 0;
        return "A notice needs a title.";
    }
    if (dayNumber(form.fields[1].value) < dayNumber(dayFromNow())) {
        form.current = 1;
        return "That day has gone: a notice stays up until today at least.";
    }
    int digits = 0;
    for (char c : form.fields[2].value) digits += c >= '0' && c <= '9';
    if (digits != 0 && digits != 10) {
        form.current = 2;
        return "A phone number has all ten digits, or none.";
    }
    return {};
}

// The notice's title, last day and phone, from a form in a window over the
// wall (asked in order on a plain terminal). False when the caller leaves.
bool askDetails(Notice& n) {
    zintrak::Form form;
    zintrak::Field title, until, phone;
    title.maxLength = kTitleLength;
    title.required = true;
    until.mask = zintrak::kMaskDate;
    until.required = true;
    until.value = dayFromNow(30);
    phone.mask = zintrak::kMaskPhone;
    form.colour = MakeAttribute(15, 1);
    form.activeColour = MakeAttribute(14, 1);
    zintrak::Window w;
    const bool screen = hasScreen();
    if (screen) {
        w = openCentred(58, 9, "Pin a notice");
        zintrak::WriteInWindow(w, " Title\n Up until\n Phone");
        title.column = until.column = phone.column = w.textLeft + 11;
        title.line = w.textTop;
        until.line = w.textTop + 1;
        phone.line = w.textTop + 2;
        zintrak::MoveInWindow(w, 1, 6);
        w.style.textAttribute = kHint;
        zintrak::WriteInWindow(w, " TAB and Shift-TAB move, ^Y clears a field,\n"
                                  " ENTER on the phone pins the notice, ESC leaves");
        w.style.textAttribute = kText;
    } else {
        form.blank = '_';
        zintrak::WriteLn();
        zintrak::WriteLn("Pin a notice: its title, the day it may come down and a phone number");
        zintrak::WriteLn("(ENTER for none), one a line. ESC leaves.");
    }
    form.fields = {title, until, phone};
    for (;;) {
        if (!zintrak::RunForm(form)) {
            zintrak::CloseWindow(w);
            return false;
        }
        const std::string why = problemWith(form);
        if (why.empty()) break;
        if (screen) {
            zintrak::MoveInWindow(w, 1, 5);
            w.style.textAttribute = kError;
            zintrak::WriteInWindow(w, padded(" " + why, static_cast<std::size_t>(w.textWidth - 1)));
            w.style.textAttribute = kText;
        } else {
            zintrak::WriteLn(why);
        }
    }
    n.title = trimmed(form.fields[0].value);
    n.until = form.fields[1].value;
    n.phone = form.fields[2].value;
    zintrak::CloseWindow(w);
    return true;
}

void pinNotice() {
    Notice n;
    if (!askDetails(n)) return;
    zintrak::MessageEditor ed;
    ed.title = "Notice: " + n.title + "  (up until " + n.until + ")";
    ed.width = kTextWidth;
    ed.maxLines = kMaxLines;
    if (!zintrak::EditMessage(ed) || ed.lines.empty()) {
        tell("Not pinned", "The notice was put aside.");
        return;
    }
    pin(n, ed.lines);
}

// ---- Paging the sysop -----------------------------------------------------

void pageSysop() {
    zintrak::Window w = openCentred(50, 7, "Paging the sysop");
    zintrak::WriteInWindow(w, "Ringing the sysop's bell; ESC stops it.\n");
    // A dot a second on the window's second line.
    const int answer = zintrak::PageSysop(30);
    zintrak::WriteInWindow(w, "\n");
    if (answer == zintrak::kPageAnswered) {
        zintrak::WriteInWindow(w, "Thanks for the chat!");
    } else if (answer == zintrak::kPageUnanswered) {
        zintrak::WriteInWindow(w, "No answer this time; the sysop will see that you paged.");
    } else {
        zintrak::WriteInWindow(w, "The sysop is not taking pages now.");
    }
    hint(w, "Press a key");
    zintrak::GetKey();
    zintrak::CloseWindow(w);
}

// ---- The door -------------------------------------------------------------

int mainMenu() {
    zintrak::Menu menu;
    menu.items = {"&Read the wall", "&Pin a notice", "Page the &sysop", "&Goodbye"};
    const unsigned up = noticesUp();
    menu.style = boxStyle(std::to_string(up) + (up == 1 ? " notice" : " notices"));
    menu.line = 10;
    menu.keyAttribute = kHint;
    menu.barAttribute = MakeAttribute(15, 4);
    menu.barKeyAttribute = MakeAttribute(14, 4);
    return zintrak::RunMenu(menu);
}

void door() {
    zintrak::Start();
    zintrak::SetExitHook(onExit);
    switch (loadWall(wallPath(), gWall)) {
        case Loaded::Unreadable:
        case Loaded::NotAWall:
            // Shown empty; saveWall leaves such a file alone.
            zintrak::WriteLog("Wall: " + wallPath() + " is not a wall this door can read; left as it is");
            gWall.clear();
            break;
        case Loaded::Fine:
        case Loaded::Missing: break;
    }
    zintrak::ChatStyle chat;
    chat.lineAttribute = MakeAttribute(15, 4);
    zintrak::SetChatStyle(chat);
    zintrak::SetChatEndHook(onChatEnd);
    zintrak::EnableChat(true);
    showStatus();
    zintrak::ShowStatusPage(8);
    zintrak::SetUserActivity("At the Wall");

    // The wall is drawn once: every window, the editor and chat put back
    // what they covered. A key of the menu typed while it is still being
    // sent stops it and chooses (the wall is drawn again afterwards).
    bool drawn = false;
    for (;;) {
        int choice = -1;
        if (!drawn) {
            zintrak::SetTextColor(7);
            zintrak::SetTextBackground(0);
            zintrak::ClearScreen();
            int shown = zintrak::DisplayFile("WALL", kMenuKeys, false);
            if (shown == zintrak::kDisplayMissing) zintrak::WriteLn("`F14:The Wall`F7:");
            drawn = shown == zintrak::kDisplayEnded || shown == zintrak::kDisplayMissing;
            const std::size_t key = std::string_view("RPSG").find(static_cast<char>(shown & ~0x20));
            if (shown > zintrak::kDisplayStopped && key != std::string_view::npos) choice = static_cast<int>(key);
        }
        if (choice < 0) choice = mainMenu();
        switch (choice) {
            case 0: readWall(); break;
            case 1: pinNotice(); break;
            case 2: pageSysop(); break;
            case 3: return;
            default: break;  // ESC: the menu again
        }
    }
}

}  // namespace

int main() { return zintrak::RunDoor(door); }
