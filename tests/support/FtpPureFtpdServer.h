#pragma once

#include "support/UnpackedFtpServer.h"

// Debian's Pure-FTPd, unpacked by scripts/setup, with a virtual user in its
// PureDB file, everyone chrooted and no anonymous login.
class FtpPureFtpdServer : public UnpackedFtpServer
{
public:
    ~FtpPureFtpdServer() override;
    bool Start() override;

    static QString Unavailable();
};
