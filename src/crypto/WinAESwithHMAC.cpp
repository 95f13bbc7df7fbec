/*
 * Authenticated AES-256-CBC with HMAC-SHA1 on OpenSSL, reporting failures with Windows-style codes
 * and texts. SetKey derives an encryption key and an authentication key from one 32-byte master
 * key, and SetIv stores the IV. Every message then restarts CBC at that IV and carries a 20-byte
 * tag of its plaintext after the ciphertext. Public methods wrap Do* workers in Finish, which
 * clears or keeps the error and throws only with OptionThrow, so workers can call each other
 * without throwing midway. The chunk methods process 4096-byte chunks in batches with the AES and
 * SHA-1 lane code where the processor allows, and otherwise fall back to the single-message path.
 */
#include "crypto/WinAESwithHMAC.h"

#include "crypto/AesCbcLanes.h"
#include "crypto/Sha1Lanes.h"
#include "crypto/WinAESException.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The two key-derivation labels, each hashed with its terminating zero byte.
// Changing either text makes every existing backup unreadable: every
// installation that is to read another's files must hold the same two.
constexpr char EncryptionLabel[] = "Encryption";         // 10 characters
constexpr char AuthenticationLabel[] = "Authentication"; // 14 characters
// The sizes include the zero byte, and they are the label lengths DeriveKey hashes.
static_assert(sizeof(EncryptionLabel) == 11 && sizeof(AuthenticationLabel) == 15);

// Larger messages would need the EVP calls split; chunks are 4 KiB anyway.
constexpr std::uint32_t MaxMessage = INT_MAX - 64;

// A whole chunk of a file, its record, and the record without its tag.
constexpr std::uint32_t Chunk = 4096;
// 4096 + 16 + 20 = 4132 bytes: a full chunk gains one whole pad block under the default PKCS#7
// padding, then the tag.
constexpr std::uint32_t Record = Chunk + WinAESwithHMAC::BlockSize + WinAESwithHMAC::TagSize;
// 4112 bytes, the part of a record that the tag follows.
constexpr std::uint32_t Cipher = Chunk + WinAESwithHMAC::BlockSize;
// A two-buffer Decrypt keeps its scratch buffer up to this size between calls.
constexpr std::size_t ScratchKept = 64 * 1024;

struct NamedCode {
    std::uint32_t code;
    const char *name;
};

// The Windows codes the class names in its composed reason texts.
constexpr NamedCode KnownCodes[] = {
    {5, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {55, "ERROR_DEV_NOT_EXIST"},
    {87, "ERROR_INVALID_PARAMETER"},
    {234, "ERROR_MORE_DATA"},
    {1008, "ERROR_NO_TOKEN"},
    {0x80090001, "NTE_BAD_UID"},
    {0x80090002, "NTE_BAD_HASH"},
    {0x80090003, "NTE_BAD_KEY"},
    {0x80090004, "NTE_BAD_LEN"},
    {0x80090005, "NTE_BAD_DATA"},
    {0x80090007, "NTE_BAD_VER"},
    {0x80090008, "NTE_BAD_ALGID"},
    {0x80090009, "NTE_BAD_FLAGS"},
    {0x8009000A, "NTE_BAD_TYPE"},
    {0x8009000B, "NTE_BAD_KEY_STATE"},
    {0x8009000C, "NTE_BAD_HASH_STATE"},
    {0x8009000D, "NTE_NO_KEY"},
    {0x8009000E, "NTE_NO_MEMORY"},
    {0x8009000F, "NTE_EXISTS"},
    {0x80090010, "NTE_PERM"},
    {0x80090011, "NTE_NOT_FOUND"},
    {0x80090012, "NTE_DOUBLE_ENCRYPT"},
    {0x80090013, "NTE_BAD_PROVIDER"},
    {0x80090014, "NTE_BAD_PROV_TYPE"},
    {0x80090016, "NTE_BAD_KEYSET"},
    {0x80090017, "NTE_PROV_TYPE_NOT_DEF"},
    {0x80090018, "NTE_PROV_TYPE_ENTRY_BAD"},
    {0x80090019, "NTE_KEYSET_NOT_DEF"},
    {0x8009001A, "NTE_KEYSET_ENTRY_BAD"},
    {0x8009001F, "NTE_BAD_KEYSET_PARAM"},
    {0x80090020, "NTE_FAIL"},
    {0x80090021, "NTE_SYS_ERR"},
    {0x80090022, "NTE_SILENT_CONTEXT"},
    {0x80090025, "NTE_FIXEDPARAMETER"},
    {0x80090026, "NTE_INVALID_HANDLE"},
    {0x80090027, "NTE_INVALID_PARAMETER"},
    {0x80090028, "NTE_BUFFER_TOO_SMALL"},
    {0x8009002B, "NTE_BUFFERS_OVERLAP"},
    {0x8009002C, "NTE_DECRYPTION_FAILURE"},
    {0x8009002D, "NTE_INTERNAL_ERROR"},
};

// Buffers that touch end to start count as overlapping.
bool Separate(const void *a, std::uint32_t aLength, const void *b, std::uint32_t bLength)
{
    // Example: a at 100 with 16 bytes and b at 116; 116 < 116 fails and so does the reverse test,
    // so the pair is not separate. A zero-length buffer at address 0 counts as separate from any
    // buffer that starts above 0.
    const auto start1 = reinterpret_cast<std::uintptr_t>(a);
    const auto start2 = reinterpret_cast<std::uintptr_t>(b);
    return start1 + aLength < start2 || start2 + bLength < start1;
}

} // namespace

WinAESwithHMAC::WinAESwithHMAC(std::uint32_t options) : options_(options)
{
    // Without the throwing option, a failed fetch leaves a usable object whose calls fail until
    // AcquireContext succeeds. With it, the handles fetched so far are freed before the throw,
    // because the destructor does not run for an object whose constructor throws.
    if (!DoAcquireContext()) {
        Fail("WinAESwithHMAC: unable to acquire context", lastError_);
        if (options_ & OptionThrow) {
            Release();
            throw WinAESException(lastErrorText_);
        }
    }
}

WinAESwithHMAC::~WinAESwithHMAC()
{
    Release();
}

const char *WinAESwithHMAC::ErrorName(std::uint32_t code)
{
    // Linear search of KnownCodes; any code not listed gives "Unknown".
    for (const NamedCode &known : KnownCodes)
        if (known.code == code)
            return known.name;
    return "Unknown";
}

QString WinAESwithHMAC::LastErrorText() const
{
    return QString::fromLatin1(lastErrorText_.data(),
                               static_cast<qsizetype>(lastErrorText_.size()));
}

bool WinAESwithHMAC::Fail(const char *reason, std::uint32_t code)
{
    // Returns false so a worker can end with return Fail(...); the text and code stay until the
    // next Succeed.
    lastErrorText_ = reason;
    lastError_ = code;
    return false;
}

bool WinAESwithHMAC::FailComposed(const char *prefix, std::uint32_t code)
{
    char hex[16];
    // Example: 0x80090004 gives the prefix followed by "NTE_BAD_LEN (0x80090004)". Lowercase hex
    // of 32 bits is at most 8 digits, which 16 chars hold.
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
    lastErrorText_ = std::string(prefix) + ErrorName(code) + " (0x" + hex + ")";
    lastError_ = code;
    return false;
}

void WinAESwithHMAC::Succeed()
{
    lastError_ = 0;
    lastErrorText_.clear();
}

bool WinAESwithHMAC::Finish(bool ok)
{
    // The one place a result reaches the caller: success clears the stored error, and failure
    // throws only with OptionThrow, otherwise leaving the text for LastErrorText.
    if (ok)
        Succeed();
    else if (options_ & OptionThrow)
        throw WinAESException(lastErrorText_);
    return ok;
}

bool WinAESwithHMAC::HasProvider() const
{
    return aes_ != nullptr && hmac_ != nullptr && sha1_ != nullptr;
}

bool WinAESwithHMAC::AcquireContext()
{
    return Finish(DoAcquireContext());
}

bool WinAESwithHMAC::DoAcquireContext()
{
    // Fetches only the handles still missing, so a retry after a partial failure keeps what
    // earlier calls obtained.
    if (!HasProvider()) {
        OPENSSL_init_crypto(0, nullptr);
        if (aes_ == nullptr)
            aes_ = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        if (hmac_ == nullptr)
            hmac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (sha1_ == nullptr)
            sha1_ = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    }
    // All three handles must be present; a partial set is kept, but HasProvider stays false.
    if (!HasProvider())
        return Fail("AcquireContext: CryptAcquireContext failed", NTE_BAD_PROVIDER);
    return true;
}

void WinAESwithHMAC::DestroyKeys()
{
    // Freeing the contexts wipes the key schedules and HMAC pads they hold.
    EVP_CIPHER_CTX_free(encryptCtx_);
    EVP_CIPHER_CTX_free(decryptCtx_);
    EVP_MAC_CTX_free(macCtx_);
    encryptCtx_ = nullptr;
    decryptCtx_ = nullptr;
    macCtx_ = nullptr;
    // The lane copies of the keys and the IV are cleared too and their ready flags lowered, so no
    // path can use a key schedule after the contexts are gone.
    OPENSSL_cleanse(roundKeys_, sizeof roundKeys_);
    lanesReady_ = false;
    OPENSSL_cleanse(macWords_, sizeof macWords_);
    macLanesReady_ = false;
    OPENSSL_cleanse(iv_, sizeof iv_);
    ivSet_ = false;
}

void WinAESwithHMAC::Release()
{
    // Also frees the algorithm handles, after which only AcquireContext makes the object usable
    // again.
    DestroyKeys();
    EVP_CIPHER_free(aes_);
    EVP_MAC_free(hmac_);
    EVP_MD_free(sha1_);
    aes_ = nullptr;
    hmac_ = nullptr;
    sha1_ = nullptr;
}

bool WinAESwithHMAC::GenerateRandom(unsigned char *buffer, std::uint32_t length)
{
    // A null buffer is accepted only with length zero, which succeeds without any RAND_bytes call.
    bool ok = buffer != nullptr || length == 0;
    for (std::uint32_t done = 0; ok && done < length;) {
        // RAND_bytes takes an int length, so requests go in parts of at most 1 MiB; 3 MiB plus 5
        // bytes takes four calls.
        const std::uint32_t part = std::min<std::uint32_t>(length - done, 1u << 20);
        ok = RAND_bytes(buffer + done, static_cast<int>(part)) == 1;
        done += part;
    }
    if (!ok)
        Fail("GenerateRandom: CryptGenRandom failed", NTE_FAIL);
    return Finish(ok);
}

bool WinAESwithHMAC::SetKeyWithIv(const unsigned char *key, const unsigned char *iv)
{
    return Finish(DoSetKeyWithIv(key, iv));
}

bool WinAESwithHMAC::DoSetKeyWithIv(const unsigned char *key, const unsigned char *iv)
{
    if (!HasProvider())
        return Fail("SetKeyWithIv: Provider is not valid", NTE_BAD_PROVIDER);
    if (key == nullptr)
        return Fail("SetKeyWithIv: Key buffer is not valid", ERROR_INVALID_PARAMETER);
    if (iv == nullptr)
        return Fail("SetKeyWithIv: IV buffer is not valid", ERROR_INVALID_PARAMETER);
    // The inner error code is kept, while the text names the failing step.
    if (!DoSetKey(key))
        return Fail("SetKeyWithIv: SetKey failed", lastError_);
    if (!DoSetIv(iv))
        return Fail("SetKeyWithIv: SetIv failed", lastError_);
    return true;
}

bool WinAESwithHMAC::SetKey(const unsigned char *key)
{
    return Finish(DoSetKey(key));
}

bool WinAESwithHMAC::DoSetKey(const unsigned char *key)
{
    // Old keys go first, so any failure below leaves no key of either kind and no IV; SetIv must
    // therefore follow every SetKey.
    DestroyKeys();
    if (!HasProvider())
        return Fail("SetKey: Provider is not valid", NTE_BAD_PROVIDER);
    if (key == nullptr)
        return Fail("SetKey: Key buffer is NULL", ERROR_INVALID_PARAMETER);

    unsigned char derived[KeySize];
    // The label size passed includes the terminating zero, 11 bytes here.
    if (!DeriveKey(EncryptionLabel, key, sizeof EncryptionLabel, derived)) {
        OPENSSL_cleanse(derived, sizeof derived);
        return Fail("SetKey: unable to derive encryption key", lastError_);
    }
    encryptCtx_ = EVP_CIPHER_CTX_new();
    decryptCtx_ = EVP_CIPHER_CTX_new();
    // Both contexts get the key but no IV; each message supplies iv_ when it reinitialises them.
    const bool cbcSet = encryptCtx_ != nullptr && decryptCtx_ != nullptr
                        && EVP_EncryptInit_ex2(encryptCtx_, aes_, derived, nullptr, nullptr) == 1
                        && EVP_DecryptInit_ex2(decryptCtx_, aes_, derived, nullptr, nullptr) == 1;
    // The lane round keys are made only when the EVP setup worked and the processor has the lane
    // instructions; otherwise EncryptChunks takes its one-chunk-at-a-time path.
    if (cbcSet && AesCbcLanes::Available()) {
        AesCbcLanes::ExpandKey(derived, roundKeys_);
        lanesReady_ = true;
    }
    OPENSSL_cleanse(derived, sizeof derived);
    if (!cbcSet) {
        // Clears whichever context was made, so a half-set cipher key is never left behind.
        DestroyKeys();
        return Fail("SetKey: Set CBC mode failed", NTE_FAIL);
    }

    // Without the authentication key the encryption key stays, and every
    // Encrypt and Decrypt fails at the HMAC step.
    if (!DeriveKey(AuthenticationLabel, key, sizeof AuthenticationLabel, derived)) {
        OPENSSL_cleanse(derived, sizeof derived);
        return Fail("SetKey: unable to derive authentication key", lastError_);
    }
    // A writable array, because the parameter constructor takes a non-const pointer; size 0 lets
    // OpenSSL use the string's own length.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    macCtx_ = EVP_MAC_CTX_new(hmac_);
    // The HMAC key is set once here; later EVP_MAC_init calls with a null key restart the MAC with
    // this same key.
    const bool macSet = macCtx_ != nullptr
                        && EVP_MAC_init(macCtx_, derived, sizeof derived, params) == 1;
    // The lane form needs the precomputed inner and outer states; without them, DecryptChunks does
    // nothing and EncryptChunks tags each chunk through EVP.
    if (macSet && Sha1Lanes::Available()) {
        Sha1Lanes::PrepareKey(derived, sizeof derived, macWords_);
        macLanesReady_ = true;
    }
    OPENSSL_cleanse(derived, sizeof derived);
    if (!macSet) {
        EVP_MAC_CTX_free(macCtx_);
        macCtx_ = nullptr;
        return Fail("SetKey: unable to derive authentication key", NTE_FAIL);
    }
    return true;
}

bool WinAESwithHMAC::DeriveKey(const char *label, const unsigned char *masterKey,
                               std::uint32_t labelSize, unsigned char *derived)
{
    if (!HasProvider())
        return Fail("DeriveKey: Provider is not valid", NTE_BAD_PROVIDER);
    if (masterKey == nullptr)
        return Fail("DeriveKey: Key buffer is NULL", ERROR_INVALID_PARAMETER);
    if (label == nullptr)
        return Fail("DeriveKey: label buffer is NULL", ERROR_INVALID_PARAMETER);

    EVP_MD_CTX *hash = EVP_MD_CTX_new();
    if (hash == nullptr || EVP_DigestInit_ex2(hash, sha1_, nullptr) != 1) {
        EVP_MD_CTX_free(hash);
        return Fail("DeriveKey: Unable to obtain hash", NTE_FAIL);
    }
    // The label length enters the hash as four little-endian bytes: 11 for the encryption label
    // gives 0B 00 00 00.
    const unsigned char sizeBytes[4] = {
        static_cast<unsigned char>(labelSize), static_cast<unsigned char>(labelSize >> 8),
        static_cast<unsigned char>(labelSize >> 16), static_cast<unsigned char>(labelSize >> 24)};
    const char *reason = nullptr;
    // Always hashes KeySize bytes of the master key; the first failing update sets reason and
    // skips the remaining updates.
    if (EVP_DigestUpdate(hash, masterKey, KeySize) != 1)
        reason = "DeriveKey: Unable to hash master key";
    else if (EVP_DigestUpdate(hash, sizeBytes, sizeof sizeBytes) != 1)
        reason = "DeriveKey: Unable to hash size of label";
    else if (EVP_DigestUpdate(hash, label, labelSize) != 1)
        reason = "DeriveKey: Unable to hash label";

    // The key expansion of an AES key from a SHA-1 value H: SHA-1 of H XORed
    // into 64 bytes of 0x36, then of 0x5C; the first 32 of those 40 bytes.
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int valueLength = 0;
    unsigned char block[64];
    unsigned char expanded[40];
    bool derivedOk = false;
    // Only a 20-byte value is expanded; each of the two rounds writes 20 bytes, at offsets 0 and
    // 20 of expanded.
    if (reason == nullptr && EVP_DigestFinal_ex(hash, value, &valueLength) == 1
        && valueLength == 20) {
        derivedOk = true;
        const unsigned char pads[2] = {0x36, 0x5C};
        for (int i = 0; i < 2 && derivedOk; ++i) {
            std::memset(block, pads[i], sizeof block);
            for (unsigned j = 0; j < valueLength; ++j)
                block[j] ^= value[j];
            unsigned int partLength = 0;
            derivedOk = EVP_DigestInit_ex2(hash, sha1_, nullptr) == 1
                        && EVP_DigestUpdate(hash, block, sizeof block) == 1
                        && EVP_DigestFinal_ex(hash, expanded + 20 * i, &partLength) == 1
                        && partLength == 20;
        }
        // derived is written only when both rounds succeeded; any failure leaves it untouched.
        if (derivedOk)
            std::memcpy(derived, expanded, KeySize);
        else
            reason = "DeriveKey: Unable to derive CAPI key";
    } else if (reason == nullptr) {
        reason = "DeriveKey: Unable to derive CAPI key";
    }
    // Every intermediate value is cleared on success and failure alike.
    EVP_MD_CTX_free(hash);
    OPENSSL_cleanse(value, sizeof value);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(expanded, sizeof expanded);
    if (!derivedOk)
        return Fail(reason, NTE_FAIL);
    return true;
}

bool WinAESwithHMAC::CopyKeys(const WinAESwithHMAC &from)
{
    DestroyKeys();
    if (!HasProvider())
        return Finish(Fail("CopyKeys: Provider is not valid", NTE_BAD_PROVIDER));
    // A source without a context leaves the target null, so a key-less source gives a key-less
    // copy, and the copy still succeeds.
    const auto copyCipher = [](evp_cipher_ctx_st *source, evp_cipher_ctx_st *&target) {
        if (source == nullptr)
            return true;
        target = EVP_CIPHER_CTX_new();
        return target != nullptr && EVP_CIPHER_CTX_copy(target, source) == 1;
    };
    bool ok = copyCipher(from.encryptCtx_, encryptCtx_)
              && copyCipher(from.decryptCtx_, decryptCtx_);
    if (ok && from.macCtx_ != nullptr) {
        macCtx_ = EVP_MAC_CTX_dup(from.macCtx_);
        ok = macCtx_ != nullptr;
    }
    if (!ok) {
        DestroyKeys();
        return Finish(Fail("CopyKeys: unable to copy the keys", NTE_FAIL));
    }
    // The IV and the lane data are copied only after every context copy has succeeded.
    std::memcpy(iv_, from.iv_, IvSize);
    ivSet_ = from.ivSet_;
    std::memcpy(roundKeys_, from.roundKeys_, sizeof roundKeys_);
    lanesReady_ = from.lanesReady_;
    std::memcpy(macWords_, from.macWords_, sizeof macWords_);
    // Lane tags are allowed only with an HMAC context, which Encrypt and EncryptChunks also
    // require.
    macLanesReady_ = from.macLanesReady_ && macCtx_ != nullptr;
    return Finish(true);
}

bool WinAESwithHMAC::SetIv(const unsigned char *iv)
{
    return Finish(DoSetIv(iv));
}

bool WinAESwithHMAC::DoSetIv(const unsigned char *iv)
{
    // Cleared first, so a failed call leaves no IV, and every Encrypt and Decrypt fails until a
    // valid SetIv.
    ivSet_ = false;
    // A key must already be set; SetKey clears the IV, so the required order is SetKey, then
    // SetIv.
    if (encryptCtx_ == nullptr)
        return Fail("SetIv: key is not valid", NTE_BAD_KEY);
    if (iv == nullptr)
        return Fail("SetIv: IV buffer is NULL", ERROR_INVALID_PARAMETER);
    std::memcpy(iv_, iv, IvSize);
    ivSet_ = true;
    return true;
}

bool WinAESwithHMAC::Encrypt(unsigned char *buffer, std::uint32_t dataLength,
                             std::uint32_t capacity, std::uint32_t &outputLength)
{
    return Finish(DoEncrypt(buffer, buffer, dataLength, capacity, outputLength));
}

// input is either buffer itself or a separate area that does not overlap it.
bool WinAESwithHMAC::DoEncrypt(const unsigned char *input, unsigned char *buffer,
                               std::uint32_t dataLength, std::uint32_t capacity,
                               std::uint32_t &outputLength)
{
    outputLength = 0;
    if (encryptCtx_ == nullptr)
        return Fail("Encrypt(1): Key is not valid", NTE_BAD_KEY);
    if (buffer == nullptr)
        return Fail("Encrypt(1): Buffer is NULL", ERROR_INVALID_USER_BUFFER);
    // Room for one pad block past the data plus the tag, counted in 64 bits: 4096 bytes need (256
    // + 1) * 16 + 20 = 4132, and 0 bytes need 36.
    const std::uint64_t needed = (std::uint64_t{dataLength} / BlockSize + 1) * BlockSize + TagSize;
    if (capacity < needed)
        return Fail("Encrypt(1): Buffer is too small", NTE_BUFFER_TOO_SMALL);
    if (!ivSet_)
        return Fail("Encrypt(1): IV has not been set", NTE_INVALID_PARAMETER);
    if (macCtx_ == nullptr)
        return Fail("Encrypt(1): unable to create HMAC hash", NTE_NO_KEY);
    // Keeps the int casts below, and the output length with its padding, within int.
    if (dataLength > MaxMessage)
        return FailComposed("Encrypt(1): CryptEncrypt failed - ", NTE_BAD_LEN);

    // The tag covers the plaintext, so it is taken before the buffer is overwritten.
    int updated = 0;
    int finished = 0;
    // EVP_MAC_init with a null key restarts the MAC under the key from SetKey, and
    // EVP_EncryptInit_ex2 with only iv_ restarts CBC, so no state carries over from an earlier
    // message.
    if (EVP_MAC_init(macCtx_, nullptr, 0, nullptr) != 1
        || EVP_MAC_update(macCtx_, input, dataLength) != 1
        || EVP_EncryptInit_ex2(encryptCtx_, nullptr, nullptr, iv_, nullptr) != 1
        || EVP_EncryptUpdate(encryptCtx_, buffer, &updated, input, static_cast<int>(dataLength))
               != 1
        || EVP_EncryptFinal_ex(encryptCtx_, buffer + updated, &finished) != 1)
        return FailComposed("Encrypt(1): CryptEncrypt failed - ", NTE_FAIL);
    // updated + finished is the padded length, the next multiple of 16 above dataLength.
    const auto cipherLength = static_cast<std::uint32_t>(updated + finished);

    unsigned char tag[EVP_MAX_MD_SIZE];
    std::size_t tagLength = 0;
    const bool tagRead = EVP_MAC_final(macCtx_, tag, &tagLength, sizeof tag) == 1;
    bool ok = false;
    if (!tagRead)
        Fail("Encrypt(1): unable to retrieve HMAC", NTE_FAIL);
    else if (tagLength != TagSize)
        Fail("Encrypt(1): unexpected HMAC size", NTE_BAD_HASH);
    else {
        // The tag goes straight after the ciphertext; the needed check above guarantees room for
        // it.
        std::memcpy(buffer + cipherLength, tag, TagSize);
        outputLength = cipherLength + TagSize;
        ok = true;
    }
    // The local tag copy is cleared on every path that reaches here.
    OPENSSL_cleanse(tag, sizeof tag);
    return ok;
}

bool WinAESwithHMAC::Decrypt(unsigned char *buffer, std::uint32_t dataLength,
                             std::uint32_t capacity, std::uint32_t &outputLength)
{
    return Finish(DoDecrypt(buffer, buffer, dataLength, capacity, outputLength));
}

// input is either buffer itself or a separate area that does not overlap it;
// the tag is read from input.
bool WinAESwithHMAC::DoDecrypt(const unsigned char *input, unsigned char *buffer,
                               std::uint32_t dataLength, std::uint32_t capacity,
                               std::uint32_t &outputLength)
{
    outputLength = 0;
    if (encryptCtx_ == nullptr)
        return Fail("Decrypt(1): Key is not valid", NTE_BAD_KEY);
    if (buffer == nullptr)
        return Fail("Decrypt(1): Buffer is NULL", ERROR_INVALID_USER_BUFFER);
    // Unsigned on purpose: lengths under 20 wrap exactly as on other installations.
    if ((dataLength - TagSize) % BlockSize != 0)
        return Fail("Decrypt(1): Data size is not a multple of block size", NTE_BAD_DATA);
    // Example: 4 bytes wrap to 4294967280, a multiple of 16, so they pass the first check and fail
    // here, while 5 bytes fail the first check. A 4132-byte record needs a capacity of at least
    // 4097.
    if (dataLength < BlockSize + TagSize || capacity <= dataLength - (BlockSize + TagSize))
        return Fail("Decrypt(1): Buffer is too small", NTE_BUFFER_TOO_SMALL);
    if (!ivSet_)
        return Fail("Decrypt(1): IV has not been set", NTE_INVALID_PARAMETER);
    if (macCtx_ == nullptr)
        return Fail("Decrypt(1): unable to create HMAC hash", NTE_NO_KEY);
    if (dataLength > MaxMessage)
        return FailComposed("Decrypt(1): CryptDecrypt failed - ", NTE_BAD_LEN);

    // The ciphertext is everything before the trailing 20-byte tag.
    const std::uint32_t cipherLength = dataLength - TagSize;
    int updated = 0;
    int finished = 0;
    // A failed final step means malformed pad bytes.
    if (EVP_DecryptInit_ex2(decryptCtx_, nullptr, nullptr, iv_, nullptr) != 1
        || EVP_DecryptUpdate(decryptCtx_, buffer, &updated, input, static_cast<int>(cipherLength))
               != 1
        || EVP_DecryptFinal_ex(decryptCtx_, buffer + updated, &finished) != 1)
        return FailComposed("Decrypt(1): CryptDecrypt failed - ", NTE_BAD_DATA);
    // plainLength is below cipherLength once the pad bytes are removed, so when decrypting in
    // place the tag at input + cipherLength is not overwritten.
    const auto plainLength = static_cast<std::uint32_t>(updated + finished);
    // The tag is checked against the decrypted plaintext, so the buffer holds unverified bytes
    // until the comparison below; on any failure outputLength stays 0.
    if (EVP_MAC_init(macCtx_, nullptr, 0, nullptr) != 1
        || EVP_MAC_update(macCtx_, buffer, plainLength) != 1)
        return FailComposed("Decrypt(1): CryptDecrypt failed - ", NTE_FAIL);

    unsigned char tag[EVP_MAX_MD_SIZE];
    std::size_t tagLength = 0;
    const bool tagRead = EVP_MAC_final(macCtx_, tag, &tagLength, sizeof tag) == 1;
    bool ok = false;
    // The comparison takes constant time over all 20 bytes, and outputLength is set only after a
    // match.
    if (!tagRead)
        Fail("Decrypt(1): unable to retrieve HMAC", NTE_FAIL);
    else if (tagLength != TagSize)
        Fail("Decrypt(1): unexpected HMAC size", NTE_BAD_HASH);
    else if (CRYPTO_memcmp(tag, input + cipherLength, TagSize) != 0)
        Fail("Decrypt(1): HMAC verifcation failed", NTE_BAD_HASH);
    else {
        outputLength = plainLength;
        ok = true;
    }
    OPENSSL_cleanse(tag, sizeof tag);
    return ok;
}

bool WinAESwithHMAC::Encrypt(const unsigned char *plaintext, std::uint32_t plaintextLength,
                             unsigned char *ciphertext, std::uint32_t &ciphertextLength)
{
    return Finish(DoEncrypt2(plaintext, plaintextLength, ciphertext, ciphertextLength));
}

bool WinAESwithHMAC::DoEncrypt2(const unsigned char *plaintext, std::uint32_t plaintextLength,
                                unsigned char *ciphertext, std::uint32_t &ciphertextLength)
{
    // ciphertextLength is in-out: the capacity on entry, the bytes written on success, and 0 on
    // any failure.
    const std::uint32_t capacity = ciphertextLength;
    ciphertextLength = 0;
    if (plaintext == nullptr && plaintextLength != 0)
        return Fail("Encrypt(2): Plain text buffer is not valid", ERROR_INVALID_USER_BUFFER);
    if (ciphertext == nullptr)
        return Fail("Encrypt(2): Cipher text buffer is not valid", ERROR_INVALID_USER_BUFFER);
    // Touching buffers also fail here, as Separate counts them as overlapping.
    if (!Separate(ciphertext, capacity, plaintext, plaintextLength))
        return Fail("Encrypt(2): Buffers overlap", NTE_BUFFERS_OVERLAP);
    // A cheap early check; DoEncrypt then demands the full padded size plus the tag.
    if (capacity < plaintextLength)
        return Fail("Encrypt(2): Unable to prepare plaintext buffer", NTE_BUFFER_TOO_SMALL);
    // Straight from the plaintext: the same bytes as a copy encrypted in place.
    std::uint32_t output = 0;
    // Reads from plaintext and writes to ciphertext, leaving plaintext unchanged.
    if (!DoEncrypt(plaintext, ciphertext, plaintextLength, capacity, output))
        return FailComposed("Encrypt(2): Encryption failed - ", lastError_);
    ciphertextLength = output;
    return true;
}

bool WinAESwithHMAC::Decrypt(const unsigned char *ciphertext, std::uint32_t ciphertextLength,
                             unsigned char *plaintext, std::uint32_t &plaintextLength)
{
    return Finish(DoDecrypt2(ciphertext, ciphertextLength, plaintext, plaintextLength));
}

bool WinAESwithHMAC::DoDecrypt2(const unsigned char *ciphertext, std::uint32_t ciphertextLength,
                                unsigned char *plaintext, std::uint32_t &plaintextLength)
{
    // plaintextLength is used the same way: the capacity on entry, then the plaintext size.
    const std::uint32_t capacity = plaintextLength;
    plaintextLength = 0;
    if (ciphertext == nullptr || plaintext == nullptr)
        return Fail("Decrypt(2): Buffer is NULL", ERROR_INVALID_USER_BUFFER);
    if (!Separate(ciphertext, ciphertextLength, plaintext, capacity))
        return Fail("Decrypt(2): Buffers overlap", NTE_BUFFERS_OVERLAP);

    // Work on a copy so the caller's ciphertext is never altered and no
    // unverified plaintext reaches the caller's buffer.
    std::vector<unsigned char> large;
    // Messages up to 64 KiB reuse the member buffer, which grows but never shrinks; larger ones
    // get a local vector that is freed on return.
    std::vector<unsigned char> *work = ciphertextLength <= ScratchKept ? &scratch_ : &large;
    try {
        // Never empty, so a zero length reaches the length checks, not the NULL check.
        const std::size_t wanted = std::max<std::size_t>(ciphertextLength, 1);
        if (work->size() < wanted)
            work->resize(wanted);
    } catch (const std::bad_alloc &) {
        return Fail("Decrypt(2): Out of memory", ERROR_OUTOFMEMORY);
    }
    if (ciphertextLength != 0)
        std::memcpy(work->data(), ciphertext, ciphertextLength);
    std::uint32_t output = 0;
    // Decrypts in place inside the copy with its own length as capacity, so DoDecrypt's size check
    // is met for any well-formed record.
    if (!DoDecrypt(work->data(), work->data(), ciphertextLength, ciphertextLength, output))
        return FailComposed("Decrypt(2): Decryption failed - ", lastError_);
    // A verified plaintext larger than the caller's room fails here, after decryption, with
    // nothing copied.
    if (output > capacity)
        return Fail("Decrypt(2): Unable to copy decryption buffer", NTE_BUFFER_TOO_SMALL);
    if (output != 0)
        std::memcpy(plaintext, work->data(), output);
    plaintextLength = output;
    return true;
}

bool WinAESwithHMAC::DecryptRecord(const unsigned char *ciphertext, std::uint32_t ciphertextLength,
                                   unsigned char *plaintext, std::uint32_t &plaintextLength)
{
    return Finish(DoDecryptRecord(ciphertext, ciphertextLength, plaintext, plaintextLength));
}

bool WinAESwithHMAC::DoDecryptRecord(const unsigned char *ciphertext,
                                     std::uint32_t ciphertextLength, unsigned char *plaintext,
                                     std::uint32_t &plaintextLength)
{
    // plaintextLength is the capacity on entry, as in Decrypt.
    const std::uint32_t capacity = plaintextLength;
    // Without room for every decrypted byte, the checked way with its copies.
    if (ciphertext == nullptr || plaintext == nullptr || ciphertextLength < TagSize
        || capacity < ciphertextLength - TagSize
        || !Separate(ciphertext, ciphertextLength, plaintext, capacity))
        return DoDecrypt2(ciphertext, ciphertextLength, plaintext, plaintextLength);
    // The direct path decrypts into the caller's buffer; on failure plaintextLength is 0, though
    // the buffer may already hold decrypted bytes.
    plaintextLength = 0;
    std::uint32_t output = 0;
    if (!DoDecrypt(ciphertext, plaintext, ciphertextLength, capacity, output))
        return FailComposed("Decrypt(2): Decryption failed - ", lastError_);
    plaintextLength = output;
    return true;
}

void WinAESwithHMAC::DecryptChunks(const unsigned char *records, std::uint32_t count,
                                   unsigned char *plaintext, std::uint32_t &done)
{
    // done counts the leading chunks that decrypted to 4096 bytes and matched their tags; the
    // caller handles the rest. Any failed precondition returns with 0 and leaves the error state
    // untouched.
    done = 0;
    // Needs the lane HMAC states and at most 65536 records, which keeps Record * count =
    // 270,794,752 within 32 bits. The plaintext range checked runs one block past the last chunk.
    if (!macLanesReady_ || !ivSet_ || decryptCtx_ == nullptr || records == nullptr
        || plaintext == nullptr || count > (1u << 16)
        || !Separate(records, Record * count, plaintext, Chunk * count + BlockSize))
        return;
    unsigned char tags[Sha1Lanes::MaxLanes * TagSize];
    while (done < count) {
        // Groups hold up to 16 records, one per SHA-1 lane: 40 records run as 16, 16 and 8.
        const std::uint32_t group = std::min<std::uint32_t>(count - done, Sha1Lanes::MaxLanes);
        const unsigned char *in = records + std::size_t{Record} * done;
        unsigned char *out = plaintext + std::size_t{Chunk} * done;
        // A record that does not come out a whole chunk ends the group before it.
        std::uint32_t sound = 0;
        for (; sound < group; ++sound) {
            int updated = 0;
            int finished = 0;
            unsigned char *to = out + std::size_t{Chunk} * sound;
            // Each record restarts CBC at iv_, as Decrypt does, so records decrypt independently.
            if (EVP_DecryptInit_ex2(decryptCtx_, nullptr, nullptr, iv_, nullptr) != 1
                || EVP_DecryptUpdate(decryptCtx_, to, &updated, in + std::size_t{Record} * sound,
                                     static_cast<int>(Cipher))
                       != 1
                || EVP_DecryptFinal_ex(decryptCtx_, to + updated, &finished) != 1
                || updated + finished != static_cast<int>(Chunk))
                break;
        }
        // If the first record of a group fails to decrypt, the whole call ends.
        if (sound == 0)
            break;
        // One lane pass tags the sound chunks, each 4096 bytes long and 4096 bytes apart.
        Sha1Lanes::Hmac(macWords_, out, Chunk, Chunk, static_cast<int>(sound), tags);
        std::uint32_t checked = 0;
        // Counts matching tags in order only: if records 16 to 19 match and record 20 does not,
        // done becomes 20 and the loop ends.
        while (checked < sound
               && CRYPTO_memcmp(tags + std::size_t{TagSize} * checked,
                                in + std::size_t{Record} * checked + Cipher, TagSize)
                      == 0)
            ++checked;
        done += checked;
        // Stops at the first bad tag, or at a record that failed to decrypt and so cut its group
        // short.
        if (checked < group)
            break;
    }
    // Success is recorded only when something was verified, and Finish(true) never throws.
    if (done > 0)
        Finish(true);
}

bool WinAESwithHMAC::EncryptChunks(const unsigned char *plaintext, std::uint32_t count,
                                   unsigned char *records, std::uint32_t &done)
{
    return Finish(DoEncryptChunks(plaintext, count, records, done));
}

bool WinAESwithHMAC::DoEncryptChunks(const unsigned char *plaintext, std::uint32_t count,
                                     unsigned char *records, std::uint32_t &done)
{
    done = 0;
    // The lane path needs both buffers, at most 65536 chunks and no overlap; otherwise the
    // per-chunk loop reports the exact error.
    const bool separate = plaintext != nullptr && records != nullptr && count <= (1u << 16)
                          && Separate(plaintext, Chunk * count, records, Record * count);
    if (!lanesReady_ || !ivSet_ || macCtx_ == nullptr || !separate) {
        // One chunk at a time, with every check of the two-buffer form.
        for (; done < count; ++done) {
            // Each record has room for exactly its 4132 bytes, which DoEncrypt requires for a
            // 4096-byte chunk.
            std::uint32_t length = Record;
            // done stops at the failed chunk, so the records before it are complete.
            if (!DoEncrypt2(plaintext + std::size_t{Chunk} * done, Chunk,
                            records + std::size_t{Record} * done, length))
                return false;
        }
        return true;
    }

    // The tags of up to sixteen chunks from groupStart on; the groups start
    // where the AES steps of eight do, so a step never spans two.
    static_assert(Sha1Lanes::MaxLanes % AesCbcLanes::MaxLanes == 0);
    // Kept across AES steps, because one lane pass of 16 tags serves more than one step.
    unsigned char tags[Sha1Lanes::MaxLanes * TagSize];
    std::uint32_t groupStart = 0;
    std::uint32_t groupEnd = 0;
    while (done < count) {
        const int lanes = static_cast<int>(
            std::min<std::uint32_t>(count - done, AesCbcLanes::MaxLanes));
        const unsigned char *in[AesCbcLanes::MaxLanes];
        unsigned char *out[AesCbcLanes::MaxLanes];
        for (int lane = 0; lane < lanes; ++lane) {
            in[lane] = plaintext + std::size_t{Chunk} * (done + lane);
            out[lane] = records + std::size_t{Record} * (done + lane);
        }
        // Encrypts this step's chunks into their records with the lane round keys and iv_; the
        // tags are written afterwards.
        AesCbcLanes::EncryptPadded(roundKeys_, iv_, in, out, lanes, Chunk / BlockSize);
        // A new SHA-1 pass starts only when done reaches the end of the current group: with AES
        // steps of eight and 20 chunks, passes start at 0 (16 tags) and at 16 (4 tags).
        if (macLanesReady_ && done >= groupEnd) {
            const int group = static_cast<int>(
                std::min<std::uint32_t>(count - done, Sha1Lanes::MaxLanes));
            Sha1Lanes::Hmac(macWords_, in[0], Chunk, Chunk, group, tags);
            groupStart = done;
            groupEnd = done + static_cast<std::uint32_t>(group);
        }
        for (int lane = 0; lane < lanes; ++lane) {
            if (macLanesReady_) {
                // done - groupStart picks this chunk's tag: chunk 10 reads tag 10 of the pass at
                // 0, and chunk 17 reads tag 1 of the pass at 16.
                std::memcpy(out[lane] + Cipher, tags + std::size_t{TagSize} * (done - groupStart),
                            TagSize);
                ++done;
                continue;
            }
            unsigned char tag[EVP_MAX_MD_SIZE];
            std::size_t tagLength = 0;
            // Without lane HMAC, each chunk is tagged through EVP from its plaintext, as DoEncrypt
            // does.
            const bool tagDone = EVP_MAC_init(macCtx_, nullptr, 0, nullptr) == 1
                                 && EVP_MAC_update(macCtx_, in[lane], Chunk) == 1
                                 && EVP_MAC_final(macCtx_, tag, &tagLength, sizeof tag) == 1
                                 && tagLength == TagSize;
            if (tagDone)
                std::memcpy(out[lane] + Cipher, tag, TagSize);
            OPENSSL_cleanse(tag, sizeof tag);
            // On failure done counts the records that have tags; this record and the rest of its
            // step hold ciphertext without one.
            if (!tagDone)
                return FailComposed("Encrypt(2): Encryption failed - ", NTE_BAD_HASH);
            ++done;
        }
    }
    return true;
}
