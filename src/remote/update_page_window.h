#pragma once

#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"
#include "web/web_view.h"

// The update page: the program's update page on the makers' web site, loaded on request.
class UpdatePageWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit UpdatePageWindow(QWidget* parent = nullptr);

    // "Check": loads the update page.
    void suiButton1Click();

    // The build fixes the update page's URL; tests point it at a local server.
    QString updateUrl() const { return m_updateUrl; }
    void setUpdateUrl(const QString& url) { m_updateUrl = url; }

    SuiGroupBox* suiGroupBox1;
    PageView* Update;
    SuiButton* suiButton1;

private:
    QString m_updateUrl;
};

extern UpdatePageWindow* Form10;
