#pragma once
// What a test program of the window sets before its application object, as
// the window program itself does: the preview's engine allowed to start as
// root, the offscreen platform unless another is asked for, and the shared
// OpenGL contexts the engine needs.

#include <QCoreApplication>

#include <cstdlib>
#include <unistd.h>

namespace testfiles {

inline void prepareWindowTestProcess()
{
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace testfiles
