#pragma once

#include "testsupport.h"

#include <QApplication>
#include <QtTest>

// Like QTEST_MAIN, but in a scratch home with the program's identity set, and
// on the offscreen platform when there is no display to run on.
#define VARNAK_TEST_MAIN(TestObject)                                                               \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        varnak::test::ScratchHome scratchHome;                                                     \
        varnak::test::offscreenWithoutDisplay();                                                   \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        varnak::test::setIdentity();                                                               \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
