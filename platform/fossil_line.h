// What the line kinds (stdio, sockets, serial devices) share: the state behind
// Line::kind, descriptors that never block, and the UTF-8 and telnet layers
// that sit between the door's bytes and the descriptor.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cp437.h"
#include "platform/fossil.h"

struct telnet_t;

namespace zt::platform {

// Called with the real port once a telnet: line listens, before it waits for
// the caller (tests bind port 0 and learn the port here).
extern void (*LineListeningHook)(int port);

// One descriptor as the line reads or writes it, without ever blocking.
struct LineFd {
    int fd = -1;
    bool owned = false;         // the line opened it and closes it
    bool socket = false;        // recv/send with MSG_DONTWAIT, flags untouched
    bool pipe = false;          // a write may raise SIGPIPE; it is held off
    bool tty = false;
    bool restoreFlags = false;  // O_NONBLOCK was set on a shared description
    int savedFlags = 0;
};

struct LineState;

// What differs between kinds; the shared layer does the rest.
struct LineKindOps {
    bool (*carrier)(Line&, LineState&);
    void (*setDtr)(Line&, LineState&, bool on);
    void (*setBreak)(Line&, LineState&, bool on);  // may be null
    void (*purge)(Line&, LineState&);              // output queued in the device; may be null
    bool carrierFromReads = false;                 // a socket: reads alone tell when the peer has gone
    long (*queued)(Line&, LineState&) = nullptr;   // output the kernel holds, -1 unknown; may be null
};

struct LineState {
    std::string name;  // the binding without its options, for messages
    const LineKindOps* kind = nullptr;
    LineFd in, out;   // may be the same descriptor
    int keepFd = -1;  // an inherited descriptor the line closes at the end
    bool restoreDelay = false;  // TCP_NODELAY was set on an inherited socket
    bool reservesStdio = false;
    bool dropsCaller = false;   // the descriptor is the caller's own: lowering DTR drops them

    // Terminal modes to give back.
    bool termSaved = false;
    int termFd = -1;
    termios savedTerm{};

    // Layers.
    bool utf8 = false;
    bool telnet = false;
    telnet_t* tn = nullptr;
    Utf8Decoder decoder;
    bool afterCr = false;     // the last caller byte was CR (CR NUL / CR LF become CR)
    bool sbOverflow = false;  // an oversized subnegotiation is being discarded
    bool protocolFailed = false;
    bool inRecv = false;      // output produced now answers the peer (may be dropped)
    bool breakOn = false;
    LineTerminal term;        // the client's window size and terminal types, once asked
    uint8_t* recvDst = nullptr;  // where caller bytes go during telnet_recv
    std::size_t recvLen = 0, recvCap = 0;

    // Encoded output the descriptor has not taken yet: out[outPos..].
    std::string outBuf;
    std::size_t outPos = 0;
    std::string scratch;
    CallerUtf8 toCaller;  // the UTF-8 encoder's place in an AVATAR command

    // Looking at the kernel's queue of output the peer has not taken yet.
    int queueHow = 0;          // how, once the descriptor is known (LineSocketQueued)
    int diagFd = -1;           // a socket-diagnostics socket asking about a local peer
    unsigned peerInode = 0;    // that peer: its unread bytes are the queue

    bool released = false;
};

// Chooses how fd is used without blocking; acc is O_RDONLY, O_WRONLY or
// O_RDWR. A terminal or pipe is reopened as a description of the line's own
// (then owned); otherwise fd itself is used and not owned.
void LinePrepareFd(LineFd& io, int fd, int acc);
// Raw 8-bit mode for a terminal, the original saved for the end.
bool LineSetRaw(LineState& st, int fd, std::string& error);
void LineMakeRaw(termios& t);
// Gives every descriptor and mode back; the line has gone afterwards.
void LineRelease(Line& line, LineState& st);
// Output the kernel holds for the peer: bytes a local socket's peer has not
// read, a TCP socket's unsent and unacknowledged bytes, a terminal's or
// pipe's unsent bytes; -1 when the descriptor cannot tell.
long LineOutQueued(Line& line, LineState& st);
// The socket part of it (fossil_net.cpp).
long LineSocketQueued(LineState& st);
// True when the descriptors show the peer has gone (no syscall per byte: the
// driver asks at most once a tick).
bool LineProbeGone(LineState& st);
// Reads a host:port pair ("[v6]:port" too); the host may be empty.
bool LineParseHostPort(const std::string& text, std::string& host, int& port, bool allowZero);

// Kinds. Each fills st (descriptors, kind, telnet) or returns false with the
// reason in error; LineRelease cleans up what a failed open left.
bool LineOpenStdio(LineState& st, std::string& error);
bool LineOpenFd(LineState& st, const std::string& number, bool telnet, std::string& error);
bool LineOpenConnect(LineState& st, const std::string& where, std::string& error);
bool LineOpenListen(LineState& st, const std::string& where, std::string& error);
bool LineOpenSerial(LineState& st, const std::string& path, std::string& error);

}  // namespace zt::platform
