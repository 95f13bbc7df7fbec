#pragma once

#include <QString>

#include <cstdint>

// One file of a transfer batch: "name,n1,...,nK". The lists have no quoting,
// so the numbers are the LAST K fields and everything before them, commas
// included, is the name. An entry with fewer fields, or whose number fields
// are not decimal integers, is malformed and skipped by the transfers.
class TransferEntry
{
public:
    static constexpr int MaxNumbers = 3;

    QString name;
    // The number fields as they came (copied unchanged into result lines).
    QString texts[MaxNumbers];
    std::int64_t values[MaxNumbers] = {};

    // count: how many number fields end the entry (1 to MaxNumbers).
    static bool Parse(const QString &entry, int count, TransferEntry &parsed);
    // A signed decimal of at most 64 bits, the whole text ("-1" allowed).
    static bool ParseNumber(const QString &text, std::int64_t &value);
};
