#include "filemanager/file_manager_window.h"

FileManagerWindow* Form4 = nullptr;
FileManagerWindow* Form5 = nullptr;

static WindowSpec windowSpec(FileManagerKind kind)
{
    if (kind == FileManagerKind::Evox)
        return WindowSpec{QStringLiteral("Form4"), QStringLiteral("Evolution-X FTP Client"), QSize(585, 389),
                          TitleButtons{false, false, false, true}, false, std::nullopt};
    return WindowSpec{QStringLiteral("Form5"), QStringLiteral("neXgen FTP Client"), QSize(585, 368),
                      TitleButtons{false, false, false, true}, false, std::nullopt};
}

FileManagerWindow::FileManagerWindow(FileManagerKind kind, QWidget* parent)
    : SkinnedWindow(windowSpec(kind), parent)
    , m_kind(kind)
{
}

void FileManagerWindow::formCreate()
{
}
