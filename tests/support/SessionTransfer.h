#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class FtpSession;

// Whole-file moves over an open session, 4096-byte blocks, for the session
// tests; false when any step fails.
namespace SessionTransfer {
bool Upload(FtpSession &s, const QString &name, const QByteArray &data, std::uint64_t from = 0);
bool Download(FtpSession &s, const QString &name, QByteArray &data, std::uint64_t from = 0);
} // namespace SessionTransfer
