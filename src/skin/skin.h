#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPainter;
class QRect;

// The program's one skin: colours, fonts and the pictures it draws.
namespace Skin {

// Starts reading the system's font configuration on a thread of its own, before the
// application object exists: it takes milliseconds the connection to the display can hide.
// loadFonts() waits for it to end before Qt touches the fonts.
void startReadingFontConfiguration();

// Loads the fonts the windows are laid out for, where the system has them. On a scaled screen
// (known once the application object exists) outline faces stand in for the bitmap faces.
void loadFonts();

QFont dialogFont();    // 8-point MS Sans Serif; scaled, Tahoma's outlines on its widths and lines
QFont boldDialogFont();
QFont captionFont();   // bold 8-point Tahoma; scaled, Liberation Sans Bold

QColor bodyColour();   // #FBFBFB
QColor menuBarColour();        // #D6D3CE
QColor highlightColour();      // #2D30C4

void paintTitleBar(QPainter& painter, const QRect& rect);
void paintSideBar(QPainter& painter, const QRect& rect, bool hovered);

QString titleButtonStyle();
QString applicationStyle();

} // namespace Skin
