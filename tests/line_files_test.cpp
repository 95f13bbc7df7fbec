/*
 * Checks CCommonFunctions' field splitting and line files: SplitFields replaces its output with
 * the pieces between delimiters, ReadLines appends trimmed non-blank lines, and AppendLine and
 * AppendLines add each line with a line feed; the file functions return 1 on success and 0 when
 * the file or folder is missing.
 */
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(SplitFields, CutsAtEveryDelimiter)
{
    struct Case {
        QString text, delimiter;
        QStringList fields;
    };
    // Inner empty fields are kept but one trailing empty field is dropped, as "a=" and "a,b,,c,"
    // show; empty text gives no fields at all.
    const Case cases[] = {
        {u"a=b"_s, u"="_s, {u"a"_s, u"b"_s}},
        {u"a="_s, u"="_s, {u"a"_s}},
        {u"=b"_s, u"="_s, {QString(), u"b"_s}},
        {u"a==b"_s, u"="_s, {u"a"_s, QString(), u"b"_s}},
        {u"abc"_s, u"="_s, {u"abc"_s}},
        {QString(), u"="_s, {}},
        {u"a,b,,c,"_s, u","_s, {u"a"_s, u"b"_s, QString(), u"c"_s}},
        {u"x.txt - 1 KBytes"_s, u" - "_s, {u"x.txt"_s, u"1 KBytes"_s}},
    };
    for (const Case &c : cases) {
        // Pre-filled so the cases show the result replaces the list rather than adding to it.
        QStringList fields{u"stale"_s};
        CCommonFunctions::SplitFields(c.text, fields, c.delimiter);
        EXPECT_EQ(fields, c.fields) << c.text.toStdString();
    }
}

TEST(LineFiles, ReadLinesTrimsAndSkipsBlankLines)
{
    TempFolder dir;
    // CRLF and LF endings, a blank and a whitespace-only line, and a last line without a line
    // feed.
    const QString path = dir.Write(u"list"_s, "  one  \r\n\r\n\ttwo\n   \nthree");
    CCommonFunctions cf;
    QStringList lines{u"kept"_s};
    EXPECT_EQ(cf.ReadLines(lines, path), 1);
    EXPECT_EQ(lines, (QStringList{u"kept"_s, u"one"_s, u"two"_s, u"three"_s}));

    QStringList untouched{u"x"_s};
    EXPECT_EQ(cf.ReadLines(untouched, dir.File(u"missing"_s)), 0);
    EXPECT_EQ(untouched, QStringList{u"x"_s});
}

TEST(LineFiles, AppendCreatesAndContinuesWithoutFinalLineFeed)
{
    TempFolder dir;
    CCommonFunctions cf;
    EXPECT_EQ(cf.AppendLine(u"first"_s, dir.File(u"new"_s)), 1);
    EXPECT_EQ(dir.Read(u"new"_s), "first\n");

    // The missing final line feed is not supplied: "partial" runs straight into "a".
    const QString open = dir.Write(u"open"_s, "partial");
    EXPECT_EQ(cf.AppendLines({u"a"_s, u"b"_s}, open), 1);
    EXPECT_EQ(dir.Read(u"open"_s), "partiala\nb\n");

    // An empty list still counts as success and leaves an empty file.
    EXPECT_EQ(cf.AppendLines({}, dir.File(u"empty"_s)), 1);
    EXPECT_EQ(dir.Read(u"empty"_s), "");
    EXPECT_EQ(cf.AppendLine(u"x"_s, dir.File(u"no/such/folder"_s)), 0);
}

TEST(LineFiles, EveryByteRoundTrips)
{
    // Characters 1..255 (NUL ends nothing but is part of the line) survive a
    // write and a read; only the blanks at the ends are trimmed by design.
    QByteArray bytes;
    for (int c = 0; c < 256; ++c)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t' && c != '\v' && c != '\f')
            bytes.append(static_cast<char>(c));
    const QString line = ByteText::Text(bytes);
    TempFolder dir;
    CCommonFunctions cf;
    ASSERT_EQ(cf.AppendLine(line, dir.File(u"bytes"_s)), 1);
    EXPECT_EQ(dir.Read(u"bytes"_s), bytes + '\n');
    QStringList lines;
    ASSERT_EQ(cf.ReadLines(lines, dir.File(u"bytes"_s)), 1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], line);
    // Bytes maps the read line back to exactly the bytes written.
    EXPECT_EQ(ByteText::Bytes(lines[0]), bytes);
}
