#pragma once

#include "settings/CCommonFunctions.h"
#include "transfer/FtpTls.h"

#include <QList>
#include <QString>

#include <cstdint>

// What the core shows its front ends, as plain values taken at one moment.

// One run's progress. Bytes count what the workers moved in this run;
// files count the run's plan: those merged as complete against those the
// run started with (both change only when a pass is merged).
struct RunProgress {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    unsigned filesDone = 0;
    unsigned filesTotal = 0;
    // Bytes per second over the pass under way; 0 before anything moved.
    double bytesPerSecond = 0.0;
};

// A file a pass could not move, or a local name the backup passed over, and
// why (for the user; never a secret). The transfers fill them per call.
using RunFailure = CCommonFunctions::TransferFailure;

struct CoreStatus {
    unsigned totalBackupFiles = 0; // TOTAL_BACKUP_FILES
    QString lastBackupText;        // "NA", "None" or the formatted date
    QString lastRestoreText;
    QString backupStatus; // the pages' status lines
    QString restoreStatus;
    // The last problem of each side the user should hear of (a failed login
    // test, a refused folder, a list that could not be written); "" for none.
    QString backupProblem;
    QString restoreProblem;

    // A run is active from its start until it completes; it is pending while
    // active and no pass runs (it waits for its next tick).
    bool backupActive = false;
    bool backupPassRunning = false;
    bool restoreActive = false;
    bool restorePassRunning = false;
    bool listingRunning = false;

    // Files still to send (backup_list.lst) and to fetch (restore_list.lst).
    int backupFilesPending = 0;
    int restoreFilesPending = 0;

    RunProgress backup;
    RunProgress restore;
};

// A file of the remote backup set (restore_set.lst), its path with "/".
struct RemoteEntry {
    QString path;
    QString size; // decimal, as the listing holds it
};

// What a backup would send now, without changing any list.
struct BackupPreview {
    bool ok = false;
    QString error;
    QList<RemoteEntry> send;      // local path, size; resumed files too
    QList<qint64> sendFrom;       // resume offset of each send entry (0: from the start)
    QList<RemoteEntry> unchanged; // on the server in full and unchanged
    std::uint64_t bytes = 0;      // bytes to send
    QList<RunFailure> skipped;    // local names the lists cannot carry
};

// The FTP account a login test or a store is about.
struct ServerLogin {
    QString host;
    unsigned port = 21;
    QString user;
    QString password;
    // Plain or TlsRequired as stored; a login test may ask Detect.
    FtpSecurity security = FtpSecurity::Plain;
    // SHA-256 of a certificate the user confirmed for this server ("" none).
    QString fingerprint = {};
};

// What a login test found.
struct ServerLoginResult {
    bool ok = false;
    QString error;
    // The security the login used: what to store with the account.
    FtpSecurity security = FtpSecurity::Plain;
    // The certificate is not trusted (untrusted) or not the pinned one
    // (changed); certificate tells what it is, for the user to confirm.
    bool untrusted = false;
    bool changed = false;
    FtpCertificate certificate;
};
