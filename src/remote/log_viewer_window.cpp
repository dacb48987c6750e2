/*
 * Builds a skinned window whose one button loads the console's log page into the embedded view;
 * the address comes from the main window at each click, so no copy of it is kept here.
 */
#include "remote/log_viewer_window.h"

#include "platform/guard.h"
#include "remote/main_remote_window.h"

LogViewerWindow* Form2 = nullptr;

static WindowFrame windowFrame()
{
    return WindowFrame{QStringLiteral("Form2"), QStringLiteral("neXgen Log File"), QSize(458, 364),
                      TitleButtons{false, false, false, true}, false, std::nullopt};
}

LogViewerWindow::LogViewerWindow(QWidget* parent)
    : SkinnedWindow(windowFrame(), parent)
    , suiGroupBox1(new SuiGroupBox(QStringLiteral("suiGroupBox1"), QStringLiteral("neXgen Log File"), this))
    , suiButton1(new SuiButton(QStringLiteral("suiButton1"), QStringLiteral("Load Log File"), suiGroupBox1))
    , HTTP(new PageView(QStringLiteral("HTTP"), this))
{
    place(suiGroupBox1, 8, 32, 441, 321);
    // Relative to the group box: 24 here is 56 in the window, so the button ends at 73, above the
    // view's top at 80.
    place(suiButton1, 8, 24, 425, 17);
    // The view lies over the frame, not inside it.
    place(HTTP, 16, 80, 425, 265);
    HTTP->raise();
    HTTP->setAccessibleName(QStringLiteral("neXgen log page"));
    connectGuarded(suiButton1, &QPushButton::clicked, this, [this](bool) { suiButton1Click(); });
}

void LogViewerWindow::suiButton1Click()
{
    // Form1 has to be set before a click; " xbox " typed there requests "xbox/log.html".
    HTTP->navigate(Form1->Edit1->text().trimmed() + QStringLiteral("/log.html"));
}
