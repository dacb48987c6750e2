#pragma once

#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"

#include <QLabel>
#include <QPixmap>
#include <QSize>

// The About window: banner, name and version, links and the feature browser.
class AboutWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);

    // "Show Selected Feature": brings the chosen item's memo to the front.
    void suiButton1Click();

    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    SuiUrlLabel* suiURLLabel1;
    SuiUrlLabel* suiURLLabel2;
    // Stacked on one rectangle, back to front at start: 4, 1, 2, 3.
    SuiMemo* suiMemo4;
    SuiMemo* suiMemo1;
    SuiMemo* suiMemo2;
    SuiMemo* suiMemo3;
    SuiButton* suiButton1;
    SuiComboBox* suiComboBox1;
};

extern AboutWindow* Form6;

// The banner's size in the window.
constexpr QSize BannerSize(497, 105);

// The banner, decoded from the picture built into the program (scale 2: the one drawn at twice
// the size); a null image when it is damaged.
QImage aboutBanner(int scale = 1);
// The banner for a screen of that pixel ratio, in its pixels.
QPixmap aboutBannerPixmap(qreal devicePixelRatio);
