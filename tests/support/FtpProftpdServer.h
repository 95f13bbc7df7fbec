#pragma once

#include "support/UnpackedFtpServer.h"

// Debian's ProFTPD, unpacked by scripts/setup, with the settings of Debian's
// own proftpd.conf where they matter to a client: in particular no
// AllowStoreRestart, so an upload cannot be resumed (REST is accepted, the
// STOR after it refused with 451).
class FtpProftpdServer : public UnpackedFtpServer
{
public:
    // offerMlsd false: FEAT names no MLST, as on servers built or set up
    // without mod_facts, so a client lists with LIST.
    explicit FtpProftpdServer(bool offerMlsd = true) : offerMlsd_(offerMlsd) { }
    ~FtpProftpdServer() override;
    bool Start() override;

    static QString Unavailable();

private:
    bool offerMlsd_;
};
