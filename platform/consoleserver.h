// The sysop's console over a socket: a running door offers its local screen
// and the sysop's keys on a Unix socket of its node, in the directory that
// DOOR_CONSOLE_DIR names, so that zintrak-console can attach from any
// terminal. Only the BBS's user (the door's) and root may attach. An
// attached console is drawn as the sysop's terminal is (its own view of the
// cells), and its keys are decoded as that terminal's and queued with them.
// While none is attached the door does nothing more than wait on the
// listening socket with its other descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace zt::platform {

// ---- what the door and the tool say to each other ----
inline constexpr const char* kConsoleDirVariable = "DOOR_CONSOLE_DIR";
// The directory a tool and the bridge use when none is named: one per user,
// this prefix and the user's number.
inline constexpr const char* kConsoleDefaultDirPrefix = "/tmp/zintrak-console-";
std::string ConsoleDefaultDir(unsigned uid);
// The socket of a node in dir, and the node a socket's file name is for
// (0 when it is no node's).
std::string ConsoleSocketPath(const std::string& dir, int node);
int ConsoleSocketNode(const std::string& fileName);
// The door greets a console with one line, "ZTCONSOLE 1 node N pid P: TITLE"
// (TITLE in UTF-8), or refuses it with "ZTCONSOLE refused: REASON" and
// closes.
inline constexpr const char* kConsoleGreeting = "ZTCONSOLE 1 ";
inline constexpr const char* kConsoleRefusal = "ZTCONSOLE refused: ";
// The console then sends messages, a type byte and its body. Attach and
// resize carry the terminal's columns and rows (16 bits each, little-endian)
// and a flags byte; keys carry a count byte and that many bytes as the
// terminal sent them. After an attach the door sends terminal output: its
// screen drawn for that terminal, at once and then as it changes.
inline constexpr uint8_t kConsoleAttach = 'A';
inline constexpr uint8_t kConsoleResize = 'S';
inline constexpr uint8_t kConsoleKeys = 'K';
inline constexpr uint8_t kConsoleLinuxFlag = 1;  // the Linux console: intensity as bold
inline constexpr int kConsoleMaxAttached = 4;
// An attached console whose output has not moved for this long is dropped.
inline constexpr int64_t kConsoleStallMs = 5000;

// ---- the door's side ----
// Listens for node's consoles when DOOR_CONSOLE_DIR is set: the directory is
// made (mode 0700) or must be the door's user's own and closed to others.
// title (CP437) names the call in the greeting. Returns an empty string when
// listening or when no directory is named, else why the console is not
// offered.
std::string ConsoleServerOpen(int node, const std::string& title);
bool ConsoleServerListening();
bool ConsoleServerAttached();
// The descriptors an idle wait watches: the listening socket and the
// consoles'; fills at most room and returns how many.
int ConsoleServerWaitFds(WaitFd* out, int room);
// Takes new consoles and what the consoles sent; their keys go to keys.
// With look false only what the last idle wait found ready is touched (no
// system call otherwise); with look true every descriptor is asked.
void ConsoleServerService(void (*keys)(const uint8_t* p, std::size_t n), bool look);
// True while a console's key sequence has begun and waits to be completed.
bool ConsoleServerKeyPending();
// Draws the screen on every attached console; bells rings each.
void ConsoleServerDraw(int bells);
// Drops every console and closes the socket, removing its file.
void ConsoleServerClose();

}  // namespace zt::platform
