// varnak-dfupack: builds a firmware package (*.dfu) from an image file, a
// board id and a description, or shows what a package holds.
#include "dfu/firmwarepackage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <optional>

namespace
{

// Exit codes: 0 on success, 1 when a file cannot be read or written or is not a valid package, and
// 2 for wrong use (missing arguments, a bad board id, or a description that is not Latin-1 or is
// too long).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Prints the message with the program prefix on standard error and returns the code, so a caller
// ends with `return fail(...)` in one step.
int fail(int code, const QString &message)
{
    QTextStream(stderr) << "varnak-dfupack: " << message << "\n";
    return code;
}

// Trims whitespace, then reads hex after a "0x" prefix in either case, otherwise decimal: "0x1A"
// gives 26 and " 42 " gives 42. The number is parsed into 64 bits first, so a value that does not
// fit in 32 bits is caught instead of wrapping: "4294967296" fails the range check. An empty
// string, "0x" alone or any non-digit text fails the parse, and each of these gives nullopt.
std::optional<quint32> parseId(const QString &text)
{
    bool ok = false;
    const QString t = text.trimmed();
    const qulonglong n = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                             ? t.mid(2).toULongLong(&ok, 16)
                             : t.toULongLong(&ok, 10);
    if (!ok || n > 0xFFFFFFFFull)
        return std::nullopt;
    return quint32(n);
}

// Handles --show. It reads the package with readPackage and prints the board id, description,
// image size and image offset, or returns exit code 1 on any failure.
int show(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(kExitFailed,
                    QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    dfu::FirmwarePackage package;
    switch (dfu::readPackage(file, package)) {
    case dfu::PackageCheck::Ok:
        break;
    case dfu::PackageCheck::NotPackage:
        return fail(kExitFailed, QStringLiteral("%1 is not a firmware package").arg(path));
    // Every other check result gets one message that names the possible causes.
    default:
        return fail(kExitFailed, QStringLiteral("%1 is not a valid package (too short, a "
                                                "description over %2 bytes or no image after it)")
                                     .arg(path)
                                     .arg(dfu::kMaxDescriptionLength));
    }
    QTextStream out(stdout);
    // The board id is printed as eight zero-padded lowercase hex digits, so 26 shows as
    // 0x0000001a.
    out << "board id:    0x"
        << QString::number(package.header.boardId, 16).rightJustified(8, QLatin1Char('0')) << "\n"
        << "description: " << package.description << "\n"
        << "image:       " << package.imageSize << " bytes at offset " << package.imageOffset
        << "\n";
    return kExitOk;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnak-dfupack"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNAK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Builds a firmware package for the watchdog board's updater from IMAGE and writes "
        "it to PACKAGE, or shows the contents of a package."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption boardId(QStringList{QStringLiteral("b"), QStringLiteral("board-id")},
                                     QStringLiteral("Board identifier (decimal or 0x hex)."),
                                     QStringLiteral("id"));
    const QCommandLineOption description(
        QStringList{QStringLiteral("d"), QStringLiteral("description")},
        QStringLiteral("Description shown before flashing (Latin-1)."), QStringLiteral("text"));
    const QCommandLineOption showOption(QStringLiteral("show"),
                                        QStringLiteral("Show the header of PACKAGE."),
                                        QStringLiteral("package"));
    parser.addOptions({boardId, description, showOption});
    parser.addPositionalArgument(QStringLiteral("image"), QStringLiteral("Firmware image file."));
    parser.addPositionalArgument(QStringLiteral("package"), QStringLiteral("Package to write."));
    parser.process(app);

    // When --show is given it takes precedence, and the positional arguments and other options are
    // ignored.
    if (parser.isSet(showOption))
        return show(parser.value(showOption));

    const QStringList args = parser.positionalArguments();
    if (args.size() != 2)
        return fail(kExitUsage, QStringLiteral("need IMAGE and PACKAGE (see --help)"));
    if (!parser.isSet(boardId))
        return fail(kExitUsage, QStringLiteral("--board-id is required"));
    const auto id = parseId(parser.value(boardId));
    if (!id)
        return fail(kExitUsage, QStringLiteral("--board-id needs a 32-bit number"));
    // Without -d the text is empty, and it is passed as an empty QByteArray further down.
    const QString text = parser.value(description);
    // Each character must fit in one Latin-1 byte, so any code point above 0xFF is refused.
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return fail(kExitUsage, QStringLiteral("the description must be Latin-1"));
    }
    // Base64 takes 4 bytes for every 3: the updater refuses a longer field.
    if (quint64(text.size() + 2) / 3 * 4 > dfu::kMaxDescriptionLength)
        return fail(kExitUsage, QStringLiteral("the description is too long (at most %1 bytes)")
                                    .arg(dfu::kMaxDescriptionLength / 4 * 3));

    QFile image(args[0]);
    if (!image.open(QIODevice::ReadOnly))
        return fail(kExitFailed,
                    QStringLiteral("cannot read %1: %2").arg(args[0], image.errorString()));
    // The whole image is read into memory. Empty images are refused, and so are sizes that do not
    // fit in 32 bits.
    const QByteArray bytes = image.readAll();
    if (bytes.isEmpty())
        return fail(kExitFailed, QStringLiteral("%1 is empty").arg(args[0]));
    if (quint64(bytes.size()) > 0xFFFFFFFFull)
        return fail(kExitFailed, QStringLiteral("%1 is too big").arg(args[0]));

    // QSaveFile writes to a temporary file and replaces PACKAGE only on commit(). A failure
    // therefore leaves any existing file at that path as it was.
    QSaveFile out(args[1]);
    if (!out.open(QIODevice::WriteOnly))
        return fail(kExitFailed,
                    QStringLiteral("cannot write %1: %2").arg(args[1], out.errorString()));
    // The two branches call buildPackage with different argument types: an empty QByteArray, or
    // the QString text.
    out.write(text.isEmpty() ? dfu::buildPackage(*id, QByteArray(), bytes)
                             : dfu::buildPackage(*id, text, bytes));
    // commit() fails if any earlier write on the save file failed, so this one check also covers
    // the write above.
    if (!out.commit())
        return fail(kExitFailed,
                    QStringLiteral("cannot write %1: %2").arg(args[1], out.errorString()));
    return kExitOk;
}
