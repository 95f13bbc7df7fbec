#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

class FtpSession;
class WinAESwithHMAC;
class StatusTable;
class ListWriter;
struct SkippedName;

// The utility class of the whole program: one instance per owner, never shared
// between threads. Results follow the program's conventions: 0 when a file or
// key cannot be opened, 1 when done; the registry operations give 0 = key not
// opened, 1 = some value failed, 2 = all done; transfers give failure scores.
//
// Texts hold one byte per character (see ByteText). Paths use "/".
class CCommonFunctions
{
public:
    CCommonFunctions() = default;
    virtual ~CCommonFunctions();

    CCommonFunctions(const CCommonFunctions &) = delete;
    CCommonFunctions &operator=(const CCommonFunctions &) = delete;

    // Registry: the per-user store (RegistryStore) for the key "Software\\Larkvault".
    virtual int WriteRegistryStrings(const QString &subkey, const QStringList &names,
                                     const QStringList &values);
    virtual int ReadRegistryStrings(const QString &subkey, const QStringList &names,
                                    QStringList &values);
    virtual int ReadSystemRegistryStrings(const QStringList &names, QStringList &values);

    // Settings file and line files.
    virtual int ReadConfigValues(const QStringList &names, QStringList &values,
                                 const QString &path);
    virtual int ReadLines(QStringList &lines, const QString &path);
    virtual int WriteConfigValues(const QStringList &names, const QStringList &values,
                                  const QString &path);

    // Backup planning: scans a folder's tree, appending plan and status
    // records; names the lists cannot carry are added to skipped instead.
    virtual int ScanLocalTree(const QString &folder, ListWriter &planFile, ListWriter &statusFile,
                              StatusTable &status, int onlyNewChanged,
                              QList<SkippedName> &skipped);

    // Local files.
    virtual void ListFolderFiles(QStringList &names, QStringList &times, const QString &folder);
    virtual void PurgeFolderFiles(const QString &folder, int ageLimit);
    virtual void MoveFolderFiles(const QString &from, const QString &to);

    // Transfers. The stop flag is set by another thread; the byte counter is
    // read by another thread.
    virtual int TestFtpLogin(const QString &host, unsigned port, const QString &user,
                             const QString &password);
    virtual int UploadFile(FtpSession &connection, const QString &remoteFolder,
                           const QString &localFolder, const QStringList &batch,
                           QStringList &results, int encrypt, WinAESwithHMAC &cipher,
                           const std::atomic<int> &stopFlag,
                           std::atomic<std::uint64_t> &byteCounter);
    virtual int DownloadFile(FtpSession &connection, const QString &remoteFolder,
                             const QString &localFolder, const QStringList &batch,
                             QStringList &statusLines, int decrypt, WinAESwithHMAC &cipher,
                             const std::atomic<int> &stopFlag,
                             std::atomic<std::uint64_t> &byteCounter);
    // DownloadFile into a folder the caller opened (and checked): every file
    // is made and opened from that descriptor, never by a path walked again.
    // localFolder only names the folder in texts.
    virtual int DownloadFileAt(FtpSession &connection, const QString &remoteFolder, int folder,
                               const QString &localFolder, const QStringList &batch,
                               QStringList &statusLines, int decrypt, WinAESwithHMAC &cipher,
                               const std::atomic<int> &stopFlag,
                               std::atomic<std::uint64_t> &byteCounter);

    // Sends one command that opens no data connection; its reply code, 0
    // when no reply came.
    int SendFtpCommand(FtpSession &connection, const QString &command);
    // Appends the server's last reply (at most 4096 characters) to text and
    // returns the number it starts with; 0 and text untouched when there is
    // no reply.
    int ReadFtpReply(FtpSession &connection, QString &text);

    virtual int AppendLine(const QString &text, const QString &path);
    virtual int AppendLines(const QStringList &lines, const QString &path);
    virtual bool CreateFolderPath(const QString &path);

    // Remote listing. WalkRemoteTree lists the first folder of the queue: a
    // folder that cannot be entered or listed while the session holds is
    // passed over (counted) and the walk goes on; false only when the session
    // itself is lost. FetchRemoteListing walks from root: false when the
    // login failed or the session was lost on the way (entries then hold a
    // part only and must not replace a listing).
    virtual bool WalkRemoteTree(FtpSession &connection, QStringList &entries, QStringList &queue,
                                const std::atomic<int> &stopFlag);
    virtual bool FetchRemoteListing(const QString &host, unsigned port, const QString &user,
                                    const QString &password, const QString &root,
                                    QStringList &entries, const std::atomic<int> &stopFlag);
    // What the last FetchRemoteListing met on its way.
    struct ListingWalk {
        bool sessionLost = false; // time-out, 421 or the connection gone mid-walk
        int skippedFolders = 0;   // could not be entered or listed
        int skippedEntries = 0;   // overlong lines, names a listing line cannot carry
    };
    ListingWalk listingWalk;

    virtual int CountLocalFiles(const QString &folder);
    virtual bool QueryFileSize(const QString &path, std::uint64_t &size);

    // Encrypted file layout.
    virtual int EncryptFile(WinAESwithHMAC &cipher, const QString &source, const QString &target);
    virtual int DecryptFile(WinAESwithHMAC &cipher, const QString &source, const QString &target);

    // Cuts text at every occurrence of delimiter (never empty); a trailing
    // delimiter adds no empty field.
    static void SplitFields(const QString &text, QStringList &fields, const QString &delimiter);

    // Folder for temporary copies (a worker's own data folder, ending in "/").
    QString tempFolder;
    // Pause before each 4096-byte block of a transfer, in milliseconds.
    int blockPauseMs = 100;
    // Time-out for connecting and for every server reply, in seconds.
    int timeoutSeconds = 60;
    // Connection security of the sessions opened here (SECURITY: 0 plain,
    // 1 TLS required, 2 TLS where offered) and the pinned certificate.
    int ftpSecurity = 0;
    QString tlsFingerprint;
    // Called before the pause of each block of a transfer with the file's
    // count so far; tests stop a transfer at an exact block with it.
    std::function<void(std::uint64_t count)> beforeBlock;
    // Why the last operation failed, for the user; never holds a secret.
    QString lastError;
    // The files of the last UploadFile or DownloadFile call that did not get
    // through, each with its cause for the user (never a secret).
    struct TransferFailure {
        QString name;
        QString cause;
    };
    QList<TransferFailure> failures;
};
