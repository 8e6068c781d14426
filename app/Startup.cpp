#include "Startup.h"

#include "ErrorDisplay.h"
#include "HelpContact.h"
#include "PreviewViewer.h"
#include "Unit1.h"
#include "UserMessages.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef DOTMOSAIC_VERSION
#define DOTMOSAIC_VERSION "0"
#endif

namespace {

// What Qt reports while the application object is being built is held back:
// when no platform can be opened, Qt's fatal report (and the warnings before
// it) become one line and exit status 1 instead of an abort. Otherwise the
// held messages are printed as Qt would have printed them.
std::vector<QString> heldMessages;

void sayNoDisplay()
{
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "dotmosaic: cannot open the display%s%s: set DISPLAY or WAYLAND_DISPLAY, or run under "
                 "xvfb-run\n",
                 display != nullptr && *display != '\0' ? " " : "", display != nullptr ? display : "");
    std::fflush(stderr);
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        sayNoDisplay();
        ::_exit(1);
    }
    heldMessages.push_back(qFormatLogMessage(type, context, message));
}

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv)
{
    // The engine learns its schemes before the application object starts it.
    PreviewViewer::registerScheme();
    const QtMessageHandler previous = qInstallMessageHandler(holdMessage);
    std::unique_ptr<QApplication> application;
    try {
        application = std::make_unique<QApplication>(argc, argv);
    } catch (...) {
        qInstallMessageHandler(previous);
        throw;
    }
    qInstallMessageHandler(previous);
    for (const QString& message : std::exchange(heldMessages, {}))
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return application;
}

void print(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
}

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

QString currentExceptionMessage()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return QString::fromStdString(dotmosaic::notEnoughMemory());
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

std::unique_ptr<QWidget> buildMainWindow()
{
    return std::make_unique<TForm1>();
}

WindowCommandLine parseWindowCommandLine(const QStringList& arguments, bool strict)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("FILE"), QString());
    const bool parsed = parser.parse(arguments);

    WindowCommandLine line;
    if (parser.isSet(help)) {
        line.action = WindowCommandLine::Action::Help;
        return line;
    }
    if (parser.isSet(version)) {
        line.action = WindowCommandLine::Action::Version;
        return line;
    }
    if (!strict)
        return line;
    if (!parsed) {
        const QStringList unknown = parser.unknownOptionNames();
        line.action = WindowCommandLine::Action::UsageError;
        line.problem = parser.errorText();
        if (!unknown.isEmpty()) {
            // Named as typed, with its dashes and without a value.
            QString typed = QStringLiteral("--") + unknown.constFirst();
            for (const QString& argument : arguments.mid(1)) {
                const QString option = argument.section(QLatin1Char('='), 0, 0);
                QString bare = option;
                while (bare.startsWith(QLatin1Char('-')))
                    bare.remove(0, 1);
                if (option.startsWith(QLatin1Char('-')) && bare == unknown.constFirst()) {
                    typed = option;
                    break;
                }
            }
            line.problem = QStringLiteral("unknown option '%1'").arg(typed);
        }
        return line;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        line.action = WindowCommandLine::Action::UsageError;
        line.problem = QStringLiteral("only one FILE may be given");
        return line;
    }
    if (!files.isEmpty())
        line.file = files.constFirst();
    return line;
}

// The help, its last lines only where the build names a bug address or a
// home page (HelpContact.h).
constexpr char kWindowHelp[] =
    "Usage: dotmosaic [OPTION]... [FILE]\n"
    "Opens the window that turns a BMP picture into an HTML page drawn with\n"
    "coloured dots. With FILE, the window opens with FILE chosen, as Select Image\n"
    "would choose it.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Qt's own options, such as -platform NAME, are understood too.\n"
    "\n"
    "Exit status: 0 when the window has closed, 1 when no display can be opened,\n"
    "2 for a usage error.\n" DOTMOSAIC_HELP_CONTACT;

QString windowHelpText()
{
    return QString::fromUtf8(kWindowHelp);
}

QString windowVersionText()
{
    return QStringLiteral("dotmosaic " DOTMOSAIC_VERSION "\n"
                          "Copyright (C) 2026 Vantrell\n"
                          "License: MIT <https://opensource.org/licenses/MIT>\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n");
}

bool displayNamed(const QStringList& arguments)
{
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") ||
           arguments.contains(QStringLiteral("-platform")) ||
           arguments.contains(QStringLiteral("--platform"));
}

int runWindowProgram(int& argc, char** argv, const std::function<std::unique_ptr<QWidget>()>& buildWindow)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // --help and --version need no display; Qt's own options are still in
    // the arguments here.
    const WindowCommandLine early = parseWindowCommandLine(arguments, false);
    if (early.action == WindowCommandLine::Action::Help) {
        print(windowHelpText());
        return 0;
    }
    if (early.action == WindowCommandLine::Action::Version) {
        print(windowVersionText());
        return 0;
    }
    if (!displayNamed(arguments)) {
        sayNoDisplay();
        return 1;
    }

    // Outlives the guarded block, so that the exception display can show.
    std::unique_ptr<QApplication> application;
    try {
        application = makeApplication(argc, argv);
        // The application object has taken its own options away.
        const WindowCommandLine line = parseWindowCommandLine(QCoreApplication::arguments(), true);
        if (line.action == WindowCommandLine::Action::UsageError) {
            std::fprintf(stderr, "dotmosaic: %s\nTry 'dotmosaic --help' for more information.\n",
                         line.problem.toLocal8Bit().constData());
            return 2;
        }
        application->setWindowIcon(QIcon(QStringLiteral(":/dotmosaic.ico")));
        const std::unique_ptr<QWidget> Form1 = buildWindow();
        Form1->show();
        // FILE is chosen from within the event loop, as Select Image chooses:
        // an error box shown before the loop runs would leave the program
        // running after its window is closed.
        // FILE in its own bytes, which its text loses where they are not
        // text: the argument that reads as FILE.
        QByteArray file = QFile::encodeName(line.file);
        for (int i = argc - 1; i > 0; --i)
            if (QFile::decodeName(argv[i]) == line.file) {
                file = argv[i];
                break;
            }
        if (auto* form = qobject_cast<TForm1*>(Form1.get()); form != nullptr && !line.file.isEmpty())
            QTimer::singleShot(0, form, [form, file] { guarded([&] { form->choosePicture(file); }); });
        application->exec();
    } catch (...) {
        const QString message = currentExceptionMessage();
        bool shown = false;
        if (application != nullptr) {
            try {
                showException(message);
                shown = true;
            } catch (...) {
            }
        }
        if (!shown)
            std::fprintf(stderr, "dotmosaic: %s\n", withFinalPeriod(message).toLocal8Bit().constData());
    }
    return 0;
}
