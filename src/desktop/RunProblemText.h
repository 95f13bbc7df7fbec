#pragma once

#include "shell/CoreStatus.h"

#include <QString>

// What a page says under its status when something went wrong: the last
// problem of its side, else the files the last pass could not move and the
// local names the backup passed over. One short line for the page; every
// entry (up to a limit) in details, for a tool tip.
struct RunProblemText {
    QString line;
    QString details;

    static RunProblemText Of(const QString &problem, const QList<RunFailure> &failures,
                             const QList<RunFailure> &skipped, bool restore);
};
