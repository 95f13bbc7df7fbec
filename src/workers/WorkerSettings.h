#pragma once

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
    int addTimestamp = 1;
    int compress = 0;
    int encrypt = 0;
    int restoreOriginal = 0;
    int blockPauseMs = 100;
    int timeoutSeconds = 60;
    std::int64_t startDateTime = 0;
    // Compressed backups: the archive's number within the run (1 = first).
    int archiveSequence = 1;

    static WorkerSettings From(const AppSettings &settings);
};
