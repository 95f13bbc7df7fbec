#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

// What the transfer benches share: timing, the data file, the machine's load.
namespace BenchSupport {

// Seconds since the given moment.
double Seconds(std::chrono::steady_clock::time_point since);
// A file of the given size with reproducible, incompressible content.
bool MakeFile(const QString &path, std::int64_t size, std::uint32_t seed);
// Below root: up/ holding bench.bin of the given size, and down/ for the
// copies fetched back (made by the transfers). False, with the reason
// printed, when the file cannot be written.
bool MakeTransferFolders(const QString &root, std::int64_t size, std::uint32_t seed, QString &up,
                         QString &down);
// The file's size, or -1.
std::int64_t SizeOf(const QString &path);
// CPU seconds the whole machine has been busy (every core, every process,
// the kernel's work included), from /proc/stat; 0 where it cannot be read.
double MachineBusySeconds();
// The three load averages, for the record beside the figures.
QByteArray Load();

} // namespace BenchSupport
