// The window, driven through its real widgets under the offscreen platform:
// dialogs and message boxes are answered from a timer, as a user would.

#include "ErrorDisplay.h"
#include "PreviewViewer.h"
#include "Unit1.h"

#include "BmpWriter.h"
#include "ModalAnswerer.h"
#include "PageBytes.h"
#include "TestFiles.h"
#include "WindowTestProcess.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <QRawFont>
#include <QScreen>
#include <QWebEnginePage>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using testfiles::ScratchDir;
using testmodal::ModalAnswerer;

namespace {

const std::string& kHeader = testfiles::kPageHeader;
const std::vector<std::uint32_t>& kExample = testfiles::kExamplePixels;
const std::string& kExamplePage = testfiles::kExamplePage;

// A photo-like picture: every pixel a colour of its own, so every pixel is a
// colour run of the page (the preview's worst case).
std::vector<std::uint32_t> photoPixels(int width, int height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    return pixels;
}

std::string fileBytes(const QString& path)
{
    return testfiles::readFile(path.toStdString());
}

// A shell script as the homepage's opener, in `dir`: its body runs with
// the address as $1.
QString opener(const ScratchDir& dir, const std::string& body)
{
    const std::filesystem::path script = dir / "opener";
    testfiles::writeFile(script, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return QString::fromStdString(script.string());
}

// Every opener started by `form` has ended.
bool openersEnded(TForm1& form)
{
    return QTest::qWaitFor([&] { return form.homepageOpener().findChildren<QProcess*>().isEmpty(); }, 60000);
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form;
    std::unique_ptr<ModalAnswerer> answers;
    std::unique_ptr<ScratchDir> dir;
    QString startDir;

    QString fixture(const QString& name, int width, int height, const std::vector<std::uint32_t>& pixels)
    {
        const QString path = QString::fromStdString((*dir / name.toStdString()).string());
        testfiles::writeFile(path.toStdString(), testfiles::bmp24(width, height, pixels));
        return path;
    }

    // Select Image with `path` typed into the dialog.
    void select(const QString& path)
    {
        answers->chooseFile(path);
        form->Button3->click();
    }

    // The window as the tests drive it: shown, and with Qt's own file dialog,
    // which the answerer types into.
    static std::unique_ptr<TForm1> makeForm()
    {
        auto made = std::make_unique<TForm1>();
        made->OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
        made->show();
        if (!QTest::qWaitForWindowExposed(made.get()))
            return nullptr;
        return made;
    }

    // The text of the page the preview shows, once the engine gives it.
    static QString previewText(TForm1& window)
    {
        // Shared: an answer that comes after the wait must land somewhere.
        auto text = std::make_shared<std::optional<QString>>();
        window.WebBrowser1->page()->toPlainText([text](const QString& t) { *text = t; });
        if (!QTest::qWaitFor([&] { return text->has_value(); }, 10000))
            return QStringLiteral("(no answer from the preview)");
        return **text;
    }

    QString inDir(const char* name) const { return QString::fromStdString((*dir / name).string()); }

    // Tab pressed on whatever has the focus, as the keyboard would.
    void pressTabThroughTheOrder()
    {
        const QList<QWidget*> order = {form->Button1, form->Edit1,   form->Button3, form->WebBrowser1,
                                       form->Memo1,   form->Button4, form->Button2, form->Button1};
        // The control that owns the focus: the preview hands it to an inner widget.
        auto focused = [&]() -> QWidget* {
            QWidget* w = QApplication::focusWidget();
            for (QWidget* control : order)
                if (w != nullptr && (control == w || control->isAncestorOf(w)))
                    return control;
            return w;
        };
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->Button1->setFocus();
        QTRY_COMPARE(focused(), form->Button1);
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_VERIFY2(focused() == order[i],
                         qPrintable(QStringLiteral("after %1, focus on %2")
                                        .arg(order[i - 1]->objectName(),
                                             focused() ? focused()->objectName() : "none")));
        }
        QVERIFY(form->Memo1->toPlainText().isEmpty()); // Tab typed nothing into it
    }

    // Generates a picture whose top `stripeRows` rows hold red stripes down
    // every tenth column and green ones along every tenth row on black, and
    // whose rows below are noise, every pixel a colour run of its own (to
    // make the page as large as wanted outside the view). Grabs the preview's
    // top left 200 x 200 px once its stripes show.
    QImage previewOfStripes(int width, int stripeRows, int height)
    {
        std::vector<std::uint32_t> pixels = photoPixels(width, height);
        for (int y = 0; y < stripeRows; ++y)
            for (int x = 0; x < width; ++x)
                pixels[static_cast<std::size_t>(y) * width + x] = y % 10 == 0   ? 0x00FF00
                                                                  : x % 10 == 0 ? 0x0000FF
                                                                                : 0x000000;
        select(fixture("stripes.bmp", width, height, pixels));
        form->Button1->click();
        [&] {
            QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        }();
        QImage shot;
        auto bothShow = [&] {
            shot = topLeftOfThePane(200, 200);
            return stripeCentres(shot, Qt::Horizontal).size() == std::size_t(width / 10) &&
                   stripeCentres(shot, Qt::Vertical).size() == std::size_t(stripeRows / 10);
        };
        [&] { QTRY_VERIFY_WITH_TIMEOUT(bothShow(), 30000); }();
        return shot;
    }

    QImage topLeftOfThePane(int width, int height) const
    {
        return form->WebBrowser1->grab(QRect(0, 0, width, height))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Where red stripes run down a shot (Qt::Horizontal: their x centres) or
    // green ones along it (Qt::Vertical: their y centres), weighted by the
    // colour's strength, left to right or top to bottom. Other colours count
    // for nothing.
    static std::vector<double> stripeCentres(const QImage& shot, Qt::Orientation across)
    {
        const bool columns = across == Qt::Horizontal;
        const int length = columns ? shot.width() : shot.height();
        const int breadth = columns ? shot.height() : shot.width();
        std::vector<double> weight(length, 0);
        for (int i = 0; i < length; ++i)
            for (int j = 0; j < breadth; ++j) {
                const QRgb c = columns ? shot.pixel(i, j) : shot.pixel(j, i);
                const int strength = columns ? qRed(c) : qGreen(c);
                const int other = columns ? qGreen(c) : qRed(c);
                if (strength > 8 && other < 8 && qBlue(c) < 8)
                    weight[i] += strength;
            }
        const double most = *std::max_element(weight.begin(), weight.end());
        std::vector<double> centres;
        for (int i = 0; i < length;) {
            if (most <= 0 || weight[i] < most / 4) {
                ++i;
                continue;
            }
            double sum = 0;
            double moment = 0;
            for (; i < length && weight[i] >= most / 4; ++i) {
                sum += weight[i];
                moment += weight[i] * i;
            }
            centres.push_back(moment / sum);
        }
        return centres;
    }

    // The pixels of a shot that are neither the page's black nor white.
    static int dotPixels(const QImage& shot)
    {
        int count = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                count += shot.pixel(x, y) != qRgb(0, 0, 0) && shot.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
        return count;
    }

    // Clicks into the preview and presses `key` there, as a user scrolls it.
    void pressInThePreview(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {},
                          form->WebBrowser1->mapTo(form.get(), QPoint(150, 100)));
        QWidget* inner =
            form->WebBrowser1->focusProxy() != nullptr ? form->WebBrowser1->focusProxy() : form->WebBrowser1;
        QTRY_VERIFY(inner->hasFocus());
        QTest::keyClick(inner, key, modifiers);
    }

    QStringList memoLines() const { return form->Memo1->toPlainText().split(QLatin1Char('\n')); }

    // Types `text` into the dialog's name box once the dialog has the
    // keyboard, key by key as a user types; false when it never gets it.
    static bool typeIntoTheDialog(QLineEdit* nameBox, const QString& text)
    {
        nameBox->window()->activateWindow();
        nameBox->setFocus();
        if (!QTest::qWaitFor([&] { return QApplication::focusWidget() == nameBox; }))
            return false;
        QTest::keyClicks(nameBox, text);
        return true;
    }

    // A drag of `data` entering `widget` and dropped there, the drop sent
    // even when the drag is refused (nothing may change then): whether the
    // drag was taken.
    static bool dropOn(QWidget* widget, const QMimeData& data)
    {
        const QPoint at(5, 5);
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(at, offered, &data, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &enter);
        QDropEvent drop(QPointF(at), offered, &data, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &drop);
        return enter.isAccepted() && drop.isAccepted();
    }

private slots:
    void initTestCase() { startDir = QDir::currentPath(); }

    void init()
    {
        dir = std::make_unique<ScratchDir>();
        answers = std::make_unique<ModalAnswerer>();
        form = makeForm();
    }

    void cleanup()
    {
        // Every box shows its text as typed, never as markup.
        for (const testmodal::SeenBox& box : answers->boxes)
            QCOMPARE(box.format, Qt::PlainText);
        QCOMPARE(answers->unexpectedDialogs, 0);
        form.reset();
        answers.reset();
        QDir::setCurrent(startDir);
        dir.reset();
        while (QApplication::overrideCursor() != nullptr)
            QApplication::restoreOverrideCursor();
    }

    void startState()
    {
        QCOMPARE(form->objectName(), QStringLiteral("Form1"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Dotmosaic"));
        QCOMPARE(form->size(), QSize(723, 365));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!(form->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!form->Button1->isEnabled());
        QVERIFY(form->Edit1->text().isEmpty());
        QVERIFY(form->Memo1->toPlainText().isEmpty());
        QCOMPARE(form->ProgressBar1->minimum(), 0);
        QCOMPARE(form->ProgressBar1->maximum(), 100);
        QCOMPARE(form->ProgressBar1->value(), 0);
        QVERIFY(form->Label2->isHidden());
        QCOMPARE(form->Label2->text(), QStringLiteral("Loading Generated HTML ..."));
        QCOMPARE(form->Image1->parentWidget(), form->Panel1);
        QCOMPARE(form->Image1->geometry(), QRect(3, 2, 332, 229));
        QVERIFY(form->WebBrowser1->url().isEmpty());
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("Label1") << QStringLiteral("Label1") << QRect(10, 251, 0, 13) << "Path";
        QTest::newRow("Label3") << QStringLiteral("Label3") << QRect(352, 8, 0, 13) << "File Informations";
        QTest::newRow("Label4") << QStringLiteral("Label4") << QRect(218, 348, 0, 13)
                                << "Programmed by Vantrell (";
        QTest::newRow("Label5") << QStringLiteral("Label5") << QRect(374, 348, 0, 13)
                                << QStringLiteral(DOTMOSAIC_HOMEPAGE);
        QTest::newRow("Label6") << QStringLiteral("Label6") << QRect(492, 348, 0, 13) << ")";
        QTest::newRow("Button1") << QStringLiteral("Button1") << QRect(105, 280, 75, 25) << "Generate It";
        QTest::newRow("Edit1") << QStringLiteral("Edit1") << QRect(36, 248, 216, 21) << "";
        QTest::newRow("Button3") << QStringLiteral("Button3") << QRect(256, 248, 89, 21) << "Select Image";
        QTest::newRow("Panel1") << QStringLiteral("Panel1") << QRect(8, 8, 337, 233) << "";
        QTest::newRow("WebBrowser1") << QStringLiteral("WebBrowser1") << QRect(352, 104, 361, 233) << "";
        QTest::newRow("ProgressBar1") << QStringLiteral("ProgressBar1") << QRect(8, 320, 337, 16) << "";
        QTest::newRow("Memo1") << QStringLiteral("Memo1") << QRect(352, 24, 361, 49) << "";
        QTest::newRow("Button4") << QStringLiteral("Button4") << QRect(184, 280, 75, 25) << "Close";
        QTest::newRow("Button2") << QStringLiteral("Button2") << QRect(288, 280, 57, 25) << "Who ?";
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QWidget* control = form->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QFETCH(QString, text);
        // The address and the ")" follow the width their left neighbours really have
        // (see creditLineReadsAsOneLine); the rest sit where the layout puts them.
        if (name != QLatin1String("Label5") && name != QLatin1String("Label6"))
            QCOMPARE(control->pos(), geometry.topLeft());
        QCOMPARE(control->y(), geometry.y());
        if (geometry.width() > 0)
            QCOMPARE(control->size(), geometry.size());
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(label->size(), label->sizeHint()); // labels fit their text
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), text);
        }
    }

    void tabOrder()
    {
        // Generate It is enabled once a picture is chosen; the order holds
        // with the preview blank and with a page in it.
        select(fixture("tab.bmp", 3, 2, kExample));
        pressTabThroughTheOrder();
        form->Memo1->clear();
        form->Button1->click();
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        form->Memo1->clear();
        pressTabThroughTheOrder();
    }

    void menuAndDialog()
    {
        QStringList entries;
        for (QAction* action : form->PopupMenu1->actions())
            entries << action->text();
        QCOMPARE(entries, QStringList({"&About", "&Close", "&Homepage"}));
        QCOMPARE(form->OpenDialog1->nameFilters(), QStringList{"BitMap File(*.BMP)"});
        QVERIFY(form->Label5->font().underline());
        // The window itself leaves the dialog to the platform (the desktop's
        // own where a platform theme provides one); only the tests ask for Qt's.
        const TForm1 plain;
        QVERIFY(!plain.OpenDialog1->testOption(QFileDialog::DontUseNativeDialog));
    }

    void dialogOpensOnTheLastChosenFile()
    {
        const QString first = fixture("first.bmp", 3, 2, kExample);
        select(first);
        QCOMPARE(answers->dialogs.at(0).nameBox, QString());
        // The path box edited by hand, then cleared: neither is the pre-fill.
        QDir().mkdir(inDir("elsewhere"));
        form->Edit1->setText(inDir("elsewhere") + "/typed.bmp");
        const QString second = fixture("second.bmp", 1, 1, {0});
        select(second);
        QCOMPARE(answers->dialogs.at(1).directory, QString::fromStdString(dir->path().string()));
        QCOMPARE(answers->dialogs.at(1).nameBox, first);
        form->Edit1->clear();
        select(QString()); // cancelled
        QCOMPARE(answers->dialogs.at(2).nameBox, second);
        QCOMPARE(form->Edit1->text(), QString());
        // Accepted as it is, the pre-fill chooses that file again.
        answers->acceptNameBox();
        form->Button3->click();
        QCOMPARE(answers->dialogs.at(3).nameBox, second);
        QCOMPARE(form->Edit1->text(), second);
        QCOMPARE(form->Image1->size(), QSize(1, 1));
    }

    // Return and keypad Enter on a focused push button press it, as Space does.
    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        for (const char* button : {"Button3", "Button1", "Button4"}) {
            QTest::addRow("%s Return", button) << button << int(Qt::Key_Return) << int(Qt::NoModifier);
            QTest::addRow("%s keypad Enter", button)
                << button << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
            QTest::addRow("%s Space", button) << button << int(Qt::Key_Space) << int(Qt::NoModifier);
        }
    }

    void returnPressesTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const QString picture = fixture("keys.bmp", 3, 2, kExample);
        select(picture);
        auto* pressed = form->findChild<QPushButton*>(button);
        QVERIFY(pressed != nullptr);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        pressed->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), pressed);
        answers->chooseFile(QString()); // Select Image's dialog, cancelled
        QTest::keyClick(form->windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (button == QLatin1String("Button3")) {
            QTRY_COMPARE(answers->dialogs.size(), std::size_t{2});
        } else if (button == QLatin1String("Button1")) {
            QTRY_COMPARE(answers->boxes.size(), std::size_t{1});
            QCOMPARE(fileBytes(inDir("keys.html")), kExamplePage);
            answers->chooseFile(picture); // not asked for: taken out below
        } else {
            QTRY_VERIFY(!form->isVisible());
        }
        if (button != QLatin1String("Button3"))
            answers = std::make_unique<ModalAnswerer>();
        QCOMPARE(answers->unexpectedDialogs, 0);
    }

    // Shift+F10 opens the popup menu for the focused control, as the Menu
    // key does, whichever control has the focus.
    void shiftF10OpensThePopupMenu_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("page"); // a page generated and shown in the preview first
        for (const char* control : {"Edit1", "Button3", "WebBrowser1", "Memo1", "Button4"})
            QTest::newRow(control) << control << false;
        QTest::newRow("WebBrowser1 showing a page") << "WebBrowser1" << true;
    }

    void shiftF10OpensThePopupMenu()
    {
        QFETCH(QString, control);
        QFETCH(bool, page);
        auto* focused = form->findChild<QWidget*>(control);
        QVERIFY(focused != nullptr);
        if (page) {
            select(fixture("page.bmp", 3, 2, kExample));
            form->Button1->click();
            QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
            form->Memo1->clear();
            form->Edit1->clear();
        }
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        focused->setFocus();
        // The preview hands the focus on to the engine's own widget inside it.
        QTRY_VERIFY(
            QApplication::focusWidget() != nullptr &&
            (QApplication::focusWidget() == focused || focused->isAncestorOf(QApplication::focusWidget())));
        QVERIFY(!form->PopupMenu1->isVisible());
        QTest::keyClick(form->windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(form->PopupMenu1->isVisible());
        // Over the control it was opened for.
        QVERIFY(QRect(focused->mapToGlobal(QPoint(0, 0)), focused->size()).contains(form->PopupMenu1->pos()));
        QCOMPARE(QApplication::activePopupWidget(), form->PopupMenu1);
        // F10 alone, or with another modifier, opens nothing.
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!form->PopupMenu1->isVisible());
        for (const Qt::KeyboardModifiers other :
             {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
            QTest::keyClick(form->windowHandle(), Qt::Key_F10, other);
            QCoreApplication::processEvents();
            QVERIFY(!form->PopupMenu1->isVisible());
        }
        QVERIFY(form->Memo1->toPlainText().isEmpty() && form->Edit1->text().isEmpty());
    }

    // A name typed key by key into the dialog and accepted with Return (the
    // completion list still waiting for the folder to be read) leaves no
    // popup behind: the next real click on Generate It generates.
    void typedNameLeavesNoPopup_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }

    void typedNameLeavesNoPopup()
    {
        QFETCH(int, key);
        // A folder with names that complete what is typed, read for the
        // first time by this dialog.
        QDir().mkdir(inDir("typed"));
        for (const char* name : {"typed/sea.bmp", "typed/seal.bmp", "typed/seam.bmp"})
            fixture(QString::fromLatin1(name), 3, 2, kExample);
        const QString picture = inDir("typed/sea.bmp");
        answers->type = [key](QLineEdit* nameBox, const QString& path) {
            if (typeIntoTheDialog(nameBox, path))
                QTest::keyClick(nameBox, Qt::Key(key),
                                key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        };
        answers->chooseFile(picture);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, form->Button3->geometry().center());
        QTRY_COMPARE(form->Edit1->text(), picture);
        answers->type = nullptr;
        // The dialog's file model reads the typed folder after the dialog has
        // closed; once it has, still no popup.
        auto* model = form->OpenDialog1->findChild<QFileSystemModel*>();
        QVERIFY(model != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(model->index(inDir("typed"))) == 3, 60000);
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, form->Button1->geometry().center());
        QTRY_COMPARE(answers->boxes.size(), std::size_t{1});
        QCOMPARE(fileBytes(inDir("typed/sea.html")), kExamplePage);
        QCOMPARE(answers->unexpectedDialogs, 0);
        // The next dialog completes again as it is typed into.
        QPointer<QWidget> completions;
        answers->type = [&](QLineEdit* nameBox, const QString&) {
            nameBox->selectAll();
            QVERIFY(typeIntoTheDialog(nameBox, inDir("typed/se")));
            // The completions come once the dialog's model has read the
            // folder on its own thread, which a loaded machine can take
            // seconds to run.
            QTRY_VERIFY_WITH_TIMEOUT(nameBox->completer()->popup()->isVisible(), 60000);
            completions = nameBox->completer()->popup();
            QTest::keyClick(nameBox->completer()->popup(), Qt::Key_Escape);
            QTest::keyClick(nameBox, Qt::Key_Escape);
        };
        answers->chooseFile(QStringLiteral("typed"));
        form->Button3->click();
        QVERIFY(completions != nullptr);
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        answers->type = nullptr;
    }

    // A file dropped on the window, the image pane or a box is chosen as
    // Select Image would choose it; anything else is refused and changes
    // nothing.
    void drops_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("taken");
        for (const char* target : {"Form1", "Image1", "Panel1", "Edit1", "Memo1", "WebBrowser1", "Button1"}) {
            QTest::addRow("%s picture", target) << target << "picture" << true;
            QTest::addRow("%s other file", target) << target << "other file" << true;
            QTest::addRow("%s web address", target) << target << "web address" << false;
            QTest::addRow("%s two files", target) << target << "two files" << false;
            QTest::addRow("%s text", target) << target << "text" << false;
            QTest::addRow("%s folder", target) << target << "folder" << false;
            QTest::addRow("%s other host", target) << target << "other host" << false;
        }
    }

    void drops()
    {
        QFETCH(QString, target);
        QFETCH(QString, kind);
        QFETCH(bool, taken);
        // Before: a picture chosen and generated, the status label showing.
        const QString before = fixture("before.bmp", 1, 1, {0});
        select(before);
        form->Button1->click();
        QVERIFY(form->Label2->isVisible());
        answers->boxes.clear();

        const QString picture = fixture("dropped picture.bmp", 3, 2, kExample);
        const QString other = inDir("notes.txt");
        testfiles::writeFile(other.toStdString(), "notes");
        QMimeData data;
        if (kind == QLatin1String("picture"))
            data.setUrls({QUrl::fromLocalFile(picture)});
        else if (kind == QLatin1String("other file"))
            data.setUrls({QUrl::fromLocalFile(other)});
        else if (kind == QLatin1String("web address"))
            data.setUrls({QUrl(QStringLiteral("https://example.org/sea.bmp"))});
        else if (kind == QLatin1String("two files"))
            data.setUrls({QUrl::fromLocalFile(picture), QUrl::fromLocalFile(before)});
        else if (kind == QLatin1String("text"))
            data.setText(picture);
        else if (kind == QLatin1String("folder"))
            data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir->path().string()))});
        else
            data.setData("text/uri-list", "file://elsewhere" + QFile::encodeName(picture) + "\r\n");

        QWidget* widget = target == QLatin1String("Form1") ? form.get() : form->findChild<QWidget*>(target);
        QVERIFY(widget != nullptr);
        if (target == QLatin1String("Memo1"))
            widget = form->Memo1->viewport();
        if (target == QLatin1String("WebBrowser1")) {
            // The engine's own widget, which takes drops into the page.
            QTRY_VERIFY(form->WebBrowser1->focusProxy() != nullptr);
            widget = form->WebBrowser1->focusProxy();
        }
        QCOMPARE(dropOn(widget, data), taken);
        if (kind == QLatin1String("picture")) {
            QCOMPARE(form->Edit1->text(), picture);
            QVERIFY(form->Button1->isEnabled());
            QVERIFY(form->Label2->isHidden());
            QCOMPARE(form->Image1->size(), QSize(3, 2));
            QCOMPARE(form->Image1->pixmap().toImage().pixel(0, 0), qRgb(0xFF, 0, 0));
            QVERIFY(answers->boxes.empty());
        } else if (kind == QLatin1String("other file")) {
            // As Select Image does with it: named in the path box, refused by the loading.
            QCOMPARE(form->Edit1->text(), other);
            QCOMPARE(answers->boxes.size(), std::size_t{1});
            QCOMPARE(answers->boxes[0].text, QStringLiteral("Unknown picture file extension (.txt)"));
            QCOMPARE(form->Image1->size(), QSize(1, 1));
        } else {
            QCOMPARE(form->Edit1->text(), before);
            QVERIFY(form->Label2->isVisible());
            QCOMPARE(form->Image1->size(), QSize(1, 1));
            QVERIFY(answers->boxes.empty());
        }
        QVERIFY(form->Memo1->toPlainText().indexOf(QStringLiteral("file:")) < 0);
        QVERIFY(form->Edit1->text().indexOf(QStringLiteral("file:")) < 0);
    }

    // A name whose bytes are not text: dropped, chosen from the command line
    // (CommandLineTest) or given back by the dialog's pre-fill, it is opened,
    // shown with replacement characters, and its page written under the
    // same bytes.
    void nameInAnyBytes()
    {
        const std::string name = "\xff\xfe.bmp";
        testfiles::writeFile(*dir / name, testfiles::bmp24(3, 2, kExample));
        const QByteArray bytes = QByteArray::fromStdString((*dir / name).string());
        const QString shown =
            QString::fromStdString(dir->path().string()) + QStringLiteral("/\uFFFD\uFFFD.bmp");
        QMimeData data;
        data.setData("text/uri-list", "file://" + bytes.toPercentEncoding("/") + "\r\n");
        QVERIFY(dropOn(form->Image1, data));
        QCOMPARE(form->Edit1->text(), shown);
        QVERIFY(answers->boxes.empty());
        QCOMPARE(form->Image1->size(), QSize(3, 2));
        QCOMPARE(form->Image1->pixmap().toImage().pixel(0, 0), qRgb(0xFF, 0, 0));

        form->Button1->click();
        QCOMPARE(testfiles::readFile(*dir / "\xff\xfe.html"), kExamplePage);
        QCOMPARE(dir->names(), (std::vector<std::string>{"\xff\xfe.bmp", "\xff\xfe.html"}));
        const QString shownPage =
            QString::fromStdString(dir->path().string()) + QStringLiteral("/\uFFFD\uFFFD.html");
        QCOMPARE(memoLines(), QStringList({"Input File Name : " + shown, "Output File Name : " + shownPage}));
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        QVERIFY(previewText(*form).indexOf(QStringLiteral("could not be shown")) < 0);

        // The dialog holds names as text: its pre-fill, accepted as it is,
        // is the same file, bytes and all.
        std::filesystem::remove(*dir / "\xff\xfe.html");
        form->Edit1->clear();
        answers->acceptNameBox();
        form->Button3->click();
        QCOMPARE(answers->dialogs.at(0).nameBox, shown);
        QCOMPARE(form->Edit1->text(), shown);
        QCOMPARE(form->Image1->size(), QSize(3, 2));
        QVERIFY(answers->boxes.size() == 1); // the completion box only
        form->Button1->click();
        QCOMPARE(testfiles::readFile(*dir / "\xff\xfe.html"), kExamplePage);
        // Edited by hand, the box names what it shows: the picture of that
        // name (in the bytes of its text) is loaded and converted.
        testfiles::writeFile(*dir / "\uFFFD\uFFFD2.bmp", testfiles::bmp24(3, 2, kExample));
        form->Edit1->setText(shown.left(shown.size() - 4) + QStringLiteral("2.bmp"));
        form->Button1->click();
        QCOMPARE(
            fileBytes(QString::fromStdString(dir->path().string()) + QStringLiteral("/\uFFFD\uFFFD2.html")),
            kExamplePage);
    }

    void completionTextHasAFont()
    {
        // The completion box's texts, in the font Qt picks for Korean starting
        // from the box's and the window's fonts: every character must be in it,
        // or the box shows empty squares.
        const QString texts = QStringLiteral("HTML 생성 완료생성이 완료되었습니다");
        for (const QFont& font : {QApplication::font("QMessageBox"), form->font()}) {
            const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::Korean);
            QVERIFY2(raw.isValid(), qPrintable(font.family()));
            for (const QChar c : texts)
                QVERIFY2(c.isSpace() || raw.supportsCharacter(c),
                         qPrintable(
                             QStringLiteral("%1 lacks U+%2").arg(raw.familyName()).arg(c.unicode(), 4, 16)));
        }
    }

    void imagePaneShowsTheVisiblePart()
    {
        // 400 x 300: red top left, green top right, blue along the bottom.
        const int width = 400;
        const int height = 300;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[static_cast<std::size_t>(y) * width + x] = y >= 150  ? 0xFF0000
                                                                  : x < 200 ? 0x0000FF
                                                                            : 0x00FF00;
        select(fixture("areas.bmp", width, height, pixels));
        QCOMPARE(form->Image1->size(), QSize(width, height));

        const QImage pane = form->Image1->grab().toImage();
        const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255);
        QCOMPARE(pane.pixelColor(0, 0), red);
        QCOMPARE(pane.pixelColor(199, 149), red);
        QCOMPARE(pane.pixelColor(200, 0), green);
        QCOMPARE(pane.pixelColor(333, 149), green);
        QCOMPARE(pane.pixelColor(0, 150), blue);
        QCOMPARE(pane.pixelColor(333, 230), blue);
        // Nothing of the picture past its visible 334 x 231 part.
        QVERIFY(pane.pixelColor(334, 10) != green);
        QVERIFY(pane.pixelColor(10, 231) != blue);

        // In the window: the part shows over the panel's right and bottom
        // bevel lines, and not a pixel beyond the panel.
        const QImage shot = form->grab().toImage();
        const QPoint panel = form->Panel1->pos();
        QCOMPARE(shot.pixelColor(panel + QPoint(3, 2)), red);
        QCOMPARE(shot.pixelColor(panel + QPoint(336, 10)), green);
        QCOMPARE(shot.pixelColor(panel + QPoint(10, 232)), blue);
        QVERIFY(shot.pixelColor(panel + QPoint(337, 10)) != green);
        QVERIFY(shot.pixelColor(panel + QPoint(10, 233)) != blue);
    }

    void generateOrder()
    {
        // While the completion box is up, the page is already whole on disk
        // and the status label is as it was; then it shows the loading text.
        struct WhileUp {
            std::string page;
            bool labelVisible;
            QString labelText;
        };
        std::vector<WhileUp> seen;
        QString expectedFile;
        answers->beforeOk = [&](const testmodal::SeenBox&) {
            seen.push_back({fileBytes(expectedFile), form->Label2->isVisible(), form->Label2->text()});
        };
        select(fixture("order.bmp", 3, 2, kExample));
        expectedFile = inDir("order.html");
        form->Button1->click();
        QCOMPARE(form->Label2->text(), QStringLiteral("Loading Generated HTML ..."));
        QVERIFY(form->Label2->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);

        form->Button1->click();
        QCOMPARE(form->Label2->text(), QStringLiteral("Loading Generated HTML ..."));
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);

        // A path edited to another picture loads that one first, as Select
        // Image does, which hides the label.
        fixture("renamed.bmp", 3, 2, kExample);
        form->Edit1->setText(inDir("renamed.bmp"));
        expectedFile = inDir("renamed.html");
        form->Button1->click();
        QCOMPARE(form->Label2->text(), QStringLiteral("Loading Generated HTML ..."));

        QCOMPARE(seen.size(), std::size_t{3});
        QCOMPARE(seen[0].page, kExamplePage);
        QVERIFY(!seen[0].labelVisible);
        QCOMPARE(seen[0].labelText, QStringLiteral("Loading Generated HTML ..."));
        QCOMPARE(seen[1].page, kExamplePage);
        QVERIFY(seen[1].labelVisible);
        QCOMPARE(seen[1].labelText, QStringLiteral("Load complete !!!"));
        QCOMPARE(seen[2].page, kExamplePage);
        QVERIFY(!seen[2].labelVisible);
        QCOMPARE(seen[2].labelText, QStringLiteral("Load complete !!!"));
        answers->beforeOk = nullptr;
    }

    void pixelDataCutShortKeepsThePane()
    {
        // A valid header over too few pixel bytes fails when the file is
        // opened, before the shown picture is let go: the pane keeps it. The
        // path box names the file that failed, so Generate tries it again,
        // says why it fails and writes no page for it.
        select(fixture("good.bmp", 3, 2, kExample));
        std::string cut = testfiles::bmp24(40, 40, std::vector<std::uint32_t>(1600, 0x00FF00));
        cut.resize(cut.size() / 2);
        const QString path = inDir("cut.bmp");
        testfiles::writeFile(path.toStdString(), cut);
        select(path);
        QCOMPARE(answers->boxes.size(), std::size_t{1});
        QCOMPARE(answers->boxes[0].text, QStringLiteral("Stream read error."));
        QCOMPARE(form->Image1->size(), QSize(3, 2));
        QCOMPARE(form->Image1->grab().toImage().pixelColor(0, 0), QColor(255, 0, 0));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(answers->boxes.size(), std::size_t{2});
        QCOMPARE(answers->boxes[1].text, QStringLiteral("Stream read error."));
        QVERIFY(!QFile::exists(inDir("cut.html")));
        QCOMPARE(form->Image1->grab().toImage().pixelColor(0, 0), QColor(255, 0, 0));
        QVERIFY(memoLines().join(QString()).isEmpty());
    }

    void selectThenGenerate()
    {
        const QString picture = fixture("sunset.view.bmp", 3, 2, kExample);
        select(picture);
        QCOMPARE(form->Edit1->text(), picture);
        QVERIFY(form->Button1->isEnabled());
        QCOMPARE(form->Image1->size(), QSize(3, 2));
        QCOMPARE(QDir::currentPath(), QString::fromStdString(dir->path().string()));

        QSignalSpy progress(form->ProgressBar1, &QProgressBar::valueChanged);
        form->Button1->click();
        const QString page = QString::fromStdString((*dir / "sunset.html").string());
        QCOMPARE(fileBytes(page), kExamplePage);
        QCOMPARE(memoLines(), QStringList({"Input File Name : " + picture, "Output File Name : " + page}));
        QCOMPARE(form->ProgressBar1->maximum(), 2);
        QCOMPARE(form->ProgressBar1->value(), 2);
        QCOMPARE(progress.size(), 2);
        QCOMPARE(progress.at(0).at(0).toInt(), 1);
        QVERIFY(form->Label2->isVisible());
        QCOMPARE(answers->boxes.size(), std::size_t{1});
        QCOMPARE(answers->boxes[0].caption, QStringLiteral("HTML 생성 완료"));
        QCOMPARE(answers->boxes[0].text, QStringLiteral("생성이 완료되었습니다"));
        QCOMPARE(answers->boxes[0].icon, QMessageBox::NoIcon);
        QCOMPARE(dir->names(), (std::vector<std::string>{"sunset.html", "sunset.view.bmp"}));
    }

    void generateTwiceAndPreview()
    {
        const QString picture = fixture("twice.bmp", 3, 2, kExample);
        select(picture);
        form->Button1->click();
        QCOMPARE(form->Label2->text(), QStringLiteral("Loading Generated HTML ..."));
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        QCOMPARE(form->Label2->size(), form->Label2->sizeHint());
        const std::string first = fileBytes(form->Edit1->text().replace(".bmp", ".html"));

        form->Button1->click();
        QCOMPARE(form->Label2->text(), QStringLiteral("Loading Generated HTML ..."));
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        QCOMPARE(fileBytes(form->Edit1->text().replace(".bmp", ".html")), first);
        QCOMPARE(first, kExamplePage);
        QCOMPARE(memoLines().size(), 4);
        QCOMPARE(form->WebBrowser1->url(),
                 QUrl::fromLocalFile(QString::fromStdString((*dir / "twice.html").string())));

        // A new picture hides the label and leaves the preview as it was;
        // the next run shows the label again.
        const QWebEnginePage* shown = form->WebBrowser1->page();
        select(fixture("other.bmp", 1, 1, {0}));
        QVERIFY(form->Label2->isHidden());
        QCOMPARE(form->Label2->text(), QStringLiteral("Load complete !!!"));
        QCOMPARE(form->WebBrowser1->page(), shown);
        QCOMPARE(form->WebBrowser1->url(),
                 QUrl::fromLocalFile(QString::fromStdString((*dir / "twice.html").string())));
    }

    void editedAndClearedPaths()
    {
        select(fixture("shown.bmp", 3, 2, kExample));
        // A hand-edited path names the picture: it is loaded and converted.
        const QString edited = fixture("typed.name.bmp", 1, 1, {0x00FF00});
        form->Edit1->setText(edited);
        form->Button1->click();
        const std::string typedPage = kHeader + "<font color=#00ff00>.<br>\r\n";
        QCOMPARE(fileBytes(QString::fromStdString((*dir / "typed.html").string())), typedPage);
        QCOMPARE(memoLines().at(0), "Input File Name : " + edited);
        QCOMPARE(form->Image1->size(), QSize(1, 1));

        // A cleared path writes ".html" in the current folder (the picture's)
        // from the picture shown.
        form->Edit1->clear();
        form->Button1->click();
        QCOMPARE(memoLines().at(2), QStringLiteral("Input File Name : "));
        QCOMPARE(memoLines().at(3), QStringLiteral("Output File Name : .html"));
        QCOMPARE(fileBytes(QString::fromStdString((*dir / ".html").string())), typedPage);
    }

    void pictureRemovedAfterLoading()
    {
        // The pane holds its own copy: the page is made from it.
        const QString picture = fixture("gone.bmp", 3, 2, kExample);
        select(picture);
        QVERIFY(QFile::remove(picture));
        form->Button1->click();
        QCOMPARE(fileBytes(QString::fromStdString((*dir / "gone.html").string())), kExamplePage);
    }

    // A picture refused at loading (chosen in the dialog or dropped), then
    // Generate It clicked: the refusal is told again and no page is written,
    // neither from the picture shown before nor from an empty pane; a page of
    // that name already there stays as it was.
    void refusedPictureWritesNoPage_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("shownBefore");
        QTest::newRow("chosen, nothing shown") << false << false;
        QTest::newRow("chosen, a picture shown") << false << true;
        QTest::newRow("dropped, a picture shown") << true << true;
    }

    void refusedPictureWritesNoPage()
    {
        QFETCH(bool, dropped);
        QFETCH(bool, shownBefore);
        const QString photo = inDir("photo.jpg");
        testfiles::writeFile(photo.toStdString(), "\xFF\xD8\xFF\xE0 a JPEG's first bytes");
        const std::string oldPage = "<p>photo's own page</p>\n";
        testfiles::writeFile(inDir("photo.html").toStdString(), oldPage);
        std::vector<std::string> names = {"photo.html", "photo.jpg"};
        if (shownBefore) {
            select(fixture("sea.bmp", 3, 2, kExample));
            names.push_back("sea.bmp");
        }
        if (dropped) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(photo)});
            QVERIFY(dropOn(form->Image1, data));
        } else {
            select(photo);
        }
        QCOMPARE(answers->boxes.size(), std::size_t{1});
        QCOMPARE(answers->boxes[0].text, QStringLiteral("Unknown picture file extension (.jpg)"));
        QCOMPARE(form->Edit1->text(), photo);

        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(answers->boxes.size(), std::size_t{2});
        QCOMPARE(answers->boxes[1].icon, QMessageBox::Critical);
        QCOMPARE(answers->boxes[1].text, QStringLiteral("Unknown picture file extension (.jpg)"));
        QCOMPARE(fileBytes(inDir("photo.html")), oldPage);
        QCOMPARE(dir->names(), names);
        QVERIFY(memoLines().join(QString()).isEmpty());
        QVERIFY(form->Label2->isHidden());
        QVERIFY(form->WebBrowser1->url().isEmpty());
    }

    // With one picture shown, another picture's path typed into the path box
    // and Generate It clicked: that picture is loaded and its own page
    // written; a typed picture that cannot be loaded leaves its page as it was.
    void typedPathPagesItsOwnPicture()
    {
        select(fixture("sea.bmp", 3, 2, kExample));
        const QString small = fixture("small.bmp", 1, 1, {0xFF0000});
        testfiles::writeFile(inDir("small.html").toStdString(), "old");
        auto typeIntoThePathBox = [&](const QString& text) {
            QTest::mouseClick(form->Edit1, Qt::LeftButton);
            QTest::keyClick(form->Edit1, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(form->Edit1, Qt::Key_Delete);
            QTest::keyClicks(form->Edit1, text);
            QCOMPARE(form->Edit1->text(), text);
        };
        typeIntoThePathBox(small);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(fileBytes(inDir("small.html")), kHeader + "<font color=#0000ff>.<br>\r\n");
        QCOMPARE(memoLines(),
                 QStringList({"Input File Name : " + small, "Output File Name : " + inDir("small.html")}));
        QCOMPARE(form->Image1->size(), QSize(1, 1));
        QCOMPARE(form->Image1->grab().toImage().pixelColor(0, 0), QColor(0, 0, 255));
        QCOMPARE(answers->boxes.size(), std::size_t{1});
        QCOMPARE(answers->boxes[0].text, QStringLiteral("생성이 완료되었습니다"));

        // A typed picture that is not there: told, its page kept, the pane
        // still showing the picture before.
        testfiles::writeFile(inDir("lost.html").toStdString(), "lost's own page");
        typeIntoThePathBox(inDir("lost.bmp"));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(answers->boxes.size(), std::size_t{2});
        QCOMPARE(answers->boxes[1].text, "Cannot open file " + inDir("lost.bmp") + ".");
        QCOMPARE(fileBytes(inDir("lost.html")), std::string("lost's own page"));
        QCOMPARE(form->Image1->size(), QSize(1, 1));
        QCOMPARE(memoLines().size(), 2);
        QCOMPARE(dir->names(), (std::vector<std::string>{"lost.html", "sea.bmp", "small.bmp", "small.html"}));
    }

    // Closed while Generate It writes (once the bar shows the first row):
    // the work ends there, no page is left of it, and an older page of that
    // name stays. Meanwhile the busy cursor shows and the window has painted
    // its new lines.
    void closeWhileGenerating_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("oldPage");
        for (const char* how : {"Close", "menu", "close box"}) {
            QTest::addRow("%s, new page", how) << how << false;
            QTest::addRow("%s, over an old page", how) << how << true;
        }
    }

    void closeWhileGenerating()
    {
        QFETCH(QString, how);
        QFETCH(bool, oldPage);
        const int width = 40;
        const int height = 30;
        select(fixture("big.bmp", width, height, photoPixels(width, height)));
        const std::string oldBytes = "big's old page";
        std::vector<std::string> names = {"big.bmp"};
        if (oldPage) {
            testfiles::writeFile(inDir("big.html").toStdString(), oldBytes);
            names.push_back("big.html");
        }
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));

        std::optional<Qt::CursorShape> cursor;
        QImage screen;
        bool closed = false;
        connect(form->ProgressBar1, &QProgressBar::valueChanged, form.get(), [&](int rows) {
            if (closed || rows < 1)
                return;
            closed = true;
            if (const QCursor* c = QApplication::overrideCursor())
                cursor = c->shape();
            screen = form->screen()->grabWindow(form->winId()).toImage();
            if (how == QLatin1String("Close")) {
                QTest::mouseClick(form->Button4, Qt::LeftButton);
            } else if (how == QLatin1String("menu")) {
                QTest::keyClick(form->windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
                if (QTest::qWaitFor([&] { return form->PopupMenu1->isVisible(); }))
                    QTest::keyClick(form->PopupMenu1, Qt::Key_C);
            } else {
                // As the window system asks when its close box is clicked.
                form->windowHandle()->close();
            }
        });
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QVERIFY(closed);
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(form->ProgressBar1->value() < height);
        QCOMPARE(dir->names(), names);
        if (oldPage)
            QCOMPARE(fileBytes(inDir("big.html")), oldBytes);
        QVERIFY(answers->boxes.empty());
        QVERIFY(form->WebBrowser1->url().isEmpty());
        QCOMPARE(cursor, std::optional<Qt::CursorShape>(Qt::WaitCursor));
        QCOMPARE(QApplication::overrideCursor(), nullptr);

        // The screen showed the two new lines while the page was written:
        // the box's text pixels, dark on its light ground.
        const QRect memo(form->Memo1->mapTo(form.get(), QPoint(0, 0)) * screen.devicePixelRatio(),
                         form->Memo1->size() * screen.devicePixelRatio());
        int dark = 0;
        for (int y = memo.top() + 4; y < memo.bottom() - 4; ++y)
            for (int x = memo.left() + 4; x < memo.right() - 24; ++x)
                dark += qGray(screen.pixel(x, y)) < 96 ? 1 : 0;
        QVERIFY2(dark > 50, qPrintable(QStringLiteral("%1 dark pixels in the memo").arg(dark)));
    }

    // About and Homepage in the popup menu wait while a page is written:
    // their box would hold the work, and a close box clicked meanwhile
    // would be refused. The close is honoured; Close is the menu's command.
    void menuWaitsWhileGenerating_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("About") << int(Qt::Key_A);
        QTest::newRow("Homepage") << int(Qt::Key_H);
    }

    void menuWaitsWhileGenerating()
    {
        QFETCH(int, key);
        const int width = 40;
        const int height = 30;
        select(fixture("big.bmp", width, height, photoPixels(width, height)));
        const std::string log = (*dir / "opened").string();
        form->homepageOpener().setProgram(opener(*dir, "printf '%s\\n' \"$1\" >> '" + log + "'"));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));

        bool closed = false;
        connect(form->ProgressBar1, &QProgressBar::valueChanged, form.get(), [&](int rows) {
            if (closed || rows < 1)
                return;
            closed = true;
            QTest::keyClick(form->windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
            if (!QTest::qWaitFor([&] { return form->PopupMenu1->isVisible(); }))
                return;
            QTest::keyClick(form->PopupMenu1, Qt::Key(key));
            if (form->PopupMenu1->isVisible())
                QTest::keyClick(form->PopupMenu1, Qt::Key_Escape);
            form->windowHandle()->close();
        });
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QVERIFY(closed);
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(answers->boxes.empty());
        // No page, and no opener was started.
        QCOMPARE(dir->names(), (std::vector<std::string>{"big.bmp", "opener"}));
        QVERIFY(form->homepageOpener().findChildren<QProcess*>().isEmpty());
    }

    // A homepage that no browser opened, found out while a page is written,
    // is said once the page is done, after its completion box; a window
    // closed meanwhile says nothing.
    void homepageFailureWhileGenerating_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("page completed") << false;
        QTest::newRow("window closed") << true;
    }

    void homepageFailureWhileGenerating()
    {
        QFETCH(bool, close);
        const int width = 40;
        const int height = 30;
        select(fixture("big.bmp", width, height, photoPixels(width, height)));
        // The opener fails once the test lets it, through a FIFO.
        const std::string gate = (*dir / "gate").string();
        QCOMPARE(::mkfifo(gate.c_str(), 0600), 0);
        form->homepageOpener().setProgram(opener(*dir, "read line < '" + gate + "'; exit 3"));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::mouseClick(form->Button2, Qt::LeftButton);

        bool failedMeanwhile = false;
        bool once = false;
        connect(form->ProgressBar1, &QProgressBar::valueChanged, form.get(), [&](int rows) {
            if (once || rows < 1)
                return;
            once = true;
            QFile open(QString::fromStdString(gate));
            if (!open.open(QIODevice::WriteOnly) || open.write("go\n") != 3)
                return;
            open.close();
            failedMeanwhile = openersEnded(*form);
            if (close)
                form->windowHandle()->close();
        });
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QVERIFY(failedMeanwhile);
        if (close) {
            QTRY_VERIFY(!form->isVisible());
            QCoreApplication::processEvents();
            QVERIFY(answers->boxes.empty());
            QCOMPARE(dir->names(), (std::vector<std::string>{"big.bmp", "gate", "opener"}));
            return;
        }
        QTRY_COMPARE(answers->boxes.size(), std::size_t{2});
        QCOMPARE(answers->boxes[0].caption, QStringLiteral("HTML 생성 완료"));
        QCOMPARE(answers->boxes[1].caption, QStringLiteral("Homepage"));
        QCOMPARE(
            answers->boxes[1].text,
            QStringLiteral("No web browser opened the homepage. Its address is:\n\n" DOTMOSAIC_HOMEPAGE));
        // The menu's About is there again once the page is done.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form->windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(QTest::qWaitFor([&] { return form->PopupMenu1->isVisible(); }));
        QTest::keyClick(form->PopupMenu1, Qt::Key_A);
        QTRY_COMPARE(answers->boxes.size(), std::size_t{3});
        QCOMPARE(answers->boxes[2].caption, QStringLiteral("About"));
    }

    void loadFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<QString>("message");    // %1 stands for the path
        QTest::newRow("missing") << "missing.bmp" << QByteArray() << "Cannot open file %1.";
        QTest::newRow("markup in the name")
            << "new<b>photo</b>.bmp" << QByteArray() << "Cannot open file %1.";
        QTest::newRow("not a bitmap") << "text.bmp" << QByteArray("hello") << "Bitmap image is not valid.";
        QTest::newRow("truncated") << "short.bmp" << QByteArray("BM\0\0", 4) << "Stream read error.";
        testfiles::BmpFormat rle(3, 3, 8, testfiles::kBmpRle8);
        rle.palette = {0x000000, 0x00FF00};
        const std::string cut =
            testfiles::bmpFileWithData(rle, testfiles::RleStream().run(3, 1).endOfLine().run(3, 1).bytes());
        QTest::newRow("RLE cut before its end")
            << "cut.bmp" << QByteArray(cut.data(), static_cast<int>(cut.size())) << "Stream read error.";
        QTest::newRow("unknown extension")
            << "photo.png" << QByteArray("x") << "Unknown picture file extension (.png)";
        QTest::newRow("icon") << "icon.ico" << QByteArray("x")
                              << "Icons (.ico) cannot be converted: choose a bitmap (.bmp)";
    }

    void loadFailures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString path = QString::fromStdString((*dir / name.toStdString()).string());
        if (!content.isNull())
            testfiles::writeFile(path.toStdString(), content.toStdString());

        for (const bool loadedBefore : {false, true}) {
            if (loadedBefore)
                select(fixture("before.bmp", 3, 2, kExample));
            const QSize paneBefore = form->Image1->size();
            answers->boxes.clear();
            select(path);
            QCOMPARE(form->Edit1->text(), path);
            QCOMPARE(answers->boxes.size(), std::size_t{1});
            QCOMPARE(answers->boxes[0].text, QString(message).replace(QStringLiteral("%1"), path));
            // The application title, from this program's file name.
            QCOMPARE(answers->boxes[0].caption, QStringLiteral("dotmosaic_window_tests"));
            QCOMPARE(answers->boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(form->Edit1->text(), path);
            QVERIFY(form->Button1->isEnabled());
            QVERIFY(form->Label2->isHidden());
            QCOMPARE(form->Image1->size(), paneBefore);
        }
    }

    void generateWithoutPictureWritesNothing()
    {
        // The first load failed: Generate tries the file again, says why it
        // fails, and writes no page (no white page of the pane's design size).
        const QString missing = inDir("missing.bmp");
        select(missing);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(answers->boxes.size(), std::size_t{2});
        QCOMPARE(answers->boxes[1].text, "Cannot open file " + missing + ".");
        QVERIFY(!QFile::exists(inDir("missing.html")));
        QCOMPARE(form->ProgressBar1->value(), 0);
        QVERIFY(memoLines().join(QString()).isEmpty());

        // Cleared, the box names no picture, and none is shown: nothing either.
        form->Edit1->clear();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(answers->boxes.size(), std::size_t{3});
        QCOMPARE(answers->boxes[2].text, QStringLiteral("Cannot open file "));
        QCOMPARE(dir->names(), std::vector<std::string>{});
    }

    void zeroHighPicture()
    {
        // A name without extension loads an empty picture without reading.
        select(QString::fromStdString((*dir / "noextension").string()));
        QCOMPARE(form->Image1->size(), QSize(0, 0));
        QVERIFY(answers->boxes.empty());
        form->Button1->click();
        QCOMPARE(fileBytes(QString::fromStdString((*dir / "noextension.html").string())), kHeader);
        QCOMPARE(form->ProgressBar1->value(), 0);
        QVERIFY(form->ProgressBar1->maximum() > form->ProgressBar1->minimum()); // not the busy bar
    }

    void unwritableOutputFolder()
    {
        // A path edited into a folder that is not there names no picture:
        // its load fails, and nothing is logged or written.
        select(fixture("fine.bmp", 3, 2, kExample));
        const std::string folder = (*dir / "gone").string();
        const QString edited = QString::fromStdString(folder + "/x.bmp");
        form->Edit1->setText(edited);
        answers->boxes.clear();
        form->Button1->click();
        QCOMPARE(answers->boxes.size(), std::size_t{1});
        QCOMPARE(answers->boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(answers->boxes[0].text, "Cannot open file " + edited + ".");
        QVERIFY(memoLines().join(QString()).isEmpty());

        // A page that cannot be written (a folder in its place) is told.
        select(inDir("fine.bmp"));
        QVERIFY(QDir(QString::fromStdString(dir->path().string())).mkdir("fine.html"));
        answers->boxes.clear();
        form->Button1->click();
        QCOMPARE(answers->boxes.size(), std::size_t{1});
        QCOMPARE(answers->boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(answers->boxes[0].text, "Cannot write " + inDir("fine.html") + ": Is a directory.");
        QCOMPARE(memoLines().size(), 2);
        QVERIFY(form->Label2->isHidden());
        QVERIFY(form->WebBrowser1->url().isEmpty());
    }

    void fifoAsPageIsRefused()
    {
        // A FIFO with no reader would hold the window's one thread: refused at
        // once through the exception display, and the FIFO stays a FIFO.
        select(fixture("fifo.bmp", 3, 2, kExample));
        const std::string fifo = (*dir / "fifo.html").string();
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        answers->boxes.clear();
        form->Button1->click();
        QCOMPARE(answers->boxes.size(), std::size_t{1});
        QCOMPARE(answers->boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(answers->boxes[0].text,
                 QString::fromStdString("Cannot write " + fifo + ": not a regular file (a FIFO or device)"));
        struct stat info {};
        QCOMPARE(::lstat(fifo.c_str(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
        QVERIFY(form->Label2->isHidden());
    }

    void pageThatWouldReplaceItsPictureIsRefused()
    {
        // The page's name is a link to the picture itself: writing the page
        // there would put HTML in place of the user's picture. Refused
        // through the exception display, the picture left as it was, also
        // when the path box was edited to another name of the picture (a
        // link) whose page leads to it.
        const QString picture = fixture("self.bmp", 3, 2, kExample);
        const std::string bytes = testfiles::readFile(picture.toStdString());
        std::filesystem::create_symlink("self.bmp", inDir("other.bmp").toStdString());
        const std::pair<QString, QString> cases[] = {{picture, inDir("self.html")},
                                                     {inDir("other.bmp"), inDir("other.html")}};
        for (const auto& [typed, pageName] : cases) {
            select(picture);
            const std::string page = pageName.toStdString();
            std::filesystem::create_symlink("self.bmp", page);
            form->Edit1->setText(typed);
            answers->boxes.clear();
            QTest::mouseClick(form->Button1, Qt::LeftButton);
            QCOMPARE(answers->boxes.size(), std::size_t{1});
            QCOMPARE(answers->boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(
                answers->boxes[0].text,
                QString::fromStdString("Cannot write " + page + ": the page would replace its own picture."));
            QCOMPARE(testfiles::readFile(picture.toStdString()), bytes);
            QVERIFY(form->Label2->isHidden());
        }
    }

    void cancelKeepsEverything()
    {
        const QString picture = fixture("keep.bmp", 3, 2, kExample);
        select(picture);
        select(QString()); // cancel
        QCOMPARE(answers->dialogs.size(), std::size_t{2});
        QCOMPARE(form->Edit1->text(), picture);
        QCOMPARE(form->Image1->size(), QSize(3, 2));
        QVERIFY(form->Button1->isEnabled());
        QVERIFY(form->OpenDialog1->selectedFiles().value(0).endsWith("keep.bmp"));
    }

    void tallerThenShorterPicture()
    {
        select(fixture("short.bmp", 1, 2, {0, 0}));
        form->Button1->click();
        QCOMPARE(form->ProgressBar1->value(), 2);

        select(fixture("tall.bmp", 1, 5, {1, 2, 3, 4, 5}));
        QSignalSpy progress(form->ProgressBar1, &QProgressBar::valueChanged);
        form->Button1->click();
        // No reset to 0: the old position stays until the first row is done.
        QList<int> values;
        for (const auto& args : progress)
            values << args.at(0).toInt();
        QCOMPARE(values, QList<int>({1, 2, 3, 4, 5}));

        select(fixture("short2.bmp", 1, 2, {0, 0}));
        progress.clear();
        form->Button1->click();
        values.clear();
        for (const auto& args : progress)
            values << args.at(0).toInt();
        QCOMPARE(values, QList<int>({2, 1, 2})); // limited to the new maximum first
    }

    void closeCommands()
    {
        form->Button4->click();
        QVERIFY(!form->isVisible());
        form->show();
        form->Close1->trigger();
        QVERIFY(!form->isVisible());
    }

    void previewDrawsThePicture()
    {
        // Red on the left half, blue on the right.
        const int width = 60;
        const int height = 60;
        std::vector<std::uint32_t> pixels(width * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[y * width + x] = x < width / 2 ? 0x0000FF : 0xFF0000;
        select(fixture("halves.bmp", width, height, pixels));
        form->Button1->click();
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        // Rendering follows the load: grab until red dots show, then check
        // that every red dot lies left of every blue one (the colours
        // themselves: ScreenTest's "dots").
        auto isRed = [](const QColor& c) { return c.red() > 60 && c.blue() < c.red() / 3; };
        auto isBlue = [](const QColor& c) { return c.blue() > 60 && c.red() < c.blue() / 3; };
        int redDots = 0;
        int blueDots = 0;
        int lastRed = -1;
        int firstBlue = INT_MAX;
        auto survey = [&](const QImage& shot) {
            redDots = blueDots = 0;
            lastRed = -1;
            firstBlue = INT_MAX;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (isRed(c))
                        ++redDots, lastRed = std::max(lastRed, x);
                    else if (isBlue(c))
                        ++blueDots, firstBlue = std::min(firstBlue, x);
                }
            return redDots > 20 && blueDots > 20;
        };
        QTRY_VERIFY_WITH_TIMEOUT(survey(form->WebBrowser1->grab().toImage()), 30000);
        QVERIFY2(lastRed < firstBlue, "red dots left of blue dots");
    }

    void previewDotsAreTwoPixelsApart_data()
    {
        QTest::addColumn<int>("height");
        // The stripes alone: a page the engine is given whole. With 700 rows
        // of noise below them (70 thousand colour runs): shown by the viewer.
        QTest::newRow("whole page") << 100;
        QTest::newRow("viewer") << 800;
    }

    void previewDotsAreTwoPixelsApart()
    {
        // The distance between the first and the last stripe as drawn, over
        // the dots between them, is the dot pitch.
        QFETCH(int, height);
        const QImage shot = previewOfStripes(100, 100, height);
        const std::vector<double> columns = stripeCentres(shot, Qt::Horizontal);
        const std::vector<double> rows = stripeCentres(shot, Qt::Vertical);
        QCOMPARE(columns.size(), std::size_t{10});
        QCOMPARE(rows.size(), std::size_t{10});
        const double across = (columns.back() - columns.front()) / 90;
        const double down = (rows.back() - rows.front()) / 90;
        qInfo("dot pitch as drawn: %.3f px across, %.3f px down", across, down);
        QVERIFY2(std::abs(across - 2) <= 0.05, qPrintable(QStringLiteral("across: %1 px").arg(across)));
        QVERIFY2(std::abs(down - 2) <= 0.05, qPrintable(QStringLiteral("down: %1 px").arg(down)));
    }

    void viewerDrawsAsThePageDoes()
    {
        // The same 120 x 90 dots of noise, once as a page of their own (given
        // whole to the engine), once at the top of a page of 120 x 600 (72
        // thousand colour runs, shown by the viewer): the same pixels, but
        // for the viewer's scroll bar and the rows below.
        const std::vector<std::uint32_t> tall = photoPixels(120, 600);
        select(fixture("tall.bmp", 120, 600, tall));
        form->Button1->click();
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        // Drawn once two grabs in a row agree, with dots over the region.
        QImage viewer;
        auto drawn = [&] {
            const QImage previous = viewer;
            viewer = topLeftOfThePane(240, 170);
            return viewer == previous && dotPixels(viewer) > 240 * 170 / 4;
        };
        QTRY_VERIFY_WITH_TIMEOUT(drawn(), 30000);
        const std::vector<std::uint32_t> top(tall.begin(), tall.begin() + 120 * 90);
        select(fixture("top.bmp", 120, 90, top));
        form->Button1->click();
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(topLeftOfThePane(240, 170), viewer, 3000);
    }

    // The pane's view less its scroll bars, as a person sees it.
    QImage paneView() const
    {
        constexpr int kScrollBar = 15;
        return topLeftOfThePane(form->WebBrowser1->width() - kScrollBar,
                                form->WebBrowser1->height() - kScrollBar);
    }

    // Whether every 16 x 16 px of a shot holds a dot (something other than
    // the page's black): nothing of the view is left undrawn.
    static bool everywhereDots(const QImage& shot)
    {
        for (int top = 0; top + 16 <= shot.height(); top += 16)
            for (int left = 0; left + 16 <= shot.width(); left += 16) {
                bool dot = false;
                for (int y = top; y < top + 16 && !dot; ++y)
                    for (int x = left; x < left + 16 && !dot; ++x)
                        dot = (shot.pixel(x, y) & 0xFFFFFF) != 0;
                if (!dot)
                    return false;
            }
        return true;
    }

    // Drags the thumb of one of the preview's scroll bars (the one down its
    // right side, or along its bottom) with the mouse, by `distance` px.
    void dragPreviewThumb(Qt::Orientation along, int distance)
    {
        constexpr int kScrollBar = 15;
        QWidget* pane = form->WebBrowser1;
        const bool down = along == Qt::Vertical;
        auto at = [&](int position) {
            return down ? QPoint(pane->width() - kScrollBar / 2 - 1, position)
                        : QPoint(position, pane->height() - kScrollBar / 2 - 1);
        };
        // The thumb: the darker part of the track between the arrow buttons.
        auto thumb = [&] {
            const QImage shot = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (int position = kScrollBar;
                 position < (down ? pane->height() : pane->width()) - 2 * kScrollBar; ++position)
                if (qGray(shot.pixel(at(position))) < 225)
                    return position;
            return -1;
        };
        const int start = thumb();
        QVERIFY2(start >= 0, "a scroll bar's thumb shows");
        const int grip = start + 4;
        QWindow* window = form->windowHandle();
        QTest::mouseMove(window, pane->mapTo(form.get(), at(grip)));
        QTest::mousePress(window, Qt::LeftButton, {}, pane->mapTo(form.get(), at(grip)));
        // A move at a time, each followed by the thumb as a hand is.
        for (int step = 1; step <= 4; ++step) {
            QTest::mouseMove(window, pane->mapTo(form.get(), at(grip + distance * step / 4)));
            QTRY_VERIFY_WITH_TIMEOUT(std::abs(thumb() - (start + distance * step / 4)) <= 2, 10000);
        }
        QTest::mouseRelease(window, Qt::LeftButton, {}, pane->mapTo(form.get(), at(grip + distance)));
    }

    void viewerDrawsThePageWhereItsScrollBarsAreDragged()
    {
        // 400 x 800 dots of noise (320 thousand colour runs, shown by the
        // viewer), its scroll bars dragged down and across by the mouse.
        // What the pane then shows is the picture there, every dot at its
        // colour, and what a page of the dots around that place shows, given
        // whole to the engine: the same pixels, dot for dot, as the page
        // itself would draw there.
        const int width = 400;
        const int height = 800;
        const std::vector<std::uint32_t> noise = photoPixels(width, height);
        select(fixture("jump.bmp", width, height, noise));
        form->Button1->click();
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(everywhereDots(paneView()), 30000);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        dragPreviewThumb(Qt::Vertical, 90);
        if (QTest::currentTestFailed())
            return;
        dragPreviewThumb(Qt::Horizontal, 130);
        if (QTest::currentTestFailed())
            return;
        // Where the view is now, once the engine has scrolled it.
        auto scrolled = [&] {
            auto at = std::make_shared<std::optional<QPoint>>();
            form->WebBrowser1->page()->runJavaScript(
                QStringLiteral("[window.scrollX, window.scrollY]"), [at](const QVariant& v) {
                    const QVariantList xy = v.toList();
                    *at = QPoint(xy.value(0).toInt(), xy.value(1).toInt());
                });
            (void)QTest::qWaitFor([&] { return at->has_value(); }, 10000);
            return at->value_or(QPoint());
        };
        QImage viewer;
        QPoint place;
        auto drawn = [&] {
            const QImage previous = viewer;
            const QPoint was = place;
            viewer = paneView();
            place = scrolled();
            return viewer == previous && place == was && everywhereDots(viewer);
        };
        QTRY_VERIFY_WITH_TIMEOUT(drawn(), 30000);
        QVERIFY2(place.x() > 100 && place.y() > 100,
                 qPrintable(QStringLiteral("scrolled to %1, %2").arg(place.x()).arg(place.y())));

        // Every pixel of the view the colour of the picture's pixel whose dot
        // is there, the dot face's "." filling its 2 x 2 px.
        int wrong = 0;
        for (int y = 0; y < viewer.height(); ++y)
            for (int x = 0; x < viewer.width(); ++x) {
                // The picture's pixels are 0xBBGGRR.
                const std::uint32_t bgr =
                    noise[static_cast<std::size_t>((place.y() + y) / 2) * width + (place.x() + x) / 2];
                wrong += viewer.pixel(x, y) != qRgb(bgr & 0xFF, (bgr >> 8) & 0xFF, bgr >> 16) ? 1 : 0;
            }
        QCOMPARE(wrong, 0);

        // The dots from a few rows and columns before the view's first (whose
        // ink may reach into it) to past its last.
        const int fromColumn = place.x() / 2 - 4;
        const int fromRow = place.y() / 2 - 4;
        const int columns = std::min(width - fromColumn, viewer.width() / 2 + 12);
        const int rows = std::min(height - fromRow, viewer.height() / 2 + 12);
        std::vector<std::uint32_t> around;
        for (int y = fromRow; y < fromRow + rows; ++y)
            for (int x = fromColumn; x < fromColumn + columns; ++x)
                around.push_back(noise[static_cast<std::size_t>(y) * width + x]);
        select(fixture("around.bmp", columns, rows, around));
        form->Button1->click();
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        QCOMPARE(form->WebBrowser1->url(), QUrl::fromLocalFile(inDir("around.html")));
        // The view's place in the page of the dots around it; the shots
        // compared less a margin as wide as that offset.
        const QRect same(place.x() - 2 * fromColumn, place.y() - 2 * fromRow, viewer.width() - 16,
                         viewer.height() - 16);
        QTRY_COMPARE_WITH_TIMEOUT(paneView().copy(same), viewer.copy(0, 0, same.width(), same.height()),
                                  30000);
    }

    void largePageShowsAtOnceAndScrollsToItsEnd()
    {
        // 1000 x 800, every pixel a colour of its own (800 thousand colour
        // runs, more than the engine can hold), but the last ten rows pure
        // green: dots show at once, and the end of the page is reached by
        // the keyboard.
        std::vector<std::uint32_t> pixels = photoPixels(1000, 800);
        std::fill(pixels.begin() + 1000 * 790, pixels.end(), 0x00FF00);
        select(fixture("large.bmp", 1000, 800, pixels));
        form->Button1->click();
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        auto coloured = [](const QImage& shot, auto&& which) {
            int count = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    count += which(QColor(shot.pixel(x, y))) ? 1 : 0;
            return count;
        };
        auto isDot = [](const QColor& c) { return c != Qt::black && c != Qt::white; };
        auto isGreen = [](const QColor& c) { return c.green() > 40 && c.red() < 8 && c.blue() < 8; };
        // The view's height less its scroll bar, in the pane's own pixels.
        QTRY_VERIFY_WITH_TIMEOUT(coloured(topLeftOfThePane(340, 210), isDot) > 340 * 210 / 4, 30000);
        QVERIFY(coloured(topLeftOfThePane(340, 210).copy(0, 150, 340, 60), isGreen) < 340);

        pressInThePreview(Qt::Key_End, Qt::ControlModifier);
        if (QTest::currentTestFailed())
            return;
        // The last rows at the bottom of the view, green, with noise above.
        QTRY_VERIFY_WITH_TIMEOUT(
            coloured(topLeftOfThePane(340, 210).copy(0, 150, 340, 60), isGreen) > 340 * 5, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(coloured(topLeftOfThePane(340, 120), isDot) > 340 * 120 / 4, 30000);
    }

    void relativeOutputLoads()
    {
        select(fixture("relative.bmp", 3, 2, kExample));
        form->Edit1->setText(QStringLiteral("relative.bmp"));
        form->Button1->click();
        QCOMPARE(memoLines().at(1), QStringLiteral("Output File Name : relative.html"));
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
        QCOMPARE(form->WebBrowser1->url(),
                 QUrl::fromLocalFile(QString::fromStdString((*dir / "relative.html").string())));
    }

    void secondGenerateDuringALongLoadCompletesFirst()
    {
        // 240 x 240, every pixel its own colour: seconds of work for the
        // engine, which is given the page whole. The next page gets an engine
        // of its own and does not wait.
        select(fixture("long.bmp", 240, 240, photoPixels(240, 240)));
        form->Button1->click();
        QTRY_VERIFY_WITH_TIMEOUT(form->WebBrowser1->page()->renderProcessPid() > 0, 30000);
        const qint64 longRenderer = form->WebBrowser1->page()->renderProcessPid();
        QTest::qWait(500);
        QCOMPARE(form->Label2->text(), QStringLiteral("Loading Generated HTML ..."));

        select(fixture("short.bmp", 3, 2, kExample));
        form->Button1->click();
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 60000);
        QCOMPARE(form->WebBrowser1->url(), QUrl::fromLocalFile(inDir("short.html")));
        QCOMPARE(previewText(*form), QStringLiteral("...\n...\n"));
        // The long page's render process is gone with its page.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(longRenderer)), 30000);
    }

    void renderProcessEndedFromOutside()
    {
        // Ended in the middle of a long load.
        select(fixture("ended.bmp", 240, 240, photoPixels(240, 240)));
        form->Button1->click();
        QTRY_VERIFY_WITH_TIMEOUT(form->WebBrowser1->page()->renderProcessPid() > 0, 30000);
        QTest::qWait(500);
        QCOMPARE(form->Label2->text(), QStringLiteral("Loading Generated HTML ..."));
        QCOMPARE(::kill(static_cast<pid_t>(form->WebBrowser1->page()->renderProcessPid()), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(previewText(*form).startsWith("The preview could not be shown."), 30000);
        QCOMPARE(previewText(*form), QStringLiteral("The preview could not be shown.\n\n"
                                                    "The HTML engine behind the preview was ended.\n\n"
                                                    "The page itself is complete on disk at ") +
                                         inDir("ended.html"));
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);

        // The window works on as at start.
        select(fixture("after.bmp", 3, 2, kExample));
        form->Button1->click();
        QTRY_COMPARE_WITH_TIMEOUT(form->WebBrowser1->url(), QUrl::fromLocalFile(inDir("after.html")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(previewText(*form), QStringLiteral("...\n...\n"), 30000);
        QCOMPARE(fileBytes(inDir("after.html")), kExamplePage);
    }

    void creditLineReadsAsOneLine()
    {
        // 5 px between "(" and the address, 4 px before ")", after the widths
        // the labels have with this system's fonts.
        QCOMPARE(form->Label5->x(), form->Label4->x() + form->Label4->width() + 5);
        QCOMPARE(form->Label6->x(), form->Label5->x() + form->Label5->width() + 4);
        // As drawn: no blank stretch in the line wider than a word space and
        // those gaps with the letters' own bearings.
        const QRect line(form->Label4->x(), form->Label4->y(),
                         form->Label6->x() + form->Label6->width() - form->Label4->x(),
                         form->Label4->height());
        const QImage shot = form->grab(line).toImage().scaled(line.size());
        const QRgb background = shot.pixel(0, 0);
        int widestGap = 0;
        int gap = 0;
        bool inText = false;
        for (int x = 0; x < shot.width(); ++x) {
            bool ink = false;
            for (int y = 0; y < shot.height() && !ink; ++y)
                ink = qGray(shot.pixel(x, y)) + 60 < qGray(background) ||
                      qBlue(shot.pixel(x, y)) > qRed(shot.pixel(x, y)) + 60;
            if (ink) {
                if (inText)
                    widestGap = std::max(widestGap, gap);
                inText = true;
                gap = 0;
            } else {
                ++gap;
            }
        }
        QVERIFY2(widestGap <= 8, qPrintable(QStringLiteral("a blank stretch of %1 px").arg(widestGap)));
    }

    void fileInformationFollowsItsNewLines()
    {
        select(fixture("info.bmp", 3, 2, kExample));
        for (int i = 0; i < 3; ++i)
            form->Button1->click();
        QScrollBar* bar = form->Memo1->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // The user goes back to the first line, as with the keyboard.
        form->Memo1->setFocus();
        QTest::keyClick(form->Memo1, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(bar->value(), 0);
        form->Button1->click();
        QCOMPARE(memoLines().size(), 8);
        QCOMPARE(bar->value(), bar->maximum());
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
    }

    void memoryBoundEndsTheLoad()
    {
        // A bound below any render process's needs: the first reading ends it.
        qputenv("DOTMOSAIC_PREVIEW_MEMORY_MB", "1");
        form = makeForm();
        qunsetenv("DOTMOSAIC_PREVIEW_MEMORY_MB");
        QVERIFY(form != nullptr);
        QCOMPARE(form->previewMemoryBound(), std::uint64_t{1024 * 1024});

        // Markup in the name shows as typed in the notice.
        select(fixture("big<b>photo<i>&amp;.bmp", 3, 2, kExample));
        form->Button1->click();
        QTRY_VERIFY_WITH_TIMEOUT(previewText(*form).startsWith("The preview could not be shown."), 30000);
        QCOMPARE(previewText(*form),
                 QStringLiteral("The preview could not be shown.\n\n"
                                "The page is too large for the preview's memory bound of 1 MB.\n\n"
                                "The page itself is complete on disk at ") +
                     inDir("big<b>photo<i>&amp;.html"));
        QCOMPARE(fileBytes(inDir("big<b>photo<i>&amp;.html")), kExamplePage);
        QTRY_COMPARE_WITH_TIMEOUT(form->Label2->text(), QStringLiteral("Load complete !!!"), 30000);
    }
};

class CreditsTest : public QObject {
    Q_OBJECT

private slots:
    void homepageCommandsOpenOneAddress()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ScratchDir dir;
        const std::string log = (dir / "opened").string();
        form.homepageOpener().setProgram(opener(dir, "printf '%s\\n' \"$1\" >> '" + log + "'"));
        ModalAnswerer answers;
        form.Button2->click();
        form.Homepage1->trigger();
        QTest::mouseClick(form.Label5, Qt::LeftButton);
        QVERIFY(openersEnded(form));
        const std::string home = DOTMOSAIC_HOMEPAGE;
        QCOMPARE(testfiles::readFile(log), home + "\n" + home + "\n" + home + "\n");
        QCOMPARE(form.Label5->text(), QStringLiteral(DOTMOSAIC_HOMEPAGE));
        // The browser took it: the window says nothing.
        QCoreApplication::processEvents();
        QCOMPARE(answers.boxes.size(), std::size_t{0});
    }

    // When no browser opens the homepage, a box says so and shows the
    // address, which the user can select with the keyboard and copy.
    void homepageWithNoBrowser_data()
    {
        QTest::addColumn<QString>("body"); // the opener's script; empty for no opener at all
        QTest::newRow("no browser found") << "echo 'xdg-open: no method available for opening' >&2; exit 3";
        QTest::newRow("opener ended by a signal") << "kill -KILL $$";
        QTest::newRow("no opener installed") << "";
    }

    void homepageWithNoBrowser()
    {
        QFETCH(QString, body);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ScratchDir dir;
        form.homepageOpener().setProgram(body.isEmpty()
                                             ? QString::fromStdString((dir / "no-such-opener").string())
                                             : opener(dir, body.toStdString()));
        QGuiApplication::clipboard()->clear();
        ModalAnswerer answers;
        QString copied;
        answers.beforeOk = [&](const testmodal::SeenBox&) {
            // Tab to the text, select all of it and copy it, as a user would.
            QWidget* box = QApplication::activeModalWidget();
            auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            if (!QTest::qWaitForWindowActive(box) ||
                !QTest::qWaitFor([box] { return box->isAncestorOf(QApplication::focusWidget()); }))
                return;
            for (int i = 0; i < 4 && QApplication::focusWidget() != text; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
            copied = QGuiApplication::clipboard()->text();
        };
        form.Button2->click();
        QTRY_COMPARE_WITH_TIMEOUT(answers.boxes.size(), std::size_t{1}, 60000);
        QCOMPARE(answers.boxes[0].caption, QStringLiteral("Homepage"));
        QCOMPARE(
            answers.boxes[0].text,
            QStringLiteral("No web browser opened the homepage. Its address is:\n\n" DOTMOSAIC_HOMEPAGE));
        QCOMPARE(answers.boxes[0].icon, QMessageBox::NoIcon);
        QCOMPARE(answers.boxes[0].format, Qt::PlainText);
        QCOMPARE(copied, answers.boxes[0].text);
        QVERIFY(openersEnded(form));
        QCOMPARE(answers.boxes.size(), std::size_t{1});
    }

    void aboutBox()
    {
        TForm1 form;
        form.show();
        ModalAnswerer answers;
        form.About1->trigger();
        QCOMPARE(answers.boxes.size(), std::size_t{1});
        QCOMPARE(answers.boxes[0].format, Qt::PlainText);
        QCOMPARE(answers.boxes[0].text, QStringLiteral("Dotmosaic, by Vantrell"));
        QCOMPARE(answers.boxes[0].caption, QStringLiteral("About"));
        QCOMPARE(answers.boxes[0].icon, QMessageBox::NoIcon);
    }

    void handCursorSequence()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto cursor = [] {
            const QCursor* c = QApplication::overrideCursor();
            return c == nullptr ? Qt::ArrowCursor : c->shape();
        };
        QTest::mouseMove(&form, form.Label5->geometry().center());
        QTRY_COMPARE(cursor(), Qt::PointingHandCursor);
        QTest::mouseMove(&form, form.Label5->geometry().center() + QPoint(1, 0));
        QTest::mouseMove(&form, form.Button1->geometry().center());
        QTest::mouseMove(&form, form.Memo1->geometry().center());
        // Every event the moves made is delivered, and what they posted.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(cursor(), Qt::PointingHandCursor);
        // Moves over the link never stack more than one override.
        QApplication::restoreOverrideCursor();
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QTest::mouseMove(&form, form.Label5->geometry().center());
        QTRY_COMPARE(cursor(), Qt::PointingHandCursor);
        QTest::mouseMove(&form, QPoint(700, 350)); // bare surface
        QTRY_VERIFY(QApplication::overrideCursor() == nullptr);
    }

    void rightClickShowsThePopupMenu()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Real right clicks through the window, so that Qt makes the context
        // menu request itself; the bare surface last.
        struct Spot {
            QWidget* control;
            QPoint at; // in the window
        };
        std::vector<Spot> spots;
        for (QWidget* control :
             std::initializer_list<QWidget*>{form.Edit1, form.Memo1, form.Image1, form.WebBrowser1,
                                             form.Label1, form.Button3, form.Button1, form.ProgressBar1})
            spots.push_back({control, control->mapTo(&form, QPoint(5, 5))});
        spots.push_back({&form, QPoint(700, 350)});
        QVERIFY(form.childAt(spots.back().at) == nullptr);
        for (const Spot& spot : spots) {
            const QString name = spot.control->objectName();
            QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, spot.at);
            QTRY_VERIFY2(form.PopupMenu1->isVisible(), qPrintable(name));
            // At the pointer, unless the screen's edge pushed it aside.
            const QRect there(form.mapToGlobal(spot.at), form.PopupMenu1->size());
            if (form.screen()->availableGeometry().contains(there))
                QCOMPARE(form.PopupMenu1->pos(), there.topLeft());
            form.PopupMenu1->hide();
            QTRY_VERIFY(!form.PopupMenu1->isVisible());
        }
    }
};

class ErrorTextTest : public QObject {
    Q_OBJECT

private slots:
    void finalPeriod_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("paren") << "Unknown picture file extension (.png)"
                               << "Unknown picture file extension (.png)";
        QTest::newRow("bang") << "Done!"
                              << "Done!";
        QTest::newRow("space") << "Trailing "
                               << "Trailing ";
        QTest::newRow("period") << "Already."
                                << "Already.";
        QTest::newRow("letter") << "Stream read error"
                                << "Stream read error.";
        QTest::newRow("digit") << "Code 7"
                               << "Code 7.";
        QTest::newRow("slash") << "Cannot open file /tmp/"
                               << "Cannot open file /tmp/.";
        QTest::newRow("colon") << "Reason:"
                               << "Reason:.";
        QTest::newRow("hangul") << "생성"
                                << "생성.";
        QTest::newRow("comma") << "a,"
                               << "a,";
    }

    void finalPeriod()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(withFinalPeriod(message), shown);
    }

    void applicationTitle_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/bin/dotmosaic"
                               << "dotmosaic";
        QTest::newRow("capital") << "/opt/DOTMOSAIC.exe"
                                 << "Dotmosaic";
        QTest::newRow("first dot") << "C:/x.y/Dot.Mosaic.exe"
                                   << "Dot";
        QTest::newRow("no folder") << "DotMosaic"
                                   << "Dotmosaic";
    }

    void applicationTitle()
    {
        QFETCH(QString, program);
        QFETCH(QString, title);
        QCOMPARE(::applicationTitle(program), title);
    }
};

int main(int argc, char** argv)
{
    // No test may hang CI on a box nobody closes.
    qputenv("QTEST_FUNCTION_TIMEOUT", "120000");
    testfiles::prepareWindowTestProcess();
    PreviewViewer::registerScheme();
    QApplication app(argc, argv);
    int failed = 0;
    {
        ErrorTextTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    {
        WindowTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    {
        CreditsTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    return failed == 0 ? 0 : 1;
}

#include "WindowTest.moc"
