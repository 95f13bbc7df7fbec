// StartCorvane: puts a verified update of Corvane in place and starts it.
#include "launcher/CStartCorvaneApp.h"

int main(int argc, char **argv)
{
    CStartCorvaneApp app(argc, argv);
    return app.InitInstance();
}
