#pragma once

#include <QString>

#include <functional>

// The launcher's step: a pending "CorvaneNew" in the installation folder,
// with its signature "CorvaneNew.sig" beside it, takes the place of
// "Corvane" by one rename, so that there is never a moment without a
// program in place. It is put in place only when the signature verifies
// against the publisher's key; it takes the old program's file mode.
class PendingProgram
{
public:
    enum class Outcome {
        NoPending, // nothing to do; nothing touched
        Refused,   // the signature is missing or does not verify; both files left
        Swapped,   // the new program is in place, its signature file removed
        Failed,    // verified but the rename failed every time; both files left
    };

    static constexpr int Attempts = 5;
    static constexpr int RetryMs = 1000;

    // The wait between two attempts; tests count instead of sleeping.
    std::function<void(int milliseconds)> wait;

    Outcome Apply(const QString &installDir, const QString &keyFile);

    // Why the last Apply was refused or failed (for diagnostics).
    QString error;
};
