#pragma once

#include <QString>

#include <cstdint>

// One entry of a remote folder listing. The name holds the server's bytes,
// one per character (see ByteText).
struct FtpListEntry {
    QString name;
    std::uint64_t size = 0;
    bool folder = false;
};
