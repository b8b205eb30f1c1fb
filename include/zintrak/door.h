// The Zintrak door kit: everything a door program needs, in one include.
//
//   #include <zintrak/door.h>
//
//   static void door() {
//       zintrak::Start();
//       // The caller's name is caller text: an argument, never the format.
//       zintrak::WriteFormatLn("`F14:Hello, {}!`F7:", zintrak::GetCaller().name);
//       zintrak::GetKey();
//   }
//   int main() { return zintrak::RunDoor(door); }
//
// Build with `c++ door.cpp $(pkg-config --cflags --libs zintrak)`, or from
// CMake with find_package(Zintrak) and the target Zintrak::door: either gives
// a static position-independent door (see zintrak.pc for a shared link).
//
// The headers it gathers, one group of operations each:
//   zintrak/session.h  the door's life cycle, the caller's record, the log,
//                      external commands
//   zintrak/output.h   text with colour and cursor codes, caller text,
//                      formatted and raw output, screen operations, the
//                      caller's terminal, display files, the more prompt,
//                      language prompts
//   zintrak/input.h    keys, polling, the line editor, timed waits
//   zintrak/form.h     forms: fields at places, free or with format masks
//   zintrak/sysop.h    the status bar, sysop hotkeys, the time left
//   zintrak/window.h   the screen saved and restored, boxes, windows
//   zintrak/menu.h     lightbar and hotkey menus
//   zintrak/editor.h   the message editor
//   zintrak/chat.h     chat with the sysop, paging the sysop
//
// Conventions of every call:
//   - Names: every call is UpperCamelCase and starts with what it does
//     (Write, GetKey, SetStopKeys, ClearScreen, IsOutputStopped); the
//     namespace is the only prefix. Types are UpperCamelCase nouns
//     (Caller, StartedFrom), constants start with k (kKeyUp), fields of the
//     kit's records are lowerCamelCase (timeLeft), parameters snake_case.
//   - Texts are bytes of the PC character set (CP437), as BBS callers expect;
//     the kit converts nothing. Write and WriteLn take text of any length;
//     every other text a call takes is cut to 255 bytes.
//   - Screen positions are 1-based: columns 1-80, lines 1-25 (1-23 while the
//     sysop's status bar is shown).
//   - Colours are the 16 PC colours: 0 black, 1 blue, 2 green, 3 cyan, 4 red,
//     5 magenta, 6 brown, 7 light grey, 8-15 their bright forms.
//   - A door ends by returning from its main function, by Halt, or when the
//     kit ends it (carrier lost, time up, inactivity, a sysop's hotkey). Each
//     way runs the door's exit hook and then the kit's exit procedure once;
//     the kit ends the program by unwinding to RunDoor, so do not catch
//     everything (catch (...)) around kit calls without rethrowing.
//   - The kit is single-threaded: call it from the thread that called RunDoor.
#pragma once

#include "zintrak/chat.h"
#include "zintrak/editor.h"
#include "zintrak/form.h"
#include "zintrak/input.h"
#include "zintrak/menu.h"
#include "zintrak/output.h"
#include "zintrak/session.h"
#include "zintrak/sysop.h"
#include "zintrak/version.h"
#include "zintrak/window.h"
#include "zintrak/window.h"
