// A hang-up a relaying BBS carries out for the door. Synchronet keeps one
// record per node in its node file (ctrl/node.dab, 15 bytes a node: status,
// errors, action, then little-endian words for the user on, the connection,
// the flags and an auxiliary value, and a double word); the flag "interrupted
// - hang up" in the flags word asks the node to drop its caller, as the
// BBS's node utility does with "intr". The door sets it while its relay is
// still up, so the BBS finds it as soon as the door has ended.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/fossil.h"

namespace zt::platform {

namespace {

namespace rec = sbbsnode;

// Another process holding the record is waited for this long at most.
constexpr auto kLockWait = std::chrono::milliseconds(1000);

std::string Reason(int e) { return std::strerror(e); }

// A write lock on the node's record, given up after kLockWait.
bool LockRecord(int fd, off_t at, std::string& why) {
    flock lk{};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = at;
    lk.l_len = rec::kSize;
    auto end = std::chrono::steady_clock::now() + kLockWait;
    while (::fcntl(fd, F_SETLK, &lk) != 0) {
        if ((errno != EACCES && errno != EAGAIN && errno != EINTR) || std::chrono::steady_clock::now() >= end) {
            why = errno == EACCES || errno == EAGAIN ? std::string("its record stayed locked") : Reason(errno);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Reads the node's record from the open node file; false with why it is
// not one the door may ask to hang up.
bool ReadRecord(const BbsHangUp& h, int fd, uint8_t (&r)[rec::kSize], std::string& why) {
    const off_t at = static_cast<off_t>(h.node - 1) * rec::kSize;
    if (::pread(fd, r, rec::kSize, at) != static_cast<ssize_t>(rec::kSize)) {
        why = h.path + " holds no record for node " + std::to_string(h.node);
        return false;
    }
    if (r[rec::kStatus] != rec::kInUse && r[rec::kStatus] != rec::kInUseQuiet) {
        why = h.path + ": node " + std::to_string(h.node) + " is not in use (status " + std::to_string(r[rec::kStatus]) +
              ")";
        return false;
    }
    return true;
}

int OpenNodeFile(const BbsHangUp& h, std::string& why) {
    int fd = ::open(h.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) why = h.path + ": " + Reason(errno);
    return fd;
}

}  // namespace

bool BbsHangUpParse(const std::string& text, BbsHangUp& out, std::string& error) {
    out = BbsHangUp{};
    const std::string prefix = "synchronet:";
    std::size_t colon = text.find(':', prefix.size());
    if (text.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos) {
        error = "'" + text + "' is not synchronet:NODE:PATH";
        return false;
    }
    std::string node = text.substr(prefix.size(), colon - prefix.size());
    if (node.empty() || node.size() > 3 || node.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(node) < 1) {
        error = "'" + text + "': NODE must be a node number from 1 to 999";
        return false;
    }
    if (colon + 1 >= text.size()) {
        error = "'" + text + "' names no node file";
        return false;
    }
    out.bbs = "Synchronet";
    out.node = std::stoi(node);
    out.path = text.substr(colon + 1);
    return true;
}

bool BbsHangUpReady(const BbsHangUp& h, std::string& why) {
    int fd = OpenNodeFile(h, why);
    if (fd < 0) return false;
    uint8_t r[rec::kSize];
    bool ok = ReadRecord(h, fd, r, why);
    ::close(fd);
    return ok;
}

bool BbsHangUpAsk(const BbsHangUp& h, std::string& why) {
    int fd = OpenNodeFile(h, why);
    if (fd < 0) return false;
    uint8_t r[rec::kSize];
    const off_t at = static_cast<off_t>(h.node - 1) * rec::kSize;
    // The record is read under the lock, and only its flags word written:
    // the BBS's latest flags with the one bit more.
    bool ok = LockRecord(fd, at, why) && ReadRecord(h, fd, r, why);
    if (ok) {
        uint16_t misc = static_cast<uint16_t>(r[rec::kMisc] | r[rec::kMisc + 1] << 8) | rec::kInterrupt;
        uint8_t word[2] = {static_cast<uint8_t>(misc), static_cast<uint8_t>(misc >> 8)};
        if (::pwrite(fd, word, 2, at + rec::kMisc) != 2) {
            why = h.path + ": " + Reason(errno);
            ok = false;
        }
    }
    ::close(fd);  // which lets go of the lock
    return ok;
}

}  // namespace zt::platform
