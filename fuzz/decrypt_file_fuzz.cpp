// DecryptFile on layouts a damaged or hostile server may hand back, with a
// fixed key. Random bytes almost never carry a valid tag, so most inputs are
// built instead: the input's plaintext is encrypted and the copy then cut,
// changed, extended or shuffled by whole records, and the result checked
// against what the layout allows (records carry no position, so whole ones
// may move; any other change fails, after the plaintext of the records before it).
//
// Input: byte 0 picks the case, bytes 1-4 its numbers, the rest is the data.
#include "FuzzSupport.h"

#include "crypto/WinAESwithHMAC.h"
#include "settings/CCommonFunctions.h"

#include <algorithm>

namespace {

constexpr qsizetype Chunk = 4096;
constexpr qsizetype Record = 4132;

WinAESwithHMAC &Cipher()
{
    static WinAESwithHMAC cipher;
    static const bool keyed = [] {
        unsigned char key[32];
        unsigned char iv[16];
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(7 * i + 1);
        for (int i = 0; i < 16; ++i)
            iv[i] = static_cast<unsigned char>(0xF0 - i);
        return cipher.SetKeyWithIv(key, iv);
    }();
    FUZZ_CHECK(keyed);
    return cipher;
}

qsizetype EncryptedSize(qsizetype n)
{
    const qsizetype rest = n % Chunk;
    return Record * (n / Chunk) + (rest ? rest - rest % 16 + 36 : 0);
}

// The plaintext's chunks, and the records of its encrypted copy.
QList<QByteArray> Cut(const QByteArray &bytes, qsizetype size)
{
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < bytes.size(); at += size)
        pieces << bytes.mid(at, size);
    return pieces;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 5)
        return 0;
    static const FuzzSupport::ScratchFile plainFile("plain");
    static const FuzzSupport::ScratchFile encryptedFile("encrypted");
    static const FuzzSupport::ScratchFile outputFile("decrypted");
    WinAESwithHMAC &cipher = Cipher();
    CCommonFunctions cf;

    const unsigned mode = data[0] % 6;
    const std::uint32_t number = data[1] | data[2] << 8 | data[3] << 16
                                 | std::uint32_t(data[4]) << 24;
    QByteArray body(reinterpret_cast<const char *>(data + 5), static_cast<qsizetype>(size - 5));

    if (mode == 0) {
        // The bytes as they are: whatever decrypts stays within the layout's sizes.
        encryptedFile.Write(body);
        const int done = cf.DecryptFile(cipher, encryptedFile.Path(), outputFile.Path());
        const QByteArray plain = outputFile.Read();
        FUZZ_CHECK(plain.size() <= body.size());
        if (done)
            FUZZ_CHECK(EncryptedSize(plain.size()) == body.size());
        return 0;
    }

    // A plaintext of up to a few records: small files, read and written on
    // this thread (the threads of large files are the file tests' business).
    const QByteArray &plain = body;
    plainFile.Write(plain);
    FUZZ_CHECK(cf.EncryptFile(cipher, plainFile.Path(), encryptedFile.Path()) == 1);
    QByteArray encrypted = encryptedFile.Read();
    FUZZ_CHECK(encrypted.size() == EncryptedSize(plain.size()));
    const QList<QByteArray> chunks = Cut(plain, Chunk);
    QList<QByteArray> records = Cut(encrypted, Record);
    FUZZ_CHECK(records.size() == chunks.size());

    QByteArray expected = plain;
    bool fails = false;
    switch (mode) {
    case 1: // untouched
        break;
    case 2: { // cut short: at a record boundary it is a shorter file, else damaged
        const qsizetype at = encrypted.isEmpty() ? 0 : qsizetype(number % encrypted.size());
        encrypted.truncate(at);
        fails = at % Record != 0;
        expected = plain.left(at / Record * Chunk);
        break;
    }
    case 3: { // one byte changed: fails after the records before it
        if (encrypted.isEmpty())
            return 0;
        const qsizetype at = qsizetype(number % encrypted.size());
        encrypted[at] = static_cast<char>(encrypted[at] ^ (1 + (number >> 24) % 255));
        fails = true;
        expected = plain.left(at / Record * Chunk);
        break;
    }
    case 4: { // whole records swapped or repeated: they carry no position
        if (records.isEmpty())
            return 0;
        const qsizetype a = qsizetype(number % records.size());
        const qsizetype b = qsizetype((number >> 16) % records.size());
        QList<QByteArray> moved = chunks;
        if (number & 0x8000) {
            const QByteArray record = records[a];
            records.insert(b, record);
            moved.insert(b, chunks[a]);
        } else {
            records.swapItemsAt(a, b);
            moved.swapItemsAt(a, b);
        }
        encrypted = records.join();
        expected = moved.join();
        // A short last record anywhere but at the end is read together with
        // what follows it, and so fails.
        for (qsizetype i = 0; i + 1 < records.size(); ++i) {
            if (records[i].size() != Record) {
                fails = true;
                expected = moved.mid(0, i).join();
                break;
            }
        }
        break;
    }
    case 5: { // the body appended as more records, with no tag to carry them
        const QByteArray extra = body.left(Record);
        if (extra.isEmpty())
            return 0;
        const bool shortLast = !records.isEmpty() && records.last().size() != Record;
        encrypted += extra;
        fails = true;
        expected = shortLast ? plain.left((records.size() - 1) * Chunk) : plain;
        break;
    }
    }

    encryptedFile.Write(encrypted);
    const int done = cf.DecryptFile(cipher, encryptedFile.Path(), outputFile.Path());
    FUZZ_CHECK(done == (fails ? 0 : 1));
    FUZZ_CHECK(outputFile.Read() == expected);
    return 0;
}
