#pragma once

#include "support/FtpTestServer.h"

#include <QByteArray>

// pyftpdlib told what to do wrong per test (see tests/servers/scripted_server.py
// for the script's form), recording every command it heard.
class FtpScriptedServer : public FtpTestServer
{
public:
    FtpScriptedServer();
    bool Start() override;

    // The script for the connections made from now on (JSON text).
    void SetScript(const QByteArray &json);
    // The command lines heard since the last ClearTranscript(), PASS masked.
    QStringList Transcript() const;
    void ClearTranscript();

private:
    TempFolder files_;
};
