// Length-prefixed byte strings with a fixed capacity, as the door's texts are
// stored: at most 255 bytes of CP437. Truncation happens here, in the type, so
// that no caller can make a field longer than its record allows.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zt {

template <std::size_t Cap>
class PStr {
    static_assert(Cap >= 1 && Cap <= 255, "a text holds at most 255 bytes");

public:
    static constexpr std::size_t capacity = Cap;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    constexpr PStr() = default;
    PStr(const char* s) { assign(reinterpret_cast<const uint8_t*>(s), std::strlen(s)); }
    PStr(std::string_view s) { assign(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
    PStr(const std::string& s) : PStr(std::string_view(s)) {}
    template <std::size_t M>
    PStr(const PStr<M>& o) { assign(o.data(), o.size()); }

    static PStr fromBytes(const uint8_t* p, std::size_t n) {
        PStr s;
        s.assign(p, n);
        return s;
    }
    static PStr ofChar(uint8_t c, std::size_t n = 1) {
        PStr s;
        s.len_ = static_cast<uint8_t>(std::min(n, Cap));
        std::fill_n(s.buf_.begin(), s.len_, c);
        return s;
    }

    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    bool full() const { return len_ == Cap; }
    const uint8_t* data() const { return buf_.data(); }
    uint8_t operator[](std::size_t i) const { return buf_[i]; }
    uint8_t& operator[](std::size_t i) { return buf_[i]; }
    uint8_t front() const { return len_ ? buf_[0] : 0; }
    uint8_t back() const { return len_ ? buf_[len_ - 1] : 0; }
    std::string_view view() const { return {reinterpret_cast<const char*>(buf_.data()), len_}; }
    std::string str() const { return std::string(view()); }

    void clear() { len_ = 0; }
    void push_back(uint8_t c) {
        if (len_ < Cap) buf_[len_++] = c;
    }
    void pop_back() {
        if (len_) --len_;
    }
    // Cut to n bytes, or pad with `fill` up to n (never beyond the capacity).
    void resize(std::size_t n, uint8_t fill = ' ') {
        n = std::min(n, Cap);
        if (n > len_) std::fill(buf_.begin() + len_, buf_.begin() + n, fill);
        len_ = static_cast<uint8_t>(n);
    }
    template <std::size_t M>
    PStr& operator+=(const PStr<M>& o) { return append(o.data(), o.size()); }
    PStr& operator+=(std::string_view s) {
        return append(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    PStr& operator+=(const char* s) { return *this += std::string_view(s); }
    PStr& append(const uint8_t* p, std::size_t n) {
        n = std::min(n, Cap - len_);
        std::memcpy(buf_.data() + len_, p, n);
        len_ = static_cast<uint8_t>(len_ + n);
        return *this;
    }

    // 0-based position; out-of-range parts are simply absent, as in Pascal's Copy.
    PStr substr(std::size_t pos, std::size_t n = npos) const {
        if (pos >= len_ || pos >= Cap) return {};
        return fromBytes(buf_.data() + pos, std::min(n, len_ - pos));
    }
    void erase(std::size_t pos, std::size_t n = npos) {
        if (pos >= len_) return;
        n = std::min(n, len_ - pos);
        std::memmove(buf_.data() + pos, buf_.data() + pos + n, len_ - pos - n);
        len_ = static_cast<uint8_t>(len_ - n);
    }
    // Insert at pos; what no longer fits at the end is lost.
    template <std::size_t M>
    void insert(std::size_t pos, const PStr<M>& t) {
        pos = std::min<std::size_t>(pos, len_);
        std::size_t n = std::min(t.size(), Cap - pos);
        std::size_t keep = std::min<std::size_t>(len_ - pos, Cap - pos - n);
        std::memmove(buf_.data() + pos + n, buf_.data() + pos, keep);
        std::memcpy(buf_.data() + pos, t.data(), n);
        len_ = static_cast<uint8_t>(pos + n + keep);
    }
    std::size_t find(uint8_t c, std::size_t from = 0) const {
        for (std::size_t i = from; i < len_; ++i)
            if (buf_[i] == c) return i;
        return npos;
    }
    std::size_t find(std::string_view s, std::size_t from = 0) const {
        std::size_t r = view().find(s, from);
        return r == std::string_view::npos ? npos : r;
    }
    bool contains(uint8_t c) const { return find(c) != npos; }

    template <std::size_t M>
    bool operator==(const PStr<M>& o) const { return view() == o.view(); }
    bool operator==(const char* s) const { return view() == std::string_view(s); }
    // Pascal string order: byte by byte, a prefix sorts first.
    template <std::size_t M>
    int compare(const PStr<M>& o) const {
        return view().compare(o.view());
    }

private:
    void assign(const uint8_t* p, std::size_t n) {
        len_ = static_cast<uint8_t>(std::min(n, Cap));
        if (len_) std::memcpy(buf_.data(), p, len_);
    }

    // Only the bytes below len_ are ever read: a new text leaves the rest
    // as it finds them, so making one costs nothing on a hot path.
    uint8_t len_ = 0;
    std::array<uint8_t, Cap> buf_;
};

using PString = PStr<255>;

inline PString operator+(const PString& a, const PString& b) {
    PString r = a;
    r += b;
    return r;
}

}  // namespace zt
