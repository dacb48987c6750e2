/*
 * Drives one real About window, reached through the global Form6, with simulated clicks and keys,
 * then feeds the JPEG decoder the banner's bytes, whole, cut short or altered. Qt Test runs the
 * slots in declaration order and the window lives from initTestCase to cleanupTestCase, so the
 * state one test leaves is what the next starts from: the first two need a window where nothing
 * has been chosen yet. The decoder tests use no window and can stand anywhere. The link tests swap
 * the opener that all link labels share, so no browser or mail program starts.
 */
#include "about/about_window.h"
#include "app/application.h"
#include "about/jpeg_decoder.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

namespace {

// Read from the source tree through a compiled-in path, so the test does not depend on the working
// directory. A file that cannot be opened gives an empty array, which callers can check for.
QByteArray bannerBytes()
{
    QFile file(QStringLiteral(QUORVANE_SOURCE_DIR "/src/about/banner.jpg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

class AboutWindowTest : public QObject
{
    Q_OBJECT
private:
    // The memo whose face shows in the middle of the stacked rectangle.
    QWidget* frontMemo() const
    {
        // The memos overlap, so the centre of one serves to probe them all. childAt() returns the
        // deepest widget at the point, normally a memo's viewport and not the memo itself, hence
        // the ancestor check in the loop.
        QWidget* hit = Form6->childAt(Form6->suiMemo1->geometry().center());
        for (SuiMemo* memo : {Form6->suiMemo1, Form6->suiMemo2, Form6->suiMemo3, Form6->suiMemo4})
            if (hit == memo || memo->isAncestorOf(hit))
                return memo;
        return nullptr;
    }

    // Selects by index, then presses the button as a user would; the tests look at the front memo
    // only after both steps.
    void choose(int index)
    {
        Form6->suiComboBox1->setCurrentIndex(index);
        QTest::mouseClick(Form6->suiButton1, Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        // Comes before the window is built, so that its widgets are created under the program's
        // own application settings.
        configureApplication(*qApp);
        Form6 = new AboutWindow();
    }
    void cleanupTestCase()
    {
        delete Form6;
        Form6 = nullptr;
    }

    void firstShowHasTheEmptyMemoInFrontAndThePrompt()
    {
        Form6->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(Form6));
        QCOMPARE(frontMemo(), Form6->suiMemo3);
        QVERIFY(Form6->suiMemo3->toPlainText().isEmpty());
        QCOMPARE(Form6->suiComboBox1->currentText(), QString("Select Feature"));
        // The prompt is only text in the edit field, not an item, so the index stays -1 while
        // currentText() is not empty.
        QCOMPARE(Form6->suiComboBox1->currentIndex(), -1);
        QCOMPARE(QApplication::focusWidget(), Form6->suiComboBox1);
        QVERIFY(!Form6->Image1->pixmap().isNull());
        // The name and version are never clipped.
        for (QLabel* l : {Form6->Label1, Form6->Label2, Form6->Label3})
            QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
        QCOMPARE(Form6->Label1->text(), QString("Quorvane Remote v1.0.0.12"));
    }

    // Must run before any test that calls choose(), since it relies on the index still being -1.
    void buttonBeforeAnyChoiceChangesNothing()
    {
        QTest::mouseClick(Form6->suiButton1, Qt::LeftButton);
        QCOMPARE(frontMemo(), Form6->suiMemo3);
        QCOMPARE(Form6->suiComboBox1->currentText(), QString("Select Feature"));
    }

    // Indexes 0, 1 and 2 lead to memos 1, 2 and 4; memo 3 is the empty one shown at the start and
    // belongs to no choice.
    void eachChoiceBringsItsMemoToTheFront_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QStringList>("lines");
        // Lines are compared exactly, so trailing blanks, the spelling and the empty last line of
        // the second row all have to match the memo's text.
        QTest::newRow("neXgen") << 0 << "suiMemo1"
                                << QStringList{"neXgen Features", "=================", "Edit the XML from PC and Save ",
                                               "it.", "-Turn Off XBOX", "-Restart XBOX", "-neXgen FTP", "-Show Log",
                                               "-Eject DVD Tray", "-Close DVD Tray", "-Removed (Temporary) some ",
                                               "code that would make neXgen ", "freeze with FTP and I dont know ",
                                               "why it does it."};
        QTest::newRow("Evolution-X") << 1 << "suiMemo2"
                                     << QStringList{"Evo-X Features", "============", "-EvoX FTP", "-Execute XBE from PC",
                                                    "-Format HDD", "-Flash BIOS (Use at yuor own risk)",
                                                    "-Edit INI file and Save It.", ""};
        QTest::newRow("Misc") << 2 << "suiMemo4" << QStringList{"Contains Update Form"};
    }
    void eachChoiceBringsItsMemoToTheFront()
    {
        QFETCH(int, index);
        QFETCH(QString, memo);
        QFETCH(QStringList, lines);
        choose(index);
        // Stops here when something other than a memo is in front; the next lines dereference the
        // result.
        QVERIFY(frontMemo());
        QCOMPARE(frontMemo()->objectName(), memo);
        QCOMPARE(static_cast<SuiMemo*>(frontMemo())->lines(), lines);
        QCOMPARE(Form6->suiComboBox1->currentIndex(), index);
    }

    void onlyTheNexgenListScrollsAndReachesItsLastLine()
    {
        choose(0);
        QScrollBar* bar = Form6->suiMemo1->verticalScrollBar();
        QVERIFY(Form6->suiMemo1->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
        QVERIFY(bar->maximum() > 0);
        for (SuiMemo* memo : {Form6->suiMemo2, Form6->suiMemo3, Form6->suiMemo4})
            QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        bar->setValue(bar->maximum());
        // The position is in viewport coordinates, 4 pixels in from the left and up from the
        // bottom. After scrolling to the maximum that point has to fall in the last line,
        // otherwise part of the list could not be reached.
        const QTextCursor last = Form6->suiMemo1->cursorForPosition(
            QPoint(4, Form6->suiMemo1->viewport()->height() - 4));
        QCOMPARE(last.block().text(), QString("why it does it."));
    }

    void typingAFeatureNameAddsNoItem()
    {
        Form6->suiComboBox1->setFocus();
        // Selected first so that the typed word replaces the current text instead of being added
        // to it.
        Form6->suiComboBox1->lineEdit()->selectAll();
        QTest::keyClicks(Form6->suiComboBox1, "Other");
        // Return is the key on which an editable QComboBox by default appends the typed text as a
        // new item; the count of 3 shows that this does not happen here.
        QTest::keyClick(Form6->suiComboBox1, Qt::Key_Return);
        QCOMPARE(Form6->suiComboBox1->count(), 3);
    }

    void hideAndShowKeepTheFrontMemoAndChoice()
    {
        choose(2);
        // Closing has to hide the window and not destroy it: the same object is shown again and
        // must still have memo 4 in front.
        Form6->requestClose();
        QVERIFY(!Form6->isVisible());
        Form6->showWindow();
        QCOMPARE(frontMemo(), Form6->suiMemo4);
        QCOMPARE(Form6->suiComboBox1->currentIndex(), 2);
    }

    void focusOrder()
    {
        QList<QWidget*> order;
        QWidget* w = Form6->suiComboBox1;
        for (int i = 0; i < 6; ++i) {
            order << w;
            w = w->nextInFocusChain();
            // The focus chain is a ring that also holds inner parts and widgets of other windows.
            // Those that take no focus, pass it on to a proxy (as a combo box's line edit does) or
            // lie outside the window are skipped, leaving the stops a user meets with Tab.
            while (w->focusPolicy() == Qt::NoFocus || w->focusProxy() || !Form6->isAncestorOf(w))
                w = w->nextInFocusChain();
        }
        QCOMPARE(order, (QList<QWidget*>{Form6->suiComboBox1, Form6->suiButton1, Form6->suiMemo1, Form6->suiMemo2,
                                        Form6->suiMemo3, Form6->suiMemo4}));
    }

    void linkClickOpensTheTrimmedTarget_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("home page") << QString(QUORVANE_HOME_URL) << QStringList{QUORVANE_HOME_URL};
        QTest::newRow("blanks around") << "  mailto:bugs@example.org \t" << QStringList{"mailto:bugs@example.org"};
        // Nothing is left after trimming, so the opener must not be called at all, not even with
        // an empty URL.
        QTest::newRow("blank") << "   " << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void linkClickOpensTheTrimmedTarget()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, opened);
        QStringList seen;
        SuiUrlLabel::setOpener([&seen](const QUrl& url) { seen << url.toString(); });
        // A child of the window but owned by this function: its destructor takes it out of the
        // window again, so each row starts without the previous row's link.
        SuiUrlLabel link("link", "Offical Home-Page", target, Form6);
        place(&link, 9, 296, 89, 13);
        link.show();
        // Other buttons, and a left release without the press on the label, open nothing.
        QTest::mouseClick(&link, Qt::RightButton);
        QTest::mouseClick(&link, Qt::MiddleButton);
        QTest::mouseRelease(&link, Qt::LeftButton);
        QVERIFY(seen.isEmpty());
        QTest::mouseClick(&link, Qt::LeftButton);
        // Replaces the opener that writes to the local list before that list goes away; from here
        // on an unexpected opening fails the test that is running.
        SuiUrlLabel::setOpener([](const QUrl& url) { QFAIL(qPrintable("opened " + url.toString())); });
        QCOMPARE(seen, opened);
    }

    // Blue underlined with a hand pointer; red only while the mouse is over the link.
    void linksTurnRedWhileHovered()
    {
        // The colour of the text as painted: the pixel farthest from the background, named by
        // its strongest channel so that smoothed glyph edges do not matter.
        const auto inkOf = [](QLabel* l) {
            const QImage image = l->grab().toImage();
            // The top right corner is taken to be free of text and stands for the background.
            const QColor background = image.pixelColor(image.width() - 1, 0);
            QColor ink = background;
            int farthest = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // Sum of the channel differences. On white, pure blue scores 255 + 255 + 0 =
                    // 510, while a half-smoothed edge pixel (128, 128, 255) scores only 254, so
                    // the solid part of a glyph wins.
                    const int d = qAbs(c.red() - background.red()) + qAbs(c.green() - background.green())
                                  + qAbs(c.blue() - background.blue());
                    if (d > farthest)
                        farthest = d, ink = c;
                }
            if (ink.blue() > ink.red() + 100 && ink.blue() > ink.green() + 100)
                return QStringLiteral("blue");
            if (ink.red() > ink.green() + 100 && ink.red() > ink.blue() + 100)
                return QStringLiteral("red");
            // Neither colour leads clearly: the "#rrggbb" name then appears in the failure
            // message.
            return ink.name();
        };
        for (SuiUrlLabel* link : {Form6->suiURLLabel1, Form6->suiURLLabel2}) {
            QVERIFY(link->font().underline());
            QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
            QCOMPARE(inkOf(link), QString("blue"));
            // Enter and leave events are sent straight to the label, so the result does not depend
            // on where the real pointer is.
            QEnterEvent enter(QPointF(2, 2), link->mapToGlobal(QPointF(2, 2)), link->mapToGlobal(QPointF(2, 2)));
            QApplication::sendEvent(link, &enter);
            QCOMPARE(inkOf(link), QString("red"));
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(link, &leave);
            QCOMPARE(inkOf(link), QString("blue"));
        }
    }

    void theWindowsLinksHaveTheirTargets()
    {
        QStringList seen;
        SuiUrlLabel::setOpener([&seen](const QUrl& url) { seen << url.toString(); });
        QTest::mouseClick(Form6->suiURLLabel1, Qt::LeftButton);
        QTest::mouseClick(Form6->suiURLLabel2, Qt::LeftButton);
        // Compared as a list, so each label must open exactly one address, in the order of the
        // clicks.
        QCOMPARE(seen, (QStringList{QUORVANE_HOME_URL, QUORVANE_MAIL_URL}));
    }

    void decoderReadsTheBanner()
    {
        const QByteArray bytes = bannerBytes();
        QVERIFY(!bytes.isEmpty());
        QString error;
        const QImage image = JpegDecoder::decode(bytes, &error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        QCOMPARE(image.size(), QSize(497, 105));
        // White in the corner, the green X's upper left arm.
        QVERIFY(qGray(image.pixel(2, 2)) > 245);
        // JPEG is lossy, so the colour is judged by green leading the other channels by more than
        // 50, not by an exact value.
        const QColor x = image.pixelColor(192, 10);
        QVERIFY2(x.green() > x.red() + 50 && x.green() > x.blue() + 50, qPrintable(x.name()));
        QCOMPARE(aboutBanner().size(), QSize(497, 105));
    }

    void decoderFailsCleanlyOnDamagedData_data()
    {
        const QByteArray banner = bannerBytes();
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("truncated") << banner.left(banner.size() / 2);
        QTest::newRow("header only") << banner.left(300);
        QTest::newRow("not a JPEG") << QByteArray("\x89PNG\r\n\x1a\n this is not a picture at all", 38);
        // Valid start and segment markers, after which "ga" stands where the segment length
        // belongs: 0x6761, or 26465, in data of 11 bytes.
        QTest::newRow("start marker then noise") << QByteArray("\xFF\xD8\xFF\xE0garbage", 11);
        QTest::newRow("empty") << QByteArray();
    }
    void decoderFailsCleanlyOnDamagedData()
    {
        QFETCH(QByteArray, data);
        QString error;
        QVERIFY(JpegDecoder::decode(data, &error).isNull());
        // A null image alone is not enough; the decoder must also say why.
        QVERIFY(!error.isEmpty());
    }

    // The banner with the size in its frame header changed: refused from the header alone.
    void decoderRefusesHugePictures_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("65496 x 65281") << 65496 << 65281;
        // Each of these two rows breaks the 8192 limit by one on one side and keeps the banner's
        // real size on the other, so width and height are tested separately.
        QTest::newRow("one column too wide") << 8193 << 105;
        QTest::newRow("one row too tall") << 497 << 8193;
    }
    void decoderRefusesHugePictures()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QByteArray data = bannerBytes();
        qsizetype frame = -1;
        // Finds the first frame header, 0xFF followed by 0xC0 to 0xC2. The bound on i keeps the
        // bytes written below, up to frame + 8, inside the array.
        for (qsizetype i = 0; i + 9 < data.size() && frame < 0; ++i)
            if (uchar(data[i]) == 0xFF && uchar(data[i + 1]) >= 0xC0 && uchar(data[i + 1]) <= 0xC2)
                frame = i;
        QVERIFY(frame >= 0);
        // Marker, length, precision, then height and width, big-endian.
        data[frame + 5] = char(height >> 8);
        data[frame + 6] = char(height & 0xff);
        // A width of 8193 is 0x2001: 0x20 goes here and 0x01 into the next byte.
        data[frame + 7] = char(width >> 8);
        data[frame + 8] = char(width & 0xff);
        QString error;
        QVERIFY(JpegDecoder::decode(data, &error).isNull());
        // The exact text matters: it tells a refusal for size from a failure further on in the
        // decoding.
        QCOMPARE(error, QStringLiteral("JPEG picture larger than 8192 x 8192"));
    }
};

// Supplies main() with a QApplication, which initTestCase() relies on through qApp.
QTEST_MAIN(AboutWindowTest)
#include "test_about_window.moc"
