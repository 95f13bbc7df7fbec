// Upload and download against a scripted server: what the client asked (the
// transcript), what it recorded, and what lies on both sides afterwards, for
// resumes, refusals, stops, broken connections and hostile names.
#include "crypto/WinAESwithHMAC.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalFile.h"
#include "support/FtpScriptedServer.h"
#include "support/TempFolder.h"
#include "transfer/FtpSession.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// gtest uses this overload whenever it prints a QString in a failed expectation, so the text shows
// between quotes instead of as raw bytes.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Gives the same bytes for the same size and seed, so a test can rebuild what it expects, and a
// different seed gives different bytes of the same length. The state steps as x = x * 1103515245 +
// 12345, wrapping modulo 2^32. Each output byte is the top 8 bits of the new state. For seed 11,
// the first state is 3548745448, so the first byte is 211.
QByteArray Payload(qsizetype size, std::uint32_t seed = 11)
{
    // Every byte is overwritten by the loop, so the buffer is not zero-filled first.
    QByteArray data(size, Qt::Uninitialized);
    std::uint32_t x = seed;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        // The low bits of a power-of-two linear congruential generator repeat with short periods,
        // so only the high byte is used.
        data[i] = static_cast<char>(x >> 24);
    }
    return data;
}

// Keeps the lines whose first space-separated word is one of the verbs, in their original order
// and with repeats. "REST 400" is kept for "REST". A line without a space is compared whole. Tests
// use this to reduce a server transcript to the commands they check.
QStringList Only(const QStringList &lines, const QStringList &verbs)
{
    QStringList kept;
    for (const QString &line : lines)
        if (verbs.contains(line.section(u' ', 0, 0)))
            kept << line;
    return kept;
}

// The commands that size, position, send or fetch a file. Comparing only these keeps the expected
// transcripts free of login, folder and data-connection commands.
const QStringList Transfers{u"SIZE"_s, u"REST"_s, u"STOR"_s, u"RETR"_s};

// "name: cause" of every failure of the last call, for comparing and printing.
QStringList Failures(const CCommonFunctions &cf)
{
    QStringList lines;
    for (const CCommonFunctions::TransferFailure &f : cf.failures)
        lines << f.name + u": "_s + f.cause;
    return lines;
}

// Filled by Capture while it is installed as the message handler; a test clears it before
// installing the handler.
QStringList debugLines;
// Ignores the message type and context, so every message that passes the logging filters is
// recorded, whatever its category.
void Capture(QtMsgType, const QMessageLogContext &, const QString &text)
{
    debugLines.append(text);
}

} // namespace

// All tests in the suite share one scripted server, started once and deleted at the end. Each test
// gets new local and temporary folders, a new CCommonFunctions, new stop and byte counters, and a
// server subfolder of its own. A test must call Connect before each Upload or Download: that sets
// the server's script and opens the session the transfer uses.
class TransferFaults : public ::testing::Test
{
protected:
    // A failed start is only recorded here, so that every test then fails in SetUp with the
    // server's error instead of the suite aborting without a reason.
    static void SetUpTestSuite()
    {
        server_ = new FtpScriptedServer;
        if (!server_->Start())
            startError_ = server_->Error();
    }
    // Resetting the pointer after deleting it leaves no dangling pointer to the server once the
    // suite ends.
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before its body runs, so no test touches a server that
        // did not start.
        ASSERT_TRUE(startError_.isEmpty()) << startError_.toStdString();
        // The key and IV are fixed, so encrypting the same file twice in a run gives the same
        // copy. The key bytes run 1, 8, 15 and so on up to 218. The IV bytes are 0x55, 0x54 and
        // onward, each 0x55 XOR its index.
        std::array<unsigned char, 32> key{};
        std::array<unsigned char, 16> iv{};
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(7 * i + 1);
        for (std::size_t i = 0; i < iv.size(); ++i)
            iv[i] = static_cast<unsigned char>(0x55 ^ i);
        // The test stops here if the cipher rejects the key and IV, because every encrypted upload
        // and download below depends on them.
        ASSERT_TRUE(cipher.SetKeyWithIv(key.data(), iv.data()));
        cf.blockPauseMs = 0;
        // One test lowers this to 1. The failure cause it checks then names "1 s".
        cf.timeoutSeconds = 10;
        // The encrypted-upload tests check that this folder is empty after each call.
        cf.tempFolder = temp.Path() + u"/"_s;
        // Every result and status line the tests expect begins with this folder, including its
        // trailing slash, followed by the file name.
        folder = local.Path() + u"/"_s;
        // Each case gets a server folder of its own.
        serverFolder = u"case"_s + QString::number(++cases_) + u"/"_s;
        // The empty .keep file makes the case folder exist on the server. Downloads then find
        // Listed() even before anything has been uploaded.
        server_->Root().Write(serverFolder + u".keep"_s, QByteArray());
    }

    // A new session under the script (the server reads it per connection).
    void Connect(const QByteArray &script = "{}")
    {
        server_->SetScript(script);
        // Replacing the pointer destroys the previous session, so each call works on a connection
        // opened under the newest script.
        session = std::make_unique<FtpSession>();
        session->SetTimeout(10000);
        ASSERT_TRUE(
            session->Connect(u"127.0.0.1"_s, server_->Port(), server_->User(), server_->Password()))
            << session->LastError().toStdString();
        // Cleared after login, so a transcript holds only what the following upload or download
        // asked.
        server_->ClearTranscript();
    }

    // A null remote falls back to the case folder. The check is isNull, not isEmpty, so an
    // explicitly empty string would be passed on as it is. Batch lines read
    // name,size,field,offset, and a result line repeats the line after the local folder, with the
    // last field replaced by the count.
    int Upload(const QStringList &batch, QStringList &results, int encrypt = 0,
               const QString &remote = QString())
    {
        return cf.UploadFile(*session, remote.isNull() ? serverFolder : remote, folder, batch,
                             results, encrypt, cipher, stop, bytes);
    }
    // Downloads always come from the case folder in its listed backslash form. Status lines begin
    // with Listed().
    int Download(const QStringList &batch, QStringList &status, int decrypt = 0)
    {
        return cf.DownloadFile(*session, Listed(), folder, batch, status, decrypt, cipher, stop,
                               bytes);
    }
    // The server folder as the listing names it.
    QString Listed() const { return u"\\"_s + QString(serverFolder).replace(u'/', u'\\'); }
    // A path relative to the server root, for reading and writing the server's copy directly.
    QString OnServer(const QString &name) const { return serverFolder + name; }

    // The static members are shared by all cases. cases_ numbers each case's server folder,
    // counting up from 1 in SetUp.
    static FtpScriptedServer *server_;
    static QString startError_;
    static int cases_;

    TempFolder local;
    TempFolder temp;
    QString folder;
    QString serverFolder;
    std::unique_ptr<FtpSession> session;
    CCommonFunctions cf;
    WinAESwithHMAC cipher;
    // Passed by reference into every transfer. A test sets stop to 1 to ask for a stop, and bytes
    // is checked afterwards for what was counted.
    std::atomic<int> stop{0};
    std::atomic<std::uint64_t> bytes{0};
};

FtpScriptedServer *TransferFaults::server_ = nullptr;
QString TransferFaults::startError_;
int TransferFaults::cases_ = 0;

// Each row sets what the server already holds, the server's script, and the offset recorded in the
// batch line. It gives the transfer commands expected and whether the file should end whole on the
// server. Offset -1 rows take the start from the server's SIZE. At "resumed at 400", the server's
// 400-byte prefix leads to REST 400 and STOR, then a closing SIZE. When the server holds 300 bytes
// but 400 are recorded, only SIZE is asked and nothing is sent.
TEST_F(TransferFaults, UploadResumesOnlyWhereThePlanAndTheServerAgree)
{
    const QByteArray data = Payload(1000);
    const struct {
        const char *what;
        QByteArray onServer; // null: no remote file
        QByteArray script;
        const char *offset;
        QStringList transcript;
        bool sent; // a result line and the whole file on the server
    } cases[] = {
        {"fresh", QByteArray(), "{}", "0", {u"STOR a.txt"_s}, true},
        {"resumed at 400",
         data.left(400),
         "{}",
         "400",
         {u"SIZE a.txt"_s, u"REST 0"_s, u"REST 400"_s, u"REST 400"_s, u"STOR a.txt"_s,
          u"SIZE a.txt"_s},
         true},
        {"server holds 300", Payload(300, 3), "{}", "400", {u"SIZE a.txt"_s}, false},
        {"SIZE refused",
         Payload(400, 3),
         R"J({"rules": [{"command": "SIZE", "reply": "550 No."}]})J",
         "400",
         {u"SIZE a.txt"_s, u"STOR a.txt"_s},
         true},
        {"REST 0 refused",
         Payload(400, 3),
         R"J({"rules": [{"command": "REST", "arg": "0", "reply": "502 No."}]})J",
         "400",
         {u"SIZE a.txt"_s, u"REST 0"_s, u"STOR a.txt"_s},
         true},
        {"ask, server holds 600",
         data.left(600),
         "{}",
         "-1",
         {u"SIZE a.txt"_s, u"REST 0"_s, u"REST 600"_s, u"REST 600"_s, u"STOR a.txt"_s,
          u"SIZE a.txt"_s},
         true},
        {"ask, server holds all", data, "{}", "-1", {u"SIZE a.txt"_s}, false},
    };
    // The local file is written once. The rows share one server path, so each row first sets or
    // removes the server's copy.
    local.Write(u"a.txt"_s, data);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A null onServer means no remote file. left() on non-empty data never gives a null array,
        // so only the "fresh" row removes the file.
        if (c.onServer.isNull())
            std::filesystem::remove(
                LocalFile::Native(server_->Root().File(OnServer(u"a.txt"_s))).toStdString());
        else
            server_->Root().Write(OnServer(u"a.txt"_s), c.onServer);
        // Each row needs a session of its own so that its script applies.
        Connect(c.script);
        QStringList results;
        // The recorded offset is the last field. On success the test expects it replaced by 1000,
        // the whole length.
        EXPECT_EQ(Upload({u"a.txt,1000,999,"_s + QLatin1String(c.offset)}, results), 0)
            << cf.lastError.toStdString();
        EXPECT_EQ(Only(server_->Transcript(), Transfers), c.transcript);
        if (c.sent) {
            EXPECT_EQ(results, QStringList{folder + u"a.txt,1000,999,1000"_s});
            EXPECT_TRUE(server_->Root().Read(OnServer(u"a.txt"_s)) == data);
        } else {
            // Rows that send nothing must give no result line at all and leave the server's copy
            // byte for byte as it was.
            EXPECT_TRUE(results.isEmpty()) << results.join(u' ').toStdString();
            EXPECT_TRUE(server_->Root().Read(OnServer(u"a.txt"_s)) == c.onServer);
        }
    }
}

// The batch mixes an empty file, a name containing a comma, and two malformed lines. The test
// expects the comma name to be split from its three trailing fields. The malformed lines "too,few"
// and "bad,x,1,0" must give no result line, and the call still returns 0.
TEST_F(TransferFaults, UploadCreatesMissingFoldersAndSendsEmptyFilesAndCommaNames)
{
    local.Write(u"empty"_s, QByteArray());
    local.Write(u"a,b.txt"_s, "0123456789");
    const QStringList batch{u"empty,0,5,0"_s, u"a,b.txt,10,6,0"_s, u"too,few"_s, u"bad,x,1,0"_s};
    Connect();
    QStringList results;
    EXPECT_EQ(Upload(batch, results, 0, serverFolder + u"Drive_Root/home/"_s), 0)
        << cf.lastError.toStdString();
    EXPECT_EQ(results, (QStringList{folder + u"empty,0,5,0"_s, folder + u"a,b.txt,10,6,10"_s}));
    const QString dir = serverFolder + u"Drive_Root/home/"_s;
    EXPECT_TRUE(LocalFile::Exists(server_->Root().File(dir + u"empty"_s)));
    EXPECT_EQ(server_->Root().Read(dir + u"a,b.txt"_s), "0123456789");
    // The client first goes to "/" and tries the whole path. When that fails it builds the path
    // one component at a time from the root: MKD, then CWD, for caseN, Drive_Root and home in
    // turn.
    EXPECT_EQ(Only(server_->Transcript(), {u"CWD"_s, u"MKD"_s}),
              (QStringList{u"CWD /"_s, u"CWD "_s + dir, u"MKD case"_s + QString::number(cases_),
                           u"CWD case"_s + QString::number(cases_), u"MKD Drive_Root"_s,
                           u"CWD Drive_Root"_s, u"MKD home"_s, u"CWD home"_s}));

    // A single component without separator.
    Connect();
    results.clear();
    // "Backup" has no separator. The test expects it to land directly under the server root,
    // outside the case folder.
    EXPECT_EQ(Upload({u"empty,0,5,0"_s}, results, 0, u"Backup"_s), 0);
    EXPECT_TRUE(LocalFile::Exists(server_->Root().File(u"Backup/empty"_s)));

    // The early failures.
    EXPECT_EQ(cf.UploadFile(*session, u"/"_s, folder + u"missing/"_s, batch, results, 0, cipher,
                            stop, bytes),
              1);
    // If "/" itself cannot be entered, the call fails with 1 and no transfer command is ever
    // issued.
    Connect(R"J({"rules": [{"command": "CWD", "arg": "/", "reply": "550 No."}]})J");
    EXPECT_EQ(Upload(batch, results), 1);
    EXPECT_EQ(Only(server_->Transcript(), Transfers), QStringList());
}

TEST_F(TransferFaults, AFolderThatCanNeitherBeEnteredNorCreatedSendsNothing)
{
    // sub/deep cannot be made: its files must not land in sub instead.
    server_->Root().Write(OnServer(u"sub/b.txt"_s), "the earlier b.txt");
    local.Write(u"b.txt"_s, "deep b.txt");
    local.Write(u"c.txt"_s, "deep c.txt");
    // sub exists because of the write above, but deep cannot be made. The upload returns 1 and
    // produces no result lines.
    Connect(
        R"J({"rules": [{"command": "MKD", "arg": "deep", "reply": "550 Permission denied."}]})J");
    QStringList results;
    EXPECT_EQ(
        Upload({u"b.txt,10,1,0"_s, u"c.txt,10,1,0"_s}, results, 0, serverFolder + u"sub/deep/"_s),
        1);
    EXPECT_TRUE(results.isEmpty()) << results.join(u' ').toStdString();
    EXPECT_EQ(server_->Root().Read(OnServer(u"sub/b.txt"_s)), "the earlier b.txt");
    EXPECT_FALSE(LocalFile::Exists(server_->Root().File(OnServer(u"sub/c.txt"_s))));
    EXPECT_EQ(Only(server_->Transcript(), Transfers), QStringList());
    // Each file is named with the folder that stopped it.
    ASSERT_EQ(cf.failures.size(), 2) << Failures(cf).join(u'\n').toStdString();
    EXPECT_EQ(cf.failures[0].name, folder + u"b.txt"_s);
    EXPECT_EQ(cf.failures[1].name, folder + u"c.txt"_s);
    for (const auto &f : std::as_const(cf.failures)) {
        EXPECT_TRUE(f.cause.contains(serverFolder + u"sub/deep"_s)) << f.cause.toStdString();
        EXPECT_TRUE(f.cause.contains(u"550 Permission denied."_s)) << f.cause.toStdString();
    }
    EXPECT_TRUE(cf.lastError.contains(serverFolder + u"sub/deep"_s)) << cf.lastError.toStdString();
}

TEST_F(TransferFaults, RemoteFoldersAreMadeOncePerSession)
{
    local.Write(u"a.txt"_s, "a");
    // Read after SetUp has already incremented cases_, so n names this case's own server folder.
    const QString n = QString::number(cases_);
    const auto folders = [] { return Only(server_->Transcript(), {u"CWD"_s, u"MKD"_s}); };
    // Only MKD locked is refused, so one and two can still be made.
    Connect(R"J({"rules": [{"command": "MKD", "arg": "locked", "reply": "550 Permission denied."}]})J");
    QStringList results;
    // The first upload makes Drive_Root and one, and the session remembers them.
    ASSERT_EQ(Upload({u"a.txt,1,1,0"_s}, results, 0, serverFolder + u"Drive_Root/one/"_s), 0);

    // Beside a folder made earlier in the session: only the new one is made.
    server_->ClearTranscript();
    // After the full path fails, the client enters case<n>/Drive_Root directly, the deepest folder
    // made earlier in this session, and makes only two.
    EXPECT_EQ(Upload({u"a.txt,1,1,0"_s}, results, 0, serverFolder + u"Drive_Root/two/"_s), 0);
    EXPECT_EQ(folders(), (QStringList{u"CWD /"_s, u"CWD "_s + serverFolder + u"Drive_Root/two/"_s,
                                      u"CWD case"_s + n + u"/Drive_Root"_s, u"MKD two"_s,
                                      u"CWD two"_s}));
    EXPECT_EQ(server_->Root().Read(OnServer(u"Drive_Root/two/a.txt"_s)), "a");

    // Still: a folder that can be neither made nor entered sends nothing.
    server_->ClearTranscript();
    results.clear();
    // locked can be neither made nor entered, so the call returns 1 and sends no file.
    EXPECT_EQ(Upload({u"a.txt,1,1,0"_s}, results, 0, serverFolder + u"Drive_Root/locked/"_s), 1);
    EXPECT_TRUE(results.isEmpty());
    EXPECT_EQ(Only(server_->Transcript(), Transfers), QStringList());

    // A folder that went away behind the session's back is made again
    // from the root.
    std::filesystem::remove_all(
        LocalFile::Native(server_->Root().File(OnServer(u"Drive_Root"_s))).toStdString());
    server_->ClearTranscript();
    // Entering the remembered case<n>/Drive_Root now fails, so the whole chain is retried from the
    // root, starting with MKD case<n>, although that folder still exists.
    EXPECT_EQ(Upload({u"a.txt,1,1,0"_s}, results, 0, serverFolder + u"Drive_Root/three/"_s), 0);
    EXPECT_EQ(folders(), (QStringList{u"CWD /"_s, u"CWD "_s + serverFolder + u"Drive_Root/three/"_s,
                                      u"CWD case"_s + n + u"/Drive_Root"_s, u"MKD case"_s + n,
                                      u"CWD case"_s + n, u"MKD Drive_Root"_s, u"CWD Drive_Root"_s,
                                      u"MKD three"_s, u"CWD three"_s}));
    EXPECT_EQ(server_->Root().Read(OnServer(u"Drive_Root/three/a.txt"_s)), "a");
}

TEST_F(TransferFaults, UploadCountsOnlyWhatTheServerProvablyHolds)
{
    // The tables below use "0" for a count that could not be trusted, "600000" for a file sent
    // whole, and values in between for a prefix that was proven.
    const QByteArray data = Payload(600000, 21);
    local.Write(u"f.bin"_s, data);
    // The encrypted copy of 100 chunks: 413200 bytes, 206600 of them at the
    // 50th record boundary.
    const QByteArray plain = Payload(409600, 22);
    const QString plainPath = local.Write(u"e.bin"_s, plain);
    TempFolder copies;
    // EncryptFile reports success with 1. The copy is read back so that rows can plant exact
    // prefixes of it on the server.
    ASSERT_EQ(cf.EncryptFile(cipher, plainPath, copies.File(u"e.bin"_s)), 1);
    const QByteArray copy = copies.Read(u"e.bin"_s);
    ASSERT_EQ(copy.size(), 413200);

    // The server breaks the STOR data connection after 200000 bytes, only once, so the follow-up
    // attempt goes through. restIgnored makes REST answer 350 while the stored data still starts
    // at the beginning of the file.
    const QByteArray cutAt200k = R"J({"command": "STOR", "cut_after": 200000, "times": 1})J";
    const QByteArray restIgnored = R"J({"command": "REST", "reply": "350 Restarting."})J";
    // Joins rule objects into one script. For example, script({cutAt200k}) gives {"rules": [
    // followed by that rule and closed with ]}.
    const auto script = [](const QByteArrayList &rules) -> QByteArray {
        return "{\"rules\": [" + rules.join(", ") + "]}";
    };
    // After a cut, the client asks SIZE to learn how much actually arrived.
    const QStringList cut{u"STOR f.bin"_s, u"SIZE f.bin"_s};
    // score is the expected return value, count is the last field of the result line, and cause is
    // a substring the single failure must contain. A SIZE reply the client cannot believe, whether
    // above what was sent, negative or in hex, gives count 0. An implausible SIZE before a resume
    // makes the client send the whole file from 0. At "REST answered but ignored", the bytes from
    // 300000 onward land at the start of the file, the closing SIZE shows only 300000 bytes, and
    // the count is 0.
    const struct {
        const char *what;
        bool encrypt;
        QByteArray onServer; // null: none
        QByteArray script;
        const char *offset;
        int score;
        QStringList transcript;
        const char *count; // null: no result line
        QByteArray serverAfter;
        const char *cause; // null: no failure
    } cases[] = {
        {"honest SIZE after a cut", false, QByteArray(), script({cutAt200k}), "0", 10, cut,
         "200000", data.left(200000), "426"},
        {"SIZE beyond what was sent after a cut", false, QByteArray(),
         script({cutAt200k, R"J({"command": "SIZE", "reply": "213 999999999999"})J"}), "0", 10, cut,
         "0", data.left(200000), "426"},
        {"negative SIZE after a cut", false, QByteArray(),
         script({cutAt200k, R"J({"command": "SIZE", "reply": "213 -5"})J"}), "0", 10, cut, "0",
         data.left(200000), "426"},
        {"SIZE in hex after a cut", false, QByteArray(),
         script({cutAt200k, R"J({"command": "SIZE", "reply": "213 0x10"})J"}), "0", 10, cut, "0",
         data.left(200000), "426"},
        {"SIZE beyond the file before a resume",
         false,
         data.left(1000),
         script({R"J({"command": "SIZE", "reply": "213 999999999999"})J"}),
         "-1",
         0,
         {u"SIZE f.bin"_s, u"STOR f.bin"_s},
         "600000",
         data,
         nullptr},
        {"server holds more than recorded",
         false,
         data.left(300000),
         "{}",
         "200000",
         0,
         {u"SIZE f.bin"_s, u"REST 0"_s, u"REST 200000"_s, u"REST 200000"_s, u"STOR f.bin"_s,
          u"SIZE f.bin"_s},
         "600000",
         data,
         nullptr},
        {"REST answered but ignored",
         false,
         data.left(300000),
         script({restIgnored}),
         "300000",
         1,
         {u"SIZE f.bin"_s, u"REST 0"_s, u"REST 300000"_s, u"REST 300000"_s, u"STOR f.bin"_s,
          u"SIZE f.bin"_s},
         "0",
         data.mid(300000),
         "300000"},
        {"REST ignored, encrypted",
         true,
         copy.left(206600),
         script({restIgnored}),
         "204800",
         1,
         {u"SIZE e.bin"_s, u"REST 0"_s, u"REST 206600"_s, u"REST 206600"_s, u"STOR e.bin"_s,
          u"SIZE e.bin"_s},
         "0",
         copy.mid(206600),
         "206600"},
    };
    // Each row starts from a removed server file. It then plants the row's own prefix, if there is
    // one.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Encrypted rows use the plain size, 409600, in the batch line, while the server should
        // end up holding the 413200-byte copy.
        const QString name = c.encrypt ? u"e.bin"_s : u"f.bin"_s;
        const QString size = c.encrypt ? u"409600"_s : u"600000"_s;
        const QByteArray whole = c.encrypt ? copy : data;
        std::filesystem::remove(
            LocalFile::Native(server_->Root().File(OnServer(name))).toStdString());
        if (!c.onServer.isNull())
            server_->Root().Write(OnServer(name), c.onServer);
        Connect(c.script);
        QStringList results;
        // The transfer debug category is off for calls expected to fail. An empty rule string
        // afterwards restores the default filters.
        QLoggingCategory::setFilterRules(u"larkvault.transfer.debug=false"_s);
        EXPECT_EQ(
            Upload({name + u","_s + size + u",7,"_s + QLatin1String(c.offset)}, results, c.encrypt),
            c.score)
            << cf.lastError.toStdString();
        QLoggingCategory::setFilterRules(QString());
        EXPECT_EQ(Only(server_->Transcript(), Transfers), c.transcript);
        const QString line = folder + name + u","_s + size + u",7,"_s;
        EXPECT_EQ(results, c.count ? QStringList{line + QLatin1String(c.count)} : QStringList());
        EXPECT_TRUE(server_->Root().Read(OnServer(name)) == c.serverAfter);
        // Rows with a cause expect exactly one failure, named with the local path. Rows without
        // one expect no failures at all.
        if (c.cause) {
            ASSERT_EQ(cf.failures.size(), 1);
            EXPECT_EQ(cf.failures[0].name, folder + name);
            EXPECT_TRUE(cf.failures[0].cause.contains(QLatin1String(c.cause)))
                << cf.failures[0].cause.toStdString();
        } else {
            EXPECT_TRUE(cf.failures.isEmpty()) << Failures(cf).join(u'\n').toStdString();
        }

        // The next attempt goes on from what was recorded and ends with the
        // file whole on the server.
        if (c.count && QLatin1String(c.count) != size) {
            Connect();
            results.clear();
            EXPECT_EQ(Upload({name + u","_s + size + u",7,"_s + QLatin1String(c.count)}, results,
                             c.encrypt),
                      0)
                << cf.lastError.toStdString();
            EXPECT_EQ(results, QStringList{line + (c.encrypt ? u"413200"_s : size)});
            EXPECT_TRUE(server_->Root().Read(OnServer(name)) == whole);
        }
    }
}

TEST_F(TransferFaults, AStalledUploadEndsTheSessionAfterOneTimeOut)
{
    // Far more than the socket buffers take, so the upload stalls.
    const QByteArray data = Payload(16 << 20, 23);
    local.Write(u"s.bin"_s, data);
    local.Write(u"next.txt"_s, "next");
    // A one-second limit keeps the stall short, and the failure cause must then name "1 s".
    cf.timeoutSeconds = 1;
    const struct {
        const char *what;
        const char *script;
    } cases[] = {
        // Even a server that would answer right away is not waited for again.
        {"answering server",
         R"J({"rules": [{"command": "STOR", "arg": "s.bin", "stall_after": 65536}]})J"},
        {"silent server",
         R"J({"rules": [{"command": "STOR", "arg": "s.bin", "stall_after": 65536,
                          "stall_silent": true}]})J"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Connect(c.script);
        QStringList results;
        QLoggingCategory::setFilterRules(u"larkvault.transfer.debug=false"_s);
        // The test expects 11. 11 also appears in the broken-upload test, where the control
        // connection is closed during the call. s.bin still gets a result line with count 0, and
        // next.txt gets a failure of its own.
        EXPECT_EQ(Upload({u"s.bin,16777216,7,0"_s, u"next.txt,4,7,0"_s}, results), 11);
        QLoggingCategory::setFilterRules(QString());
        // Nothing is asked after the time-out: the session is over.
        EXPECT_EQ(server_->Transcript().last(), u"STOR s.bin"_s);
        // The session must be closed after the time-out, so the second file is never attempted on
        // it.
        EXPECT_FALSE(session->IsOpen());
        EXPECT_EQ(results, QStringList{folder + u"s.bin,16777216,7,0"_s});
        EXPECT_LE(server_->Root().Read(OnServer(u"s.bin"_s)).size(), 65536);
        ASSERT_EQ(cf.failures.size(), 2) << Failures(cf).join(u'\n').toStdString();
        EXPECT_TRUE(cf.failures[0].cause.contains(u"no answer from the server within 1 s"_s))
            << cf.failures[0].cause.toStdString();
        EXPECT_EQ(cf.failures[1].name, folder + u"next.txt"_s);
    }
}

// Each case plants the first 300000 bytes locally and records 300000, then checks that a restart
// the server did not honour is refused. In the first case REST is answered but the file comes from
// its start. In the second, SIZE claims 600000 while the data ends at 500000. Both return 1, give
// status count 0, and leave at most the earlier 300000 bytes locally.
TEST_F(TransferFaults, DownloadRefusesARestartTheServerDidNotMake)
{
    const QByteArray data = Payload(600000, 24);
    server_->Root().Write(OnServer(u"f.bin"_s), data);
    server_->Root().Write(OnServer(u"short.bin"_s), data.left(500000));
    const struct {
        const char *what;
        const char *script;
        QString entry;
        QStringList transcript;
        QString status;
    } cases[] = {
        // The whole file comes again after the 300000 bytes already here.
        {"REST answered but ignored",
         R"J({"rules": [{"command": "REST", "reply": "350 Restarting."}]})J",
         u"f.bin,600000,300000"_s,
         {u"SIZE f.bin"_s, u"REST 0"_s, u"REST 300000"_s, u"REST 300000"_s, u"RETR f.bin"_s},
         Listed() + u"f.bin,600000,0"_s},
        // The server's SIZE agrees with the listing, its data ends short.
        {"ends short of the listed size",
         R"J({"rules": [{"command": "SIZE", "reply": "213 600000"}]})J",
         u"short.bin,600000,300000"_s,
         {u"SIZE short.bin"_s, u"REST 0"_s, u"REST 300000"_s, u"REST 300000"_s,
          u"RETR short.bin"_s},
         Listed() + u"short.bin,600000,0"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The entry reads name,listed size,offset, and the first field is the name.
        const QString name = c.entry.section(u',', 0, 0);
        const QByteArray onServer = server_->Root().Read(OnServer(name));
        // The local prefix matches the server's own bytes, so only the server's behaviour can
        // spoil the resume.
        local.Write(name, onServer.left(300000));
        Connect(c.script);
        QStringList status;
        EXPECT_EQ(Download({c.entry}, status), 1) << cf.lastError.toStdString();
        EXPECT_EQ(Only(server_->Transcript(), Transfers), c.transcript);
        EXPECT_EQ(status, QStringList{c.status});
        ASSERT_EQ(cf.failures.size(), 1);
        EXPECT_EQ(cf.failures[0].name, Listed() + name);
        // Nothing this attempt brought stays behind the earlier part.
        EXPECT_LE(local.Read(name).size(), 300000);

        // The next attempt starts from 0 and gets the server's file whole.
        Connect();
        status.clear();
        const QString size = c.entry.section(u',', 1, 1);
        EXPECT_EQ(Download({name + u","_s + size + u",0"_s}, status), 0);
        EXPECT_TRUE(local.Read(name) == onServer);
    }
}

TEST_F(TransferFaults, UploadStoppedWhileTheThirdBlockWaits)
{
    const QByteArray data = Payload(20000);
    local.Write(u"big.bin"_s, data);
    local.Write(u"next.txt"_s, "next");
    Connect();
    // The session is given the same flag, so the stop can reach it as well as the transfer loop.
    session->SetStopFlag(&stop);
    // Two blocks are counted, then the stop comes before the third block.
    cf.beforeBlock = [this](std::uint64_t count) {
        if (count == 8192)
            stop = 1;
    };
    QStringList results;
    // A stop in the middle of a file returns 1 here. The download counterpart further down returns
    // 0.
    EXPECT_EQ(Upload({u"big.bin,20000,7,0"_s, u"next.txt,4,7,0"_s}, results), 1);
    cf.beforeBlock = nullptr;
    EXPECT_EQ(results, QStringList{folder + u"big.bin,20000,7,8192"_s});
    EXPECT_TRUE(server_->Root().Read(OnServer(u"big.bin"_s)) == data.left(8192));
    EXPECT_FALSE(LocalFile::Exists(server_->Root().File(OnServer(u"next.txt"_s))));
    // Only the bytes actually sent are added to the shared counter.
    EXPECT_EQ(bytes.load(), 8192u);

    // Stopped before the call: nothing is taken up.
    results.clear();
    // stop is still 1 from above. With the flag already set when the call begins, the upload
    // returns 0, writes no result line and issues no transfer command.
    Connect();
    EXPECT_EQ(Upload({u"next.txt,4,7,0"_s}, results), 0);
    EXPECT_TRUE(results.isEmpty());
    EXPECT_EQ(Only(server_->Transcript(), Transfers), QStringList());
}

TEST_F(TransferFaults, BrokenUploadRecordsWhatTheServerHoldsAndResumesFromIt)
{
    const QByteArray data = Payload(2000000);
    local.Write(u"cut.bin"_s, data);
    local.Write(u"cut2.bin"_s, data);
    // The data connection is cut after 300000 bytes, only once, so the next pass on the same
    // session completes.
    Connect(R"J({"rules": [{"command": "STOR", "cut_after": 300000, "times": 1}]})J");
    QStringList results;
    debugLines.clear();
    // qInstallMessageHandler returns the handler it replaces, and that handler is put back
    // straight after the call.
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    EXPECT_EQ(Upload({u"cut.bin,2000000,3,0"_s}, results), 10);
    qInstallMessageHandler(previous);
    // The server's word on the break reaches the debug output, nothing secret.
    EXPECT_TRUE(debugLines.join(u'\n').contains(u"426"_s)) << debugLines.join(u'\n').toStdString();
    // No captured message may contain the login password.
    for (const QString &line : std::as_const(debugLines))
        EXPECT_FALSE(line.contains(server_->Password()));
    ASSERT_EQ(results.size(), 1);
    // The last field of the result line is the recorded count. It must equal what the server
    // really holds, which is exactly the 300000 bytes before the cut.
    const QString count = results[0].section(u',', -1);
    const qsizetype held = server_->Root().Read(OnServer(u"cut.bin"_s)).size();
    EXPECT_EQ(count.toLongLong(), held);
    EXPECT_EQ(held, 300000);

    // The next pass starts from the recorded count and completes.
    results.clear();
    server_->ClearTranscript();
    // The next pass resumes with REST at the recorded count, and the server's file must then match
    // the local one byte for byte.
    EXPECT_EQ(Upload({u"cut.bin,2000000,3,"_s + count}, results), 0) << cf.lastError.toStdString();
    EXPECT_EQ(results, QStringList{folder + u"cut.bin,2000000,3,2000000"_s});
    EXPECT_TRUE(server_->Root().Read(OnServer(u"cut.bin"_s)) == data);
    EXPECT_TRUE(server_->Transcript().contains(u"REST "_s + count));

    // Without a control connection to ask, only the start is known to be there.
    Connect(R"J({"rules": [{"command": "STOR", "cut_after": 300000},
                          {"command": "SIZE", "reply": "421 Bye.", "close": true}]})J");
    results.clear();
    QLoggingCategory::setFilterRules(u"larkvault.transfer.debug=false"_s);
    EXPECT_EQ(Upload({u"cut2.bin,2000000,3,0"_s, u"cut.bin,2000000,3,0"_s}, results), 11);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(results, QStringList{folder + u"cut2.bin,2000000,3,0"_s});
}

TEST_F(TransferFaults, EncryptedUploadIsCompleteOnlyWithTheWholeCopy)
{
    // One block: the copy of 4132 bytes goes over, the count says so.
    const QByteArray block = Payload(4096, 5);
    local.Write(u"k.bin"_s, block);
    Connect();
    QStringList results;
    // One 4096-byte block becomes a 4132-byte copy. After a complete encrypted upload the count is
    // the copy size, not the plain size.
    EXPECT_EQ(Upload({u"k.bin,4096,1,0"_s}, results, 1), 0) << cf.lastError.toStdString();
    EXPECT_EQ(results, QStringList{folder + u"k.bin,4096,1,4132"_s});
    EXPECT_EQ(server_->Root().Read(OnServer(u"k.bin"_s)).size(), 4132);
    EXPECT_TRUE(std::filesystem::is_empty(LocalFile::Native(temp.Path()).toStdString()));

    // Cut after the plain size but before the end of the copy.
    const QByteArray data = Payload(100 * 4096, 6); // copy: 100 * 4132 = 413200 bytes
    local.Write(u"e.bin"_s, data);
    // The cut falls after the plain size, 409600, but before the end of the 413200-byte copy.
    Connect(R"J({"rules": [{"command": "STOR", "cut_after": 411000, "times": 1}]})J");
    results.clear();
    QLoggingCategory::setFilterRules(u"larkvault.transfer.debug=false"_s);
    // 411000 / 4132 gives 99 whole records, since 99 * 4132 = 409068. The count is therefore 99 *
    // 4096 = 405504 plain bytes. A count after a cut is in plain bytes, while the count after
    // completion is in copy bytes.
    EXPECT_EQ(Upload({u"e.bin,409600,2,0"_s}, results, 1), 10);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(server_->Root().Read(OnServer(u"e.bin"_s)).size(), 411000);
    // 99 whole records are there: 99 * 4096 plain bytes, below the plain size.
    EXPECT_EQ(results, QStringList{folder + u"e.bin,409600,2,405504"_s});
    EXPECT_TRUE(std::filesystem::is_empty(LocalFile::Native(temp.Path()).toStdString()));

    // The next pass splices the copy onto the 99th record boundary.
    results.clear();
    server_->ClearTranscript();
    EXPECT_EQ(Upload({u"e.bin,409600,2,405504"_s}, results, 1), 0) << cf.lastError.toStdString();
    EXPECT_EQ(results, QStringList{folder + u"e.bin,409600,2,413200"_s});
    // The resume from 405504 plain bytes starts the copy at 99 * 4132 = 409068.
    EXPECT_TRUE(server_->Transcript().contains(u"REST 409068"_s));
    // Decrypting the spliced copy on the server must give back the original data exactly.
    // DecryptFile reports success with 1.
    EXPECT_EQ(
        cf.DecryptFile(cipher, server_->Root().File(OnServer(u"e.bin"_s)), local.File(u"e.back"_s)),
        1);
    EXPECT_TRUE(local.Read(u"e.back"_s) == data);
}

TEST_F(TransferFaults, LargeEncryptedUploadSendsRecordsAsTheyAreMade)
{
    // Large enough that the records are made on every core, in batches.
    const QByteArray data = Payload(3 * 1024 * 1024 + 1000, 31);
    const QString path = local.Write(u"big.bin"_s, data);
    TempFolder copies;
    ASSERT_EQ(cf.EncryptFile(cipher, path, copies.File(u"big.bin"_s)), 1);
    const QByteArray copy = copies.Read(u"big.bin"_s);
    const QString size = QString::number(data.size());

    // A cut inside a record, several batches in: the whole records count.
    Connect(R"J({"rules": [{"command": "STOR", "cut_after": 1500000, "times": 1}]})J");
    QStringList results;
    QLoggingCategory::setFilterRules(u"larkvault.transfer.debug=false"_s);
    EXPECT_EQ(Upload({u"big.bin,"_s + size + u",4,0"_s}, results, 1), 10);
    QLoggingCategory::setFilterRules(QString());
    // Integer division gives 363 whole records, since 363 * 4132 = 1499916. The cut therefore
    // falls 84 bytes into record 364, and the count is 363 * 4096 = 1486848.
    const qint64 counted = 1500000 / 4132 * 4096;
    EXPECT_EQ(results, QStringList{folder + u"big.bin,"_s + size + u",4,"_s
                                   + QString::number(counted)});
    // Nothing was written beside the file on its way.
    EXPECT_TRUE(std::filesystem::is_empty(LocalFile::Native(temp.Path()).toStdString()));

    // The splice at the record boundary gives the same bytes as a whole copy.
    results.clear();
    server_->ClearTranscript();
    EXPECT_EQ(Upload({u"big.bin,"_s + size + u",4,"_s + QString::number(counted)}, results, 1), 0)
        << cf.lastError.toStdString();
    EXPECT_EQ(results, QStringList{folder + u"big.bin,"_s + size + u",4,"_s
                                   + QString::number(copy.size())});
    // The splice must start exactly at the byte offset of the 363rd record boundary, 1499916.
    EXPECT_TRUE(server_->Transcript().contains(u"REST "_s + QString::number(1500000 / 4132 * 4132)));
    EXPECT_TRUE(server_->Root().Read(OnServer(u"big.bin"_s)) == copy);

    // A file that changes while it is sent fails and counts nothing: what
    // the server holds is of the old file, and no resume may build on it.
    const QByteArray longer = Payload(8 * 1024 * 1024, 32);
    const QString changing = local.Write(u"moving.bin"_s, longer);
    Connect();
    // Appends 4 bytes to moving.bin after two blocks have been counted, so its length no longer
    // matches the 8388608 in the batch line.
    cf.beforeBlock = [&](std::uint64_t count) {
        if (count == 8192) {
            LocalFile file;
            ASSERT_TRUE(file.Open(changing, LocalFile::ForWrite | LocalFile::Append));
            ASSERT_TRUE(file.WriteAll("more", 4));
        }
    };
    results.clear();
    // moving.bin fails and is recorded at count 0. The next file in the same batch is still sent
    // whole from 0, so the change stops only the file that changed.
    EXPECT_EQ(Upload({u"moving.bin,8388608,5,0"_s, u"big.bin,"_s + size + u",4,0"_s}, results, 1),
              1);
    cf.beforeBlock = nullptr;
    EXPECT_EQ(results, (QStringList{folder + u"moving.bin,8388608,5,0"_s,
                                    folder + u"big.bin,"_s + size + u",4,"_s
                                        + QString::number(copy.size())}));
    ASSERT_EQ(cf.failures.size(), 1) << Failures(cf).join(u'\n').toStdString();
    EXPECT_TRUE(cf.failures[0].cause.contains(u"changed while it was sent"_s))
        << cf.failures[0].cause.toStdString();
}

TEST_F(TransferFaults, DownloadResumesFromTheLocalFileWhenTheServerAgrees)
{
    const QByteArray data = Payload(1000, 8);
    server_->Root().Write(OnServer(u"a.txt"_s), data);
    server_->Root().Write(OnServer(u"zero"_s), QByteArray());
    // Status line for a complete a.txt. It keeps the listed size, here 1000, and the count equals
    // what the local file holds afterwards.
    const QString line = Listed() + u"a.txt,1000,1000"_s;
    // Each row sets the local file before the call, the script, and the batch entry name,listed
    // size,offset. When the listed size differs from SIZE, when the local file is longer than the
    // server's, or when REST 0 or SIZE is refused, the expected transcript shows a plain RETR from
    // the start. Every row must end with the local file equal to the server's.
    const struct {
        const char *what;
        QByteArray localBefore; // null: none
        QByteArray script;
        QString entry;
        QStringList transcript;
        QStringList status;
    } cases[] = {
        {"new", QByteArray(), "{}", u"a.txt,1000,0"_s, {u"RETR a.txt"_s}, {line}},
        {"resumed at 400",
         data.left(400),
         "{}",
         u"a.txt,1000,400"_s,
         {u"SIZE a.txt"_s, u"REST 0"_s, u"REST 400"_s, u"REST 400"_s, u"RETR a.txt"_s},
         {line}},
        {"REST 0 refused",
         Payload(400, 1),
         R"J({"rules": [{"command": "REST", "arg": "0", "reply": "502 No."}]})J",
         u"a.txt,1000,400"_s,
         {u"SIZE a.txt"_s, u"REST 0"_s, u"RETR a.txt"_s},
         {line}},
        {"SIZE refused",
         Payload(400, 1),
         R"J({"rules": [{"command": "SIZE", "reply": "550 No."}]})J",
         u"a.txt,1000,400"_s,
         {u"SIZE a.txt"_s, u"RETR a.txt"_s},
         {line}},
        {"listed size differs",
         Payload(400, 1),
         "{}",
         u"a.txt,999,400"_s,
         {u"SIZE a.txt"_s, u"RETR a.txt"_s},
         {Listed() + u"a.txt,999,1000"_s}},
        {"local holds it all",
         Payload(1200, 1),
         "{}",
         u"a.txt,1000,400"_s,
         {u"SIZE a.txt"_s, u"RETR a.txt"_s},
         {line}},
        {"empty", QByteArray(), "{}", u"zero,0,0"_s, {u"RETR zero"_s}, {Listed() + u"zero,0,0"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only a.txt is removed before each row. The "empty" row downloads the different file
        // zero.
        std::filesystem::remove(LocalFile::Native(local.File(u"a.txt"_s)).toStdString());
        if (!c.localBefore.isNull())
            local.Write(u"a.txt"_s, c.localBefore);
        Connect(c.script);
        QStringList status;
        EXPECT_EQ(Download({c.entry}, status), 0) << cf.lastError.toStdString();
        EXPECT_EQ(Only(server_->Transcript(), Transfers), c.transcript);
        EXPECT_EQ(status, c.status);
        const QString name = c.entry.section(u',', 0, 0);
        EXPECT_TRUE(local.Read(name) == server_->Root().Read(OnServer(name)));
    }

    // Nothing to do, and a file the server does not have.
    local.Write(u"missing.txt"_s, "keep me");
    Connect();
    QStringList status;
    EXPECT_EQ(Download({u"a.txt,1000,1000"_s, u"missing.txt,10,0"_s, u"short,1"_s}, status), 1);
    EXPECT_TRUE(status.isEmpty()) << status.join(u' ').toStdString();
    EXPECT_EQ(local.Read(u"missing.txt"_s), "keep me");
    EXPECT_EQ(Only(server_->Transcript(), Transfers), QStringList{u"RETR missing.txt"_s});

    // The early failures, and a stop before the call.
    EXPECT_EQ(cf.DownloadFile(*session, u"\\no\\such\\"_s, folder, {u"a.txt,1000,0"_s}, status, 0,
                              cipher, stop, bytes),
              1);
    // "file" is a regular file, so a local folder cannot be made beneath it, and the call fails
    // with 1.
    local.Write(u"file"_s, "x");
    EXPECT_EQ(cf.DownloadFile(*session, Listed(), local.File(u"file/sub/"_s), {u"a.txt,1000,0"_s},
                              status, 0, cipher, stop, bytes),
              1);
    // With stop set before the call, the download returns 0, issues no transfer command and writes
    // no status line.
    stop = 1;
    Connect();
    EXPECT_EQ(Download({u"a.txt,1000,0"_s}, status), 0);
    EXPECT_TRUE(status.isEmpty());
    EXPECT_EQ(Only(server_->Transcript(), Transfers), QStringList());
}

TEST_F(TransferFaults, BrokenDownloadKeepsWhatCameAndResumes)
{
    const QByteArray data = Payload(2000000, 4);
    server_->Root().Write(OnServer(u"cut.bin"_s), data);
    // The RETR data connection is cut after 300000 bytes, only once.
    Connect(R"J({"rules": [{"command": "RETR", "cut_after": 300000, "times": 1}]})J");
    QStringList status;
    QLoggingCategory::setFilterRules(u"larkvault.transfer.debug=false"_s);
    EXPECT_EQ(Download({u"cut.bin,2000000,0"_s}, status), 10);
    QLoggingCategory::setFilterRules(QString());
    ASSERT_EQ(status.size(), 1);
    // The recorded count must equal the local file's length, and what arrived must be an exact
    // prefix of the server's file.
    const QString count = status[0].section(u',', -1);
    const QByteArray got = local.Read(u"cut.bin"_s);
    EXPECT_EQ(count.toLongLong(), got.size());
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(got == data.left(got.size()));

    status.clear();
    server_->ClearTranscript();
    // The resume starts with REST at that count and must end with the whole file locally.
    EXPECT_EQ(Download({u"cut.bin,2000000,"_s + count}, status), 0) << cf.lastError.toStdString();
    EXPECT_EQ(status, QStringList{Listed() + u"cut.bin,2000000,2000000"_s});
    EXPECT_TRUE(local.Read(u"cut.bin"_s) == data);
    EXPECT_TRUE(server_->Transcript().contains(u"REST "_s + count));
}

TEST_F(TransferFaults, DownloadDecryptsOrLeavesNothing)
{
    // A good copy is decrypted in place.
    const QByteArray plain = Payload(10000, 2);
    const QString source = local.Write(u"plain.src"_s, plain);
    // The encrypted copy is written straight into the server folder, and its size becomes the
    // listed size.
    ASSERT_EQ(cf.EncryptFile(cipher, source, server_->Root().File(OnServer(u"good.bin"_s))), 1);
    const qsizetype sealed = server_->Root().Read(OnServer(u"good.bin"_s)).size();
    // Data that is no copy of ours fails: counted, count 0, nothing kept.
    server_->Root().Write(OnServer(u"bad.bin"_s), Payload(5000, 3));
    Connect();
    QStringList status;
    // good.bin is decrypted in place: the local file ends as the plain data, with no .dec file
    // left and a status count equal to the encrypted size. bad.bin holds random bytes that fail
    // decryption: it gets a status line with count 0, no local file and a single failure
    // mentioning decrypt. The call returns 1.
    EXPECT_EQ(Download({u"good.bin,"_s + QString::number(sealed) + u",0"_s, u"bad.bin,5000,0"_s},
                       status, 1),
              1);
    EXPECT_EQ(status, (QStringList{Listed() + u"good.bin,"_s + QString::number(sealed) + u","_s
                                       + QString::number(sealed),
                                   Listed() + u"bad.bin,5000,0"_s}));
    EXPECT_TRUE(local.Read(u"good.bin"_s) == plain);
    EXPECT_FALSE(LocalFile::Exists(local.File(u"good.bin.dec"_s)));
    EXPECT_FALSE(LocalFile::Exists(local.File(u"bad.bin"_s)));
    EXPECT_FALSE(LocalFile::Exists(local.File(u"bad.bin.dec"_s)));
    ASSERT_EQ(cf.failures.size(), 1) << Failures(cf).join(u'\n').toStdString();
    EXPECT_EQ(cf.failures[0].name, Listed() + u"bad.bin"_s);
    EXPECT_TRUE(cf.failures[0].cause.contains(u"decrypt"_s)) << cf.failures[0].cause.toStdString();
}

TEST_F(TransferFaults, HostileNamesAndPlantedLinksWriteNothingOutside)
{
    server_->Root().Write(OnServer(u"t.txt"_s), "from the server");
    server_->Root().Write(OnServer(u"a,b.txt"_s), "comma");
    TempFolder outside;
    const QString victim = outside.Write(u"victim"_s, "precious");
    // A link at t.txt points at a file outside the local folder. ::symlink returns 0 on success.
    ASSERT_EQ(::symlink(LocalFile::Native(victim).constData(),
                        LocalFile::Native(local.File(u"t.txt"_s)).constData()),
              0);
    Connect();
    QStringList status;
    // "..", a slash, a CR LF, an empty name and "." are refused without being asked for, and only
    // a,b.txt reaches the server. The call returns 5 here, with five names refused.
    const QStringList hostile{u"..,10,0"_s, u"a/b,10,0"_s, u"x\r\ny,10,0"_s,
                              u",10,0"_s,   u".,10,0"_s,   u"a,b.txt,5,0"_s};
    EXPECT_EQ(Download(hostile, status), 5);
    EXPECT_EQ(status, QStringList{Listed() + u"a,b.txt,5,5"_s});
    EXPECT_EQ(local.Read(u"a,b.txt"_s), "comma");
    EXPECT_EQ(Only(server_->Transcript(), Transfers), QStringList{u"RETR a,b.txt"_s});

    // The link at the file's place is not followed, whether new or resumed.
    for (const QString &entry : {u"t.txt,15,0"_s, u"t.txt,15,4"_s}) {
        status.clear();
        EXPECT_EQ(Download({entry}, status), 1) << entry.toStdString();
        EXPECT_TRUE(status.isEmpty());
        EXPECT_EQ(outside.Read(u"victim"_s), "precious");
    }
    // ... nor a link planted at the ".dec" name.
    ASSERT_EQ(cf.EncryptFile(cipher, victim, server_->Root().File(OnServer(u"s.bin"_s))), 1);
    // The link sits at the name the decrypted file is written to before it replaces s.bin.
    ASSERT_EQ(::symlink(LocalFile::Native(victim).constData(),
                        LocalFile::Native(local.File(u"s.bin.dec"_s)).constData()),
              0);
    status.clear();
    // The decrypted text must land at s.bin itself, the linked file must stay unchanged, and the
    // link at s.bin.dec must be gone.
    EXPECT_EQ(Download({u"s.bin,36,0"_s}, status, 1), 0) << cf.lastError.toStdString();
    EXPECT_EQ(local.Read(u"s.bin"_s), "precious");
    EXPECT_EQ(outside.Read(u"victim"_s), "precious");
    EXPECT_FALSE(LocalFile::Exists(local.File(u"s.bin.dec"_s)));
}

TEST_F(TransferFaults, DownloadStoppedMidFileKeepsTheBlocksTakenAndEndsTheBatch)
{
    const QByteArray data = Payload(20000, 9);
    server_->Root().Write(OnServer(u"big.bin"_s), data);
    server_->Root().Write(OnServer(u"next.txt"_s), "next");
    Connect();
    // The stop comes after two 4096-byte blocks, as in the upload test above.
    cf.beforeBlock = [this](std::uint64_t count) {
        if (count == 8192)
            stop = 1;
    };
    QStringList status;
    // Not decrypted either: the data is incomplete.
    EXPECT_EQ(Download({u"big.bin,20000,0"_s, u"next.txt,4,0"_s}, status, 1), 0);
    EXPECT_EQ(status, QStringList{Listed() + u"big.bin,20000,8192"_s});
    EXPECT_TRUE(local.Read(u"big.bin"_s) == data.left(8192));
    EXPECT_FALSE(LocalFile::Exists(local.File(u"next.txt"_s)));
    EXPECT_FALSE(LocalFile::Exists(local.File(u"big.bin.dec"_s)));
}

TEST_F(TransferFaults, CommandAndReplyOperations)
{
    Connect();
    QString text = u"before:"_s;
    // SendFtpCommand returns the reply code. ReadFtpReply returns the same code and appends the
    // reply text to whatever the string already holds.
    EXPECT_EQ(cf.SendFtpCommand(*session, u"NOOP"_s), 200);
    EXPECT_EQ(cf.ReadFtpReply(*session, text), 200);
    EXPECT_TRUE(text.startsWith(u"before:200 "_s)) << text.toStdString();

    // A multi-line reply keeps its code; no usable reply gives 0 and no text.
    Connect(R"J({"rules": [{"command": "SIZE", "raw": "213-Status\r\n 12\r\n213 12\r\n"},
                          {"command": "NOOP", "raw": "no code here\r\n"}]})J");
    text.clear();
    // The code is not checked here. The reply text read next must end with the closing "213 12"
    // line.
    cf.SendFtpCommand(*session, u"SIZE x"_s);
    EXPECT_EQ(cf.ReadFtpReply(*session, text), 213);
    EXPECT_TRUE(text.endsWith(u"213 12"_s)) << text.toStdString();
    // A reply without a code gives 0 from both calls, and ReadFtpReply then leaves the string as
    // it was.
    EXPECT_EQ(cf.SendFtpCommand(*session, u"NOOP"_s), 0);
    text = u"kept"_s;
    EXPECT_EQ(cf.ReadFtpReply(*session, text), 0);
    EXPECT_EQ(text, u"kept"_s);
}
