#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// Hands web addresses to the desktop's opener (xdg-open), which starts the
// user's browser, and follows each opener to its end: one that cannot be
// started, or that ends in failure (no browser took the address), is
// reported, so that the window can say so. An opener still running when
// this goes is left to run: it may be the browser's own start.
class AddressOpener : public QObject {
    Q_OBJECT

public:
    explicit AddressOpener(QObject* parent = nullptr);
    ~AddressOpener() override;

    // The program started with the address as its one argument.
    void setProgram(const QString& program) { program_ = program; }

    void open(const QUrl& address);

signals:
    // No browser opened `address`.
    void failed(const QUrl& address);

private:
    QString program_ = QStringLiteral("xdg-open");
};
