#include "Unit1.h"

#include "ErrorDisplay.h"
#include "OutputPath.h"
#include "PageFile.h"
#include "PictureFile.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QUrl>
#include <QWebEngineView>

#include <algorithm>

#ifndef DOTMOSAIC_HOMEPAGE
#define DOTMOSAIC_HOMEPAGE "https://example.org"
#endif

namespace {

const QString kHomepage = QStringLiteral(DOTMOSAIC_HOMEPAGE);

// The visible part of the image pane: the panel's client area less the pane's
// offset. Only this much of a picture can ever show, so only this much is
// turned into a pixmap.
constexpr int kVisibleWidth = 334;
constexpr int kVisibleHeight = 231;

// A box owned by the application (no parent window): every window of the
// program is disabled while it shows.
void showMessage(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// The open dialog's filter, stored as "description|pattern", in Qt's form.
QString qtNameFilter(const QString& filter)
{
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    return bar < 0 ? filter : filter.left(bar);
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(new Ui::TForm1)
{
    ui_->setupUi(this);
    Label1 = ui_->Label1;
    Label2 = ui_->Label2;
    Label3 = ui_->Label3;
    Label4 = ui_->Label4;
    Label5 = ui_->Label5;
    Label6 = ui_->Label6;
    Button1 = ui_->Button1;
    Edit1 = ui_->Edit1;
    Button3 = ui_->Button3;
    Panel1 = ui_->Panel1;
    Image1 = ui_->Image1;
    WebBrowser1 = ui_->WebBrowser1;
    ProgressBar1 = ui_->ProgressBar1;
    Memo1 = ui_->Memo1;
    Button4 = ui_->Button4;
    Button2 = ui_->Button2;
    OpenDialog1 = ui_->OpenDialog1;
    PopupMenu1 = ui_->PopupMenu1;
    About1 = ui_->About1;
    Close1 = ui_->Close1;
    Homepage1 = ui_->Homepage1;

    // A fixed window with a close box only, at its stored position.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(723, 365);
    move(289, 293);

    OpenDialog1->setNameFilter(qtNameFilter(OpenDialog1->property("filter").toString()));

    Label5->setText(kHomepage);
    for (QLabel* label : {Label1, Label3, Label4, Label5, Label6})
        label->adjustSize();

    wire();
}

TForm1::~TForm1()
{
    delete ui_;
}

void TForm1::wire()
{
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([&] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { guarded([&] { Button2Click(Button2); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { guarded([&] { Button3Click(Button3); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { guarded([&] { Button4Click(Button4); }); });
    connect(About1, &QAction::triggered, this, [this] { guarded([&] { About1Click(About1); }); });
    connect(Close1, &QAction::triggered, this, [this] { guarded([&] { Close1Click(Close1); }); });
    connect(Homepage1, &QAction::triggered, this, [this] { guarded([&] { Homepage1Click(Homepage1); }); });
    connect(WebBrowser1, &QWebEngineView::loadFinished, this,
            [this](bool ok) { guarded([&] { CompledLoad(WebBrowser1, ok); }); });

    // The popup menu belongs to the window, the path box, the image pane, the
    // preview and the file-information box. Other controls pass a right
    // click on to the window, which shows the same menu.
    for (QWidget* owner : std::initializer_list<QWidget*>{Edit1, Image1, WebBrowser1, Memo1})
        connect(owner, &QWidget::customContextMenuRequested, this,
                [this, owner](const QPoint& at) { PopupMenu1->popup(owner->mapToGlobal(at)); });

    // The link label reports mouse moves and clicks through the filter.
    Label5->installEventFilter(this);
    // Controls without a menu of their own show the window's, even when
    // disabled (Qt passes a disabled control's right click on to nobody).
    for (QWidget* control : std::initializer_list<QWidget*>{Label1, Label2, Label3, Label4, Label5, Label6, Button1,
                                                            Button2, Button3, Button4, Panel1, ProgressBar1})
        control->installEventFilter(this);
    // The preview builds its inner widget late, which puts it last in the
    // focus chain: restore the stored tab order whenever that happens.
    WebBrowser1->installEventFilter(this);
    applyTabOrder();
}

void TForm1::applyTabOrder()
{
    const QList<QWidget*> order = {Button1, Edit1, Button3, WebBrowser1, Memo1, Button4, Button2};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu && watched != WebBrowser1) {
        PopupMenu1->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (watched == WebBrowser1 && event->type() == QEvent::ChildPolished)
        applyTabOrder();
    if (watched == Label5) {
        if (event->type() == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            const QPoint at = move->position().toPoint();
            guarded([&] { ChangeCursor(Label5, at.x(), at.y()); });
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* release = static_cast<QMouseEvent*>(event);
            if (release->button() == Qt::LeftButton && Label5->rect().contains(release->position().toPoint()))
                guarded([&] { Label5Click(Label5); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::mouseMoveEvent(QMouseEvent* event)
{
    // Moves over a child control arrive here too when the child ignores them;
    // only the bare window surface restores the cursor.
    const QPoint at = event->position().toPoint();
    if (childAt(at) == nullptr)
        guarded([&] { RestoreCursor(this, at.x(), at.y()); });
    QWidget::mouseMoveEvent(event);
}

void TForm1::contextMenuEvent(QContextMenuEvent* event)
{
    PopupMenu1->popup(event->globalPos());
}

// Select Image: choose a file, show its path, load it into the image pane.
void TForm1::Button3Click(QObject*)
{
    // From the second use on the dialog opens on the last chosen file.
    if (dialogUsed_ && !Edit1->text().isEmpty())
        OpenDialog1->selectFile(Edit1->text());
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty())
        return;
    dialogUsed_ = true;
    const QString path = OpenDialog1->selectedFiles().constFirst();
    // Relative output paths are resolved against the chosen file's folder.
    QDir::setCurrent(QFileInfo(path).absolutePath());

    Edit1->setText(path);
    Label2->hide();
    if (!Edit1->text().isEmpty()) {
        // Enabled before the load is tried, so it stays enabled when the load fails.
        Button1->setEnabled(true);
        dotmosaic::Picture loaded = dotmosaic::loadPicture(Edit1->text().toStdString());
        picture_ = std::move(loaded);
        showPicture();
        Image1->resize(picture_.width(), picture_.height());
    }
}

void TForm1::showPicture()
{
    const int width = std::min(picture_.width(), kVisibleWidth);
    const int height = std::min(picture_.height(), kVisibleHeight);
    if (width == 0 || height == 0) {
        Image1->setPixmap(QPixmap());
        return;
    }
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const std::uint32_t* row = picture_.row(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = row[x]; // 0x00BBGGRR
            line[x] = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        }
    }
    Image1->setPixmap(QPixmap::fromImage(image));
}

// Generate It: convert the picture in the image pane into its dot page.
void TForm1::Button1Click(QObject*)
{
    const int width = Image1->width();
    const int height = Image1->height();
    const QString path = Edit1->text();
    Memo1->appendPlainText(QStringLiteral("Input File Name : ") + path);
    const std::string output = dotmosaic::outputPathFor(path.toStdString());
    Memo1->appendPlainText(QStringLiteral("Output File Name : ") + QString::fromStdString(output));

    // The bar keeps its position, limited to the new maximum, until the first
    // row is done. Qt would empty a bar whose maximum drops below its value,
    // and a 0..0 range is its busy animation: a picture 0 high shows empty.
    if (ProgressBar1->value() > height)
        ProgressBar1->setValue(height);
    ProgressBar1->setMaximum(std::max(height, 1));

    // Pixels outside the loaded picture (the pane's design size with no
    // picture loaded) read as white.
    dotmosaic::PageSource source;
    source.width = width;
    source.height = height;
    source.fetchRow = [this](int y, int x0, int count, std::uint32_t* scratch) -> const std::uint32_t* {
        if (y < picture_.height() && x0 + count <= picture_.width())
            return picture_.row(y) + x0;
        for (int i = 0; i < count; ++i)
            scratch[i] = picture_.pixel(x0 + i, y);
        return scratch;
    };
    dotmosaic::PendingPage page =
        dotmosaic::writePageFile(output, source, [this](int rowsDone) { ProgressBar1->setValue(rowsDone); });
    // In place before success is reported and before the preview reads it.
    page.commit();

    showMessage(QMessageBox::NoIcon, QStringLiteral("HTML 생성 완료"), QStringLiteral("생성이 완료되었습니다"));
    Label2->show();
    Label2->setText(QStringLiteral("Loading Generated HTML ..."));
    Label2->adjustSize();
    WebBrowser1->load(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(output)).absoluteFilePath()));
}

void TForm1::CompledLoad(QObject*, bool)
{
    Label2->setText(QStringLiteral("Load complete !!!"));
    Label2->adjustSize();
}

void TForm1::Button4Click(QObject*)
{
    close();
}

void TForm1::Close1Click(QObject*)
{
    close();
}

void TForm1::About1Click(QObject*)
{
    showMessage(QMessageBox::NoIcon, QStringLiteral("About"), QStringLiteral("Dotmosaic, by Vantrell"));
}

void TForm1::openHomepage()
{
    // Handed to the default browser; a failure shows nothing.
    QDesktopServices::openUrl(QUrl(kHomepage));
}

void TForm1::Button2Click(QObject*)
{
    openHomepage();
}

void TForm1::Homepage1Click(QObject*)
{
    openHomepage();
}

void TForm1::Label5Click(QObject*)
{
    openHomepage();
}

// The screen-wide cursor is Qt's override-cursor stack, kept at most one deep.
void TForm1::ChangeCursor(QObject*, int, int)
{
    const QCursor* current = QApplication::overrideCursor();
    if (current == nullptr)
        QApplication::setOverrideCursor(Qt::PointingHandCursor);
    else if (current->shape() != Qt::PointingHandCursor)
        QApplication::changeOverrideCursor(Qt::PointingHandCursor);
}

void TForm1::RestoreCursor(QObject*, int, int)
{
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
}
