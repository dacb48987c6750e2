// What the skin draws, measured in pixels: the windows' border and the bold text.

#include "app/application.h"
#include "app/window_set.h"
#include "skin/skin.h"
#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {

struct Ink {
    int dark = 0;   // pixels below half brightness
    int grey = 0;   // pixels between black and white
};

Ink inkOf(const QFont& font, const QString& text)
{
    QImage image(300, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(2, 0, 296, 20), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.end();
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int v = qGray(image.pixel(x, y));
            ink.dark += v < 128;
            ink.grey += v > 0 && v < 255;
        }
    return ink;
}

} // namespace

class SkinRenderingTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        configureApplication(*qApp);
        WindowSet::create();
    }
    void cleanupTestCase() { WindowSet::destroy(); }

    // Whatever reaches the edge (the About banner is a pixel wider than its frame), the 1-pixel
    // black border runs all the way round every window.
    void borderIsUnbroken()
    {
        for (SkinnedWindow* w : WindowSet::all()) {
            w->showWindow();
            const QImage image = w->grab().toImage();
            QStringList gaps;
            for (int x = 0; x < image.width(); ++x)
                for (int y : {0, image.height() - 1})
                    if (image.pixelColor(x, y) != Qt::black)
                        gaps << QStringLiteral("%1,%2").arg(x).arg(y);
            for (int y = 0; y < image.height(); ++y)
                for (int x : {0, image.width() - 1})
                    if (image.pixelColor(x, y) != Qt::black)
                        gaps << QStringLiteral("%1,%2").arg(x).arg(y);
            QVERIFY2(gaps.isEmpty(), qPrintable(w->objectName() + QStringLiteral(": ") + gaps.mid(0, 8).join(' ')));
            w->hideWindow();
        }
    }

    // The loaded Tahoma bold reads bold at 11 pixels: solid strokes, clearly more ink than the
    // regular dialog text.
    void boldReadsBold_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::newRow("bold dialog text") << Skin::boldDialogFont();
        QTest::newRow("title-bar caption") << Skin::captionFont();
    }
    void boldReadsBold()
    {
        if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf")))
            QSKIP("the designed Tahoma bold is not installed; substitutes are drawn as fontconfig says");
        QFETCH(QFont, font);
        const QString text = QStringLiteral("Connect/Disconnect Quorvane Remote");
        const Ink bold = inkOf(font, text);
        const Ink regular = inkOf(Skin::dialogFont(), text);
        QCOMPARE(bold.grey, 0);
        QVERIFY2(bold.dark * 10 > regular.dark * 13, qPrintable(QStringLiteral("bold %1, regular %2 dark pixels")
                                                                    .arg(bold.dark).arg(regular.dark)));
    }
};

QTEST_MAIN(SkinRenderingTest)
#include "test_skin_rendering.moc"
