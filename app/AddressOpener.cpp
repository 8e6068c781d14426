#include "AddressOpener.h"

#include <QProcess>

AddressOpener::AddressOpener(QObject* parent) : QObject(parent)
{
}

AddressOpener::~AddressOpener()
{
    // A QProcess ends its process when it is destroyed. An opener still at
    // work (xdg-open waits for the browser it started) is let go instead:
    // its object deletes itself once the process ends, or stays with the
    // process until the program exits.
    for (QProcess* opener : findChildren<QProcess*>(Qt::FindDirectChildrenOnly))
        opener->setParent(nullptr);
}

void AddressOpener::open(const QUrl& address)
{
    auto* opener = new QProcess(this);
    opener->setProgram(program_);
    opener->setArguments({address.toString(QUrl::FullyEncoded)});
    // The opener's complaints still reach the terminal, if there is one.
    opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardInputFile(QProcess::nullDevice());
    connect(opener, &QProcess::errorOccurred, this, [this, opener, address](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        emit failed(address);
    });
    connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
    connect(opener, &QProcess::finished, this, [this, address](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            emit failed(address);
    });
    opener->start();
}
