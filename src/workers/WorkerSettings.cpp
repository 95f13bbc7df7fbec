/*
 * Copies the application settings into a worker's own settings field by field, renaming the
 * account fields to user and password. A stored security of 2, like 1, gives TlsRequired.
 * replaceArchive is not copied and keeps its default of false.
 */
#include "workers/WorkerSettings.h"

#include "settings/AppSettings.h"

WorkerSettings WorkerSettings::From(const AppSettings &s)
{
    WorkerSettings w;
    w.userFolder = s.userFolder;
    w.backupFolder = s.backupFolder;
    w.restoreFolder = s.restoreFolder;
    w.host = s.host;
    w.port = s.port;
    w.user = s.uid;
    w.password = s.code;
    // Any value but 0 asks for TLS: a stored account is never downgraded.
    w.security = s.security != 0 ? FtpSecurity::TlsRequired : FtpSecurity::Plain;
    w.tlsFingerprint = s.tlsFingerprint;
    w.addTimestamp = s.backupAddTimestamp;
    w.compress = s.backupCompress;
    w.encrypt = s.backupEncrypt;
    w.restoreOriginal = s.restoreOriginal;
    w.blockPauseMs = s.blockPauseMs;
    w.timeoutSeconds = s.timeoutSeconds;
    w.startDateTime = s.startDateTime;
    return w;
}
