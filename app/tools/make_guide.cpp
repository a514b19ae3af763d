// Renders the user guide from its Markdown into the PDF the program opens from HELP and F1, with
// Qt's own Markdown reader and PDF writer, and writes beside it the page on which each section
// begins: one line "<section>\t<page>" per heading of the first two levels, the section named
// by the heading's words in lower case joined by "-" ("The policy tree" is "the-policy-tree").
// Usage: jov_make_guide GUIDE.md OUTPUT.pdf OUTPUT.topics
#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Page margins in millimetres.
constexpr double kMarginMm = 20.0;
// Points of the body text.
constexpr double kBodyPoints = 10.5;
// Device pixels per inch of the document's own layout (Qt lays text out at 96 dpi and scales
// when it prints).
constexpr double kLayoutDpi = 96.0;

std::string section_name(const QString& heading) {
    std::string name;
    bool gap = false;
    for (const QChar c : heading.toLower()) {
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            if (gap && !name.empty()) name += '-';
            name += static_cast<char>(c.unicode());
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Usage: jov_make_guide GUIDE.md OUTPUT.pdf OUTPUT.topics\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication qt(argc, argv);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "Unable to read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();

    std::filesystem::create_directories(std::filesystem::path(argv[2]).parent_path());
    QPdfWriter writer(QString::fromLocal8Bit(argv[2]));
    writer.setTitle(QStringLiteral("Jov User Guide"));
    writer.setCreator(QStringLiteral("Jov"));
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                     QPageLayout::Millimeter));

    QTextDocument guide;
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPointSizeF(kBodyPoints);
    guide.setDefaultFont(body);
    guide.setMarkdown(QString::fromUtf8(text.str()));
    // Pages of the printable area, in the document's own units: the same pages the writer prints.
    const QSizeF points = writer.pageLayout().paintRect(QPageLayout::Point).size();
    const QSizeF page(points.width() * kLayoutDpi / 72.0, points.height() * kLayoutDpi / 72.0);
    guide.setPageSize(page);

    std::ofstream topics(argv[3], std::ios::binary);
    if (!topics) {
        std::fprintf(stderr, "Unable to write %s\n", argv[3]);
        return 1;
    }
    QAbstractTextDocumentLayout* layout = guide.documentLayout();
    for (QTextBlock block = guide.begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level < 1 || level > 2) continue;
        // The page of the heading's first line: a heading whose space above it ends one page
        // starts the next, and the layout moves a line that would cross a page to the next.
        const QTextLayout* lines = block.layout();
        const double top = lines->lineCount() > 0 ? lines->position().y() + lines->lineAt(0).y()
                                                  : layout->blockBoundingRect(block).top();
        const int number = static_cast<int>(std::floor(top / page.height())) + 1;
        topics << section_name(block.text()) << '\t' << number << '\n';
    }
    guide.print(&writer);
    topics.close();
    if (!topics) {
        std::fprintf(stderr, "Unable to write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
