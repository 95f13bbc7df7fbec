#include "support/TempFolder.h"
#include "workers/CWorkerThread.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

TEST(WorkerTempFolder, LeftoversOfAnInterruptedRunAreRemoved)
{
    TempFolder dir;
    dir.Write(u"data/0/stale.enc"_s, "old copy");
    ASSERT_TRUE(CWorkerThread::PrepareTempFolder(dir.File(u"data/0/"_s)));
    EXPECT_FALSE(QFileInfo::exists(dir.File(u"data/0/stale.enc"_s)));
    CWorkerThread::RemoveTempFolder(dir.File(u"data/0/"_s));
    EXPECT_FALSE(QFileInfo::exists(dir.File(u"data/0"_s)));
}

TEST(WorkerTempFolder, MissingDataFolderOrSymlinkIsRefused)
{
    TempFolder dir;
    EXPECT_FALSE(CWorkerThread::PrepareTempFolder(dir.File(u"data/1/"_s)));

    dir.Write(u"elsewhere/keep.txt"_s, "keep");
    ::mkdir(dir.File(u"data"_s).toLatin1().constData(), 0700);
    ASSERT_EQ(::symlink(dir.File(u"elsewhere"_s).toLatin1().constData(),
                        dir.File(u"data/2"_s).toLatin1().constData()),
              0);
    EXPECT_FALSE(CWorkerThread::PrepareTempFolder(dir.File(u"data/2/"_s)));
    EXPECT_EQ(dir.Read(u"elsewhere/keep.txt"_s), "keep");
}
