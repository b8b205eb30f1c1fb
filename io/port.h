// The caller's line: a thin layer over the serial driver's INT 14h calls.
// With no port in use (a local session, or no caller name) every operation
// quietly does nothing.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::io {

inline constexpr uint16_t kNoPort = 0x00FF;

void ComSetPort(uint16_t port);
void ComOpen();
void ComClose();
uint16_t ComStatus();
void ComSendChar(uint8_t c);
void ComSendString(const PString& s);
// The bytes in order, as ComSendChar would send them, through the driver's
// block write: one status request per run of bytes, not per byte.
void ComSendBytes(const uint8_t* p, std::size_t n);
uint8_t ComReadChar();
bool ComCharReady();
bool ComCarrier();
void ComWaitSent();
void ComPurgeOutput();
void ComSetDtr(bool on);  // lowering waits (briefly) until what was sent has gone
// The door drops the caller next: the waits for output before it end once
// the caller has taken nothing for two seconds.
void ComHangUpComing();
void ComStart();

}  // namespace zt::io
