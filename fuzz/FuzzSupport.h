#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

// Shared by the fuzz targets. A broken property aborts with a message, which
// libFuzzer records as a crash and the replay test reports as a failure.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::FuzzSupport::Fail(#condition, __FILE__, __LINE__);                                   \
    } while (0)

namespace FuzzSupport {

[[noreturn]] void Fail(const char *what, const char *file, int line);

// A file of this process's own in the temporary folder, rewritten for every
// input (for the readers that take a path). Removed at exit.
class ScratchFile
{
public:
    explicit ScratchFile(const char *tag);
    ~ScratchFile();
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    const QString &Path() const { return path_; }
    void Write(const QByteArray &content) const;
    void Write(const std::uint8_t *data, std::size_t size) const;
    QByteArray Read() const;
    void Remove() const;

private:
    QString path_;
};

// The lines of a text cut at "\n", every "\n" ending one (a last line
// without it included), with nothing trimmed.
QList<QByteArray> Lines(const QByteArray &text);

// ASCII blanks as our line readers trim them.
bool IsBlank(char c);
QByteArray Trimmed(const QByteArray &line);

// A small deterministic generator for choices drawn from the input.
class Choices
{
public:
    explicit Choices(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) { }
    std::uint64_t Next();
    // In [low, high].
    std::uint64_t Between(std::uint64_t low, std::uint64_t high);

private:
    std::uint64_t state_;
};

std::uint64_t Hash(const std::uint8_t *data, std::size_t size);

} // namespace FuzzSupport
