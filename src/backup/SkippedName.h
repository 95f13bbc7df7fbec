#pragma once

#include <QString>

// A local file or folder the backup passed over, and why: a name the
// one-record-per-line list files cannot carry is refused by the scan before
// anything is written, and the user is told which.
struct SkippedName {
    QString path; // the full local path as found (it may hold the line break)
    QString reason;
};
