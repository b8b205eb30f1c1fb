// Chat between the sysop and the caller, and the caller paging the sysop.
// Part of <zintrak/door.h>.
//
// Chat splits the door's screen in two: the sysop's typing above the middle
// line, the caller's below it, each in its own colour on both screens, each
// half wrapping its words and scrolling on its own. The sysop types at the
// local keyboard, the caller on the line. The door's screen is saved before
// and put back after; meanwhile time is frozen (the caller's minutes and
// the inactivity count stand still), the status bar keeps its page, and the
// door's own code waits where it was. Either side's ESC, or the sysop's
// Alt-C, ends it. A plain-terminal caller gets a chat of lines instead, each
// side's lines headed with its name, and nothing is put back.
#pragma once

#include <string>

#include "zintrak/window.h"

namespace zintrak {

struct ChatStyle {
    int sysopAttribute = MakeAttribute(14, 0);   // the sysop's typing
    int callerAttribute = MakeAttribute(11, 0);  // the caller's
    int lineAttribute = MakeAttribute(15, 1);    // the middle line with the names
    std::string sysopName = "Sysop";             // the caller's name is their handle
};

// With chat on, the sysop's Alt-C starts a chat at once, whatever the door
// is doing (from inside the next poll; the door goes on when it ends), and
// Alt-C again ends it. Off (as at start), Alt-C reaches the door as an
// ordinary extended key (kExtended + 0x2E).
void EnableChat(bool on);

// The colours and the sysop's name of every chat from now on.
void SetChatStyle(const ChatStyle& style);

// Called after every chat, once the door's screen is back; nullptr for none.
void SetChatEndHook(void (*hook)());

// Starts a chat from the door and returns when it ends. A chat is logged
// ("Chat with the sysop began." and "... ended.") and clears the caller's
// wants-chat flag. Nothing happens while a chat is on already.
void RunChat();

// What PageSysop returns.
enum : int {
    kPageAnswered = 0,     // the sysop chatted with the caller (the chat has ended)
    kPageUnanswered = 1,   // no answer in time, or the caller pressed ESC
    kPageUnavailable = 2,  // outside the paging hours, or paging off (Alt-O)
};

// Pages the sysop for the caller. Within the BBS's paging hours (or with
// paging on, as the sysop sets it with Alt-O) it sets the caller's
// wants-chat flag, puts [WANTS CHAT] on the sysop's status bar (when it is
// shown) and rings the bell on the sysop's screen, once a second for up to
// seconds seconds, writing a dot to both screens each time; the sysop
// answers with Alt-C (with chat off too), and the chat runs before
// PageSysop returns. The
// caller's ESC ends the page. Unanswered, the flag stays for the BBS to
// see. Outside the hours nothing is shown or rung.
int PageSysop(unsigned seconds = 30);

}  // namespace zintrak
