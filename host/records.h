// The host's record layouts as exact byte images: every field is a byte
// array or a little-endian number stored as bytes, so the structures have no
// padding and read and write the files byte for byte on any compiler.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

// A little-endian number held as its bytes (alignment 1).
template <typename T>
struct le {
    // The width picks bits below, which knows just two integer types. A float fits the four-byte
    // case, and a number of any other size stops the build instead of being cut.
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    using bits = std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint32_t>;
    // Left without an initial value, so records made of these can be copied with memcpy. A record
    // declared without braces holds indeterminate bytes until it is filled, while one declared
    // with {} starts as all zeros.
    unsigned char b[sizeof(T)];

    // Rebuilds the number from the lowest byte up, so the machine's own byte order plays no part:
    // bytes 2C 01 give 0x2C | 0x01 << 8 = 300.
    constexpr operator T() const {
        bits v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            v = static_cast<bits>(v | bits(b[i]) << (8 * i));
        // The collected bits are reinterpreted, not converted: FD FF becomes -3 in an i16 but
        // 65533 in a u16, and an f32 gets its exact bit pattern back.
        return std::bit_cast<T>(v);
    }
    // The inverse of the conversion above: -3 in an i16 has the bits 0xFFFD and is stored as FD
    // FF. Going through the unsigned type keeps the shifts free of sign bits.
    constexpr le& operator=(T x) {
        bits v = std::bit_cast<bits>(x);
        for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        return *this;
    }
};

using i16 = le<std::int16_t>;
using u16 = le<std::uint16_t>;
using i32 = le<std::int32_t>;
using u32 = le<std::uint32_t>;
using f32 = le<float>;
using u8 = unsigned char;

// Fixed text fields: at most size-1 characters, the rest NUL.
inline void settext(std::span<char> dst, std::string_view src) {
    // A field of no bytes must leave here, since size() - 1 below would wrap round to a huge
    // count.
    if (dst.empty()) return;
    // One byte is held back for the NUL: "ABCD" put into a 3-byte field is stored as "AB" and a
    // NUL.
    std::size_t n = src.size() < dst.size() - 1 ? src.size() : dst.size() - 1;
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes. The source must not overlap the field.
    if (n) std::memcpy(dst.data(), src.data(), n);
    // Clears the whole tail and not just one byte, so nothing of a longer earlier text stays in
    // the record and reaches the file.
    std::memset(dst.data() + n, 0, dst.size() - n);
}

// Takes the array itself, so the bound N comes from the field's type. A field with no NUL gives
// all N characters. The view points into the record and is good only while that record lives and
// stays unchanged.
template <std::size_t N>
std::string_view gettext(const char (&src)[N]) {
    return std::string_view(src, strnlen(src, N));
}

// 14 bytes on disk. A native 32-bit ability would be aligned to byte 12 on usual compilers and
// make it 16, so the 256 entries in configrec would take 4,096 bytes instead of 3,584 and shift
// every later field.
struct slrec {
    u16 time_per_day;
    u16 time_per_logon;
    u16 messages_read;
    u16 emails;
    u16 posts;
    u32 ability;
};

// 8 bytes; the ten in configrec take 80.
struct valrec {
    u8 sl;
    u8 dsl;
    u16 ar;
    u16 dar;
    u16 restrict;
};

// 100 bytes; the four in configrec take 400.
struct arcrec {
    char extension[4];
    char arca[32];
    char arce[32];
    char arcl[32];
};

// CONFIG.DAT.
struct configrec {
    char newuserpw[21];
    char systempw[21];
    char msgsdir[81];
    char gfilesdir[81];
    char datadir[81];
    char dloadsdir[81];
    char ramdrive;
    char tempdir[81];
    char xmark;
    // The number in the name is the field's byte offset: 449 bytes come before it. That gives a
    // quick check after any change to the fields above.
    char res_449[83];
    char bbs_init_modem[51];
    char answer[21];
    char connect_300[21];
    char connect_1200[21];
    char connect_2400[21];
    char connect_9600[21];
    char connect_19200[21];
    char no_carrier[21];
    char ring[21];
    char terminal[21];
    char systemname[51];
    char systemphone[13];
    char sysopname[51];
    char executestr[51];
    u8 newusersl;
    u8 newuserdsl;
    u8 maxwaiting;
    u8 comport[5];
    u8 com_ISR[5];
    u8 primaryport;
    u8 newuploads;
    u8 closedsystem;
    u16 systemnumber;
    u16 baudrate[5];
    u16 com_base[5];
    u16 maxusers;
    u16 newuser_restrict;
    u16 sysconfig;
    u16 sysoplowtime;
    u16 sysophightime;
    u16 executetime;
    f32 req_ratio;
    f32 newusergold;
    // Starts at byte 996, right after the two ratios.
    slrec sl[256];
    valrec autoval[10];
    char hangupphone[21];
    char pickupphone[21];
    u16 netlowtime;
    u16 nethightime;
    char connect_300_a[21];
    char connect_1200_a[21];
    char connect_2400_a[21];
    char connect_9600_a[21];
    char connect_19200_a[21];
    arcrec arcs[4];
    char beginday_c[51];
    char logon_c[51];
    // At byte 5313 and signed, so a damaged file can give a negative length as well as zero; users
    // of the value need a range check before they divide by it.
    i16 userreclen;
    i16 waitingoffset;
    i16 inactoffset;
    char newuser_c[51];
    // At byte 5370, as its name says; a second fixed point for checking the layout.
    u32 res_5370;
    char dial_prefix[21];
    f32 post_call_ratio;
    char upload_c[51];
    char dszbatchdl[81];
    char modem_type[9];
    char batchdir[81];
    i16 sysstatusoffset;
    char network_type;
    i16 fuoffset;
    i16 fsoffset;
    i16 fnoffset;
    u16 max_subs;
    u16 max_dirs;
    u16 qscn_len;
    u8 email_storage_type;
    u32 sysconfig1;
    // Brings the record to 5,660 bytes, the size of a plain CONFIG.DAT. Reserved bytes count in
    // the layout and cannot be dropped.
    char res[19];
};

// Bit of configrec.sysconfig: every sysop-log line is also printed.
inline constexpr unsigned sysconfig_printlog = 0x0040;

// STATUS.DAT.
struct statusrec {
    char date1[9];
    char date2[9];
    char date3[9];
    char log1[13];
    char log2[13];
    char gfiledate[9];
    char filechange[7];
    u16 localposts;
    u16 users;
    u16 callernum;
    u16 callstoday;
    u16 msgposttoday;
    u16 emailtoday;
    u16 fbacktoday;
    u16 uptoday;
    u16 activetoday;
    u32 qscanptr;
    char amsganon;
    u16 amsguser;
    u32 callernum1;
    u16 net_edit_stuff;
    u16 wwiv_version;
    u16 net_version;
    f32 net_bias;
    i32 last_connect;
    i32 last_bbslist;
    f32 net_req_free;
    char res[31];
    u16 callsthismonth;
    u16 callsthisweek;
    char resx[50];
    u16 downtoday;
    u16 callspermonth[13];
    // The last of 247 bytes, the size of a plain STATUS.DAT.
    u16 callsperdow[7];
};

// One USER.LST record as the program holds it (the file may use fewer bytes).
struct userrec {
    // This field and the next are the 52 bytes that answer_judge keeps of each user; it compares
    // realname exactly, letter case included, up to the first NUL.
    char name[31];
    char realname[21];
    char callsign[7];
    char phone[13];
    char dataphone[13];
    char street[31];
    char city[31];
    char state[3];
    char country[4];
    char zipcode[11];
    char pw[9];
    char laston[9];
    char firston[9];
    char note[61];
    char macros[3][81];
    u8 sex;
    char res_char[78];
    u8 age;
    u8 inact;
    u8 comp_type;
    u8 defprot;
    u8 defed;
    u8 screenchars;
    u8 screenlines;
    u8 num_extended;
    u8 optional_val;
    u8 sl;
    u8 dsl;
    u8 exempt;
    u8 colors[10];
    u8 bwcolors[10];
    u8 votes[20];
    u8 illegal;
    u8 waiting;
    u8 ontoday;
    u8 month;
    u8 day;
    u8 year;
    u8 language;
    char res_byte[50];
    u16 homeuser;
    u16 homesys;
    u16 forwardusr;
    u16 forwardsys;
    u16 net_num;
    u16 msgpost;
    u16 emailsent;
    u16 feedbacksent;
    u16 fsenttoday1;
    u16 posttoday;
    u16 etoday;
    u16 ar;
    u16 dar;
    u16 restrict;
    u16 ass_pts;
    u16 uploaded;
    u16 downloaded;
    u16 lastrate;
    u16 logons;
    u16 emailnet;
    u16 postnet;
    u16 deletedposts;
    u16 chainsrun;
    u16 gfilesread;
    u16 banktime;
    u16 homenet;
    char res_short[48];
    u32 msgread;
    u32 uk;
    u32 dk;
    u32 daten;
    u32 sysstatus;
    // At byte 804, as its name says, so the fields above it add up.
    u32 res_804;
    u32 filepoints;
    u32 registered;
    u32 expires;
    char res_long[48];
    f32 timeontoday;
    f32 extratime;
    f32 timeon;
    f32 pos_account;
    f32 neg_account;
    f32 gold;
    char res_float[32];
    // Fills the record up to 1,024 bytes, which is also the longest record length the user list
    // may have.
    char res_gp[100];
};

// userrec.inact bit 0: no usable user. userrec.sysstatus bit: a short
// message is waiting.
inline constexpr unsigned inact_deleted = 0x01;
inline constexpr unsigned sysstatus_smw = 0x20;

// One SMW.DAT slot; free when tosys and touser are both 0.
struct shortmsgrec {
    // With the two numbers below, a slot is 85 bytes.
    char message[81];
    u16 tosys;
    u16 touser;
};
