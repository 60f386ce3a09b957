#pragma once

#include "testsupport.h"

#include <QApplication>
#include <QtTest>

// Like QTEST_MAIN, but in a scratch home with the program's identity set.
#define VARNAK_TEST_MAIN(TestObject)                                                               \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        varnak::test::ScratchHome scratchHome;                                                     \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        varnak::test::setIdentity();                                                               \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
