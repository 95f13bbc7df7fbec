#include "cli/LarkvaultCli.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LarkvaultCli cli;
    return cli.Run(argc, argv);
}
