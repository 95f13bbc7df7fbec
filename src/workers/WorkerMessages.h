#pragma once

// The private messages a worker posts to its owner, each delivered on the
// owner's thread in the order posted. The numbers are those of the window
// messages they replace, and each message carries its own number again.
namespace WorkerMessages {
constexpr int BackupThreadStarted = 1125;
constexpr int RestoreThreadStarted = 1126;
constexpr int ListingStarted = 1127;
constexpr int BackupThreadDone = 1128;
constexpr int RestoreThreadDone = 1129;
constexpr int ListingDone = 1130;
} // namespace WorkerMessages
