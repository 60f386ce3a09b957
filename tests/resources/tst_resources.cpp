// The resource tree the program looks things up in by fixed path: every path
// must resolve and load, or a window shows a blank label / icon, the web page
// answers 404, or the interface stays English.
#include "resources/varnakresources.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTranslator>

// Each slot reads through Qt's ":/" resource scheme once initTestCase has registered the tree;
// every *_data table feeds its namesake test, which takes the columns with QFETCH, one run per
// row.
class TestResources : public QObject
{
    Q_OBJECT

private:
    // Gives an empty string both when the file cannot be opened and when any byte fails UTF-8
    // decoding, so callers check one isEmpty() for "missing" and "not valid UTF-8" alike.
    static QString readText(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray bytes = f.readAll();
        // The converter state counts invalid sequences; without it toUnicode would quietly put
        // replacement characters in the text and the check would pass.
        QTextCodec::ConverterState state;
        const QString text =
            QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
        return state.invalidChars == 0 ? text : QString();
    }

    // A fully transparent or single-colour image means a broken drawing.
    static bool hasDrawing(const QImage &img)
    {
        bool opaque = false, varied = false;
        // Every pixel is compared with the top-left one, so the image must not be empty; images()
        // loads it and checks its size first.
        const QRgb first = img.pixel(0, 0);
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                // One pixel with alpha above 128 is enough; a fully opaque single-colour image
                // gives opaque true but varied false, so it still fails.
                opaque |= qAlpha(c) > 128;
                varied |= c != first;
            }
        }
        return opaque && varied;
    }

private slots:
    void initTestCase()
    {
        // Window and main both call it; a second call must be harmless.
        varnakInitResources();
        varnakInitResources();
    }

    void images_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        // Expected pixel sizes: an image that loads at another size fails the QCOMPARE in
        // images().
        const QSize board(320, 200), led(48, 48), emblem(64, 64), web(48, 48);
        QTest::newRow("board torva") << ":/images/watchdog_torva.png" << board;
        QTest::newRow("board selk") << ":/images/watchdog_selk.png" << board;
        QTest::newRow("board unknown") << ":/images/watchdog_unknown_bg.png" << board;
        QTest::newRow("board error") << ":/images/watchdog_error_bg.png" << board;
        QTest::newRow("led off") << ":/images/led_off.png" << led;
        QTest::newRow("led green") << ":/images/led_green.png" << led;
        QTest::newRow("led orange") << ":/images/led_orange.png" << led;
        QTest::newRow("led tinted") << ":/images/led_tinted.png" << led;
        QTest::newRow("window icon") << ":/images/varnak.png" << emblem;
        // The tray code spells its icons with a double slash.
        QTest::newRow("tray normal") << "://images/varnak.png" << emblem;
        QTest::newRow("tray green") << "://images/varnak_green.png" << emblem;
        QTest::newRow("tray orange") << "://images/varnak_orange.png" << emblem;
        QTest::newRow("tray red") << "://images/varnak_red.png" << emblem;
        QTest::newRow("settings tool") << ":/images/applications-system.png" << QSize(48, 48);
        QTest::newRow("apply port") << ":/images/ic_done.png" << QSize(48, 48);
        QTest::newRow("restore port") << ":/images/ic_settings_backup_restore.png" << QSize(48, 48);
        QTest::newRow("web logo") << ":/srv/http/logo.png" << web;
        QTest::newRow("web favicon") << ":/srv/http/favicon.png" << web;
    }

    void images()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        // Checking existence before loading tells a wrong path apart from a file that will not
        // decode; both messages name the path.
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QImage img;
        QVERIFY2(img.load(path), qPrintable(path));
        QCOMPARE(img.size(), size);
        QVERIFY2(hasDrawing(img), "blank or single-colour image");
    }

    void webImagesArePng()
    {
        // Served with "Content-Type: image/png" from the raw bytes.
        for (const char *path : {":/srv/http/logo.png", ":/srv/http/favicon.png"}) {
            QFile f(QString::fromLatin1(path));
            QVERIFY2(f.open(QIODevice::ReadOnly), path);
            // Compares the first eight bytes with the PNG signature, built with an explicit
            // length.
            QVERIFY2(f.read(8) == QByteArray("\x89PNG\r\n\x1a\n", 8), path);
        }
    }

    void pageTemplate_data()
    {
        QTest::addColumn<QString>("pattern");
        for (const char *placeholder : {"%SYS_UPTIME%", "%APP_UPTIME%", "%WDG_TYPE%", "%WDG_VER%",
                                        "%SYS_TIME%", "%WDG_CH1%", "%WDG_CH2%", "%WDG_TEMP%"}) {
            // The row is named after the placeholder, and the escaped placeholder must stand alone
            // in a cell, e.g. "<td>%WDG_CH1%</td>".
            QTest::newRow(placeholder)
                << QStringLiteral("<td>%1</td>").arg(QRegularExpression::escape(placeholder));
        }
        QTest::newRow("serial in title") << "<title>USB Watchdog %SERIAL%</title>";
        // The dot in the file name is escaped so that it matches only a literal ".".
        QTest::newRow("favicon link")
            << "<link rel=\"icon\" type=\"image/png\" href=\"/favicon\\.png\">";
        QTest::newRow("logo") << "<img src=\"/logo\"";
        QTest::newRow("form") << "<form method=\"post\" action=\"/\">";
        // "[^>]*" lets other attributes sit between type and name, but only inside the same tag.
        QTest::newRow("ping") << "<button type=\"submit\"[^>]* name=\"ping\" value=\"1\">Update<";
        QTest::newRow("reset") << "<button type=\"submit\"[^>]* name=\"reset\" value=\"1\">Reset<";
        QTest::newRow("hreset")
            << "<button type=\"submit\"[^>]* name=\"hreset\" value=\"1\">Hard Reset<";
        QTest::newRow("json link") << "<a href=\"/data\" target=\"_blank\">JSON Api</a>";
        QTest::newRow("utf-8") << "<meta charset=\"utf-8\">";
    }

    void pageTemplate()
    {
        QFETCH(QString, pattern);
        // Each row reads the template again; an empty result stops the row before the pattern is
        // tried.
        const QString page = readText(QStringLiteral(":/srv/http/index.html"));
        QVERIFY2(!page.isEmpty(), "template missing or not valid UTF-8");
        QVERIFY2(page.contains(QRegularExpression(pattern)), qPrintable(pattern));
    }

    void pageFormHasOnlyTheThreeActions()
    {
        // Each button must post exactly its own field: no other named controls
        // may travel with the form.
        const QString page = readText(QStringLiteral(":/srv/http/index.html"));
        // Counts opening tags of the four control kinds that carry a name attribute; the count of
        // three matches the ping, reset and hreset buttons the pattern rows look for.
        QRegularExpression named("<(input|button|select|textarea)\\b[^>]*\\bname=\"");
        QCOMPARE(page.count(named), 3);
        // A second form anywhere in the page would fail this even if the control count held.
        QCOMPARE(page.count(QStringLiteral("<form")), 1);
    }

    void udevRules_data()
    {
        QTest::addColumn<QString>("product");
        // Product IDs under the vendor ID written into the rule pattern; each row needs its own
        // rule.
        QTest::newRow("watchdog") << "a26d";
        QTest::newRow("dfu") << "a26e";
        QTest::newRow("a26a") << "a26a";
    }

    void udevRules()
    {
        QFETCH(QString, product);
        const QString rules = readText(QStringLiteral(":/unix/99-tolsen-hid.rules"));
        QVERIFY(!rules.isEmpty());
        // One active (uncommented) rule per product, on hidraw nodes, granting
        // access to someone other than root.
        const QRegularExpression rule(
            QStringLiteral("^SUBSYSTEM==\"hidraw\", ATTRS\\{idVendor\\}==\"0483\", "
                           "ATTRS\\{idProduct\\}==\"%1\", .*(MODE=\"06[0-7]6\"|TAG\\+=\"uaccess\")")
                .arg(product),
            QRegularExpression::MultilineOption);
        // Exactly one: a duplicated rule fails just as a missing one does.
        QCOMPARE(rules.count(rule), 1);
    }

    void translation()
    {
        // Found the way the language code picks it: "*_<code>*.qm" in ":/lang".
        const QStringList found =
            QDir(QStringLiteral(":/lang")).entryList({QStringLiteral("*_ru*.qm")}, QDir::Files);
        QCOMPARE(found, QStringList{QStringLiteral("varnak_ru.qm")});

        QTranslator tr;
        QVERIFY(tr.load(QStringLiteral(":/lang/varnak_ru.qm")));
        // Contexts are case-sensitive, so "Varnak" and "varnak" are separate lookups; an
        // untranslated source yields an empty string and fails the comparison.
        QCOMPARE(tr.translate("Varnak", "open"), QStringLiteral("открыт"));
        QCOMPARE(tr.translate("varnak", "Reset"), QStringLiteral("Сброс"));
        // The info-label text keeps all three arguments after translation.
        const QString info = tr.translate(
            "Varnak", "<b>Watchdog %3</b> v<i>%1</i>&nbsp;&nbsp;<br>build <b>%2</b>&nbsp;&nbsp;");
        // Losing any placeholder would break the later .arg() calls on the translated text.
        QVERIFY(info.contains("%1") && info.contains("%2") && info.contains("%3"));
    }
};

VARNAK_TEST_MAIN(TestResources)
#include "tst_resources.moc"
