#include "cli/LarkvaultCli.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Diagnostic lines of the core are for developers (QT_LOGGING_RULES
    // brings them back); people read the messages of the commands.
    if (!std::getenv("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    LarkvaultCli cli;
    return cli.Run(argc, argv);
}
