/*
 * Builds a skinned window that loads the update page into its embedded view when the button is
 * pressed; the constructor itself requests nothing.
 */
#include "remote/update_page_window.h"

#include "platform/guard.h"

UpdatePageWindow* Form10 = nullptr;

static WindowFrame windowFrame()
{
    return WindowFrame{QStringLiteral("Form10"), QStringLiteral("Check for Updates"), QSize(674, 467),
                      TitleButtons{false, false, false, true}, false, std::nullopt};
}

UpdatePageWindow::UpdatePageWindow(QWidget* parent)
    : SkinnedWindow(windowFrame(), parent)
    , suiGroupBox1(new SuiGroupBox(QStringLiteral("suiGroupBox1"), QString(), this))
    , Update(new PageView(QStringLiteral("Update"), this))
    , suiButton1(new SuiButton(QStringLiteral("suiButton1"), QStringLiteral("Check"), this))
    , m_updateUrl(QStringLiteral(QUORVANE_UPDATE_URL))
{
    place(suiGroupBox1, 8, 32, 657, 393);
    // The view lies over the frame, not inside it.
    place(Update, 16, 48, 641, 369);
    Update->raise();
    Update->setAccessibleName(QStringLiteral("Update page"));
    // The frame above ends at 425 (32 + 393), so the button sits 7 pixels below it.
    place(suiButton1, 8, 432, 80, 27);
    connectGuarded(suiButton1, &QPushButton::clicked, this, [this](bool) { suiButton1Click(); });
}

void UpdatePageWindow::suiButton1Click()
{
    // The URL is read at each click, so one given to setUpdateUrl() counts from the next click on.
    Update->navigate(m_updateUrl);
}
