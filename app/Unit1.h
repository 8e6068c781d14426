#pragma once

#include "Picture.h"

#include <QWidget>

class QAction;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWebEngineView;

namespace Ui {
class TForm1;
}

// The one window: its controls (built from Unit1.ui) and every handler.
class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, by their layout names.
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QPushButton* Button1;
    QLineEdit* Edit1;
    QPushButton* Button3;
    QFrame* Panel1;
    QLabel* Image1;
    QWebEngineView* WebBrowser1;
    QProgressBar* ProgressBar1;
    QPlainTextEdit* Memo1;
    QPushButton* Button4;
    QPushButton* Button2;
    QFileDialog* OpenDialog1;
    QMenu* PopupMenu1;
    QAction* About1;
    QAction* Close1;
    QAction* Homepage1;

    // The handlers.
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void About1Click(QObject* Sender);
    void Close1Click(QObject* Sender);
    void Homepage1Click(QObject* Sender);
    void Label5Click(QObject* Sender);
    void ChangeCursor(QObject* Sender, int X, int Y);
    void RestoreCursor(QObject* Sender, int X, int Y);
    void CompledLoad(QObject* Sender, bool ok);

    // The picture the image pane shows (and Generate converts).
    const dotmosaic::Picture& picture() const { return picture_; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wire();
    void applyTabOrder();
    void showPicture();
    void openHomepage();

    Ui::TForm1* ui_;
    dotmosaic::Picture picture_;
    bool dialogUsed_ = false;
};
