/*
 * Starts the Python FTP test server script with no extra arguments.
 */
#include "support/FtpPyServer.h"

using namespace Qt::Literals::StringLiterals;

bool FtpPyServer::Start()
{
    return StartPython(u"pyftpd_server.py"_s, {});
}
