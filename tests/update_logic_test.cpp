// The update's logic without a network: version numbers, the server setting
// and its queries, the progress texts, the publisher signature and the
// launcher's swap of a pending program.
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "support/ReleaseKeys.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"
#include "update/DownloadProgress.h"
#include "update/PendingProgram.h"
#include "update/ReleaseSignature.h"
#include "update/UpdateServer.h"
#include "update/UpdateTexts.h"
#include "update/UpdateVersion.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Makes QString values printable and comparable with literals in gtest checks.
std::string S(const QString &text)
{
    return text.toStdString();
}

// Uses lstat so that a link is examined itself rather than followed. Returns the permission,
// setuid, setgid and sticky bits, or 0 when lstat fails.
mode_t Mode(const QString &path)
{
    struct stat st = {};
    return ::lstat(LocalFile::Native(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Worked cases: the dots are dropped and the digits joined ("1.2.0" → 120, "1.3" → 13). Leading
// blanks and a sign are accepted, and trailing letters end the number. Text without leading digits
// gives 0, and overflow is clamped to INT_MAX or INT_MIN.
TEST(UpdateVersion, NumbersOfVersionTexts)
{
    const struct {
        const char *text;
        int number;
    } cases[] = {
        {"1.20", 120},
        {"1.21\n", 121},
        {"1.3", 13},
        {"1.2.0", 120},
        {"120", 120},
        {"<html><body>404 Not Found</body></html>", 0},
        {"", 0},
        {"  \t1.21abc", 121},
        {"+1.5", 15},
        {"-2", -2},
        {"99999999999999", INT_MAX},
        {"-99999999999999", INT_MIN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UpdateVersion::Number(QString::fromLatin1(c.text)), c.number) << c.text;
}

TEST(UpdateVersion, CleanKeepsTheFirstLine)
{
    // Keeps the first non-blank line with its surrounding whitespace trimmed, so a version reply
    // that continues with notes still yields only the version.
    EXPECT_EQ(S(UpdateVersion::Clean(u"1.21\r\n"_s)), "1.21");
    EXPECT_EQ(S(UpdateVersion::Clean(u"\n 1.22 \nrelease notes\n"_s)), "1.22");
    // A 400-character line is cut to 255.
    EXPECT_EQ(UpdateVersion::Clean(QString(400, u'9')).size(), 255);
}

// Accepted settings may omit the scheme (http is then used). The scheme is matched
// case-insensitively, surrounding spaces are trimmed, and a bracketed IPv6 host with a port is
// allowed. A path, query, fragment, user info, a port of 0 or above 65535, a non-HTTP scheme, a
// missing host or an inner space is refused.
TEST(UpdateServer, SettingsAndQueries)
{
    const struct {
        const char *setting;
        const char *version; // empty: refused
    } cases[] = {
        {"updates.example.org", "http://updates.example.org/download.php?action=version&file=Corvane"},
        {"https://updates.example.org/",
         "https://updates.example.org/download.php?action=version&file=Corvane"},
        {"HTTP://127.0.0.1:8080", "http://127.0.0.1:8080/download.php?action=version&file=Corvane"},
        {" [::1]:81 ", "http://[::1]:81/download.php?action=version&file=Corvane"},
        {"", ""},
        {"host/path", ""},
        {"host?action=x", ""},
        {"user:pw@host", ""},
        {"host:99999", ""},
        {"host:0", ""},
        {"ftp://host", ""},
        {"http://", ""},
        {"two words", ""},
        {"host#x", ""},
    };
    for (const auto &c : cases) {
        UpdateServer server;
        const bool ok = server.Parse(QString::fromLatin1(c.setting));
        // An empty expected URL marks a refused setting; testing the first character tells the two
        // kinds of case apart.
        EXPECT_EQ(ok, *c.version != 0) << c.setting;
        if (ok) {
            EXPECT_EQ(server.VersionUrl().toString().toStdString(), c.version) << c.setting;
        }
    }
    UpdateServer server;
    ASSERT_TRUE(server.Parse(u"updates.example.org"_s));
    EXPECT_EQ(server.DownloadUrl(u"Corvane.exe"_s).toString().toStdString(),
              "http://updates.example.org/download.php?action=download&file=Corvane.exe");
    // The signature URL is the download URL with ".sig" appended to the file name.
    EXPECT_EQ(server.SignatureUrl(u"CorvaneUpdate.exe"_s).toString().toStdString(),
              "http://updates.example.org/download.php?action=download&file=CorvaneUpdate.exe.sig");
}

TEST(UpdateTexts, FormatReplacesOnce)
{
    // Each placeholder is filled once. A "%2" inside the first argument stays as written instead
    // of being replaced by the second argument, as chained QString::arg calls would do.
    EXPECT_EQ(S(UpdateTexts::Format(145, u"a%2b"_s, u"host"_s)), "a%2b from host");
    EXPECT_EQ(S(UpdateTexts::Format(174, u"1.21"_s)),
              "New Version 1.21 is available. Press Yes to Download new version.");
    EXPECT_EQ(S(UpdateTexts::Format(171, u"/x/CorvaneNew"_s)),
              "The file '/x/CorvaneNew' already exists.\nDo you want to replace it?");
}

TEST(DownloadProgress, AmountsTimesAndRates)
{
    const struct {
        qint64 bytes;
        const char *text;
    } amounts[] = {{0, "0 Bytes"},     {500, "500 Bytes"},       {1023, "1023 Bytes"},
                   {1536, "1.5 KB"},   {1048575, "1024.0 KB"},   {2000000, "1.91 MB"}};
    for (const auto &a : amounts)
        EXPECT_EQ(S(DownloadProgress::Amount(a.bytes)), a.text) << a.bytes;
    const struct {
        qint64 seconds;
        const char *text;
    } times[] = {{0, "0 sec"}, {59, "59 sec"}, {60, "1 min"}, {120, "2 min"}, {125, "2 min 5 sec"}};
    for (const auto &t : times)
        EXPECT_EQ(S(DownloadProgress::TimeText(t.seconds)), t.text) << t.seconds;
    const struct {
        double rate;
        const char *text;
    } rates[] = {{0.5, "512 Bytes/sec"}, {0.0, "0 Bytes/sec"}, {2.5, "2.50 KB/sec"},
                 {9.999, "10.00 KB/sec"}, {25, "25 KB/sec"}};
    for (const auto &r : rates)
        EXPECT_EQ(S(DownloadProgress::RateText(r.rate)), r.text) << r.rate;
}

TEST(DownloadProgress, CaptionOnEveryPercentRateAboutOnceASecond)
{
    DownloadProgress progress;
    // The total is 2000000 bytes, the start time is 10000 ms and the caption names "file". The
    // range maximum is 2000000 / 1024 = 1953.125, rounded down to 1953.
    progress.Begin(2000000, 10000, u"file"_s);
    EXPECT_EQ(progress.RangeMax(), 1953);

    DownloadProgress::Step step = progress.OnBlock(500, 11500);
    EXPECT_EQ(S(step.caption.value_or(u"none"_s)), "0% of file Completed");
    EXPECT_EQ(step.position.value_or(-1), 0);
    // 500 bytes in 1500 ms; 1.5 s for 500 bytes leaves 5998 s for the rest.
    EXPECT_EQ(S(step.rate.value_or(u"none"_s)), "341 Bytes/sec");
    EXPECT_EQ(S(step.timeLeft.value_or(u"none"_s)), "99 min 58 sec (500 Bytes of 1.91 MB Copied)");

    // 900 ms after the last rate, and 1000 / 2000000 is still 0%, so nothing is emitted.
    step = progress.OnBlock(1000, 12400); // within a second of the last rate, same percent
    EXPECT_FALSE(step.caption);
    EXPECT_FALSE(step.rate);
    EXPECT_FALSE(step.timeLeft);

    step = progress.OnBlock(1000000, 12600);
    EXPECT_EQ(S(step.caption.value_or(u"none"_s)), "50% of file Completed");
    EXPECT_EQ(step.position.value_or(-1), 976);
    // The rate uses the interval since the last rate: (1000000 − 500) bytes / (12600 − 11500) ms =
    // 908.6, shown as 909 KB/sec. The position is 1000000 / 1024 = 976.
    EXPECT_EQ(S(step.rate.value_or(u"none"_s)), "909 KB/sec");
    // Time left uses the average since Begin: 1000000 bytes in 2600 ms leaves 1000000 bytes for
    // about 2.6 s, shown as "2 sec". The copied amount is 1000000 / 1024 = 976.6 KB.
    EXPECT_EQ(S(step.timeLeft.value_or(u"none"_s)), "2 sec (976.6 KB of 1.91 MB Copied)");

    DownloadProgress small;
    small.Begin(1000, 0, u"f"_s);
    // 1000 / 1024 rounds down to 0, yet the range maximum is 1.
    EXPECT_EQ(small.RangeMax(), 1);

    // No length: no percentage and no time left, only the rate.
    DownloadProgress open;
    open.Begin(-1, 0, u"f"_s);
    EXPECT_FALSE(open.HasTotal());
    step = open.OnBlock(30000, 1001);
    EXPECT_FALSE(step.caption);
    EXPECT_FALSE(step.timeLeft);
    // 30000 bytes / 1001 ms = 29.97, shown as 30 KB/sec. 1001 ms is more than a second after Begin
    // at 0, so a rate is emitted.
    EXPECT_EQ(S(step.rate.value_or(u"none"_s)), "30 KB/sec");
}

class Signed : public ::testing::Test
{
protected:
    // Two key pairs are made once for the suite. other_ stands for a different publisher whose
    // signatures must not verify against keys_.
    static void SetUpTestSuite()
    {
        keys_ = new ReleaseKeys;
        other_ = new ReleaseKeys;
        ASSERT_TRUE(keys_->Make());
        ASSERT_TRUE(other_->Make());
    }
    static void TearDownTestSuite()
    {
        delete keys_;
        delete other_;
    }
    static ReleaseKeys *keys_;
    static ReleaseKeys *other_;
    TempFolder dir_;
};
ReleaseKeys *Signed::keys_ = nullptr;
ReleaseKeys *Signed::other_ = nullptr;

TEST_F(Signed, OnlyThePublishersSignatureOfTheSameBytesVerifies)
{
    const QByteArray program = TestFiles::RandomBytes(100000, 7);
    const QByteArray signature = keys_->Sign(program);
    // Signatures are 64 bytes; the short-signature case below uses 63.
    ASSERT_EQ(signature.size(), 64);
    const QString file = dir_.Write(u"prog"_s, program);
    QString error;
    EXPECT_TRUE(ReleaseSignature::VerifyFile(file, signature, keys_->PublicKey(), error)) << S(error);

    QByteArray changed = program;
    // Flips one bit at offset 5000 of the program. The next change flips the top bit of the
    // signature's first byte.
    changed[5000] = static_cast<char>(changed[5000] ^ 1);
    QByteArray badSignature = signature;
    badSignature[0] = static_cast<char>(badSignature[0] ^ 0x80);
    // A file with a PEM public-key header whose content cannot be read as a key.
    const QString garbageKey = dir_.Write(u"garbage.pem"_s, "-----BEGIN PUBLIC KEY-----\nAAAA\n");
    const struct {
        const char *what;
        QByteArray data;
        QByteArray signature;
        QString key;
    } refused[] = {
        {"changed program", changed, signature, keys_->PublicKey()},
        {"changed signature", program, badSignature, keys_->PublicKey()},
        {"another publisher", program, signature, other_->PublicKey()},
        {"short signature", program, signature.left(63), keys_->PublicKey()},
        {"no signature", program, QByteArray(), keys_->PublicKey()},
        {"no key file", program, signature, dir_.File(u"missing.pem"_s)},
        {"not a key", program, signature, garbageKey},
    };
    // Every refusal must also leave an error text, so callers can report why it was refused.
    for (const auto &r : refused) {
        error.clear();
        EXPECT_FALSE(ReleaseSignature::Verify(r.data, r.signature, r.key, error)) << r.what;
        EXPECT_FALSE(error.isEmpty()) << r.what;
    }

    // A link at the program's name is not followed.
    ASSERT_EQ(::symlink(LocalFile::Native(file).constData(),
                        LocalFile::Native(dir_.File(u"link"_s)).constData()),
              0);
    // The link points at the file that verified above, yet VerifyFile refuses it, so it does not
    // follow a link at the program's path.
    EXPECT_FALSE(ReleaseSignature::VerifyFile(dir_.File(u"link"_s), signature, keys_->PublicKey(),
                                              error));
}

class Pending : public Signed
{
protected:
    void SetUp() override
    {
        // The install folder holds the old program with mode 0750. Later tests check that this
        // mode survives a swap.
        install_ = dir_.File(u"install"_s);
        dir_.Write(u"install/Corvane"_s, "old program");
        ::chmod(LocalFile::Native(install_ + u"/Corvane"_s).constData(), 0750);
    }
    void Stage(const QByteArray &program, const QByteArray &signature)
    {
        dir_.Write(u"install/CorvaneNew"_s, program);
        // A null QByteArray means no signature file is written, which the "no signature file" case
        // relies on.
        if (!signature.isNull())
            dir_.Write(u"install/CorvaneNew.sig"_s, signature);
    }
    QByteArray Read(const char *name) const
    {
        return TestFiles::Read(install_ + u'/' + QString::fromLatin1(name));
    }
    bool Has(const char *name) const
    {
        return LocalFile::Exists(install_ + u'/' + QString::fromLatin1(name));
    }
    PendingProgram::Outcome Apply()
    {
        // wait is replaced so that retries record their delays instead of sleeping.
        swap_.wait = [this](int ms) { waits_.append(ms); };
        return swap_.Apply(install_, keys_->PublicKey());
    }

    QString install_;
    PendingProgram swap_;
    QList<int> waits_;
};

TEST_F(Pending, NothingPendingTouchesNothing)
{
    EXPECT_EQ(Apply(), PendingProgram::Outcome::NoPending);
    EXPECT_EQ(Read("Corvane"), "old program");
    // With nothing pending, the program's contents and mode are both unchanged.
    EXPECT_EQ(Mode(install_ + u"/Corvane"_s), 0750u);
}

TEST_F(Pending, AVerifiedProgramTakesThePlaceAndTheMode)
{
    const QByteArray program = "new program " + TestFiles::RandomBytes(5000, 3);
    Stage(program, keys_->Sign(program));
    EXPECT_EQ(Apply(), PendingProgram::Outcome::Swapped) << S(swap_.error);
    EXPECT_EQ(Read("Corvane"), program);
    // The new file takes the old program's 0750 mode. The pending program and its signature are
    // both gone.
    EXPECT_EQ(Mode(install_ + u"/Corvane"_s), 0750u);
    EXPECT_FALSE(Has("CorvaneNew"));
    EXPECT_FALSE(Has("CorvaneNew.sig"));
    // No waits means the first rename succeeded.
    EXPECT_TRUE(waits_.isEmpty());
}

TEST_F(Pending, ForgedOrUnsignedProgramsStayWhereTheyAre)
{
    const QByteArray program = "new program";
    const struct {
        const char *what;
        QByteArray signature;
    } cases[] = {
        {"forged", other_->Sign(program)},
        {"signature of other bytes", keys_->Sign("something else")},
        {"no signature file", QByteArray()},
    };
    for (const auto &c : cases) {
        // Removes any signature left by the previous case, so the unsigned case really has no
        // signature file.
        LocalFile::Remove(install_ + u"/CorvaneNew.sig"_s);
        Stage(program, c.signature);
        EXPECT_EQ(Apply(), PendingProgram::Outcome::Refused) << c.what;
        EXPECT_EQ(Read("Corvane"), "old program") << c.what;
        // A refused program is left in place, unchanged, next to the old one.
        EXPECT_EQ(Read("CorvaneNew"), program) << c.what;
    }
}

TEST_F(Pending, APendingLinkIsRefused)
{
    const QByteArray program = "new program";
    const QString real = dir_.Write(u"elsewhere"_s, program);
    dir_.Write(u"install/CorvaneNew.sig"_s, keys_->Sign(program));
    // The pending name is a link to bytes that the signature matches, yet the swap refuses it.
    ASSERT_EQ(::symlink(LocalFile::Native(real).constData(),
                        LocalFile::Native(install_ + u"/CorvaneNew"_s).constData()),
              0);
    EXPECT_EQ(Apply(), PendingProgram::Outcome::Refused);
    EXPECT_EQ(Read("Corvane"), "old program");
}

TEST_F(Pending, ARenameThatKeepsFailingIsTriedFiveTimesAndLeavesBoth)
{
    // A folder in the program's place cannot be renamed over.
    LocalFile::Remove(install_ + u"/Corvane"_s);
    dir_.Write(u"install/Corvane/inside"_s, "x");
    const QByteArray program = "new program";
    Stage(program, keys_->Sign(program));
    EXPECT_EQ(Apply(), PendingProgram::Outcome::Failed);
    // Five attempts with a 1000 ms wait between each pair, so four waits. The pending program and
    // its signature are both kept.
    EXPECT_EQ(waits_, QList<int>({1000, 1000, 1000, 1000}));
    EXPECT_EQ(Read("CorvaneNew"), program);
    EXPECT_TRUE(Has("CorvaneNew.sig"));
}

} // namespace
