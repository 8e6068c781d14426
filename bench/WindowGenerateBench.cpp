// Times Generate in the real window on one picture, from the click to the
// completion box, next to dotmosaic-convert on the same picture:
//   dotmosaic_window_bench PICTURE.bmp CONVERT ROUNDS

#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: dotmosaic_window_bench PICTURE.bmp CONVERT ROUNDS\n");
        return 2;
    }
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Absolute: choosing the picture makes its folder the current one.
    const QString picture = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString convert = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const int rounds = std::max(1, std::atoi(argv[3]));

    TForm1 form;
    form.show();
    QElapsedTimer clock;
    qint64 untilBox = -1;
    // Answers the dialog with the picture and notes when the box comes up.
    QTimer answer;
    answer.setInterval(1);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog->isVisible()) {
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(picture);
            static_cast<QDialog*>(dialog)->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
            if (untilBox < 0)
                untilBox = clock.elapsed();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start();
    form.Button3->click();

    std::vector<double> window;
    std::vector<double> batch;
    for (int round = 0; round < rounds; ++round) {
        untilBox = -1;
        clock.start();
        form.Button1->click();
        window.push_back(untilBox / 1000.0);

        QElapsedTimer batchClock;
        batchClock.start();
        if (QProcess::execute(convert, {picture}) != 0) {
            std::fprintf(stderr, "dotmosaic-convert failed\n");
            return 1;
        }
        batch.push_back(batchClock.elapsed() / 1000.0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("Generate in the window (click to completion box): %.3f s median of %d\n", median(window), rounds);
    std::printf("dotmosaic-convert on the same picture:             %.3f s median of %d\n", median(batch), rounds);
    std::printf("ratio: %.2fx\n", median(window) / median(batch));
    return 0;
}
