#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The one Qt application object of a test program, made before its first
// test and gone after its last. App is QCoreApplication or QApplication; a
// window test runs on the offscreen platform unless the caller chose one.
template <class App>
class QtTestApp : public ::testing::Environment
{
public:
    explicit QtTestApp(const char *name) : name_(name) { argv_[0] = name_.data(); }

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<App>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    // Qt keeps references to both for the application's life.
    std::string name_;
    int argc_ = 1;
    char *argv_[2] = {nullptr, nullptr};
    std::unique_ptr<App> app_;
};
