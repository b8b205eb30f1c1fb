#include "platform/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zt::platform {

namespace {

uint8_t foldAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

// DOS wildcard match: "?" is any one character, "*" any run; case ignored.
bool wildMatch(std::string_view pat, std::string_view name) {
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == '?' || foldAscii(pat[p]) == foldAscii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Picks the directory entry of dir that matches name, exactly when it
// exists, else the first whose name differs only in letter case.
std::string matchEntry(const std::string& dir, const std::string& name) {
    std::string exact = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
    if (name == "." || name == ".." || exists(exact)) return name;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return name;
    std::string hit = name;
    while (dirent* e = ::readdir(d)) {
        if (sameNoCase(e->d_name, name)) {
            hit = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return hit;
}

std::string joinHost(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

int errnoResult(int err, const std::string& hostPath) {
    switch (err) {
        case ENOENT: {
            auto slash = hostPath.rfind('/');
            std::string parent = slash == std::string::npos ? "." : hostPath.substr(0, slash ? slash : 1);
            struct stat st;
            bool parentIsDir = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            return parentIsDir ? ioFileNotFound : ioPathNotFound;
        }
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return ioPathNotFound;
        case EMFILE:
        case ENFILE:
            return ioTooManyFiles;
        default:
            return ioAccessDenied;
    }
}

// Sharing modes as advisory locks on the open file: readers that deny
// writing share, a writer that denies all excludes everyone, deny-none and
// compatibility opens take no lock (deny-none still refuses a file someone
// holds with deny-all).
int takeShareLock(int fd, uint8_t shareMode) {
    switch (shareMode & 0x70) {
        case shDenyWrite:
            return ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? ioOk : ioAccessDenied;
        case shDenyAll:
        case shDenyRead:
            return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? ioOk : ioAccessDenied;
        case shDenyNone:
            if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return ioAccessDenied;
            ::flock(fd, LOCK_UN);
            return ioOk;
        default:
            return ioOk;
    }
}

}  // namespace

int MapPath(const PString& dosPath, std::string& hostPath) {
    std::string s = dosPath.str();
    std::string root;
    std::size_t pos = 0;
    if (s.size() >= 2 && s[1] == ':' && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z')) {
        std::string var = std::string("DOS_DRIVE_") + static_cast<char>(foldAscii(s[0]));
        const char* mapped = std::getenv(var.c_str());
        if (!mapped || !*mapped) return ioPathNotFound;
        root = mapped;
        pos = 2;
    } else if (!s.empty() && (s[0] == '\\' || s[0] == '/')) {
        root = "/";
    }
    std::string out = root;
    while (pos < s.size()) {
        std::size_t end = s.find_first_of("\\/", pos);
        if (end == std::string::npos) end = s.size();
        if (end > pos) out = joinHost(out, matchEntry(out, s.substr(pos, end - pos)));
        pos = end + 1;
    }
    if (!s.empty() && (s.back() == '\\' || s.back() == '/') && !out.empty() && out.back() != '/') out += '/';
    hostPath = out.empty() ? "." : out;
    return ioOk;
}

PString FromHostPath(std::string_view hostPath) {
    PString r(hostPath);
    for (std::size_t i = 0; i < r.size(); ++i)
        if (r[i] == '/') r[i] = '\\';
    return r;
}

std::string ShownPath(const PString& dosPath) {
    std::string host;
    if (MapPath(dosPath, host) == ioOk) return host;
    std::string s = dosPath.str();
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

PString FExpand(const PString& path) {
    std::string s = path.str();
    for (char& c : s)
        if (c == '/') c = '\\';
    std::string prefix;
    if (s.size() >= 2 && s[1] == ':') {
        prefix = s.substr(0, 2);
        prefix[0] = static_cast<char>(foldAscii(prefix[0]));
        s = s.substr(2);
    } else if (s.empty() || s[0] != '\\') {
        std::string cwd = GetDir().str();
        s = cwd + (cwd.empty() || cwd.back() != '\\' ? "\\" : "") + s;
    }
    bool trailing = !s.empty() && s.back() == '\\';
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        std::size_t end = s.find('\\', pos);
        if (end == std::string::npos) end = s.size();
        std::string part = s.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string out = prefix + "\\";
    for (std::size_t i = 0; i < parts.size(); ++i) out += parts[i] + (i + 1 < parts.size() ? "\\" : "");
    if (trailing && !parts.empty()) out += "\\";
    return PString(out);
}

PString GetDir() {
    // A path of a few hundred bytes fits here; a longer one is asked for
    // whole, so a shallow stack serves the common case.
    char buf[320];
    if (::getcwd(buf, sizeof buf)) return FromHostPath(buf);
    if (errno != ERANGE) return PString("\\");
    std::unique_ptr<char, void (*)(void*)> whole(::getcwd(nullptr, 0), std::free);
    return whole ? FromHostPath(whole.get()) : PString("\\");
}

std::string DirUnfit(std::string_view dir) {
    if (dir.size() > kDirRoom)
        return std::string(dir) + " has " + std::to_string(dir.size()) + " characters; the door's paths hold " +
               std::to_string(kDirRoom) + " for a directory";
    if (dir.find('\\') != std::string_view::npos)
        return std::string(dir) + " holds a backslash, which the door's paths take for a separator";
    return {};
}

std::string CurrentDirUnfit() {
    std::string buf(4096, '\0');
    if (!::getcwd(buf.data(), buf.size())) return {};
    return DirUnfit(buf.c_str());
}

int ChDir(const PString& dir) {
    std::string host;
    if (int r = MapPath(dir, host)) return r;
    if (::chdir(host.c_str()) != 0) return ioPathNotFound;
    return ioOk;
}

PString GetEnv(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? PString(v) : PString();
}

int FindFirst(const PString& pattern, SearchRec& found) {
    std::string s = pattern.str();
    std::size_t cut = s.find_last_of("\\/:");
    PString dirPart = cut == std::string::npos ? PString() : PString(s.substr(0, cut + 1));
    std::string namePat = cut == std::string::npos ? s : s.substr(cut + 1);
    std::string dir;
    if (dirPart.empty()) {
        dir = ".";
    } else if (int r = MapPath(dirPart, dir)) {
        return r;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return ioPathNotFound;
    int result = ioNoMoreFiles;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        // As on DOS, a name without an extension matches as if it ended in
        // a dot, so "*.*" finds it too.
        std::string dotted = n.find('.') == std::string_view::npos ? std::string(n) + "." : std::string(n);
        if (n == "." || n == ".." || !(wildMatch(namePat, n) || wildMatch(namePat, dotted))) continue;
        struct stat st;
        std::string full = joinHost(dir, std::string(n));
        found.name = PString(n);
        found.directory = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        found.size = found.directory ? 0 : static_cast<uint32_t>(st.st_size);
        result = ioOk;
        break;
    }
    ::closedir(d);
    return result;
}

int OpenDosPath(const PString& path, int flags, uint8_t shareMode, int& fd) {
    fd = -1;
    std::string host;
    if (path.empty()) return ioFileNotFound;
    if (int r = MapPath(path, host)) return r;
    // Opened without waiting, so a FIFO in a file's place cannot hang the door.
    int h = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (h < 0) return errnoResult(errno, host);
    ::fcntl(h, F_SETFL, ::fcntl(h, F_GETFL) & ~O_NONBLOCK);
    struct stat st;
    if (::fstat(h, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(h);
        return ioAccessDenied;
    }
    if (int r = takeShareLock(h, shareMode)) {
        ::close(h);
        return r;
    }
    fd = h;
    return ioOk;
}

int Reset(DosFile& f, const PString& path, uint8_t openMode, uint16_t recSize) {
    static constexpr int kAccess[3] = {O_RDONLY, O_WRONLY, O_RDWR};
    int access = kAccess[(openMode & 7) < 3 ? (openMode & 7) : 2];
    f.recSize = recSize ? recSize : 1;
    f.name = path;
    return OpenDosPath(path, access, openMode & 0x70, f.fd);
}

int Rewrite(DosFile& f, const PString& path, uint16_t recSize) {
    f.recSize = recSize ? recSize : 1;
    f.name = path;
    return OpenDosPath(path, O_RDWR | O_CREAT | O_TRUNC, shCompat, f.fd);
}

int Close(DosFile& f) {
    if (f.fd < 0) return ioNotOpen;
    ::close(f.fd);  // also releases the sharing lock
    f.fd = -1;
    return ioOk;
}

int Seek(DosFile& f, int64_t record) {
    if (f.fd < 0) return ioNotOpen;
    if (record < 0 || ::lseek(f.fd, record * f.recSize, SEEK_SET) < 0) return ioReadError;
    return ioOk;
}

int FileSize(DosFile& f, int64_t& records) {
    records = 0;
    if (f.fd < 0) return ioNotOpen;
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return ioReadError;
    records = st.st_size / f.recSize;
    return ioOk;
}

int BlockRead(DosFile& f, void* buf, uint32_t count, uint32_t* got) {
    if (got) *got = 0;
    if (f.fd < 0) return ioNotOpen;
    std::size_t want = static_cast<std::size_t>(count) * f.recSize, have = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (have < want) {
        ssize_t n = ::read(f.fd, p + have, want - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ioReadError;
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (got) {
        *got = static_cast<uint32_t>(have / f.recSize);
        // A partial record is not taken: step back to its start.
        if (have % f.recSize) ::lseek(f.fd, -static_cast<off_t>(have % f.recSize), SEEK_CUR);
        return ioOk;
    }
    return have == want ? ioOk : ioReadError;
}

int BlockWrite(DosFile& f, const void* buf, uint32_t count) {
    if (f.fd < 0) return ioNotOpen;
    std::size_t want = static_cast<std::size_t>(count) * f.recSize, done = 0;
    auto* p = static_cast<const uint8_t*>(buf);
    while (done < want) {
        ssize_t n = ::write(f.fd, p + done, want - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ioWriteError;
        done += static_cast<std::size_t>(n);
    }
    return ioOk;
}

std::string HostPathOf(const DosFile& f) {
    char buf[4096];
    std::string link = "/proc/self/fd/" + std::to_string(f.fd);
    ssize_t n = f.fd >= 0 ? ::readlink(link.c_str(), buf, sizeof buf) : -1;
    if (n > 0 && buf[0] == '/' && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string host;
    MapPath(f.name, host);
    return host;
}

int Erase(const PString& path) {
    std::string host;
    if (int r = MapPath(path, host)) return r;
    if (::unlink(host.c_str()) != 0) return errnoResult(errno, host);
    return ioOk;
}

}  // namespace zt::platform
