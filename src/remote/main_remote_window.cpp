#include "remote/main_remote_window.h"

MainRemoteWindow* Form1 = nullptr;

static WindowSpec windowSpec()
{
    return WindowSpec{QStringLiteral("Form1"), QStringLiteral("Quorvane Remote - Execute XBE for EvoX ONLY"),
                      QSize(370, 355), TitleButtons{true, true, false, true}, false, std::nullopt};
}

MainRemoteWindow::MainRemoteWindow(QWidget* parent)
    : SkinnedWindow(windowSpec(), parent)
{
    Edit1 = new SuiEdit(QStringLiteral("Edit1"), this);
    place(Edit1, 200, 48, 153, 19);
    Memo1 = new LogPane(QStringLiteral("Memo1"), this, SuiMemo::Options{true, false, false, true});
    place(Memo1, 200, 144, 153, 185);
}

void MainRemoteWindow::formCreate()
{
}
