#pragma once

#include "AddressOpener.h"
#include "Picture.h"
#include "PreviewPane.h"
#include "ui_Unit1.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

// The one window: its controls come straight from the form built from
// Unit1.ui (members by their layout names), and every handler lives here.
// It shows and wires; the preview pane's life is PreviewPane's.
class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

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
    void CompledLoad(QObject* Sender);

    // Select Image's work once a file is chosen, also used for the command
    // line's FILE and a dropped file: the path box, the picture in the image
    // pane, Generate It enabled. Throws what the picture's loading throws,
    // for the error box. `path` is the file system's bytes, whatever they
    // are; the path box shows them decoded, with replacement characters
    // where they are not text. The QString form takes the local encoding of
    // a name that is text.
    void choosePicture(const QByteArray& path);
    void choosePicture(const QString& path);

    // The bytes of the path Generate It converts to: those of the chosen
    // file while the path box still shows its name, else the box's text.
    QByteArray pathInTheBox() const;

    // The picture the image pane shows (and Generate converts).
    const dotmosaic::Picture& picture() const { return picture_; }

    // The most resident memory the preview's render process may hold, in
    // bytes: DOTMOSAIC_PREVIEW_MEMORY_MB from the environment when it is a
    // positive number, else the build's setting, else a quarter of the
    // machine's physical memory.
    std::uint64_t previewMemoryBound() const { return preview_->memoryBound(); }

    // What hands the homepage to the browser, and says so when none opens it.
    AddressOpener& homepageOpener() { return *homepageOpener_; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Closing while Generate It works ends that work: the page being
    // written is dropped, an older page of its name kept.
    void closeEvent(QCloseEvent* event) override;

private:
    // Connects `signal` of `sender` to `handler`, which runs under guarded()
    // so that no exception unwinds through Qt. The signal's arguments are
    // dropped: the handlers take the sender alone.
    template <class Sender, class Signal>
    void connectGuarded(Sender* sender, Signal signal, void (TForm1::*handler)(QObject*));

    void wire();
    void applyTabOrder();
    // A drag over the window or one of its controls: accepted only when it
    // holds one local file; on its drop, that file is chosen.
    bool takeDrag(QEvent* event);
    // The dialog's completion list hidden and kept from coming back once
    // the dialog is closed; given back for its next showing.
    void detachCompleters();
    void attachCompleters();
    void showPicture();
    // Loads the picture at `path` (absolute, not empty) into the image pane,
    // under the busy cursor. Throws what the loading throws.
    void loadPicture(const QByteArray& path);
    // Lets the window paint, and take a close, while the one thread works;
    // no other input reaches it meanwhile (see the .cpp).
    void letWindowRespond();
    void openHomepage();
    // The box that says no browser opened the homepage, and those held back
    // while a page was written.
    void sayHomepageFailed(const QUrl& address);
    void sayHomepageFailuresHeldBack();
    // Adds a line to the file-information box and scrolls to it.
    void addInformation(const QString& line);
    // The credit line's labels, each placed after the width the one before
    // it really has.
    void placeCredits();

    dotmosaic::Picture picture_;
    // The last chosen file, in its bytes: the dialog's pre-fill from its
    // second use on, and the file the path box names while it shows it.
    QByteArray chosenPath_;
    // The file the image pane's picture was loaded from; none while the pane
    // holds no picture. Generate It writes a page only of this picture, and
    // only under this file's name.
    std::optional<QByteArray> loadedPath_;
    // The window was closed since Generate It was pressed: the work ends.
    bool closeAsked_ = false;
    // Generate It is writing a page; homepage failures reported meanwhile.
    bool generating_ = false;
    QList<QUrl> homepageFailures_;

    std::unique_ptr<PreviewPane> preview_;
    AddressOpener* homepageOpener_;
};
