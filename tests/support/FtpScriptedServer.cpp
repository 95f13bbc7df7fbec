/*
 * Runs the scripted Python server with a script file and a transcript file kept in its own
 * temporary folder. The constructor writes an empty JSON object and an empty transcript, so both
 * files exist before Start.
 */
#include "support/FtpScriptedServer.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

using namespace Qt::Literals::StringLiterals;

FtpScriptedServer::FtpScriptedServer()
{
    SetScript("{}");
    ClearTranscript();
}

bool FtpScriptedServer::Start()
{
    return StartPython(u"scripted_server.py"_s,
                       {u"--script"_s, files_.File(u"script.json"_s), u"--transcript"_s,
                        files_.File(u"transcript.txt"_s)});
}

void FtpScriptedServer::SetScript(const QByteArray &json)
{
    files_.Write(u"script.json"_s, json);
}

QStringList FtpScriptedServer::Transcript() const
{
    const QString text = ByteText::Text(files_.Read(u"transcript.txt"_s));
    // Only the one empty entry left by a final LF is dropped; empty lines inside the text are
    // kept.
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void FtpScriptedServer::ClearTranscript()
{
    files_.Write(u"transcript.txt"_s, QByteArray());
}
