#pragma once

#include <QByteArray>
#include <QString>

class WinAESwithHMAC;

// The two encryption keys of the registry key "Software\\Larkvault": KEY1
// (32 bytes, the master key) and KEY2 (16 bytes, the IV). Start-up makes
// them once; every front end runs Ensure() before it loads the settings.
class StartupKeys
{
public:
    static constexpr qsizetype Key1Size = 32;
    static constexpr qsizetype Key2Size = 16;

    // Makes KEY1 and KEY2 from random bytes when KEY1 holds no key yet (no
    // data or only zero bytes), and stores keys left in a plain form
    // protected. A KEY1 that holds a key is never replaced. Returns 0 when
    // done, else the exit code (1) with message = the text to show.
    static int Ensure(WinAESwithHMAC &random, QString &message);

    // Reads both keys, unprotected, each zero-padded to its size. False with
    // message when the key or a value cannot be read.
    static bool Read(QByteArray &key1, QByteArray &key2, QString &message);

    // False for an empty or all-zero KEY1: the keys are still to be made.
    static bool HoldsKey(const QByteArray &key1);

    // Overwrites the buffer's bytes with zeros.
    static void Wipe(QByteArray &buffer);
};
