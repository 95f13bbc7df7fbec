// The client against a server that misbehaves on purpose; each case checks
// what the client did by the transcript of commands the server heard.
#include "settings/CCommonFunctions.h"
#include "support/FtpScriptedServer.h"
#include "transfer/FtpSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace Qt::Literals::StringLiterals;

// Readable failure messages for texts.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// One scripted server is shared by every case in the suite and started once. Before each case,
// SetUp puts its script and transcript back to a known state, so a case sees only the rules it
// sets and the commands it caused.
class FtpFaults : public ::testing::Test
{
protected:
    // A failed start is stored in startError_ rather than asserted here, because an assertion in
    // this static hook would not tie the failure to a case. SetUp then fails every case with the
    // stored reason.
    static void SetUpTestSuite()
    {
        server_ = new FtpScriptedServer;
        if (!server_->Start()) {
            startError_ = server_->Error();
        }
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    // The ASSERT ends the case before the server is touched if the start failed. Setting the
    // script to {} and clearing the transcript keeps rules and heard commands from the previous
    // case from leaking in.
    void SetUp() override
    {
        ASSERT_TRUE(startError_.isEmpty()) << startError_.toStdString();
        server_->SetScript("{}");
        server_->ClearTranscript();
    }

    // The time-out is set before Connect, so the greeting and the login are bounded too. Faults
    // cases pass short values such as 1000 ms so that a hang fails quickly.
    bool Login(FtpSession &s, int timeoutMs = 10000)
    {
        s.SetTimeout(timeoutMs);
        return s.Connect(u"127.0.0.1"_s, server_->Port(), server_->User(), server_->Password());
    }
    // What the server heard after the login.
    QStringList AfterLogin() const
    {
        // Only an exact USER line followed by the masked "PASS ****" is stripped. A login that
        // went differently, such as one finished by a 230 right after USER, leaves the transcript
        // whole and the mismatch shows in the comparison.
        QStringList lines = server_->Transcript();
        if (lines.size() >= 2 && lines[0].startsWith(u"USER "_s) && lines[1] == u"PASS ****"_s)
            lines.remove(0, 2);
        return lines;
    }

    // These are static because the static suite hooks must reach them.
    static FtpScriptedServer *server_;
    static QString startError_;
};

FtpScriptedServer *FtpFaults::server_ = nullptr;
QString FtpFaults::startError_;

// EPSV is refused once with 502. The expected transcript shows that the second file goes straight
// to PASV without trying EPSV again: TYPE I, EPSV, PASV, STOR one, PASV, STOR two.
TEST_F(FtpFaults, EpsvRefusedFallsBackToPasvForTheWholeSession)
{
    server_->SetScript(R"J({"rules": [{"command": "EPSV", "reply": "502 EPSV not here."}]})J");
    FtpSession s;
    ASSERT_TRUE(Login(s)) << s.LastError().toStdString();
    for (const QString &name : {u"one"_s, u"two"_s}) {
        ASSERT_TRUE(s.OpenWrite(name)) << s.LastError().toStdString();
        ASSERT_TRUE(s.Write("data", 4));
        ASSERT_TRUE(s.Finish()) << s.LastError().toStdString();
    }
    EXPECT_EQ(server_->Root().Read(u"two"_s), "data");
    EXPECT_EQ(AfterLogin(), (QStringList{u"TYPE I"_s, u"EPSV"_s, u"PASV"_s, u"STOR one"_s,
                                         u"PASV"_s, u"STOR two"_s}));
}

// The PASV reply names the host 10,255,255,1, yet the read gets all 7 bytes of "content" within
// the 3 s time-out. So the data connection did not go to that named host.
TEST_F(FtpFaults, PassiveAddressOfAnotherHostIsIgnored)
{
    server_->Root().Write(u"file"_s, "content");
    server_->SetScript(R"J({"rules": [{"command": "EPSV", "reply": "500 No."},
                                     {"command": "PASV", "pasv_host": "10,255,255,1"}]})J");
    FtpSession s;
    ASSERT_TRUE(Login(s, 3000)) << s.LastError().toStdString();
    ASSERT_TRUE(s.OpenRead(u"file"_s)) << s.LastError().toStdString();
    char buffer[64];
    EXPECT_EQ(s.Read(buffer, sizeof buffer), 7);
    // A second Read returning 0 marks the end of the data before Finish collects the final reply.
    EXPECT_EQ(s.Read(buffer, sizeof buffer), 0);
    EXPECT_TRUE(s.Finish()) << s.LastError().toStdString();
}

TEST_F(FtpFaults, PassiveRepliesOutOfRangeAreRefusedNotFollowed)
{
    // Each reply is malformed. EPSV gives port 70000, above 65535, or a non-numeric port. PASV
    // gives a byte of 300, above 255, or only five numbers instead of six. The client must report
    // Refused, and the NOOP answered with 200 shows that the control connection is still usable.
    const char *scripts[] = {
        R"J({"rules": [{"command": "EPSV", "reply": "229 Extended (|||70000|)"}]})J",
        R"J({"rules": [{"command": "EPSV", "reply": "229 Extended (|||x|)"}]})J",
        R"J({"rules": [{"command": "EPSV", "reply": "502 No."},
                      {"command": "PASV", "reply": "227 Passive (127,0,0,1,300,12)."}]})J",
        R"J({"rules": [{"command": "EPSV", "reply": "502 No."},
                      {"command": "PASV", "reply": "227 Passive (127,0,0,1,1)."}]})J",
    };
    for (const char *script : scripts) {
        server_->SetScript(script);
        FtpSession s;
        ASSERT_TRUE(Login(s)) << s.LastError().toStdString();
        EXPECT_FALSE(s.OpenRead(u"file"_s)) << script;
        EXPECT_EQ(s.LastFailure(), FtpSession::Failure::Refused) << script;
        EXPECT_EQ(s.Command(u"NOOP"_s), 200) << script;
    }
}

TEST_F(FtpFaults, MultiLineRepliesStayWithTheirCommand)
{
    // A multi-line banner, a login taken with 230 straight after USER, a
    // multi-line 213 with LF-only line ends and an inner line of another
    // code, and a size above 4 GiB.
    server_->SetScript(R"J({"banner": "220-Welcome\r\n220-to the test\r\n220 ready\r\n",
        "rules": [
          {"command": "USER", "raw": "230-Hello\r\n230-no password needed\r\n230 Logged in.\r\n"},
          {"command": "TYPE", "reply": "200 Binary."},
          {"command": "SIZE",
           "raw": "213-Status follows\n200 not the end\n size of big\n213 5368709121\n"}]})J");
    FtpSession s;
    ASSERT_TRUE(Login(s)) << s.LastError().toStdString();
    std::uint64_t size = 0;
    ASSERT_TRUE(s.Size(u"big"_s, size)) << s.LastError().toStdString();
    // 5368709121 is 5 GiB plus one, so a 32-bit size would have overflowed.
    EXPECT_EQ(size, 5368709121ULL);
    // A 200 to NOOP whose LastReply starts with "200 " shows that the inner line "200 not the end"
    // was kept with the SIZE reply and not taken as the NOOP's answer.
    EXPECT_EQ(s.Command(u"NOOP"_s), 200);
    EXPECT_TRUE(s.LastReply().startsWith(u"200 "_s)) << s.LastReply().toStdString();
    // The full transcript is compared here, not AfterLogin, because the 230 after USER means no
    // PASS was ever sent.
    EXPECT_EQ(server_->Transcript(),
              (QStringList{u"USER tester"_s, u"TYPE I"_s, u"SIZE big"_s, u"NOOP"_s}));
}

// A 421 with the connection closed must give ConnectionLost, not Refused, and the error keeps the
// server's text. Afterwards the session is closed and Command returns 0.
TEST_F(FtpFaults, ReplyCode421EndsTheSession)
{
    server_->SetScript(
        R"J({"rules": [{"command": "CWD", "reply": "421 Too many users, bye.", "close": true}]})J");
    FtpSession s;
    ASSERT_TRUE(Login(s)) << s.LastError().toStdString();
    EXPECT_FALSE(s.ChangeFolder(u"x"_s));
    EXPECT_EQ(s.LastFailure(), FtpSession::Failure::ConnectionLost);
    EXPECT_TRUE(s.LastError().contains(u"421 Too many users"_s)) << s.LastError().toStdString();
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.Command(u"NOOP"_s), 0);

    // ... also as the greeting: the login test fails with that text.
    server_->SetScript(R"J({"banner": "421 Service not available.\r\n"})J");
    // The same 421 sent as the greeting makes TestFtpLogin return 0 with the code in lastError.
    CCommonFunctions cf;
    EXPECT_EQ(
        cf.TestFtpLogin(u"127.0.0.1"_s, server_->Port(), server_->User(), server_->Password()), 0);
    EXPECT_TRUE(cf.lastError.contains(u"421"_s)) << cf.lastError.toStdString();
}

TEST_F(FtpFaults, SilentServerTimesOutOrIsStopped)
{
    // The server never answers NOOP. With a 1000 ms time-out, Command returns 0, the failure is
    // TimedOut and the session is closed.
    server_->SetScript(R"J({"rules": [{"command": "NOOP", "silent": true}]})J");
    {
        FtpSession s;
        ASSERT_TRUE(Login(s, 1000)) << s.LastError().toStdString();
        EXPECT_EQ(s.Command(u"NOOP"_s), 0);
        EXPECT_EQ(s.LastFailure(), FtpSession::Failure::TimedOut);
        EXPECT_TRUE(s.LastError().contains(u"no answer"_s)) << s.LastError().toStdString();
        EXPECT_FALSE(s.IsOpen());
    }
    {
        // A long time-out: only the stop request can end the wait.
        std::atomic<int> stop{0};
        // The session takes a pointer to the stop flag. A 600000 ms (ten-minute) time-out leaves
        // the stop as the only thing that can end the wait in the test's time.
        FtpSession s(&stop);
        ASSERT_TRUE(Login(s, 600000)) << s.LastError().toStdString();
        // The stop comes once the server has the command, so it ends the wait.
        std::thread stopper([&stop] {
            // The thread polls the transcript every 5 ms, so the stop lands while Command waits
            // for a reply rather than before it is sent. Stopped, not TimedOut, is then the
            // expected failure.
            while (!server_->Transcript().contains(u"NOOP"_s))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stop = 1;
        });
        EXPECT_EQ(s.Command(u"NOOP"_s), 0);
        stopper.join();
        EXPECT_EQ(s.LastFailure(), FtpSession::Failure::Stopped);
    }
    {
        // Silent greeting: the login test gives up too.
        server_->SetScript(R"J({"banner": ""})J");
        CCommonFunctions cf;
        // timeoutSeconds is in seconds, so the login test waits about 1 s for the missing
        // greeting.
        cf.timeoutSeconds = 1;
        EXPECT_EQ(
            cf.TestFtpLogin(u"127.0.0.1"_s, server_->Port(), server_->User(), server_->Password()),
            0);
        EXPECT_TRUE(cf.lastError.contains(u"no answer"_s)) << cf.lastError.toStdString();
    }
}

// Thirty lines at 0.3 s take 9 s in all, while no gap reaches the 1 s time-out. TimedOut can
// therefore only come from a deadline that counts from the command and is not renewed by each
// line.
TEST_F(FtpFaults, ADripOfContinuationLinesTimesOutFromTheCommand)
{
    // One line every 300 ms never lets 1 s pass in silence; the reply's
    // deadline counts from the command all the same.
    const struct {
        const char *what;
        const char *script;
        // When login is true, the drip hits USER inside Connect. Otherwise it hits a NOOP sent
        // after a normal login.
        bool login;
    } cases[] = {
        {"a command",
         R"J({"rules": [{"command": "NOOP", "drip": "123-still here", "every": 0.3,
                          "count": 30, "then": "200 done"}]})J",
         false},
        {"the login",
         R"J({"rules": [{"command": "USER", "drip": "123-still here", "every": 0.3,
                          "count": 30, "then": "331 go on"}]})J",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server_->SetScript(c.script);
        FtpSession s;
        if (c.login) {
            EXPECT_FALSE(Login(s, 1000));
        } else {
            ASSERT_TRUE(Login(s, 1000)) << s.LastError().toStdString();
            EXPECT_EQ(s.Command(u"NOOP"_s), 0);
        }
        EXPECT_EQ(s.LastFailure(), FtpSession::Failure::TimedOut) << s.LastError().toStdString();
        EXPECT_FALSE(s.IsOpen());
    }
}

TEST_F(FtpFaults, OversizedRepliesEndTheSession)
{
    // The double backslashes put the two characters \r and \n into the script, where the JSON
    // string turns them into CR LF. The first reply is a single line of 20000 x's.
    const QByteArray longLine = "200 " + QByteArray(20000, 'x') + "\\r\\n";
    QByteArray manyLines = "200-start\\r\\n";
    // The second reply has 1000 continuation lines of 103 bytes each on the wire, over 103000
    // bytes in one reply. Both must end the session as ConnectionLost with "overlong" in the
    // error.
    for (int i = 0; i < 1000; ++i)
        manyLines += " " + QByteArray(100, 'y') + "\\r\\n";
    manyLines += "200 end\\r\\n";
    for (const QByteArray &raw : {longLine, manyLines}) {
        // The reply is spliced straight into the JSON text. This works only because neither reply
        // contains a quote.
        server_->SetScript(R"J({"rules": [{"command": "NOOP", "raw": ")J" + raw + R"J("}]})J");
        FtpSession s;
        ASSERT_TRUE(Login(s)) << s.LastError().toStdString();
        EXPECT_EQ(s.Command(u"NOOP"_s), 0);
        EXPECT_EQ(s.LastFailure(), FtpSession::Failure::ConnectionLost);
        EXPECT_TRUE(s.LastError().contains(u"overlong"_s)) << s.LastError().toStdString();
        EXPECT_FALSE(s.IsOpen());
    }
}

TEST_F(FtpFaults, LineBreaksAndNulNeverReachTheServer)
{
    FtpSession s;
    ASSERT_TRUE(Login(s)) << s.LastError().toStdString();
    // Each name carries a CR, an LF or a NUL, and the _s literal keeps the embedded NUL as a
    // character of the string. Every call must fail with BadCommand while the session stays open.
    const QString bad[] = {u"a\r\nDELE b"_s, u"a\nb"_s, u"a\rb"_s, QString(u"a\0b"_s)};
    std::uint64_t size = 0;
    std::vector<FtpListEntry> entries;
    for (const QString &name : bad) {
        EXPECT_EQ(s.Command(u"NOOP "_s + name), 0);
        EXPECT_EQ(s.LastFailure(), FtpSession::Failure::BadCommand);
        EXPECT_FALSE(s.ChangeFolder(name));
        EXPECT_FALSE(s.CreateAndEnterFolder(name));
        EXPECT_FALSE(s.Size(name, size));
        EXPECT_FALSE(s.OpenWrite(name));
        EXPECT_FALSE(s.OpenRead(name, 5));
        EXPECT_EQ(s.LastFailure(), FtpSession::Failure::BadCommand);
        EXPECT_TRUE(s.IsOpen());
    }
    EXPECT_EQ(s.Command(u"NOOP"_s), 200);
    // The transcript after login holds only the final NOOP, so none of the rejected commands
    // reached the server.
    EXPECT_EQ(AfterLogin(), QStringList{u"NOOP"_s});

    // Nor in the login: nothing at all is sent.
    server_->ClearTranscript();
    FtpSession t;
    // A CR LF inside the password is rejected before anything is sent. The transcript stays empty,
    // and the error text does not echo the extra command.
    EXPECT_FALSE(t.Connect(u"127.0.0.1"_s, server_->Port(), server_->User(), u"pw\r\nDELE x"_s));
    EXPECT_EQ(t.LastFailure(), FtpSession::Failure::BadCommand);
    EXPECT_FALSE(t.LastError().contains(u"DELE"_s));
    EXPECT_TRUE(server_->Transcript().isEmpty());
}

TEST_F(FtpFaults, HostileListingNamesAreDropped)
{
    struct Case {
        const char *script;
        QStringList heard;
    };
    // In the MLSD case, of seven lines only "ok name" and "sub" survive. The cdir and pdir lines,
    // "..", a name with a slash and a name with a CR are dropped. In the LIST case, a FEAT that
    // lists no features leads to "LIST -a", and the total line, ".", ".." and the link whose name
    // holds a slash are dropped.
    const Case cases[] = {
        {R"J({"rules": [{"command": "MLSD", "listing": [
            "type=cdir;perm=el; /", "type=pdir;perm=el; ..", "type=file;size=3; ..",
            "type=file;size=1; a/b", "type=file;size=2; bad\rname",
            "type=file;size=7; ok name", "type=dir; sub"]}]})J",
         {u"FEAT"_s, u"TYPE I"_s, u"EPSV"_s, u"MLSD"_s}},
        {R"J({"rules": [{"command": "FEAT", "reply": "211 No features."},
                       {"command": "LIST", "listing": [
            "total 3", "drwxr-xr-x 2 0 0 4096 Mar 01 12:00 .",
            "drwxr-xr-x 2 0 0 4096 Mar 01 12:00 ..",
            "lrwxrwxrwx 1 0 0 4 Mar 01 12:00 a/b -> /etc",
            "-rw-r--r-- 1 0 0 7 Mar 01 12:00 ok name",
            "drwxr-xr-x 2 0 0 4096 Mar 01 12:00 sub"]}]})J",
         {u"FEAT"_s, u"TYPE I"_s, u"EPSV"_s, u"LIST -a"_s}},
    };
    for (const Case &c : cases) {
        server_->SetScript(c.script);
        // The transcript is cleared here as well, because both cases run inside a single test and
        // so share one SetUp.
        server_->ClearTranscript();
        FtpSession s;
        ASSERT_TRUE(Login(s)) << s.LastError().toStdString();
        std::vector<FtpListEntry> entries;
        ASSERT_TRUE(s.ListFolder(entries)) << s.LastError().toStdString();
        ASSERT_EQ(entries.size(), 2u) << c.script;
        EXPECT_EQ(entries[0].name, u"ok name"_s);
        EXPECT_EQ(entries[0].size, 7u);
        EXPECT_FALSE(entries[0].folder);
        EXPECT_EQ(entries[1].name, u"sub"_s);
        EXPECT_TRUE(entries[1].folder);
        EXPECT_EQ(AfterLogin(), c.heard);
    }
}

TEST_F(FtpFaults, ListingRefusedWith550MeansNoEntries)
{
    server_->SetScript(R"J({"rules": [{"command": "MLSD", "reply": "550 No such directory."}]})J");
    FtpSession s;
    ASSERT_TRUE(Login(s)) << s.LastError().toStdString();
    // The stale entry checks that a 550 clears the vector rather than leaving old entries in it.
    // ListFolder still returns true, and NOOP shows the session goes on.
    std::vector<FtpListEntry> entries{FtpListEntry{u"stale"_s, 1, false}};
    EXPECT_TRUE(s.ListFolder(entries)) << s.LastError().toStdString();
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(s.Command(u"NOOP"_s), 200);
}

TEST_F(FtpFaults, BrokenDataConnectionIsToldFromARefusal)
{
    server_->Root().Write(u"big"_s, QByteArray(200000, 'b'));
    // RETR and the STOR of "up" are cut after 5000 bytes. Any other STOR falls to the later rule
    // and gets 553.
    server_->SetScript(R"J({"rules": [{"command": "RETR", "cut_after": 5000},
                                     {"command": "STOR", "arg": "up", "cut_after": 5000},
                                     {"command": "STOR", "reply": "553 Not allowed."}]})J");
    FtpSession s;
    ASSERT_TRUE(Login(s)) << s.LastError().toStdString();

    ASSERT_TRUE(s.OpenRead(u"big"_s)) << s.LastError().toStdString();
    char buffer[4096];
    std::int64_t got = 0, n = 0;
    // Read returns 0 or less once the cut connection ends. At most 5000 of the 200000 bytes can
    // arrive, and Finish must then report DataBroken.
    while ((n = s.Read(buffer, sizeof buffer)) > 0)
        got += n;
    EXPECT_LE(got, 5000);
    EXPECT_FALSE(s.Finish());
    EXPECT_EQ(s.LastFailure(), FtpSession::Failure::DataBroken) << s.LastError().toStdString();

    ASSERT_TRUE(s.OpenWrite(u"up"_s)) << s.LastError().toStdString();
    const QByteArray block(4096, 'u');
    bool written = true;
    // The loop writes at most 2000 blocks of 4096 bytes, about 8 MB, and stops at the first failed
    // write, so the cut shows up either there or in Finish.
    for (int i = 0; i < 2000 && written; ++i)
        written = s.Write(block.constData(), block.size());
    EXPECT_FALSE(s.Finish());
    EXPECT_EQ(s.LastFailure(), FtpSession::Failure::DataBroken) << s.LastError().toStdString();

    // A refusal is not a broken transfer, and the session goes on.
    EXPECT_EQ(s.Command(u"NOOP"_s), 200);
    EXPECT_FALSE(s.OpenWrite(u"denied"_s));
    EXPECT_EQ(s.LastFailure(), FtpSession::Failure::Refused);
    EXPECT_TRUE(s.LastError().contains(u"553 Not allowed."_s)) << s.LastError().toStdString();
    EXPECT_EQ(s.Command(u"NOOP"_s), 200);
}
