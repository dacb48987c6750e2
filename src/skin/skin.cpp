#include "skin/skin.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QRawFont>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <future>

namespace Skin {

namespace {
bool g_tahomaBoldLoaded = false;
// Set when the screen is scaled and the bitmap faces gave way to outlines (see loadFonts()).
bool g_scaledFaces = false;
QString g_dialogFamily = QStringLiteral("MS Sans Serif");
// Waited for at exit too, should no font ever be loaded.
std::future<void> g_fontConfiguration;

// The windows are laid out in pixels, so fonts are sized in pixels too: 8 points at 96 dpi
// is an 11-pixel character height, whatever the screen's dpi.
constexpr int EightPointPixels = 11;
// The loaded MS Sans Serif's 8-point strike: 13 pixels from ascent to descent.
constexpr int DialogAscent = 11;
constexpr int DialogDescent = 2;

// The family of Tahoma's outlines standing in for MS Sans Serif; as long as "Tahoma", so the
// name can be changed in place.
const char StandInFamily[] = "QvSans";

quint16 read16(const QByteArray& d, qsizetype at) { return quint16((uchar(d[at]) << 8) | uchar(d[at + 1])); }
quint32 read32(const QByteArray& d, qsizetype at) { return (quint32(read16(d, at)) << 16) | read16(d, at + 2); }
void write16(QByteArray& d, qsizetype at, int v)
{
    d[at] = char((v >> 8) & 0xFF);
    d[at + 1] = char(v & 0xFF);
}

// Tahoma's outlines made into a stand-in for MS Sans Serif, whose face has only bitmaps and
// cannot be drawn at a scaled size: Qt would draw its 100 % glyphs at scaled positions. At 11
// pixels the two agree in x-height and nearly in widths; the copy gets MS Sans Serif's advance
// widths and line metrics, so every text is as wide and every line as high as at 100 %, and
// sits where it sits there. Its embedded bitmaps are hidden (they carry Tahoma's own metrics)
// and it is renamed, so it never stands for Tahoma itself. Empty when a file is not the
// TrueType font expected.
QByteArray dialogStandIn(QByteArray font, const QByteArray& bitmapFace)
{
    if (font.size() < 12)
        return {};
    const int tableCount = read16(font, 4);
    if (12 + 16 * qsizetype(tableCount) > font.size())
        return {};
    QHash<QByteArray, std::pair<qsizetype, qsizetype>> tables;  // offset, length
    for (int i = 0; i < tableCount; ++i) {
        const qsizetype record = 12 + 16 * i;
        const QByteArray tag = font.mid(record, 4);
        const qsizetype offset = read32(font, record + 8);
        const qsizetype length = read32(font, record + 12);
        if (offset + length > font.size())
            return {};
        if (tag == "EBLC" || tag == "EBDT" || tag == "EBSC")
            font.replace(record, 4, tag.toLower());
        else
            tables.insert(tag, {offset, length});
    }
    const auto table = [&tables](const char* tag, qsizetype least) -> qsizetype {
        const auto t = tables.value(tag, {-1, 0});
        return t.second >= least ? t.first : -1;
    };
    const qsizetype head = table("head", 54), hhea = table("hhea", 36), hmtx = table("hmtx", 4);
    const qsizetype os2 = table("OS/2", 78), name = table("name", 6), post = table("post", 12);
    if (head < 0 || hhea < 0 || hmtx < 0 || name < 0)
        return {};
    const int unitsPerEm = read16(font, head + 18);
    if (unitsPerEm == 0)
        return {};
    const auto units = [unitsPerEm](int pixels) { return unitsPerEm * pixels / EightPointPixels; };

    // In font units, so that 11 pixels give exactly the strike's 11 and 2 (never 2.0something).
    write16(font, hhea + 4, units(DialogAscent));
    write16(font, hhea + 6, -units(DialogDescent));
    write16(font, hhea + 8, 0);
    if (os2 >= 0) {
        write16(font, os2 + 68, units(DialogAscent));
        write16(font, os2 + 70, -units(DialogDescent));
        write16(font, os2 + 72, 0);
        write16(font, os2 + 74, units(DialogAscent));
        write16(font, os2 + 76, units(DialogDescent));
    }

    // Links are underlined as at 100 %: one pixel thick, on the last row of the line.
    if (post >= 0) {
        write16(font, post + 8, -units(1));
        write16(font, post + 10, units(1));
    }

    // Each character MS Sans Serif has gets its advance, whole pixels at 11.
    const int advanced = std::min<qsizetype>(read16(font, hhea + 34), tables.value("hmtx").second / 4);
    const QRawFont outline(font, EightPointPixels);
    const QRawFont bitmap(bitmapFace, EightPointPixels);
    if (!outline.isValid() || !bitmap.isValid())
        return {};
    for (char16_t c = 0x20; c <= 0xFF; ++c) {
        if (c == 0x7F || !bitmap.supportsCharacter(c) || !outline.supportsCharacter(c))
            continue;
        const QString text(QChar{c});
        const QList<quint32> glyph = outline.glyphIndexesForString(text);
        const QList<QPointF> advance = bitmap.advancesForGlyphIndexes(bitmap.glyphIndexesForString(text));
        if (glyph.size() == 1 && advance.size() == 1 && glyph[0] < quint32(advanced))
            write16(font, hmtx + 4 * glyph[0], units(qRound(advance[0].x())));
    }

    // Every "Tahoma" in the names becomes the stand-in's name, in place.
    const qsizetype nameLength = tables.value("name").second;
    const int nameCount = read16(font, name + 2);
    const qsizetype strings = name + read16(font, name + 4);
    const QByteArray from("Tahoma"), to(StandInFamily);
    for (int i = 0; i < nameCount && 6 + 12 * (i + 1) <= nameLength; ++i) {
        const qsizetype record = name + 6 + 12 * i;
        const int platform = read16(font, record);
        const qsizetype length = read16(font, record + 8);
        const qsizetype at = strings + read16(font, record + 10);
        if (at + length > font.size())
            return {};
        const int width = platform == 1 ? 1 : 2;  // Macintosh names one byte a character, others UTF-16
        for (qsizetype c = at; c + width * from.size() <= at + length; c += width) {
            bool match = true;
            for (int k = 0; k < from.size() && match; ++k)
                match = font[c + width * k + width - 1] == from[k] && (width == 1 || font[c + 2 * k] == 0);
            if (match)
                for (int k = 0; k < to.size(); ++k)
                    font[c + width * k + width - 1] = to[k];
        }
    }
    return font;
}

// True when any screen draws more than one pixel to the window's pixel.
bool screensScaled()
{
    return qGuiApp && !qFuzzyCompare(qGuiApp->devicePixelRatio(), 1.0);
}
} // namespace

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
    const QString folder = QStringLiteral("/usr/share/wine/fonts/");
    if (screensScaled() && QFile::exists(folder + QStringLiteral("ms_sans_serif.ttf"))) {
        // Scaled, the painter enlarges outlines but never bitmaps: the bitmap-only MS Sans
        // Serif gives way to Tahoma's outlines, and the bold to a face whose outlines are bold
        // (Tahoma's bold is bold in its small bitmaps only; its outlines are hardly heavier than
        // the regular's). Fontconfig finds Liberation Sans Bold itself.
        QFile tahoma(folder + QStringLiteral("tahoma.ttf"));
        QFile bitmapFace(folder + QStringLiteral("ms_sans_serif.ttf"));
        if (tahoma.open(QIODevice::ReadOnly) && bitmapFace.open(QIODevice::ReadOnly)) {
            const QByteArray standIn = dialogStandIn(tahoma.readAll(), bitmapFace.readAll());
            if (!standIn.isEmpty() && QFontDatabase::addApplicationFontFromData(standIn) >= 0) {
                g_dialogFamily = QLatin1String(StandInFamily);
                g_scaledFaces = true;
            }
        }
        if (g_scaledFaces)
            return;
    }
    for (const char* name : {"ms_sans_serif.ttf", "tahoma.ttf", "tahomabd.ttf"}) {
        const QString path = folder + QLatin1String(name);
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

// At scaled sizes the bold face, outlined and bold.
static QFont scaledBoldFont()
{
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(EightPointPixels);
    f.setBold(true);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

QFont dialogFont()
{
    QFont f(g_dialogFamily);
    f.setPixelSize(EightPointPixels);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

QFont boldDialogFont()
{
    if (g_scaledFaces)
        return scaledBoldFont();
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
    if (g_scaledFaces)
        return scaledBoldFont();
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
        " border-radius: 2px; font: bold 11px '%1'; padding: 0px; }").arg(captionFont().family()) + QStringLiteral(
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
