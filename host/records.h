// The host's binary records as byte images with little-endian fields at named
// offsets. One table of offsets per record, used by the door and by the
// host-tree tool alike; a record is never a packed struct. Every byte a table
// does not name is carried through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/pstring.h"

namespace zt::host {

struct U8 {
    uint16_t off;
};
struct U16 {
    uint16_t off;
};
struct I16 {
    uint16_t off;
};
struct I32 {
    uint16_t off;
};
// A length byte followed by up to cap characters.
struct Str {
    uint16_t off;
    uint8_t cap;
};

template <std::size_t N>
struct Record {
    static constexpr std::size_t size = N;
    std::array<uint8_t, N> bytes{};

    void clear() { bytes.fill(0); }
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }

    uint8_t get(U8 f) const { return bytes[f.off]; }
    uint16_t get(U16 f) const { return static_cast<uint16_t>(bytes[f.off] | bytes[f.off + 1] << 8); }
    int16_t get(I16 f) const { return static_cast<int16_t>(get(U16{f.off})); }
    int32_t get(I32 f) const {
        return static_cast<int32_t>(static_cast<uint32_t>(bytes[f.off]) | static_cast<uint32_t>(bytes[f.off + 1]) << 8 |
                                    static_cast<uint32_t>(bytes[f.off + 2]) << 16 |
                                    static_cast<uint32_t>(bytes[f.off + 3]) << 24);
    }
    // The stored length is trusted only as far as the field's capacity.
    PString get(Str f) const {
        std::size_t n = bytes[f.off];
        if (n > f.cap) n = f.cap;
        return PString::fromBytes(bytes.data() + f.off + 1, n);
    }

    void set(U8 f, uint8_t v) { bytes[f.off] = v; }
    void set(U16 f, uint16_t v) {
        bytes[f.off] = static_cast<uint8_t>(v);
        bytes[f.off + 1] = static_cast<uint8_t>(v >> 8);
    }
    void set(I16 f, int16_t v) { set(U16{f.off}, static_cast<uint16_t>(v)); }
    void set(I32 f, int32_t v) {
        auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) bytes[f.off + i] = static_cast<uint8_t>(u >> (8 * i));
    }
    template <std::size_t M>
    void set(Str f, const PStr<M>& s) {
        std::size_t n = s.size() < f.cap ? s.size() : f.cap;
        bytes[f.off] = static_cast<uint8_t>(n);
        std::memcpy(bytes.data() + f.off + 1, s.data(), n);
    }
    void set(Str f, const char* s) { set(f, PString(s)); }
};

// CONFIG.RA: the first 6331 bytes.
namespace configra {
inline constexpr std::size_t kSize = 6331;
inline constexpr U16 version{0};
constexpr Str pageStart(int day) { return Str{static_cast<uint16_t>(595 + 6 * day), 5}; }  // 0 = Sunday
constexpr Str pageEnd(int day) { return Str{static_cast<uint16_t>(637 + 6 * day), 5}; }
inline constexpr Str textPath{812, 182};
inline constexpr Str msgBasePath{995, 60};
inline constexpr Str systemPath{1056, 255};
inline constexpr Str logFileName{1410, 60};
inline constexpr U8 directVideo{1475};
inline constexpr U8 snowCheck{1476};
inline constexpr U8 allowShellCode{1496};
inline constexpr U8 statusFore{1524};
inline constexpr U8 statusBack{1525};
inline constexpr U8 chatFore{1528};
inline constexpr U8 chatBack{1529};
inline constexpr U8 multiLine{1538};
inline constexpr U8 shortLog{1547};
constexpr Str sysopCommand(int n) { return Str{static_cast<uint16_t>(1552 + 61 * (n - 1)), 60}; }  // n = 1..10
inline constexpr U8 shellOption{3026};
inline constexpr Str nodeFileDir{3027, 255};
}  // namespace configra
using ConfigRa = Record<configra::kSize>;

// MODEM.RA: the first 1159 bytes.
namespace modemra {
inline constexpr std::size_t kSize = 1159;
inline constexpr U8 breakOption{10};
inline constexpr Str connectSuffix{843, 255};
}  // namespace modemra
using ModemRa = Record<modemra::kSize>;

// EXITINFO.BBS: the caller's record as the BBS hands it over.
namespace exitinfo {
inline constexpr std::size_t kSize = 2363;
inline constexpr U16 baudRate{0};
inline constexpr I32 totalCalls{2};
inline constexpr Str lastCallerName{6, 234};
inline constexpr Str userName{241, 35};
inline constexpr Str userLocation{277, 25};
inline constexpr Str userText1{354, 50};
inline constexpr Str userText2{405, 50};
inline constexpr Str userText3{456, 50};
inline constexpr Str userHandle{507, 35};
inline constexpr Str userComment{543, 84};
inline constexpr Str dataPhone{628, 15};
inline constexpr Str voicePhone{644, 15};
inline constexpr Str lastCallTime{660, 5};
inline constexpr Str lastCallDate{666, 8};
inline constexpr U8 attribute{675};
inline constexpr U8 attribute2{676};
constexpr U8 flags(int set) { return U8{static_cast<uint16_t>(677 + set)}; }  // sets A..D = 0..3
inline constexpr I32 netmailCredit{681};
inline constexpr U16 msgsPosted{689};
inline constexpr U16 securityLevel{691};
inline constexpr I32 highRead{693};
inline constexpr I32 timesCalled{697};
inline constexpr I32 uploadFiles{701};
inline constexpr I32 downloadFiles{705};
inline constexpr I32 uploadKb{709};
inline constexpr I32 downloadKb{713};
inline constexpr U16 minutesUsed{721};
inline constexpr U16 screenLength{723};
inline constexpr U16 groupNumber{726};
inline constexpr Str firstCallDate{1128, 8};
inline constexpr Str birthDate{1137, 8};
inline constexpr Str extraDate{1146, 8};
inline constexpr U8 language{1156};
inline constexpr U8 dateFormat{1157};
inline constexpr Str userText4{1158, 35};
inline constexpr U16 kValue1{1194};
inline constexpr U16 kValue2{1196};
inline constexpr U8 kChar{1198};
inline constexpr U16 fileGroup{1199};
inline constexpr U8 sexCode{1202};
inline constexpr U16 msgGroup{1207};
inline constexpr U8 eventPending{1257};
inline constexpr Str eventTime{1258, 5};
inline constexpr U8 eventErrorLevel{1264};
inline constexpr U16 timeLeft{1293};
inline constexpr I16 rValue{1299};
inline constexpr U16 kValueF{1303};
inline constexpr U16 downloadLimit{1305};
inline constexpr Str doorEndTime{1307, 5};
inline constexpr U8 wantsChat{1317};
inline constexpr U8 errorFree{1971};
inline constexpr U8 sysopNext{1972};
inline constexpr U8 emsiSession{1973};
inline constexpr Str emsiText2{2097, 40};
inline constexpr Str emsiText1{2138, 124};
inline constexpr U8 statusPage{2263};
inline constexpr U8 ripGraphics{2276};

inline constexpr uint8_t kAnsiBit = 0x08;    // in attribute
inline constexpr uint8_t kAvatarBit = 0x02;  // in attribute2
}  // namespace exitinfo
using ExitInfoRecord = Record<exitinfo::kSize>;

// USERON.BBS: one record per node.
namespace useron {
inline constexpr std::size_t kSize = 214;
inline constexpr Str name{0, 35};
inline constexpr Str handle{36, 35};
inline constexpr U8 node{72};
inline constexpr Str location{75, 25};
}  // namespace useron
using UserOnRecord = Record<useron::kSize>;

// LIMITS.RA: one record per security level.
namespace limitsra {
inline constexpr std::size_t kSize = 80;
inline constexpr U16 level{0};
inline constexpr U16 dailyTime{2};
// Download limits for 300, 1200, 2400, 4800, 7200, 9600, 12000, 14400,
// 16800 and 19200 bps, then any other speed, then a local call.
inline constexpr uint16_t kSpeeds[10] = {300, 1200, 2400, 4800, 7200, 9600, 12000, 14400, 16800, 19200};
constexpr U16 downloadLimit(int i) { return U16{static_cast<uint16_t>(4 + 2 * i)}; }
inline constexpr U16 downloadOther{24};
inline constexpr U16 downloadLocal{26};
}  // namespace limitsra
using LimitsRecord = Record<limitsra::kSize>;

// LANGUAGE.RA: one record per language.
namespace languagera {
inline constexpr std::size_t kSize = 466;
inline constexpr Str name{0, 20};
inline constexpr Str ralPath{22, 60};
inline constexpr Str textPath{144, 255};
}  // namespace languagera
using LanguageRaRecord = Record<languagera::kSize>;

// FGROUPS.RA and MGROUPS.RA: one record per group.
namespace groupsra {
inline constexpr std::size_t kSize = 153;
inline constexpr Str name{2, 150};
}  // namespace groupsra

// MsgInfo.Bbs: the first record's three counts; Users.Bbs: its record size.
namespace msginfo {
inline constexpr std::size_t kSize = 6;
}
namespace usersbbs {
inline constexpr std::size_t kSize = 1016;
}

// .RAL language files: a prompt count, an index word per prompt, and for each
// prompt a colour byte followed by its text. An index word w stands for the
// byte position w - w div 256.
namespace ralfile {
constexpr uint32_t positionOf(uint16_t w) { return w - w / 256u; }
// The index word that stands for a position (positions up to 65280).
constexpr uint16_t wordFor(uint32_t pos) { return static_cast<uint16_t>(pos / 255 * 256 + pos % 255); }
}  // namespace ralfile

}  // namespace zt::host
