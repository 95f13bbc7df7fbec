/*
 * Unit tests for the three parsing pieces, none of which touch the network. FtpReplyReader frames
 * control replies, FtpReplyText pulls sizes, passive ports and folder names out of reply text, and
 * FtpListParser turns LIST and MLSD lines into entries. Frame feeds every reader case twice, once
 * whole and once a byte at a time, so each table row also checks that framing survives being split
 * across Feed calls. The tables pair each input with its expected result, and an empty optional or
 * a port of 0 marks input that must be rejected.
 */
#include "transfer/FtpListParser.h"
#include "transfer/FtpReplyReader.h"
#include "transfer/FtpReplyText.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {
// Framed holds what the whole-buffer feed produced: the state, the reply code, the text with lines
// joined by LF and no final line end, and how many bytes belong to the reply.
struct Framed {
    FtpReplyReader::State state;
    int code = 0;
    QByteArray text;
    qsizetype consumed = 0;
};

// Feeds the bytes one at a time and in one piece; both must agree.
Framed Frame(const QByteArray &bytes)
{
    FtpReplyReader whole;
    Framed r;
    // consumed tells the caller where the reply ended, so the bytes after it stay for the next
    // reply.
    r.state = whole.Feed(bytes.constData(), bytes.size(), r.consumed);
    r.code = whole.Code();
    r.text = whole.Text();

    FtpReplyReader bytewise;
    FtpReplyReader::State state = FtpReplyReader::State::Incomplete;
    qsizetype at = 0;
    // Feeding goes one byte per call until the reader leaves Incomplete or the input runs out, and
    // at advances by the bytes the reader took.
    while (state == FtpReplyReader::State::Incomplete && at < bytes.size()) {
        qsizetype used = 0;
        state = bytewise.Feed(bytes.constData() + at, 1, used);
        at += used;
    }
    // Only the first 60 bytes are printed, which keeps messages short for the long inputs of the
    // bounds test.
    EXPECT_EQ(state, r.state) << bytes.left(60).toStdString();
    if (state == FtpReplyReader::State::Complete) {
        EXPECT_EQ(bytewise.Text(), r.text);
    }
    return r;
}
} // namespace

TEST(FtpReplyReader, FramesRepliesAndKeepsTheRest)
{
    using S = FtpReplyReader::State;
    struct Case {
        QByteArray bytes;
        S state;
        int code;
        QByteArray text;
        qsizetype consumed;
    };
    // A consumed of -1 stands for the whole input. For example, "230-Welcome\n" (12 bytes),
    // "230-second\n" (11) and "230 Logged in.\n" (15) make 38, leaving "NEXT" unread. Likewise 12
    // + 11 + 10 = 33 in the case with the inner 200 line. Bad lines are still consumed up to their
    // LF.
    const Case cases[] = {
        {"220 ready\r\n", S::Complete, 220, "220 ready", 11},
        {"220 ready\n", S::Complete, 220, "220 ready", 10},
        {"200\r\n", S::Complete, 200, "200", 5},
        // the next reply stays for later
        {"150 go\r\n226 done\r\n", S::Complete, 150, "150 go", 8},
        {"213-Status\r\n size follows\r\n213 5000000000\r\n", S::Complete, 213,
         "213-Status\n size follows\n213 5000000000", -1},
        {"230-Welcome\n230-second\n230 Logged in.\nNEXT", S::Complete, 230,
         "230-Welcome\n230-second\n230 Logged in.", 38},
        // "ddd-" inside a multi-line reply does not end it
        {"211-Features:\r\n MLST type*;size*;\r\n211-x\r\n211 End\r\n", S::Complete, 211,
         "211-Features:\n MLST type*;size*;\n211-x\n211 End", -1},
        // nor does "ddd " of another code: only the reply's own code ends it
        {"213-Status\r\n200 inner\r\n213 1000\r\n200 next\r\n", S::Complete, 213,
         "213-Status\n200 inner\n213 1000", 33},
        {"220 partial", S::Incomplete, 0, "", 11},
        {"hello\r\n", S::Bad, 0, "", 7},
        {"22 short\r\n", S::Bad, 0, "", 10},
        {"220x\r\n", S::Bad, 0, "", 6},
    };
    for (const Case &c : cases) {
        const Framed r = Frame(c.bytes);
        EXPECT_EQ(r.state, c.state) << c.bytes.toStdString();
        if (c.state == S::Complete) {
            EXPECT_EQ(r.code, c.code) << c.bytes.toStdString();
            EXPECT_EQ(r.text, c.text) << c.bytes.toStdString();
        }
        // The consumed count is checked for every state, so an Incomplete reply holds all 11 bytes
        // and a Bad line is swallowed whole.
        EXPECT_EQ(r.consumed, c.consumed < 0 ? c.bytes.size() : c.consumed)
            << c.bytes.toStdString();
    }
}

TEST(FtpReplyReader, BoundsLineLengthAndReplySize)
{
    // Ten bytes over MaxLine in a single line must give TooLong.
    const QByteArray longLine = "200 " + QByteArray(FtpReplyReader::MaxLine + 10, 'x') + "\r\n";
    EXPECT_EQ(Frame(longLine).state, FtpReplyReader::State::TooLong);

    QByteArray manyLines = "200-start\r\n";
    // Each line stays short, so only the total bound MaxReply can trip, not the line bound.
    while (manyLines.size() <= FtpReplyReader::MaxReply)
        manyLines += " " + QByteArray(100, 'y') + "\r\n";
    manyLines += "200 end\r\n";
    EXPECT_EQ(Frame(manyLines).state, FtpReplyReader::State::TooLong);

    // An endless line without LF is refused before it grows past the bound.
    FtpReplyReader reader;
    const QByteArray chunk(1000, 'z');
    FtpReplyReader::State state = FtpReplyReader::State::Incomplete;
    qsizetype fed = 0, used = 0;
    // A line of z's with no LF is fed in 1000-byte chunks until the reader returns any verdict
    // other than Incomplete. The 100000-byte cap ends the loop if it never does.
    while (state == FtpReplyReader::State::Incomplete && fed < 100000) {
        state = reader.Feed(chunk.constData(), chunk.size(), used);
        fed += used;
    }
    EXPECT_NE(state, FtpReplyReader::State::Incomplete);
    // The reader must give up no later than one chunk past MaxLine.
    EXPECT_LE(fed, FtpReplyReader::MaxLine + chunk.size());
}

TEST(FtpReplyText, ReadsSizesPortsAndFolders)
{
    struct SizeCase {
        QByteArray reply;
        std::optional<std::uint64_t> size;
    };
    // 18446744073709551615 is 2^64 - 1 and is accepted, while one more is rejected. In a
    // multi-line reply the size comes from the last line, and a trailing CR is allowed.
    const SizeCase sizes[] = {
        {"213 1000", 1000},
        {"213 0", 0},
        {"213 5368709120", 5368709120ULL}, // 5 GiB
        {"213 4294967296\r", 4294967296ULL},
        {"213-File status\n213 6442450944", 6442450944ULL},
        {"213 18446744073709551615", 18446744073709551615ULL},
        {"213 18446744073709551616", std::nullopt}, // one past 64 bits
        {"213 ", std::nullopt},
        {"213 big", std::nullopt},
        // plain decimal digits only: no sign, no base, no blanks inside
        {"213 -5", std::nullopt},
        {"213 +5", std::nullopt},
        {"213 0x10", std::nullopt},
        {"213 1 000", std::nullopt},
        {"213 12 bytes", std::nullopt},
        {"213-Status\n213 -5", std::nullopt},
    };
    for (const SizeCase &c : sizes) {
        std::uint64_t size = 77;
        const bool ok = FtpReplyText::ParseSize(c.reply, size);
        EXPECT_EQ(ok, c.size.has_value()) << c.reply.toStdString();
        if (ok && c.size) {
            EXPECT_EQ(size, *c.size) << c.reply.toStdString();
        }
    }

    struct PortCase {
        QByteArray reply;
        bool extended;
        int port; // 0: refused
    };
    // A PASV port is the fifth number times 256 plus the sixth: 195*256 + 80 = 50000, 4*256 + 5 =
    // 1029, and 255*256 + 255 = 65535. Port 0, a host byte of 999, an overflowing number and a
    // missing number are rejected. The EPSV delimiter need not be '|'.
    const PortCase ports[] = {
        {"229 Entering Extended Passive Mode (|||50021|)", true, 50021},
        {"229 Entering Extended Passive Mode (!!!21!)", true, 21},
        {"229 Entering Extended Passive Mode (|||70000|)", true, 0},
        {"229 Entering Extended Passive Mode (|||0|)", true, 0},
        {"229 Entering Extended Passive Mode (|||abc|)", true, 0},
        {"229 Entering Extended Passive Mode", true, 0},
        {"227 Entering Passive Mode (127,0,0,1,195,80).", false, 50000},
        {"227 Entering Passive Mode 10,1,2,3,4,5", false, 1029},
        {"227 =192,168,1,1,255,255", false, 65535},
        {"227 Entering Passive Mode (127,0,0,1,300,12).", false, 0},
        {"227 Entering Passive Mode (127,0,0,999,1,12).", false, 0},
        {"227 Entering Passive Mode (127,0,0,1,12).", false, 0},
        {"227 Entering Passive Mode (127,0,0,1,99999999999999999999,1).", false, 0},
        {"227 Entering Passive Mode (127,0,0,1,0,0).", false, 0},
    };
    for (const PortCase &c : ports) {
        std::uint16_t port = 0;
        const bool ok = c.extended ? FtpReplyText::ParseEpsvPort(c.reply, port)
                                   : FtpReplyText::ParsePasvPort(c.reply, port);
        EXPECT_EQ(ok, c.port != 0) << c.reply.toStdString();
        if (ok) {
            EXPECT_EQ(port, c.port) << c.reply.toStdString();
        }
    }

    QByteArray folder;
    // Inside the quotes, a doubled quote stands for one quote, so "/a ""b"" c" becomes /a "b" c.
    EXPECT_TRUE(FtpReplyText::ParseFolder("257 \"/a \"\"b\"\" c\" is current", folder));
    EXPECT_EQ(folder, "/a \"b\" c");
    EXPECT_FALSE(FtpReplyText::ParseFolder("257 no quotes", folder));
}

TEST(FtpListParser, ReadsRealWorldListingLines)
{
    struct Case {
        bool mlsd;
        QByteArray line;
        std::optional<FtpListEntry> entry;
    };
    const auto file = [](const char *name, std::uint64_t size) {
        return std::optional<FtpListEntry>(FtpListEntry{QString::fromLatin1(name), size, false});
    };
    const auto dir = [](const char *name, std::uint64_t size = 0) {
        return std::optional<FtpListEntry>(FtpListEntry{QString::fromLatin1(name), size, true});
    };
    const auto none = std::optional<FtpListEntry>();
    // The name is everything after the time or year column, with inner blanks kept. A second blank
    // before the name becomes part of it, as in " leading blank". A symlink keeps only the part
    // before " -> ". A DOS <DIR> line is a folder of size 0, with a 2- or 4-digit year and a 12-
    // or 24-hour time. MLSD fact names are matched without regard to case, and the name starts
    // after the first "; ", so "semi;colon" survives.
    const Case cases[] = {
        // vsftpd
        {false, "-rw-r--r--    1 1000     1000         1234 Mar 01 12:00 report.txt",
         file("report.txt", 1234)},
        {false, "drwxr-xr-x    2 1000     1000         4096 Jan 15  2021 Drive_C",
         dir("Drive_C", 4096)},
        {false, "-rw-r--r--    1 0        0      6442450944 Dec 31 23:59 big file.bin",
         file("big file.bin", 6442450944ULL)},
        {false, "-rw-r--r--    1 1000     1000            0 Mar 01 12:00  leading blank",
         file(" leading blank", 0)},
        {false, "lrwxrwxrwx    1 0        0              11 Feb 02 08:05 link -> target dir",
         file("link", 11)},
        // pyftpdlib's LIST
        {false, "-rw-r--r--   1 root     root           17 Apr 05 09:30 a b  c.txt",
         file("a b  c.txt", 17)},
        {false, "drwxr-xr-x   3 owner    group        4096 Apr 05  2019 sub", dir("sub", 4096)},
        // no group column
        {false, "-rw-r--r--   1 ftp           42 Jun  9  2020 nogroup", file("nogroup", 42)},
        {false, "total 24", none},
        {false, "drwxr-xr-x    2 0        0            4096 Mar 01 12:00 .", none},
        {false, "drwxr-xr-x    2 0        0            4096 Mar 01 12:00 ..", none},
        {false, "-rw-r--r--    1 0        0               5 Mar 01 12:00 a/b", none},
        // IIS / DOS form
        {false, "02-10-20  02:57PM       <DIR>          aspnet client", dir("aspnet client")},
        {false, "02-10-20  02:57PM                  689 iisstart.htm", file("iisstart.htm", 689)},
        {false, "11-30-2021  11:05           5368709120 backup 2021.zip",
         file("backup 2021.zip", 5368709120ULL)},
        {false, "02-10-20  02:57PM                  689 ..", none},
        {false, "garbage line", none},
        // MLSD (pyftpdlib and others)
        {true, "type=file;size=1000;modify=20210101120000;perm=adfrw; notes.txt",
         file("notes.txt", 1000)},
        {true, "type=dir;modify=20210101120000;perm=flcdmpe; Drive_C", dir("Drive_C")},
        {true, "Type=File;Size=5368709120; spaced name .bin",
         file("spaced name .bin", 5368709120ULL)},
        {true, "type=cdir;perm=el; /home/x", none},
        {true, "type=pdir;perm=el; ..", none},
        {true, "type=file;size=1; ..", none},
        {true, "type=file;size=1; a/b", none},
        {true, QByteArray("type=file;size=1; bad\rname"), none},
        {true, QByteArray("type=file;size=1; nul\0name", 26), none},
        {true, "type=file;size=12; semi;colon", file("semi;colon", 12)},
        {true, "no facts", none},
    };
    for (const Case &c : cases) {
        FtpListEntry entry;
        const bool ok = c.mlsd ? FtpListParser::ParseMlsd(c.line, entry)
                               : FtpListParser::ParseList(c.line, entry);
        EXPECT_EQ(ok, c.entry.has_value()) << c.line.toStdString();
        if (ok && c.entry) {
            EXPECT_EQ(entry.name, c.entry->name) << c.line.toStdString();
            EXPECT_EQ(entry.size, c.entry->size) << c.line.toStdString();
            EXPECT_EQ(entry.folder, c.entry->folder) << c.line.toStdString();
        }
    }
}
