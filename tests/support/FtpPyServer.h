#pragma once

#include "support/FtpTestServer.h"

// pyftpdlib as it comes: MLSD, EPSV, REST, SIZE.
class FtpPyServer : public FtpTestServer
{
public:
    bool Start() override;
};
