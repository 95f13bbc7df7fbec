#pragma once

#include "transfer/FtpTls.h"

#include <QString>

#include <cstdint>

struct AppSettings;

// The settings a worker works with, copied on the owner's thread when the
// worker is created, so that a settings dialog confirmed meanwhile never
// races with a worker reading them.
struct WorkerSettings {
    QString userFolder;
    QString backupFolder;
    QString restoreFolder;
    QString host;
    unsigned port = 21;
    QString user;
    QString password;
    FtpSecurity security = FtpSecurity::Plain;
    QString tlsFingerprint;
    int addTimestamp = 1;
    int compress = 0;
    int encrypt = 0;
    int restoreOriginal = 0;
    int blockPauseMs = 100;
    int timeoutSeconds = 60;
    std::int64_t startDateTime = 0;
    // Compressed backups: the archive may take its base name and replace an
    // archive of that name (the first archive of a run that is not
    // incremental); otherwise it takes a name the server does not hold.
    bool replaceArchive = false;

    static WorkerSettings From(const AppSettings &settings);
};
