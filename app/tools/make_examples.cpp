// Lays out the installation's examples folder from the example programs: for each name in
// Navigator/master.txt of the source folder, a workspace holding the program of that name as
// its driver program, its description, and two pictures for the examples browser: the program
// text, then its outline (the lines that declare decisions, chance events, values and
// constants). Usage: jov_make_examples SOURCE_FOLDER INSTALLATION_FOLDER.
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/document_kinds.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPictureWidth = 260;
constexpr int kPictureHeight = 240;
constexpr int kMargin = 8;

bool read_text(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

QString outline_of(const std::string& program) {
    std::istringstream in(program);
    std::string line, outline;
    for (const char* word : {"const ", "decision ", "chance ", "value "}) {
        in.clear();
        in.seekg(0);
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind(word, 0) == 0) outline += line + "\n";
        }
    }
    return QString::fromUtf8(outline.data(), static_cast<int>(outline.size()));
}

bool write_bytes(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// A picture of the text: a title line, then the text in the given font, lines cut at the right
// and the text at the bottom, as an editor window shows it.
bool write_picture(const fs::path& path, const QString& title, const QString& text,
                   const QFont& font, const QColor& band) {
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont title_font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    title_font.setBold(true);
    painter.setFont(title_font);
    const int band_height = painter.fontMetrics().height() + kMargin;
    painter.fillRect(0, 0, kPictureWidth, band_height, band);
    painter.setPen(Qt::white);
    painter.drawText(QRect(kMargin, 0, kPictureWidth - 2 * kMargin, band_height),
                     Qt::AlignVCenter | Qt::AlignLeft, title);
    painter.setPen(Qt::black);
    painter.setFont(font);
    painter.drawText(QRect(kMargin, band_height + kMargin / 2, kPictureWidth - 2 * kMargin,
                           kPictureHeight - band_height - kMargin),
                     Qt::AlignLeft | Qt::AlignTop, text);
    painter.end();
    return image.save(QString::fromStdString(path.string()), "BMP");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: jov_make_examples SOURCE_FOLDER INSTALLATION_FOLDER\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // No user setting may reach the stored workspaces.
    setenv("JOV_PROFILE", "/nonexistent/jov-make-examples.ini", 1);
    QGuiApplication qt(argc, argv);
    const fs::path source = argv[1];
    const fs::path examples = fs::path(argv[2]) / "Examples";
    const fs::path navigator = examples / "Navigator";
    std::error_code error;
    fs::create_directories(navigator, error);
    if (error) {
        std::fprintf(stderr, "Unable to make %s\n", navigator.string().c_str());
        return 1;
    }
    jov::register_program_documents();

    std::string master;
    if (!read_text(source / "Navigator" / "master.txt", master)) {
        std::fprintf(stderr, "No master list in %s\n", (source / "Navigator").string().c_str());
        return 1;
    }
    const QFont code_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    std::istringstream lines(master);
    std::string line;
    int failures = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string stem = fs::path(line).stem().string();
        std::string program_text, description;
        if (!read_text(source / (stem + ".jov"), program_text) ||
            !read_text(source / "Navigator" / (stem + ".txt"), description)) {
            std::fprintf(stderr, "Example %s is incomplete\n", stem.c_str());
            ++failures;
            continue;
        }
        jov::CJovDoc workspace;
        jov::CEditTextDoc& program = workspace.AddProgram(stem);
        program.title = stem;
        program.SetText(program_text);
        program.status |= jov::kProgramDriver;
        workspace.SetMainModel(&program);
        const std::vector<std::uint8_t> bytes = jov::store_workspace(workspace);
        const QString title = QString::fromStdString(stem);
        const bool ok =
            write_bytes(examples / line, bytes.data(), bytes.size()) &&
            write_bytes(navigator / (stem + ".txt"), description.data(), description.size()) &&
            write_picture(navigator / (stem + "_0.bmp"), title + QStringLiteral(" - program"),
                          QString::fromUtf8(program_text.data(), static_cast<int>(program_text.size())),
                          code_font, QColor(0x2e, 0x5c, 0x8a)) &&
            write_picture(navigator / (stem + "_1.bmp"), title + QStringLiteral(" - outline"),
                          outline_of(program_text), code_font, QColor(0x4a, 0x6a, 0x2a));
        if (!ok) {
            std::fprintf(stderr, "Unable to write example %s\n", stem.c_str());
            ++failures;
        }
    }
    // The master list last: the build takes it for the mark of a complete folder.
    if (failures == 0 && !write_bytes(navigator / "master.txt", master.data(), master.size()))
        ++failures;
    return failures == 0 ? 0 : 1;
}
