#pragma once
// Answers the window's modal windows as a user would, from a timer: each file
// dialog gets the next path from a queue (typed into its name box) or is
// cancelled, and each message box is noted and dismissed with OK. Used by the
// window's tests and its benchmark; needs Qt's own file dialog
// (QFileDialog::DontUseNativeDialog), which the caller asks for.

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace testmodal {

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    Qt::TextFormat format;
};

struct SeenDialog {
    QString directory; // the folder it opened in
    QString nameBox;   // what its name box held before the answer was typed
};

class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(int intervalMs = 10)
    {
        timer_.setInterval(intervalMs);
        connect(&timer_, &QTimer::timeout, this, [this] { answer(); });
        timer_.start();
    }

    // The next file dialog gets this path, or is cancelled when it is empty.
    void chooseFile(const QString& path) { files_.push_back({path, false}); }
    // The next file dialog is accepted with what its name box holds.
    void acceptNameBox() { files_.push_back({QString(), true}); }

    // Set, the answer is typed by this instead, key by key, with the key
    // that accepts it (an empty `path` for the name box as it is); it may
    // wait on events. A dialog still open at the next look after it is
    // cancelled and counted as unexpected.
    std::function<void(QLineEdit* nameBox, const QString& path)> type;

    std::vector<SeenBox> boxes;
    std::vector<SeenDialog> dialogs;
    // File dialogs that came up with no answer queued (they are cancelled).
    int unexpectedDialogs = 0;
    // Called while a message box is up, just before its OK is clicked.
    std::function<void(const SeenBox&)> beforeOk;
    // Called just after a message box's OK is clicked.
    std::function<void()> afterOk;

private:
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog != nullptr && dialog->isVisible()) {
            answerDialog(dialog);
            return;
        }
        answering_ = false;
        if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && box->isVisible()) {
            boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
            if (beforeOk)
                beforeOk(boxes.back());
            box->button(QMessageBox::Ok)->click();
            if (afterOk)
                afterOk();
        }
    }

    void answerDialog(QFileDialog* dialog)
    {
        auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // One answer per showing of the dialog, retried until it closes.
        if (!answering_) {
            answering_ = true;
            if (connected_ != dialog) {
                connected_ = dialog;
                connect(dialog, &QDialog::finished, this, [this] { answering_ = false; });
            }
            dialogs.push_back({dialog->directory().absolutePath(), nameBox ? nameBox->text() : QString()});
            typed_ = false;
            if (files_.empty()) {
                ++unexpectedDialogs;
                answer_ = {};
            } else {
                answer_ = files_.front();
                files_.pop_front();
            }
        }
        if ((answer_.path.isEmpty() && !answer_.asFilled) || nameBox == nullptr) {
            dialog->reject();
            return;
        }
        if (type) {
            if (typing_)
                return; // the hook waits on events: this is a look from within it
            if (typed_) {
                ++unexpectedDialogs;
                dialog->reject();
                return;
            }
            typed_ = true;
            typing_ = true;
            type(nameBox, answer_.path);
            typing_ = false;
            return;
        }
        if (answer_.asFilled) {
            static_cast<QDialog*>(dialog)->accept();
            return;
        }
        // Typed into the name box, as a user would: selectFile() leaves the
        // box alone while it has the focus.
        if (auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView")))
            list->clearSelection();
        nameBox->setText(answer_.path);
        static_cast<QDialog*>(dialog)->accept();
    }

    struct Answer {
        QString path;
        bool asFilled = false;
    };

    QPointer<QFileDialog> connected_;
    bool answering_ = false;
    bool typed_ = false;
    bool typing_ = false;
    Answer answer_;
    QTimer timer_;
    std::deque<Answer> files_;
};

} // namespace testmodal
