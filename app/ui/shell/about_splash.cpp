/*
 * Draws the program's picture and builds the two windows that show it. paint_picture works in
 * fractions of the area it is given, so the same code fills the whole splash window on each
 * repaint and the small icon of the About box. The About box paints its icon once, in the
 * constructor, into a pixmap that its label then keeps.
 */
#include "app/ui/shell/about_splash.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "engine/host.h"

namespace jov {

namespace {

// The program's picture: a decision node branching into two chance nodes.
void paint_picture(QPainter& p, const QRect& area) {
    // The picture covers the whole area with an opaque fill first, so callers may pass a pixmap
    // whose contents are still undefined.
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(area, QColor(0, 0, 117));
    const QPointF root(area.left() + area.width() * 0.22, area.top() + area.height() * 0.42);
    const QPointF up(area.left() + area.width() * 0.62, area.top() + area.height() * 0.24);
    const QPointF down(area.left() + area.width() * 0.62, area.top() + area.height() * 0.60);
    const double node = area.width() * 0.05;  // half a node's size
    // The pen scales with the nodes but stays at least one pixel wide: at width 280 node is 14 and
    // the pen 2.8, at width 40 node is 2 and 0.4 is raised to 1.
    p.setPen(QPen(Qt::white, std::max(1.0, node / 5)));
    // The lines go in before the nodes, whose filled shapes then cover the line ends.
    p.drawLine(root, up);
    p.drawLine(root, down);
    p.setBrush(QColor(0, 117, 0));
    p.drawRect(QRectF(root.x() - node, root.y() - node, 2 * node, 2 * node));
    p.setBrush(QColor(143, 0, 0));
    p.drawEllipse(up, node, node);
    p.drawEllipse(down, node, node);
    QFont font = p.font();
    font.setPixelSize(area.height() / 8);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(area.left(), area.top() + area.height() * 3 / 4, area.width(),
                     area.height() / 5),
               Qt::AlignCenter, QStringLiteral("Jov"));
}

}  // namespace

CSplashDlg::CSplashDlg() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName("Splash");
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kSplashWidth, kSplashHeight);
    // Without a primary screen the window keeps its default position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect r = screen->availableGeometry();
        move(r.center().x() - kSplashWidth / 2, r.center().y() - kSplashHeight / 2);
    }
}

void CSplashDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_picture(p, rect());
}

CAboutDlg::CAboutDlg(QWidget* parent) : fw::Dialog(parent, "IDD_ABOUTBOX") {
    setObjectName("AboutDialog");
    setWindowTitle(QStringLiteral("About Jov"));
    const auto at = [this](int x, int y, int w, int h) { return fw::DialogRect(*this, x, y, w, h); };
    setFixedSize(at(0, 0, 325, 195).size());
    auto* icon = new QLabel(this);
    QPixmap picture(at(0, 0, 20, 20).size());
    {
        // The inner block ends the painter before the label takes the pixmap.
        QPainter p(&picture);
        paint_picture(p, picture.rect());
    }
    icon->setPixmap(picture);
    icon->setGeometry(at(7, 7, 20, 20));
    auto* name = new QLabel(QString::fromLatin1(kProductName), this);
    name->setGeometry(at(40, 10, 278, 10));
    // The same release line as the session log's banner.
    release_ = new QLabel(QString::fromLatin1(kReleaseText), this);
    release_->setObjectName("Release");
    release_->setGeometry(at(40, 24, 278, 10));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    close->setGeometry(at(137, 174, 50, 14));
    connect(close, &QPushButton::clicked, this, &CAboutDlg::reject);
}

}  // namespace jov
