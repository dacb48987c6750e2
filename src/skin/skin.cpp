#include "skin/skin.h"

#include <QFile>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <future>

namespace Skin {

namespace {
bool g_tahomaBoldLoaded = false;
// Waited for at exit too, should no font ever be loaded.
std::future<void> g_fontConfiguration;
}

void startReadingFontConfiguration()
{
    // Fontconfig's initialisation is thread-safe, and nothing else uses it before loadFonts().
    if (!g_fontConfiguration.valid())
        g_fontConfiguration = std::async(std::launch::async, [] { FcInit(); });
}

void loadFonts()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    if (g_fontConfiguration.valid())
        g_fontConfiguration.get();
    for (const char* name : {"ms_sans_serif.ttf", "tahoma.ttf", "tahomabd.ttf"}) {
        const QString path = QStringLiteral("/usr/share/wine/fonts/") + QLatin1String(name);
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0
            && QLatin1String(name) == QLatin1String("tahomabd.ttf"))
            g_tahomaBoldLoaded = true;
    }
}

// The loaded Tahoma bold is an outline face whose stems come out about 1.5 pixels wide at
// 11 pixels: smoothed, they turn into grey 1-pixel strokes lighter than the regular text beside
// them. Drawn without smoothing and fully hinted, its stems snap to 2 solid pixels and the
// advances follow the hinted glyphs (with lighter hinting "Remote" splits after the "m"), so
// the bold reads bold; lines come out about 2 % wider, which every caption has room for.
static void sharpenLoadedTahomaBold(QFont& f)
{
    if (g_tahomaBoldLoaded && f.bold() && f.family() == QLatin1String("Tahoma")) {
        f.setStyleStrategy(QFont::NoAntialias);
        f.setHintingPreference(QFont::PreferFullHinting);
    }
}

// The windows are laid out in pixels, so fonts are sized in pixels too: 8 points at 96 dpi
// is an 11-pixel character height, whatever the screen's dpi.
static constexpr int EightPointPixels = 11;

QFont dialogFont()
{
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(EightPointPixels);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

QFont boldDialogFont()
{
    QFont f = dialogFont();
    // The MS Sans Serif face we load has no bold style and Qt does not embolden it, so bold
    // dialog text would look regular: Tahoma, its close relative, lends its bold then.
    const QStringList styles = QFontDatabase::styles(f.family());
    const bool hasBold = std::any_of(styles.begin(), styles.end(),
                                     [&f](const QString& style) { return QFontDatabase::bold(f.family(), style); });
    if (!styles.isEmpty() && !hasBold)
        f.setFamily(QStringLiteral("Tahoma"));
    f.setBold(true);
    sharpenLoadedTahomaBold(f);
    return f;
}

QFont captionFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(EightPointPixels);
    f.setBold(true);
    f.setStyleHint(QFont::SansSerif);
    sharpenLoadedTahomaBold(f);
    return f;
}

QColor bodyColour() { return QColor(0xFB, 0xFB, 0xFB); }
QColor menuBarColour() { return QColor(0xD6, 0xD3, 0xCE); }
QColor highlightColour() { return QColor(0x2D, 0x30, 0xC4); }

void paintTitleBar(QPainter& p, const QRect& r)
{
    // Protein: a deep blue band with a lighter sheen in its upper half.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, QColor(0x6A, 0x8E, 0xD8));
    g.setColorAt(0.45, QColor(0x2F, 0x5B, 0xC0));
    g.setColorAt(1.0, QColor(0x1C, 0x3C, 0x94));
    p.fillRect(r, g);
    p.setPen(QColor(0x14, 0x2A, 0x6E));
    p.drawLine(r.bottomLeft(), r.bottomRight());
}

void paintSideBar(QPainter& p, const QRect& r, bool hovered)
{
    QLinearGradient g(r.topLeft(), r.topRight());
    g.setColorAt(0.0, hovered ? QColor(0x8C, 0xA8, 0xE6) : QColor(0x5C, 0x7E, 0xCC));
    g.setColorAt(1.0, hovered ? QColor(0x4C, 0x70, 0xD0) : QColor(0x2A, 0x4C, 0xA8));
    p.fillRect(r, g);
}

QString titleButtonStyle()
{
    return QStringLiteral(
        "QToolButton { color: white; background: transparent; border: 1px solid rgba(255,255,255,90);"
        " border-radius: 2px; font: bold 11px 'Tahoma'; padding: 0px; }"
        "QToolButton:hover { background: rgba(255,255,255,60); }"
        "QToolButton:pressed { background: rgba(0,0,0,60); }"
        "QToolButton:focus { border: 1px solid white; }");
}

QString applicationStyle()
{
    return QStringLiteral(
        "QPushButton { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFFFFF, stop:1 #DCE3F2);"
        " border: 1px solid #5C6E94; border-radius: 2px; padding: 0px 4px; }"
        "QPushButton:hover { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFFFFF, stop:1 #C4D2F0); }"
        "QPushButton:pressed { background: #B8C8EC; }"
        "QPushButton:disabled { color: #9A9A9A; border-color: #B0B8C8; }"
        "QPushButton:focus { border-color: #2D30C4; }"
        "QLineEdit { background: white; border: 1px solid #7F9DB9; padding: 0px 1px; }"
        "QLineEdit:focus { border-color: #2D30C4; }"
        "QPlainTextEdit { background: white; border: 1px solid black; }"
        "QPlainTextEdit:focus { border-color: #2D30C4; }"
        "QComboBox { background: #FBFBFB; border: 1px solid black; padding: 0px 2px; }"
        "QComboBox:focus { border-color: #2D30C4; }"
        "QComboBox::drop-down { border-left: 1px solid black; width: 15px; background: #FBFBFB; }"
        "QTreeView { background: white; border: 1px solid #7F9DB9; }"
        "QTreeView:focus { border-color: #2D30C4; }"
        "QHeaderView::section { background: #F0F0F0; border: 0px; border-right: 1px solid #C0C0C0;"
        " border-bottom: 1px solid #C0C0C0; padding: 0px 3px; }"
        "QGroupBox { border: 1px solid #7F9DB9; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0px 2px; }"
        "QToolTip { background: #FFFFE1; color: black; border: 1px solid black; }");
}

} // namespace Skin
