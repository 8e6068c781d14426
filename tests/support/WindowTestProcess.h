#pragma once
// What a test program of the window sets before its application object, as
// the window program itself does: the preview's engine allowed to start as
// root, the offscreen platform unless another is asked for, and the shared
// OpenGL contexts the engine needs. Each test program also gets a settings
// folder of its own: Qt's file dialog saves its history on closing, under a
// lock of the user's settings file that other programs (other test runs on
// the machine) may hold for as long as they like.

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace testfiles {

inline void prepareWindowTestProcess()
{
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static std::string settings =
        (std::filesystem::temp_directory_path() / "dotmosaic-settings-XXXXXX").string();
    if (::mkdtemp(settings.data()) != nullptr) {
        ::setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(settings, ignored);
        });
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace testfiles
