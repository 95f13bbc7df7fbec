/*
 * InstanceLock allows one holder per folder: a second Acquire on the same folder gets
 * AlreadyRunning until the first calls Release, and a folder that cannot be made gets Failed with
 * error text.
 */
#include "shell/InstanceLock.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo)
{
    TempFolder dir;
    const QString folder = dir.File(u"state"_s);
    InstanceLock first, second;
    ASSERT_EQ(first.Acquire(folder), InstanceLock::Acquired);
    EXPECT_EQ(second.Acquire(folder), InstanceLock::AlreadyRunning);
    first.Release();
    EXPECT_EQ(second.Acquire(folder), InstanceLock::Acquired);
}

TEST(InstanceLock, UnusableFolderIsAFailureWithAReason)
{
    InstanceLock lock;
    EXPECT_EQ(lock.Acquire(u"/proc/no-such-place"_s), InstanceLock::Failed);
    EXPECT_FALSE(lock.ErrorText().isEmpty());
}
