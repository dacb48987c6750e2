// The FTP windows' directory list as a file list: its rows and their order, the commands of the
// rows (menu and keys), the room the window gives it, and what the settings file keeps of it.
#include "filemanager/file_manager_window.h"

#include "filemanager/copy_queue_panel.h"
#include "filemanager/folder_transfers.h"
#include "ftp/listing_parser.h"
#include "platform/failure.h"
#include "platform/guard.h"
#include "platform/guarded_task.h"
#include "settings/settings_file.h"
#include "skin/controls_hold.h"
#include "skin/popup_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>

namespace {

// The names under which the settings file keeps the view. A changed name would leave the values
// already stored unread.
const QString ShowAllFilesKey = QStringLiteral("showallfiles");
const QString SortColumnKey = QStringLiteral("sortcolumn");
const QString SortOrderKey = QStringLiteral("sortorder");
const QString ColumnsKey = QStringLiteral("listcolumns");
const QString WindowKey = QStringLiteral("window");
const QString ConnectionsKey = QStringLiteral("connections");

// "a,b,c" as numbers; nothing unless there are `count` of them, each at least `minimum`.
std::optional<QList<int>> numbers(const QString& text, int count, int minimum)
{
    // For a count of 3, "50, 60,70" gives 50, 60 and 70, since each part is trimmed; "50,60" and
    // "50,,70" give nothing. An empty text splits into one empty part and fails as well, so a
    // setting without a value needs no test of its own.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != count)
        return std::nullopt;
    QList<int> out;
    for (const QString& part : parts) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok || n < minimum)
            return std::nullopt;
        out << n;
    }
    return out;
}

// Writes the form that numbers() reads back.
QString joined(const QList<int>& values)
{
    QStringList parts;
    for (int v : values)
        parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}

bool isFileRow(const QTreeWidgetItem* row)
{
    const QString attributes = DirectoryRows::attributes(row);
    // A link may lead to a folder: it is tried as one, as before.
    const bool link = attributes.startsWith(QLatin1Char('l')) || attributes.startsWith(QLatin1Char('L'));
    return !DirectoryRows::isParent(row) && !DirectoryRows::isDirectory(row) && !link;
}

} // namespace

// Needs m_folders with its menu already made, since the commands are placed into that menu. Until
// this has run, showAllFiles() answers false and layOutForSize() does nothing.
void FileManagerWindow::setUpList()
{
    SuiListView* list = listView();
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QHeaderView* header = list->header();
    header->setSectionsClickable(true);
    connectGuarded(header, &QHeaderView::sectionClicked, this, [this](int column) { sortBy(column); });

    // Every command of the rows in the list's menu, with its key.
    SuiPopupMenu* menu = m_folders->FolderMenu;
    // Makes a menu item that stands for a button: it takes the button's caption, clicks the button
    // when chosen, and takes over its enabled state each time the menu is about to open. What the
    // command does and when it is allowed is thus decided in one place.
    auto command = [this, menu](const char* name, SuiButton* button, const QKeySequence& key) {
        auto* action = new QAction(button->text(), menu);
        action->setObjectName(QLatin1String(name));
        if (!key.isEmpty()) {
            // Shown beside the item; the keys themselves are the list's and the window's.
            action->setShortcut(key);
            // With this context the key works only while the menu itself has the focus. A wider
            // one would make F5 ambiguous with the window's own shortcut below, and Qt runs
            // neither of two ambiguous shortcuts.
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        // Each goes directly before the same item, so the menu shows them in the order of the
        // calls below.
        menu->insertAction(m_folders->DownloadFolder, action);
        connect(action, &QAction::triggered, button, [button] {
            if (button->isEnabled())
                button->click();
        });
        connect(menu, &QMenu::aboutToShow, action, [action, button] { action->setEnabled(button->isEnabled()); });
        return action;
    };
    command("MenuDownload", suiButton9, QKeySequence());
    command("MenuUpload", suiButton10, QKeySequence());
    command("MenuRename", suiButton15, QKeySequence(Qt::Key_F2));
    command("MenuDeleteFile", suiButton16, QKeySequence(Qt::Key_Delete));
    command("MenuRemoveDir", suiButton11, QKeySequence());
    command("MenuCreateDir", suiButton13, QKeySequence());
    command("MenuRefresh", suiButton14, QKeySequence(Qt::Key_F5));
    menu->insertSeparator(m_folders->DownloadFolder);
    menu->addSeparator();
    ShowAllFiles = menu->addItem(QStringLiteral("ShowAllFiles"), QStringLiteral("Show All Files"));
    ShowAllFiles->setCheckable(true);
    connectGuarded(ShowAllFiles, &QAction::toggled, this, [this](bool on) {
        showRows();
        writeViewSetting(ShowAllFilesKey, on ? QStringLiteral("1") : QStringLiteral("0"));
    });
    ConnectionsMenu = new SuiPopupMenu(QStringLiteral("ConnectionsMenu"), this);
    ConnectionsMenu->setTitle(QStringLiteral("Connections"));
    menu->addMenu(ConnectionsMenu);
    auto* choices = new QActionGroup(ConnectionsMenu);
    // Exclusive, so that ticking one number unticks the one before; setConnections() and
    // readViewSettings() only ever tick.
    choices->setExclusive(true);
    for (int n = 1; n <= MaxConnections; ++n) {
        QAction* choice = ConnectionsMenu->addItem(QStringLiteral("Connections%1").arg(n), QString::number(n));
        choice->setCheckable(true);
        choice->setChecked(n == m_connections);
        choices->addAction(choice);
        // triggered, unlike toggled, is not emitted by setChecked(), so the tick set within
        // setConnections() does not call it again.
        connectGuarded(choice, &QAction::triggered, this, [this, n](bool) { setConnections(n); });
    }

    connect(Path, &QLineEdit::returnPressed, this, [this] { runIfIdle([this] { return pathEntered(); }); });
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refresh, &QShortcut::activated, suiButton14, [this] {
        if (suiButton14->isEnabled())
            suiButton14->click();
    });

    // The places as designed, taken before anything is moved. layOutForSize() works from these
    // each time and not from the present places, so repeated resizing does not add up.
    for (QWidget* w : std::initializer_list<QWidget*>{Memo1, ProgressBar1, Label4, Path, suiButton18, list})
        m_designed.insert(w, w->geometry());
    setMinimumSize(frame().size);
}

bool FileManagerWindow::showAllFiles() const
{
    return ShowAllFiles && ShowAllFiles->isChecked();
}

QList<QAction*> FileManagerWindow::connectionChoices() const
{
    // In the order setUpList() added them, so the choice for n connections is at n - 1.
    return ConnectionsMenu->actions();
}

void FileManagerWindow::setConnections(int count)
{
    // A number outside 1 to MaxConnections becomes the default, which also keeps the lookup below
    // within the list.
    if (count < 1 || count > MaxConnections)
        count = DefaultConnections;
    m_connections = count;
    connectionChoices().value(count - 1)->setChecked(true);
    writeViewSetting(ConnectionsKey, QString::number(count));
}

// --- rows ---

void FileManagerWindow::showRows()
{
    // Builds the rows anew from m_listed, which stays complete whatever is hidden, so "Show All
    // Files" can switch without asking the server. clear() deletes the old rows: a row pointer
    // held across this call is no longer valid.
    SuiListView* list = listView();
    list->setUpdatesEnabled(false);
    list->clear();
    QList<QTreeWidgetItem*> rows;
    if (m_listedHasParent)
        rows << DirectoryRows::makeParentRow();
    const bool all = showAllFiles();
    for (qsizetype i = 0; i < m_listed.size(); ++i) {
        const TFTPDirectoryEntry& e = m_listed[i];
        if (m_listedHasParent && e.name == QLatin1String(".."))
            continue;  // the list's own ".." stands for it
        // The index counts hidden entries too: with entry 1 hidden, the rows carry 0 and 2, and
        // the listed order holds.
        if (all || Listing::isShown(e))
            rows << DirectoryRows::makeRow(e, int(i));
    }
    // Without a chosen column the rows stand just as listed, folders and files mixed as they came.
    if (m_order.column >= 0)
        DirectoryRows::sort(rows, m_order);
    list->addTopLevelItems(rows);
    list->setUpdatesEnabled(true);
}

void FileManagerWindow::addParentRow()
{
    // Kept for later showRows() calls too; the rest mends the list as it stands, without
    // rebuilding it. A listed ".." is removed first, so that there are not two.
    m_listedHasParent = true;
    SuiListView* list = listView();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (DirectoryRows::name(list->topLevelItem(i)) == QLatin1String("..")) {
            // takeTopLevelItem() hands the row over to the caller, so it must be deleted here.
            delete list->takeTopLevelItem(i);
            break;
        }
    }
    list->insertTopLevelItem(0, DirectoryRows::makeParentRow());
}

void FileManagerWindow::sortBy(int column)
{
    if (column < 0 || column > 2)
        return;
    // A new column starts ascending, and a repeated click turns it round: "Size" goes ascending,
    // descending, ascending, and a click on "Name" then starts ascending again.
    DirectoryRows::Order order{column, Qt::AscendingOrder};
    if (m_order.column == column && m_order.direction == Qt::AscendingOrder)
        order.direction = Qt::DescendingOrder;
    m_order = order;
    SuiListView* list = listView();
    list->header()->setSortIndicatorShown(true);
    list->header()->setSortIndicator(column, order.direction);
    // Moves the rows that are there instead of calling showRows(), which would lose the selection.
    DirectoryRows::sortList(*list, order);
    writeViewSetting(SortColumnKey, QString::number(column));
    writeViewSetting(SortOrderKey, order.direction == Qt::AscendingOrder ? QStringLiteral("ascending")
                                                                          : QStringLiteral("descending"));
}

// Goes through the list from the top, so the rows come in the order shown and not in the order
// they were clicked. The ".." row is left out even when selected, so no download or removal of
// several rows can include it.
QList<QTreeWidgetItem*> FileManagerWindow::selectedRows() const
{
    QList<QTreeWidgetItem*> rows;
    SuiListView* list = listView();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        if (row->isSelected() && !DirectoryRows::isParent(row))
            rows << row;
    }
    return rows;
}

// Unlike selectedRows() this can give the ".." row, and null without a selection; callers test for
// both.
QTreeWidgetItem* FileManagerWindow::commandRow() const
{
    return listView()->selected();
}

// --- what the rows do ---

void FileManagerWindow::runIfIdle(std::function<QCoro::Task<void>()> handler)
{
    // As the disabled buttons are: a second command would only meet a busy connection.
    if (m_commands->held())
        return;
    // A command turned away above is dropped, not kept for later.
    GuardedTask::run(std::move(handler));
}

// The ".." row goes up and a file is downloaded; folders and links are left to the double-click's
// handler. With several rows selected, a file row downloads them all, as downloadClick() looks at
// the selection first.
QCoro::Task<void> FileManagerWindow::openRow()
{
    QTreeWidgetItem* row = commandRow();
    if (!row)
        co_return;
    if (DirectoryRows::isParent(row)) {
        co_await goUp();
    } else if (isFileRow(row)) {
        co_await downloadClick();
    } else {
        co_await listViewDblClick();
    }
}

QCoro::Task<void> FileManagerWindow::goUp()
{
    // The outcome of the CWD lists the folder it leads to.
    co_await command(m_client->ChangeDir(QStringLiteral("..")));
}

QCoro::Task<void> FileManagerWindow::pathEntered()
{
    co_await command(m_client->ChangeDir(Path->text()));
}

QCoro::Task<void> FileManagerWindow::downloadClick()
{
    const QList<QTreeWidgetItem*> rows = selectedRows();
    if (rows.size() > 1) {
        // Names are copied before the wait: a new listing meanwhile would delete the rows they
        // came from.
        QStringList names;
        for (const QTreeWidgetItem* row : rows)
            names << sendableName(row);
        co_await m_folders->downloadEntries(names);
        co_return;
    }
    QTreeWidgetItem* row = commandRow();
    if (!row || DirectoryRows::isParent(row))
        co_return;
    if (DirectoryRows::isDirectory(row)) {
        co_await m_folders->downloadFolder(sendableName(row));
        co_return;
    }
    co_await suiButton9Click();
}

QCoro::Task<void> FileManagerWindow::removeRows(Removal kind)
{
    // Names first: every delete lists the folder again and replaces the rows.
    QStringList names;
    // Only rows of the asked kind count: with three files and a folder selected, Removal::Files
    // takes the three files and leaves the folder.
    for (const QTreeWidgetItem* row : selectedRows())
        if (DirectoryRows::isDirectory(row) == (kind == Removal::Folders))
            names << sendableName(row);
    // One question covers all the names, and nothing is sent before it is answered. With no row of
    // the kind there is no question either.
    if (names.isEmpty() || !confirmRemoval(names, kind))
        co_return;
    // Each command is waited for before the next is sent, as they share one client.
    for (const QString& name : names) {
        if (kind == Removal::Folders)
            co_await command(m_client->RemoveDir(name));
        else
            co_await command(m_client->Delete(name));
    }
}

QCoro::Task<void> FileManagerWindow::deleteFileClick()
{
    // Several rows go through removeRows() with its one question; a single row takes the button's
    // own handler, which the ".." row never reaches.
    if (selectedRows().size() > 1) {
        co_await removeRows(Removal::Files);
        co_return;
    }
    if (QTreeWidgetItem* row = commandRow(); row && !DirectoryRows::isParent(row))
        co_await suiButton16Click();
}

QCoro::Task<void> FileManagerWindow::removeDirClick()
{
    if (selectedRows().size() > 1) {
        co_await removeRows(Removal::Folders);
        co_return;
    }
    if (QTreeWidgetItem* row = commandRow(); row && !DirectoryRows::isParent(row))
        co_await suiButton11Click();
}

// Returns true for a key it takes, even when its command cannot run just now, and false for those
// it leaves alone. Commands with a button behind them follow the button's enabled state; Return
// and Backspace have none and go through runIfIdle().
bool FileManagerWindow::listKeyPress(QKeyEvent* event)
{
    // The keypad's Enter and Delete carry a modifier of their own, which must not count;
    // Shift+Delete and the like are left alone.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        runIfIdle([this] { return openRow(); });
        return true;
    case Qt::Key_Backspace:
        if (m_listedHasParent)
            runIfIdle([this] { return goUp(); });
        return true;
    case Qt::Key_Delete: {
        const QList<QTreeWidgetItem*> rows = selectedRows();
        // A selection of folders only takes the button for folders; one with any other row in it
        // takes the one for files. For no rows at all std::all_of is true, hence the isEmpty()
        // test before the click.
        const bool folders = std::all_of(rows.begin(), rows.end(), [](const QTreeWidgetItem* row) { return DirectoryRows::isDirectory(row); });
        SuiButton* button = folders ? suiButton11 : suiButton16;
        if (!rows.isEmpty() && button->isEnabled())
            button->click();
        return true;
    }
    case Qt::Key_F2:
        if (suiButton15->isEnabled())
            suiButton15->click();
        return true;
    default:
        return false;
    }
}

// --- room to see ---

void FileManagerWindow::layOutForSize()
{
    // A resize can come before setUpList() has noted the designed places; there is nothing to work
    // from then.
    if (m_designed.isEmpty())
        return;
    const QSize designed = frame().size;
    // Gaining 50 in width and 90 in height, the log grows by 30, the controls below it move down
    // by 30, and the list becomes 60 higher and 50 wider. The queue's room is taken off first, so
    // opening the queue stretches neither log nor list.
    const int dw = std::max(0, width() - designed.width());
    const int dh = std::max(0, height() - designed.height() - m_queueRoom);
    // A third of the height the window gains goes to the log, the rest to the list; what stands
    // below the log moves down with it.
    const int logGain = dh / 3;
    Memo1->setGeometry(m_designed.value(Memo1).adjusted(0, 0, 0, logGain));
    for (QWidget* w : std::initializer_list<QWidget*>{ProgressBar1, Label4, Path, suiButton18})
        w->setGeometry(m_designed.value(w).translated(0, logGain));
    SuiListView* list = listView();
    list->setGeometry(m_designed.value(list).adjusted(0, logGain, dw, dh));
    if (QueuePanel && m_queueRoom > 0) {
        const QRect below = list->geometry();
        constexpr int gap = 8;
        // QRect::bottom() is the last row of pixels inside the list, so the panel starts one
        // further plus the gap, and gives up the gap from its own height to end within the room.
        QueuePanel->setGeometry(below.left(), below.bottom() + 1 + gap, below.width(), m_queueRoom - gap);
    }
}

void FileManagerWindow::showQueue(bool shown)
{
    // An unchanged state must stop here, or the room would be added to the height a second time.
    if (!QueuePanel || shown == queueShown())
        return;
    // Taken first: a larger minimum size grows the window by itself.
    const int newHeight = height() + (shown ? QueueRoom : -m_queueRoom);
    // Set before the size changes, because the resize event lays the window out by this value.
    m_queueRoom = shown ? QueueRoom : 0;
    QueuePanel->setVisible(shown);
    setMinimumSize(frame().size + QSize(0, m_queueRoom));
    resize(width(), newHeight);
    // Called directly as well: a resize to the size already reached brings no event, and a hidden
    // window gets its event only when shown.
    layOutForSize();
    // Grown past the bottom of its screen, the window moves up as far as it can.
    if (shown && isVisible() && screen()) {
        const QRect available = screen()->availableGeometry();
        // With the window's bottom at 1100 and the screen's at 1039 it moves up by 61, but never
        // past the top of the screen, where its title bar would be out of reach.
        const int over = frameGeometry().bottom() - available.bottom();
        if (over > 0)
            move(x(), std::max(available.top(), y() - over));
    }
}

void FileManagerWindow::resizeEvent(QResizeEvent* event)
{
    SkinnedWindow::resizeEvent(event);
    layOutForSize();
}

void FileManagerWindow::showEvent(QShowEvent* event)
{
    SkinnedWindow::showEvent(event);
    // Only the first showing counts. writeViewSettings() compares with it to tell whether the
    // window was moved or resized since, and, like there, the queue's room is left out.
    if (!m_shownGeometry)
        m_shownGeometry = geometry().adjusted(0, 0, 0, -m_queueRoom);
}

// --- what the settings file keeps ---

void FileManagerWindow::readViewSettings()
{
    {
        // Needs m_settings and the controls of setUpList(). Unblocked, the tick would run the
        // toggled handler and rebuild the rows before the sort order below is read.
        const QSignalBlocker quiet(ShowAllFiles);
        ShowAllFiles->setChecked(m_settings->read(ShowAllFilesKey) == QLatin1String("1"));
    }
    bool ok = false;
    const int column = m_settings->read(SortColumnKey).toInt(&ok);
    SuiListView* list = listView();
    // A text that is no number converts to 0, which is a real column, so `ok` has to be tested
    // too. The order is only noted here; the rows take it when showRows() next builds them.
    if (ok && column >= 0 && column <= 2) {
        const bool descending = m_settings->read(SortOrderKey) == QLatin1String("descending");
        m_order = {column, descending ? Qt::DescendingOrder : Qt::AscendingOrder};
        list->header()->setSortIndicatorShown(true);
        list->header()->setSortIndicator(column, m_order.direction);
    }
    {
        const int count = m_settings->read(ConnectionsKey).trimmed().toInt(&ok);
        // Checked against the same range as in setConnections(), but without writing anything
        // back.
        m_connections = ok && count >= 1 && count <= MaxConnections ? count : DefaultConnections;
        connectionChoices().value(m_connections - 1)->setChecked(true);
    }
    // Widths for another number of columns, or with one bad value, are ignored as a whole rather
    // than applied in part.
    if (const std::optional<QList<int>> widths = numbers(m_settings->read(ColumnsKey), list->columnCount(), 0))
        for (int i = 0; i < widths->size(); ++i)
            list->setColumnWidth(i, (*widths)[i]);
    // Left, top, width and height. Any position is accepted, since a screen to the left of or
    // above the main one has negative coordinates; a size below the designed one is raised to it.
    if (const std::optional<QList<int>> g = numbers(m_settings->read(WindowKey), 4, std::numeric_limits<int>::min())) {
        const QSize designed = frame().size;
        resize(std::max((*g)[2], designed.width()), std::max((*g)[3], designed.height()));
        // Only where a screen still shows its title bar: a screen taken away leaves it centred.
        const QRect titleBar((*g)[0], (*g)[1], width(), TitleBarHeight);
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (screen->availableGeometry().intersects(titleBar)) {
                setFirstPlacement(QPoint((*g)[0], (*g)[1]));
                break;
            }
        }
    }
}

void FileManagerWindow::writeViewSetting(const QString& key, const QString& value)
{
    // Only a window created from its settings file keeps its view there.
    if (!m_settings || m_settings->read(key) == value)
        return;
    m_settings->write(key, value);
}

void FileManagerWindow::writeViewSettings()
{
    SuiListView* list = listView();
    QList<int> widths;
    bool designedWidths = true;
    for (int i = 0; i < list->columnCount(); ++i) {
        widths << list->columnWidth(i);
        // True only if every column is 50 wide, which is taken as the width nobody has changed.
        designedWidths = designedWidths && widths.back() == 50;
    }
    // What the settings keep is the window without the queue's room.
    const QRect g = geometry().adjusted(0, 0, 0, -m_queueRoom);
    try {
        // Unchanged widths are not stored, unless the settings already hold some: then a return to
        // 50 must replace them, or the old widths would come back. The test of m_settings only
        // guards the read, as writeViewSetting() does nothing without it.
        if (!designedWidths || !m_settings || !m_settings->read(ColumnsKey).isEmpty())
            writeViewSetting(ColumnsKey, joined(widths));
        // The same rule for the window: stored once it differs from its first showing, or when a
        // stored place must be kept up to date. A window never shown has nothing to compare with
        // and so gives no reason of its own to write.
        if ((m_shownGeometry && g != *m_shownGeometry) || (m_settings && !m_settings->read(WindowKey).isEmpty()))
            writeViewSetting(WindowKey, joined({g.x(), g.y(), g.width(), g.height()}));
    } catch (const Failure&) {
        // A settings file that cannot be written keeps the last view; "Save Settings" says why.
    }
}

void FileManagerWindow::formHide()
{
    // Widths and window place are written here once, instead of at every drag; sort order, "Show
    // All Files" and connections are written as soon as they are chosen.
    writeViewSettings();
}
