#pragma once

#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>

// The stored settings: what the registry key and the settings file hold.
// A plain value that front ends copy, change and hand back to the core
// (dialogs work on copies). SettingsTable names each field, its default,
// range and store.
//
// Texts hold bytes, one per character (ByteText); paths are joined with "/".
struct StoredSettings {
    // Registry key "Software\\Larkvault".
    QString host;                           // HOST
    unsigned port = 0;                      // PORT, stored as "%u"
    QString uid;                            // UID
    QString code;                           // CODE, kept protected
    QString version;                        // VERSION
    QString installDir;                     // INSTALL_DIR, written back as it was read
    int security = 0;                       // SECURITY: 0 plain FTP, 1 TLS required
    QString tlsFingerprint;                 // TLS_FINGERPRINT: SHA-256 of a certificate the user confirmed
    // KEY1 and KEY2 never sit here: they are read from the store where they
    // are used (StartupKeys) and wiped at once.

    // Settings file "config", in the order a new file lists them.
    QString backupFolder;           // BACKUP_FOLDER
    QString restoreFolder;          // RESTORE_FOLDER
    int backupOnlyNewChanged = 0;   // BACKUP_ONLY_NEW_CHANGED
    int backupAddTimestamp = 0;     // BACKUP_ADD_TIMESTAMP
    int backupCompress = 0;         // BACKUP_COMPRESS
    int restoreOriginal = 0;        // RESTORE_ORIGINAL
    std::int64_t startDateTime = 0; // START_DATE_TIME, seconds since 1970 UTC
    QString backupFrequency;        // BACKUP_FREQUENCY: "Daily", "Weekend", "Monthly" or none
    std::int64_t lastBackup = 0;    // LAST_BACKUP, 0 = never
    std::int64_t lastRestore = 0;   // LAST_RESTORE, 0 = never
    int backupEncrypt = 0;          // BACKUP_ENCRYPT
    int threadsNo = 1;              // THREADS_NO, 0 read as 5
    int totalBackupFiles = 0;       // TOTAL_BACKUP_FILES
    int blockPauseMs = 100;         // BLOCK_PAUSE_MS, pause before each transfer block; 0 = none
    int timeoutSeconds = 60;        // TIMEOUT_SECONDS, of every FTP session's waits
    QString updateServer;           // UPDATE_SERVER, host[:port] of the update server, "https://" for TLS
    QString publisherKeyFile;       // PUBLISHER_KEY_FILE, "" for the key of the installation
    QString helpAddress;            // HELP_ADDRESS, "" = the README shipped with the program
    QString websiteAddress;         // WEBSITE_ADDRESS, "" = the README shipped with the program
};

// The settings and the run state of the program, owned by CCorvaneCore for
// the whole run. Worker threads get a copy of what they need (WorkerSettings);
// of the run state they only add to the two failure totals, which are
// therefore atomic.
struct AppSettings : StoredSettings {
    // Derived paths, set when the settings are loaded.
    QString userFolder;
    QString settingsFile;    // userFolder + "/config"
    QString backupSetFile;   // "backup.lst"
    QString backupListFile;  // "backup_list.lst"
    QString statusListFile;  // "status_list.lst"
    QString restoreListFile; // "restore_list.lst"
    QString rstatusListFile; // "rstatus_list.lst"

    // Run state, never stored.
    QString lastBackupText;
    QString lastRestoreText;
    QString backupStatus = QStringLiteral("Ready");
    QString restoreStatus = QStringLiteral("Ready");
    int backupRunCount = 0;
    int restoreRunCount = 0;
    int backupNowRequested = 0;
    unsigned backupFileCount = 0;
    unsigned restoreFileCount = 0;
    std::uint64_t backupBytesTotal = 0;
    std::uint64_t restoreBytesTotal = 0;
    std::uint64_t backupBytesDone = 0;
    std::uint64_t restoreBytesDone = 0;
    std::uint64_t backupBytesFinished = 0;
    std::uint64_t restoreBytesFinished = 0;
    std::atomic<unsigned> backupFailures{0};
    std::atomic<unsigned> restoreFailures{0};
    // Bytes moved by each running worker, by worker index.
    QMap<int, std::uint64_t> backupProgress;
    QMap<int, std::uint64_t> restoreProgress;
    unsigned backupTimerId = 200;
    unsigned restoreTimerId = 300;
    unsigned updateTimerId = 250;
    // The worker lists, the listing worker and the key cipher belong to the
    // run supervision and are added with it.
};
