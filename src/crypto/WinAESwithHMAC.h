#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct evp_cipher_st;
struct evp_cipher_ctx_st;
struct evp_mac_st;
struct evp_mac_ctx_st;
struct evp_md_st;

// The program's one cipher. From a 32-byte master key (KEY1) and a 16-byte IV
// (KEY2) it derives an AES-256 key and an HMAC-SHA1 key, and turns one message
// per call into AES-256-CBC ciphertext (1 to 16 pad bytes of value n) followed
// by the 20-byte HMAC-SHA1 tag of the plaintext. Every call starts its CBC
// chain from the stored IV, so equal plaintexts give equal outputs; files
// written by one installation are read by another with the same keys, so
// those bytes must never change.
//
// Failures return false; the reason text and a Windows-style error code stay
// readable through LastErrorText() and LastError() until the next call. With
// OptionThrow the failure also leaves as a WinAESException. One object
// belongs to one thread.
class WinAESwithHMAC
{
public:
    enum Option : std::uint32_t {
        OptionCreateContainer = 0x01, // kept for the options word; no containers here
        OptionHardwareRandom = 0x04,  // no separate hardware source; the library's CSPRNG
        OptionDeleteContainer = 0x10,
        OptionThrow = 0x20,
    };
    static constexpr std::uint32_t DefaultOptions = OptionCreateContainer | OptionDeleteContainer;

    static constexpr std::uint32_t KeySize = 32;
    static constexpr std::uint32_t IvSize = 16;
    static constexpr std::uint32_t BlockSize = 16;
    static constexpr std::uint32_t TagSize = 20;

    // Error codes (the Windows values, so texts and numbers match other installations).
    enum ErrorCode : std::uint32_t {
        ERROR_OUTOFMEMORY = 14,
        ERROR_INVALID_PARAMETER = 87,
        ERROR_INVALID_USER_BUFFER = 1784,
        NTE_BAD_HASH = 0x80090002,
        NTE_BAD_KEY = 0x80090003,
        NTE_BAD_LEN = 0x80090004,
        NTE_BAD_DATA = 0x80090005,
        NTE_NO_KEY = 0x8009000D,
        NTE_BAD_PROVIDER = 0x80090013,
        NTE_FAIL = 0x80090020,
        NTE_INVALID_PARAMETER = 0x80090027,
        NTE_BUFFER_TOO_SMALL = 0x80090028,
        NTE_BUFFERS_OVERLAP = 0x8009002B,
    };

    explicit WinAESwithHMAC(std::uint32_t options = DefaultOptions);
    virtual ~WinAESwithHMAC();
    WinAESwithHMAC(const WinAESwithHMAC &) = delete;
    WinAESwithHMAC &operator=(const WinAESwithHMAC &) = delete;

    // Makes the crypto library ready (fetches the algorithms). Run by the constructor.
    bool AcquireContext();
    // Fills length bytes from the library's CSPRNG.
    bool GenerateRandom(unsigned char *buffer, std::uint32_t length);

    bool SetKeyWithIv(const unsigned char *key, const unsigned char *iv);
    bool SetKey(const unsigned char *key);
    bool SetIv(const unsigned char *iv);
    // Takes over the keys and IV of another object (keyed or not), so that
    // another thread can work with the same keys without sharing the object.
    // The copies are wiped when this object is rekeyed or released. Not
    // while the other object is in use on another thread.
    bool CopyKeys(const WinAESwithHMAC &from);

    // In place: dataLength bytes at the start of a buffer of capacity bytes.
    bool Encrypt(unsigned char *buffer, std::uint32_t dataLength, std::uint32_t capacity,
                 std::uint32_t &outputLength);
    bool Decrypt(unsigned char *buffer, std::uint32_t dataLength, std::uint32_t capacity,
                 std::uint32_t &outputLength);
    // Two buffers: the output length holds the output buffer's capacity on
    // entry and the output length on return (0 on failure).
    bool Encrypt(const unsigned char *plaintext, std::uint32_t plaintextLength,
                 unsigned char *ciphertext, std::uint32_t &ciphertextLength);
    bool Decrypt(const unsigned char *ciphertext, std::uint32_t ciphertextLength,
                 unsigned char *plaintext, std::uint32_t &plaintextLength);
    // Encrypts count whole 4096-byte chunks lying one after another into
    // count records of 4132 bytes lying one after another, the same bytes,
    // results and reason texts as count two-buffer Encrypt calls; done
    // receives the records made before a failure. Several chunks are worked
    // on at once where the processor has AES instructions.
    bool EncryptChunks(const unsigned char *plaintext, std::uint32_t count, unsigned char *records,
                       std::uint32_t &done);
    // The two-buffer Decrypt without its copies, for a plaintext buffer with
    // room for ciphertextLength - 20 bytes: the same result, reason texts and
    // codes, but on a failure the buffer may hold unchecked bytes, so it is
    // for buffers the caller never passes on unless the call succeeded.
    bool DecryptRecord(const unsigned char *ciphertext, std::uint32_t ciphertextLength,
                       unsigned char *plaintext, std::uint32_t &plaintextLength);

    // Decrypts whole 4132-byte records lying one after another into 4096-byte
    // chunks lying one after another, while each is a sound record of a whole
    // chunk; done receives how many. It stops at the first other record
    // without a failure of its own: DecryptRecord on that one alone gives its
    // result and reason. plaintext has room for count chunks and 16 bytes.
    // Sixteen tags are checked at once where the processor allows; elsewhere
    // done stays 0.
    void DecryptChunks(const unsigned char *records, std::uint32_t count, unsigned char *plaintext,
                       std::uint32_t &done);

    std::uint32_t Options() const { return options_; }
    // 0 after a successful Encrypt or Decrypt.
    std::uint32_t LastError() const { return lastError_; }
    // 8-bit reason text of the last failure (empty after a success); never holds key material.
    const std::string &LastErrorReason() const { return lastErrorText_; }
    QString LastErrorText() const;

    // "NTE_BAD_HASH" for 0x80090002 and so on; "Unknown" for codes the class does not name.
    static const char *ErrorName(std::uint32_t code);

private:
    bool DoAcquireContext();
    bool DoSetKeyWithIv(const unsigned char *key, const unsigned char *iv);
    bool DoSetKey(const unsigned char *key);
    bool DoSetIv(const unsigned char *iv);
    bool DoEncrypt(const unsigned char *input, unsigned char *buffer, std::uint32_t dataLength,
                   std::uint32_t capacity, std::uint32_t &outputLength);
    bool DoDecrypt(const unsigned char *input, unsigned char *buffer, std::uint32_t dataLength,
                   std::uint32_t capacity, std::uint32_t &outputLength);
    bool DoEncryptChunks(const unsigned char *plaintext, std::uint32_t count,
                         unsigned char *records, std::uint32_t &done);
    bool DoDecryptRecord(const unsigned char *ciphertext, std::uint32_t ciphertextLength,
                         unsigned char *plaintext, std::uint32_t &plaintextLength);
    bool DoEncrypt2(const unsigned char *plaintext, std::uint32_t plaintextLength,
                    unsigned char *ciphertext, std::uint32_t &ciphertextLength);
    bool DoDecrypt2(const unsigned char *ciphertext, std::uint32_t ciphertextLength,
                    unsigned char *plaintext, std::uint32_t &plaintextLength);
    bool DeriveKey(const char *label, const unsigned char *masterKey, std::uint32_t labelSize,
                   unsigned char *derived);
    bool HasProvider() const;
    void DestroyKeys();
    void Release();

    bool Fail(const char *reason, std::uint32_t code);
    bool FailComposed(const char *prefix, std::uint32_t code);
    void Succeed();
    bool Finish(bool ok);

    // The "provider": algorithms fetched once per object.
    evp_cipher_st *aes_ = nullptr;
    evp_mac_st *hmac_ = nullptr;
    evp_md_st *sha1_ = nullptr;
    // The "keys": contexts keyed once by SetKey and re-initialised per call.
    evp_cipher_ctx_st *encryptCtx_ = nullptr;
    evp_cipher_ctx_st *decryptCtx_ = nullptr;
    evp_mac_ctx_st *macCtx_ = nullptr;

    // The encryption key's schedule for several chunks at once, when the
    // processor allows (wiped with the keys).
    unsigned char roundKeys_[15 * 16] = {};
    bool lanesReady_ = false;
    // The HMAC key's inner and outer states, for the tags of sixteen chunks
    // at once where the processor allows (wiped with the keys).
    std::uint32_t macWords_[10] = {};
    bool macLanesReady_ = false;

    unsigned char iv_[IvSize] = {};
    bool ivSet_ = false;
    std::uint32_t options_ = DefaultOptions;

    std::uint32_t lastError_ = 0;
    std::string lastErrorText_;
    // Reused by the two-buffer Decrypt, so a file loop allocates nothing per chunk.
    std::vector<unsigned char> scratch_;
};
