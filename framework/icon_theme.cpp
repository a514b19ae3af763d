/*
 * Points Qt's icon lookup at the freedesktop icon folders and finds single image files of a theme
 * on disk. IconThemeFile walks the search paths that UseIconTheme extends, so UseIconTheme has to
 * run first for the added folders to be searched.
 */
#include "framework/icon_theme.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QStringList>
#include <QtGlobal>

namespace jov::fw {

namespace {

QStringList icon_folders() {
    QStringList folders = {QDir::homePath() + QStringLiteral("/.icons")};
    QString home_data = qEnvironmentVariable("XDG_DATA_HOME");
    if (home_data.isEmpty()) home_data = QDir::homePath() + QStringLiteral("/.local/share");
    folders << home_data + QStringLiteral("/icons");
    QString data = qEnvironmentVariable("XDG_DATA_DIRS");
    if (data.isEmpty()) data = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& d : data.split(QLatin1Char(':'), Qt::SkipEmptyParts)) folders << d + QStringLiteral("/icons");
    return folders;
}

}  // namespace

void UseIconTheme(const QString& theme) {
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder : icon_folders())
        if (!paths.contains(folder)) paths << folder;
    QIcon::setThemeSearchPaths(paths);
    const QString current = QIcon::themeName();
    // "hicolor" is the freedesktop base theme, so it counts as no choice of the desktop; a real
    // theme name is kept, and `theme` then serves only as the fallback.
    if (current.isEmpty() || current == QStringLiteral("hicolor")) QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(theme);
}

QString IconThemeFile(const QString& theme, const QString& name, int size) {
    const QString sized = QStringLiteral("%1x%1").arg(size);
    for (const QString& folder : QIcon::themeSearchPaths()) {
        QDir dir(folder + QLatin1Char('/') + theme + QLatin1Char('/') + sized);
        if (!dir.exists()) continue;
        // Each folder below the size is tried in turn, as in <theme>/16x16/<context>/<name>.png;
        // the first match in search-path order wins.
        for (const QString& context : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFileInfo file(dir.filePath(context + QLatin1Char('/') + name + QStringLiteral(".png")));
            if (file.exists()) return file.absoluteFilePath();
        }
    }
    return {};
}

}  // namespace jov::fw
