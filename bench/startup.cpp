// Start-up of the desktop program to an idle main window: the Qt application, the application
// object's start-up (frame, panes, workspace, engine host, placement) and the event loop's
// first idle moment; then shut-down. Goal: under half a second. Runs offscreen with a profile
// of its own.
#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/batch.h"
#include "app/ui/shell/desktop_app.h"

namespace {

void BM_StartUpToIdleMainWindow(benchmark::State& state) {
    const std::string profile =
        (std::filesystem::temp_directory_path() / "jov-bench-startup.ini").string();
    setenv("JOV_PROFILE", profile.c_str(), 1);
    int argc = 1;
    char name[] = "jov";
    char* argv[] = {name, nullptr};
    for (auto _ : state) {
        QApplication qt(argc, argv);
        jov::CJovApp app(jov::parse_command_line({}));
        if (!app.InitInstance()) {
            state.SkipWithError("start-up failed");
            break;
        }
        // Idle: the event loop has nothing left to do and is about to wait.
        QEventLoop loop;
        QObject::connect(QAbstractEventDispatcher::instance(QThread::currentThread()),
                         &QAbstractEventDispatcher::aboutToBlock, &loop, &QEventLoop::quit);
        loop.exec();
        state.PauseTiming();
        app.ExitInstance();
        state.ResumeTiming();
    }
    std::filesystem::remove(profile);
}
BENCHMARK(BM_StartUpToIdleMainWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
