/*
 * Builds a window of widgets at fixed positions and chooses its banner for the screen's pixel
 * ratio. The banner passes from an embedded resource through the JPEG decoder into a pixmap; a
 * failure on the way leaves a null picture, and the window is then built without one. Four memos
 * lie on one rectangle, so stacking order alone decides which can be read: creation order at
 * first, later the click handler, which raises the memo belonging to the combo box's current
 * index.
 */
#include "about/about_window.h"

#include "platform/guard.h"
#include "about/jpeg_decoder.h"

#include <QFile>
#include <QPixmap>

#include <algorithm>

// Null until the window set has built the window, and null again once the set is destroyed.
AboutWindow* Form6 = nullptr;

static WindowFrame windowFrame()
{
    return WindowFrame{QStringLiteral("Form6"), QStringLiteral("About Quorvane Remote"), QSize(498, 327),
                      TitleButtons{false, false, false, true}, false, std::nullopt};
}

QImage aboutBanner(int scale)
{
    // Any scale other than 2 selects the plain picture. Nothing is cached: each call reads and
    // decodes the resource again.
    QFile file(scale == 2 ? QStringLiteral(":/about/banner@2x.jpg") : QStringLiteral(":/about/banner.jpg"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("About banner missing from the program");
        return {};
    }
    QString error;
    const QImage image = JpegDecoder::decode(file.readAll(), &error);
    if (image.isNull())
        qWarning("About banner cannot be decoded: %s", qPrintable(error));
    return image;
}

QPixmap aboutBannerPixmap(qreal devicePixelRatio)
{
    if (devicePixelRatio <= 1.0)
        return QPixmap::fromImage(aboutBanner());
    // Scaled screens get the picture drawn at twice the size, brought to the screen's pixels
    // smoothly where the scale is not 2, rather than the 100 % picture enlarged.
    QImage image = aboutBanner(2);
    // Without a usable double-size picture the plain one is used; its pixel ratio stays 1, so it
    // is enlarged when painted.
    if (image.isNull())
        return QPixmap::fromImage(aboutBanner());
    // Each side is rounded separately: at a ratio of 1.5 the 497 x 105 banner becomes 745.5 x
    // 157.5 and so 746 x 158. The scaling below ignores the aspect ratio in order to hit exactly
    // this size.
    const QSize device = (QSizeF(BannerSize) * devicePixelRatio).toSize();
    if (image.size() != device)
        image = image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Tells Qt that these are device pixels. Otherwise the 746 pixels of the example would count
    // as 746 layout units, and the 497 wide label would cut the picture off.
    image.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(image);
}

namespace {

// The controls sit on the skinned frame, which starts one pixel in from the window's left edge.
void onFrame(QWidget* w, int left, int top, int width, int height)
{
    place(w, left + 1, top, width, height);
}

// Labels size themselves to their text, so the program's name never gets clipped; the given
// width is the least they take.
void fitToText(QLabel* l)
{
    // Call this after onFrame(), which would set the width back, and after any font change, as the
    // hint depends on the font. A label placed 181 wide with a hint of 200 grows to 200; with a
    // hint of 150 it stays at 181.
    l->resize(std::max(l->width(), l->sizeHint().width()), l->height());
}

QLabel* label(const QString& name, const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// The memos show no caption: each is named after the feature list it holds.
SuiMemo* featureMemo(const QString& name, const QString& accessibleName, const QStringList& lines, bool scrollBar,
                     QWidget* parent)
{
    SuiMemo::Options options;
    options.verticalScrollBar = scrollBar;
    auto* memo = new SuiMemo(name, parent, options);
    memo->setAccessibleName(accessibleName);
    memo->setLines(lines);
    // The same rectangle for each memo, so the front one hides the others completely. A memo
    // placed elsewhere would break the switching by raise().
    onFrame(memo, 312, 160, 177, 113);
    return memo;
}

} // namespace

AboutWindow::AboutWindow(QWidget* parent)
    : SkinnedWindow(windowFrame(), parent)
{
    Image1 = label(QStringLiteral("Image1"), QString(), this);
    // With the one-pixel inset the banner covers columns 1 to 497, which ends it exactly at the
    // 498 pixel width given in windowFrame().
    onFrame(Image1, 0, 24, BannerSize.width(), BannerSize.height());
    Image1->setAccessibleName(QStringLiteral("Quorvane Remote banner"));
    const QPixmap banner = aboutBannerPixmap(Image1->devicePixelRatioF());
    if (!banner.isNull())
        Image1->setPixmap(banner);

    Label1 = label(QStringLiteral("Label1"), QStringLiteral("Quorvane Remote v1.0.0.12"), this);
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(16);
    // Set before fitToText() measures the label, or the width would be that of the previous font.
    Label1->setFont(arial);
    onFrame(Label1, 8, 152, 181, 18);
    fitToText(Label1);

    Label2 = label(QStringLiteral("Label2"), QStringLiteral("The Advanced Quorvane Remote."), this);
    onFrame(Label2, 8, 184, 154, 13);
    fitToText(Label2);
    Label3 = label(QStringLiteral("Label3"), QStringLiteral("Evolution-X Features As Well."), this);
    onFrame(Label3, 8, 200, 140, 13);
    fitToText(Label3);
    Label4 = label(QStringLiteral("Label4"),
                   QStringLiteral("Quorvane Remote drives a console running neXgen or EvoX from your PC: "
                                  "commands, log page, FTP and dashboard settings. Features available are:"),
                   this);
    // The text wraps inside its fixed 241 x 52 area, so this label is not passed to fitToText().
    Label4->setWordWrap(true);
    onFrame(Label4, 8, 224, 241, 52);

    // The arrow runs under the links and ends just left of the combo box.
    Label5 = label(QStringLiteral("Label5"), QString(98, QLatin1Char('-')) + QLatin1Char('>'), this);
    onFrame(Label5, 8, 304, 300, 13);
    // Created after Label5 so that the links are stacked above it: they take rows 296 to 308, and
    // the arrow's label begins at row 304.
    suiURLLabel1 = new SuiUrlLabel(QStringLiteral("suiURLLabel1"), QStringLiteral("Offical Home-Page"),
                                   QStringLiteral(QUORVANE_HOME_URL), this);
    onFrame(suiURLLabel1, 8, 296, 89, 13);
    suiURLLabel2 = new SuiUrlLabel(QStringLiteral("suiURLLabel2"), QStringLiteral("Email Ketherlow with Bugs/Comments"),
                                   QStringLiteral(QUORVANE_MAIL_URL), this);
    onFrame(suiURLLabel2, 112, 296, 184, 13);

    // Created back to front: the empty memo is in front when the window is first shown.
    suiMemo4 = featureMemo(QStringLiteral("suiMemo4"), QStringLiteral("Misc features"),
                           {QStringLiteral("Contains Update Form")}, false, this);
    suiMemo1 = featureMemo(QStringLiteral("suiMemo1"), QStringLiteral("neXgen features"),
                           {QStringLiteral("neXgen Features"), QString(17, QLatin1Char('=')),
                            QStringLiteral("Edit the XML from PC and Save "), QStringLiteral("it."),
                            QStringLiteral("-Turn Off XBOX"), QStringLiteral("-Restart XBOX"),
                            QStringLiteral("-neXgen FTP"), QStringLiteral("-Show Log"),
                            QStringLiteral("-Eject DVD Tray"), QStringLiteral("-Close DVD Tray"),
                            QStringLiteral("-Removed (Temporary) some "), QStringLiteral("code that would make neXgen "),
                            QStringLiteral("freeze with FTP and I dont know "), QStringLiteral("why it does it.")},
                           true, this);
    suiMemo2 = featureMemo(QStringLiteral("suiMemo2"), QStringLiteral("Evolution-X features"),
                           {QStringLiteral("Evo-X Features"), QString(12, QLatin1Char('=')),
                            QStringLiteral("-EvoX FTP"), QStringLiteral("-Execute XBE from PC"),
                            QStringLiteral("-Format HDD"), QStringLiteral("-Flash BIOS (Use at yuor own risk)"),
                            QStringLiteral("-Edit INI file and Save It."), QString()},
                           false, this);
    // Created last and therefore on top. suiButton1Click() has no case for it, so it is covered
    // from the first shown feature on.
    suiMemo3 = featureMemo(QStringLiteral("suiMemo3"), QStringLiteral("Selected feature"), {}, false, this);

    suiButton1 = new SuiButton(QStringLiteral("suiButton1"), QStringLiteral("Show Selected Feature"), this);
    onFrame(suiButton1, 312, 280, 177, 17);

    suiComboBox1 = new SuiComboBox(QStringLiteral("suiComboBox1"), this);
    // Its text is the choice, not a caption.
    suiComboBox1->setAccessibleName(QStringLiteral("Feature"));
    suiComboBox1->setEditable(true);
    // Typing a text must not add it to the feature list.
    suiComboBox1->setInsertPolicy(QComboBox::NoInsert);
    // The order is tied to the case numbers in suiButton1Click(): 0 raises suiMemo1, 1 suiMemo2
    // and 2 suiMemo4.
    suiComboBox1->addItems({QStringLiteral("neXgen"), QStringLiteral("Evolution-X"), QStringLiteral("Misc")});
    // Adding items to an empty combo box selects the first one, so the choice is cleared
    // afterwards. The prompt has to follow, because clearing the choice also empties the edit
    // text.
    suiComboBox1->setCurrentIndex(-1);
    suiComboBox1->setEditText(QStringLiteral("Select Feature"));
    onFrame(suiComboBox1, 312, 296, 177, 21);

    // The feature browser in its designed order, then the links.
    setTabChain({suiComboBox1, suiButton1, suiMemo1, suiMemo2, suiMemo3, suiMemo4, suiURLLabel1, suiURLLabel2});
    suiComboBox1->setFocus();

    connectGuarded(suiButton1, &QPushButton::clicked, this, [this](bool) { suiButton1Click(); });
}

void AboutWindow::suiButton1Click()
{
    // The index decides, not the text in the edit field. With nothing chosen it is -1, and the
    // click leaves the stacking as it is.
    switch (suiComboBox1->currentIndex()) {
    case 0:
        suiMemo1->raise();
        break;
    case 1:
        suiMemo2->raise();
        break;
    case 2:
        suiMemo4->raise();
        break;
    default:
        break;
    }
}
