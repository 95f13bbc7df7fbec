/*
 * Holds the numbered message texts of the update and the download dialog in one table built on
 * first use, along with the fixed texts of the update command. Callers fetch a text by its number
 * and fill in its "%1" and "%2" with Format. Format scans the text once from left to right instead
 * of using QString::arg, so a replacement that itself holds a marker is copied as it stands.
 */
#include "update/UpdateTexts.h"

#include <QHash>

using namespace Qt::Literals::StringLiterals;

namespace {

const QHash<int, QString> &Table()
{
    // As a function-local static, the table is built once on the first call and shared by every
    // later caller.
    static const QHash<int, QString> table{
        {104, u"Downloading.."_s},
        {105, u"Download Failed. Please try again later."_s},
        {145, u"%1 from %2"_s},
        {146, u"Connected to %1"_s},
        {147, u"Resolving Name: %1"_s},
        {148, u"Resolving Name to %1"_s},
        {149, u"Connecting to %1"_s},
        {150, u"Redirecting to %1"_s},
        {151, u"Getting File Information"_s},
        {153, u"An error occurred while attempting to download the file, Error:%1"_s},
        {154, u"An error occurred connecting to the server, Error:%1"_s},
        {155, u"Failed to receive a valid response from the server"_s},
        {156, u"Failed to receive a valid HTTP response from the server"_s},
        {157, u"An error occurred while downloading the file, Error:%1"_s},
        {158, u"%1 of %2 Completed"_s},
        {159, u"Retrieving the File"_s},
        {160, u"%1 of %2"_s},
        {161, u"%1 sec"_s},
        {163, u"%1 min"_s},
        {164, u"%1 min %2 sec"_s},
        {165, u"%1 Bytes"_s},
        {166, u"%1 KB"_s},
        {167, u"%1 MB"_s},
        {168, u"%1 (%2 Copied)"_s},
        {169, u"%1 Bytes/sec"_s},
        {170, u"%1 KB/sec"_s},
        {171, u"The file '%1' already exists.\nDo you want to replace it?"_s},
        {172, u"An error occured while opening the file to be downloaded, Error:%1"_s},
        {173, u"Aborting Transfer"_s},
        {174, u"New Version %1 is available. Press Yes to Download new version."_s},
        {175, u"Download complete. Please Ok to Close and Restart your Application for New "
              u"Settings to take Effect."_s},
        {176, u"Estimated Time Left:"_s},
        {177, u"Transfer Rate:"_s},
    };
    return table;
}

} // namespace

QString UpdateTexts::Text(int number)
{
    // QHash::value gives an empty QString for a missing number, and Format then turns that into an
    // empty result.
    return Table().value(number);
}

QString UpdateTexts::Format(int number, const QString &arg1, const QString &arg2)
{
    return Format(Text(number), arg1, arg2);
}

QString UpdateTexts::Format(const QString &text, const QString &arg1, const QString &arg2)
{
    QString out;
    // The reserve leaves room for the text plus one copy of each argument; further copies just
    // make the string grow.
    out.reserve(text.size() + arg1.size() + arg2.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A "%" as the last character has no digit after it and is copied as it is.
        if (text[i] == u'%' && i + 1 < text.size()) {
            // Example: "%1 of %2" with "3 MB" and "10 MB" gives "3 MB of 10 MB". With arg1 "%2" it
            // gives "%2 of 10 MB", because copied arguments are never scanned again.
            if (text[i + 1] == u'1') {
                out += arg1;
                // The digit is skipped as well as the "%".
                ++i;
                continue;
            }
            if (text[i + 1] == u'2') {
                out += arg2;
                ++i;
                continue;
            }
        }
        // Any other character is copied unchanged, including a "%" followed by anything but 1 or
        // 2, such as "%3" or "%%".
        out += text[i];
    }
    return out;
}

QString UpdateTexts::AlreadyLatest()
{
    // The trailing space separates this text from the version appended after it.
    return u"You are already using Latest Version "_s;
}

QString UpdateTexts::UpdateStartFailed()
{
    return u"Automatic Update Failed. Please run the downloaded update manually from "_s;
}

QString UpdateTexts::RestartFailed()
{
    return u"Automatic Restart Failed. Please close application manually and restart it again."_s;
}

QString UpdateTexts::NoUpdateServer()
{
    return u"No update server is set. Set UPDATE_SERVER (for example with "
           u"\"larkvault config UPDATE_SERVER https://updates.example.org\") and try again."_s;
}

QString UpdateTexts::BadUpdateServer()
{
    return u"The update server setting is not a host name with an optional port: "_s;
}

QString UpdateTexts::InvalidInstallation()
{
    return u"Invalid Installation. Please install again."_s;
}

QString UpdateTexts::StartingCaption()
{
    return u"Starting Larkvault"_s;
}
