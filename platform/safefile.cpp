#include "platform/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zt::platform {

namespace {

std::string dirOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string reason(int err) { return std::strerror(err); }

void clearNonBlock(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

bool writeAllAt(int fd, std::string_view data, off_t at) {
    for (std::size_t done = 0; done < data.size();) {
        ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The kernel's own rule for links in shared directories: a link is
// followed when the one who follows it owns it, or when the directory's
// owner does (who could replace the file itself anyway).
bool trustedLink(const std::string& path, const struct stat& link) {
    if (link.st_uid == ::geteuid()) return true;
    struct stat dir;
    return ::stat(dirOf(path).c_str(), &dir) == 0 && dir.st_uid == link.st_uid;
}

// Opens path for writing without waiting, a plain file only.
int openPlainForWrite(const std::string& path, std::string& why) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = reason(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "not a plain file";
        return -1;
    }
    clearNonBlock(fd);
    return fd;
}

std::string writeInPlace(const std::string& path, std::string_view data) {
    std::string why;
    int fd = openPlainForWrite(path, why);
    if (fd < 0) return why;
    // The new text over the old first, then the old text's rest cut off: a
    // write that fails leaves no shorter file than before.
    bool ok = writeAllAt(fd, data, 0) && ::ftruncate(fd, static_cast<off_t>(data.size())) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    return ok ? std::string() : reason(err);
}

}  // namespace

int OpenLog(const std::string& path, int access, std::string& why) {
    // A refusal leaves errno at EPERM; the system's own errors keep theirs.
    auto refuse = [&](int fd, std::string text) {
        if (fd >= 0) ::close(fd);
        why = path + ": " + text;
        errno = EPERM;
        return -1;
    };
    const int flags = access | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == ELOOP) {
        struct stat link;
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return refuse(-1, reason(ELOOP));
        if (!trustedLink(path, link))
            return refuse(-1, "a symbolic link of another user (uid " + std::to_string(link.st_uid) + "), not followed");
        fd = ::open(path.c_str(), flags);
        if (fd < 0 && errno == ENOENT) return refuse(-1, "a symbolic link to a file that does not exist, not created");
    }
    if (fd < 0) {
        why = path + ": " + reason(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(fd, "not a plain file");
    if (st.st_nlink > 1)
        return refuse(fd, "a file of " + std::to_string(st.st_nlink) + " names (a hard link), not written to");
    clearNonBlock(fd);
    return fd;
}

bool ReadPlainFile(const std::string& path, std::string& out, std::size_t limit, std::string& why) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = reason(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) why = "not a plain file";
    if (ok && static_cast<std::size_t>(st.st_size) > limit) {
        ok = false;
        why = "larger than " + std::to_string(limit) + " bytes";
    }
    if (ok) {
        clearNonBlock(fd);
        out.resize(static_cast<std::size_t>(st.st_size) + 1);
        std::size_t have = 0;
        // A file that grows while it is read is taken up to the limit.
        for (;;) {
            if (have == out.size()) {
                if (out.size() > limit) break;
                out.resize(std::min(limit + 1, out.size() * 2));
            }
            ssize_t n = ::read(fd, out.data() + have, out.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                why = reason(errno);
                break;
            }
            if (n == 0) break;
            have += static_cast<std::size_t>(n);
        }
        out.resize(std::min(have, limit));
    }
    ::close(fd);
    return ok;
}

std::string ReplaceFile(const std::string& path, std::string_view data) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return reason(errno);
    if (S_ISLNK(st.st_mode)) return writeInPlace(path, data);  // the link stays a link
    if (!S_ISREG(st.st_mode)) return "not a plain file";
    std::string base = path.substr(path.rfind('/') + 1);
    std::string tmpl = dirOf(path) + "/." + (base.size() <= 200 ? base : std::string("zintrak")) + ".XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) return writeInPlace(path, data);
        return reason(errno);
    }
    auto discard = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return reason(err);
    };
    // The new file is the old one's: its owner (where the process may give
    // it; else the old file is written in place) and its mode.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        discard(errno);
        return writeInPlace(path, data);
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) return discard(errno);
    if (!writeAllAt(fd, data, 0)) return discard(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return reason(err);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return reason(err);
    }
    return {};
}

}  // namespace zt::platform
