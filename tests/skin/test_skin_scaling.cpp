// Every window's captions at the scale Qt was given (CTest runs this at 1, 1.5 and 2), measured
// in the screen's pixels and held against the same captions at 100 %, measured by this program
// run again at scale 1.

#include "about/about_window.h"
#include "app/application.h"
#include "app/window_set.h"
#include "remote/main_remote_window.h"
#include "skin/skin.h"
#include "skin/skinned_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// What a caption adds to its control's picture: where, how big, how much ink.
struct Caption {
    QRect box;          // device pixels, within the control
    double ink = 0;     // sum of brightness changes, in whole pixels of black
    bool bold = false;
    QSize control;      // device pixels
    QString text;
    QFont font;
};

double scale() { return qApp->devicePixelRatio(); }

QImage grabOf(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The pixels that change when the caption goes.
Caption difference(const QImage& with, const QImage& without)
{
    Caption c;
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const int d = std::abs(qGray(with.pixel(x, y)) - qGray(without.pixel(x, y)));
            c.ink += d / 255.0;
            if (d > 48) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
    if (x1 >= 0)
        c.box = QRect(QPoint(x0, y0), QPoint(x1, y1));
    c.control = with.size();
    return c;
}

Caption measure(QWidget* control, const QString& text, const QFont& font, const std::function<void(const QString&)>& set)
{
    const QImage with = grabOf(control);
    set(QString());
    const QImage without = grabOf(control);
    set(text);
    Caption c = difference(with, without);
    c.text = text;
    c.font = font;
    c.bold = font.bold();
    return c;
}

// The text drawn alone, black on white with room to spare: what the control shows when
// nothing is cut.
Caption alone(const QString& text, const QFont& font)
{
    const QFontMetrics metrics(font);
    const QSize logical(metrics.horizontalAdvance(text) + 40, metrics.height() + 20);
    QImage image(logical * scale(), QImage::Format_RGB32);
    image.setDevicePixelRatio(scale());
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(QPoint(0, 0), logical), Qt::AlignCenter, text);
    }
    QImage blank(image.size(), QImage::Format_RGB32);
    blank.fill(Qt::white);
    return difference(image, blank);
}

// How far the box at this scale lies from the 100 % box scaled, along one axis: by the nearer
// of its start, centre and end, whichever the text is aligned to.
double shift(double start, double length, double expectedStart, double expectedLength)
{
    return std::min({std::abs(start - expectedStart), std::abs(start + length / 2 - expectedStart - expectedLength / 2),
                     std::abs(start + length - expectedStart - expectedLength)});
}

// Every caption of every window, by window, control and column.
QMap<QString, Caption> measureAll()
{
    QMap<QString, Caption> all;
    for (SkinnedWindow* window : WindowSet::all()) {
        window->showWindow();
        const QString prefix = window->objectName() + QLatin1Char('/');
        SkinnedTitleBar* bar = window->titleBar();
        all.insert(prefix + QStringLiteral("titleBar"),
                   measure(bar, bar->caption(), Skin::captionFont(), [bar](const QString& t) { bar->setCaption(t); }));
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisible() || w->objectName().isEmpty())
                continue;
            const QString key = prefix + w->objectName();
            if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty() && b->text().size() > 1) {
                all.insert(key, measure(b, b->text(), b->font(), [b](const QString& t) { b->setText(t); }));
            } else if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty() && !l->wordWrap()) {
                all.insert(key, measure(l, l->text(), l->font(), [l](const QString& t) { l->setText(t); }));
            } else if (auto* list = qobject_cast<QTreeWidget*>(w)) {
                QTreeWidgetItem* header = list->headerItem();
                for (int column = 0; column < list->columnCount(); ++column) {
                    const QString text = header->text(column);
                    all.insert(key + QLatin1Char('#') + QString::number(column),
                               measure(list->header(), text, list->header()->font(),
                                       [header, column](const QString& t) { header->setText(column, t); }));
                }
            }
        }
        window->hideWindow();
    }
    return all;
}

// The 100 % measurements, from this program run again at scale 1.
QMap<QString, Caption> referenceAtOne()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Whatever scaled this run (the factor, the screens' factors, the X resource Xft.dpi).
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1"));
    environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    environment.insert(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"), QStringLiteral("0"));
    environment.insert(QStringLiteral("QUORVANE_PRINT_CAPTIONS"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QMap<QString, Caption> reference;
    if (!child.waitForFinished(300'000) || child.exitCode() != 0)
        return reference;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 7)
            continue;
        Caption c;
        c.box = QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
        c.ink = f[5].toDouble();
        c.bold = f[6] == "1";
        reference.insert(QString::fromUtf8(f[0]), c);
    }
    return reference;
}

} // namespace

class SkinScalingTest : public QObject
{
    Q_OBJECT
public:
    // The child's part: the 100 % measurements on standard output.
    static int printCaptions()
    {
        configureApplication(*qApp);
        WindowSet::create();
        const QMap<QString, Caption> all = measureAll();
        for (auto it = all.begin(); it != all.end(); ++it) {
            const QRect b = it->box;
            std::printf("%s\t%d\t%d\t%d\t%d\t%.2f\t%d\n", qPrintable(it.key()), b.x(), b.y(), b.width(), b.height(),
                        it->ink, it->bold ? 1 : 0);
        }
        WindowSet::destroy();
        return 0;
    }

private:
    QMap<QString, Caption> m_captions;
    QMap<QString, Caption> m_reference;

private slots:
    void initTestCase()
    {
        configureApplication(*qApp);
        WindowSet::create();
        qInfo("scale %g", scale());
        m_captions = measureAll();
        QVERIFY(m_captions.size() > 60);
        m_reference = qFuzzyCompare(scale(), 1.0) ? m_captions : referenceAtOne();
        QVERIFY2(m_reference.size() == m_captions.size(), "the run at scale 1 measured other captions");
    }
    void cleanupTestCase() { WindowSet::destroy(); }

    // Each caption is drawn whole: as wide and as high as the same text drawn alone, give or take
    // the faint edge pixels a fractional position moves across the threshold.
    void nothingIsCutOff()
    {
        QStringList cut;
        for (auto it = m_captions.begin(); it != m_captions.end(); ++it) {
            const Caption& c = *it;
            const QRect whole = alone(c.text, c.font).box;
            if (c.box.isEmpty() || std::abs(c.box.width() - whole.width()) > 2 || std::abs(c.box.height() - whole.height()) > 2)
                cut << QStringLiteral("%1 (%2x%3, alone %4x%5)").arg(it.key()).arg(c.box.width()).arg(c.box.height())
                           .arg(whole.width()).arg(whole.height());
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }

    // Against 100 %: the text is the scale times as high (within a pixel at 100 %, and one of the
    // screen's for the faint edges of a fractional position) and as wide,
    // sits where it sat, scaled, and carries the scale squared times the ink; letters drawn at
    // 100 % and spaced at the scale carry about 1/scale^2 of it.
    void captionsGrowWithTheScale()
    {
        const double f = scale();
        QStringList wrong;
        for (auto it = m_captions.begin(); it != m_captions.end(); ++it) {
            const Caption& c = *it;
            const Caption& one = m_reference[it.key()];
            const QRectF expected(QPointF(one.box.topLeft()) * f, QSizeF(one.box.size()) * f);
            QStringList faults;
            if (std::abs(c.box.height() - expected.height()) > f + 1)
                faults << QStringLiteral("height %1, expected %2").arg(c.box.height()).arg(expected.height());
            if (std::abs(c.box.width() - expected.width()) > 0.08 * expected.width() + 1)
                faults << QStringLiteral("width %1, expected %2").arg(c.box.width()).arg(expected.width());
            const double dx = shift(c.box.x(), c.box.width(), expected.x(), expected.width());
            const double dy = shift(c.box.y(), c.box.height(), expected.y(), expected.height());
            if (dx > f + 1 || dy > f + 1)
                faults << QStringLiteral("moved by %1,%2").arg(dx).arg(dy);
            const double ink = c.ink / (one.ink * f * f);
            if (ink < 0.6 || ink > 1.6)
                faults << QStringLiteral("ink %1 of the scaled 100 %").arg(ink, 0, 'f', 2);
            if (!faults.isEmpty())
                wrong << it.key() + QStringLiteral(": ") + faults.join(QStringLiteral(", "));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }

    // Bold captions (title bars, bold buttons and labels) are drawn in a face that carries
    // clearly more ink than the regular dialog text of the same words, at this scale.
    void boldStaysBold()
    {
        QStringList light;
        int bold = 0;
        for (auto it = m_captions.begin(); it != m_captions.end(); ++it) {
            if (!it->bold)
                continue;
            ++bold;
            const double ratio = alone(it->text, it->font).ink / alone(it->text, Skin::dialogFont()).ink;
            if (ratio < 1.25)
                light << QStringLiteral("%1 (%2)").arg(it.key()).arg(ratio, 0, 'f', 2);
        }
        QVERIFY(bold >= 9);
        QVERIFY2(light.isEmpty(), qPrintable(light.join(QStringLiteral("; "))));
    }

    // The pictures come in the screen's own pixels: the About banner from the picture drawn at
    // twice the size (smoothly brought to the scale), the side panel's pin drawn at it, never a
    // 100 % bitmap stretched by the painter.
    void picturesFitTheScale()
    {
        const double f = scale();
        const QPixmap banner = Form6->Image1->pixmap();
        QCOMPARE(banner.size(), (QSizeF(BannerSize) * f).toSize());
        QCOMPARE(banner.devicePixelRatio(), f);
        if (f > 1) {
            // Drawn, not enlarged: the 2x picture has detail between the 100 % pixels.
            const QImage doubled = aboutBanner().scaled(BannerSize * 2);
            QVERIFY(aboutBanner(2).size() == doubled.size() && aboutBanner(2) != doubled);
        }
        auto* pin = Form1->findChild<QToolButton*>(QStringLiteral("suiSideChannel1Pin"));
        QVERIFY(pin);
        const QPixmap icon = pin->icon().pixmap(pin->iconSize(), f);
        QCOMPARE(icon.size(), (QSizeF(pin->iconSize()) * f).toSize());
        QCOMPARE(icon.devicePixelRatio(), f);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    if (qEnvironmentVariableIsSet("QUORVANE_PRINT_CAPTIONS"))
        return SkinScalingTest::printCaptions();
    SkinScalingTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_skin_scaling.moc"
