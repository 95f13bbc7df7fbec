/*
 * Helpers shared by the fuzz targets. Fail prints the broken property and aborts. ScratchFile
 * makes a uniquely named file in TMPDIR (or /tmp), lets a target rewrite and read it back for each
 * input, and unlinks it when it goes out of scope. Lines and Trimmed split and trim text the way
 * the line readers do. Choices, a splitmix64 generator, and Hash, an FNV-1a digest, give the same
 * results for the same input, so a replayed input takes the same path.
 */
#include "FuzzSupport.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace FuzzSupport {

void Fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "property broken at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    // The stderr stream is flushed first, so the message is written out before the process stops.
    std::abort();
}

ScratchFile::ScratchFile(const char *tag)
{
    const char *dir = std::getenv("TMPDIR");
    QByteArray pattern = QByteArray(dir && *dir ? dir : "/tmp") + "/larkvault-fuzz-" + tag
                         + "-XXXXXX";
    // mkstemp creates the file and writes its unique name over the XXXXXX in pattern; the
    // descriptor is closed because every later write opens the file again by path.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        Fail("a scratch file can be made", __FILE__, __LINE__);
    ::close(fd);
    path_ = ByteText::Text(pattern);
}

ScratchFile::~ScratchFile()
{
    Remove();
}

void ScratchFile::Write(const QByteArray &content) const
{
    // Plainly, without the sync of a safe rewrite: this runs for every input.
    LocalFile file;
    // Truncate keeps a shorter input from leaving the tail of a longer earlier one in the file.
    if (!file.Open(path_, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate, 0600)
        || !file.WriteAll(content.constData(), content.size()))
        Fail("the scratch file can be written", __FILE__, __LINE__);
}

void ScratchFile::Write(const std::uint8_t *data, std::size_t size) const
{
    Write(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
}

QByteArray ScratchFile::Read() const
{
    QByteArray content;
    if (!LocalFile::ReadAll(path_, content))
        Fail("the scratch file can be read", __FILE__, __LINE__);
    return content;
}

void ScratchFile::Remove() const
{
    ::unlink(LocalFile::Native(path_).constData());
}

QList<QByteArray> Lines(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    // split leaves an empty last piece after a final "\n", and it is dropped: "a\n" gives one
    // line, "a\nb" gives two, and empty text gives none.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QByteArray Trimmed(const QByteArray &line)
{
    qsizetype a = 0, b = line.size();
    while (a < b && IsBlank(line[a]))
        ++a;
    while (b > a && IsBlank(line[b - 1]))
        --b;
    return line.mid(a, b - a);
}

std::uint64_t Choices::Next()
{
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t Choices::Between(std::uint64_t low, std::uint64_t high)
{
    // Worked example: Between(3, 5) is 3 + Next() % 3, which is one of 3, 4 or 5.
    return low + Next() % (high - low + 1);
}

std::uint64_t Hash(const std::uint8_t *data, std::size_t size)
{
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

} // namespace FuzzSupport
