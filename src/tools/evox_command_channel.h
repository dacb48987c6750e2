#pragma once

#include <QCoroTask>

class FileManagerWindow;

// The EvoX window's own commands over its command client XBE: "Execute XBE" (suiButton1),
// "Edit INI" (suiButton3, shows Form7) and "Format HDD/Flash Bios" (suiButton5, shows Form9).
void attachEvoxCommands(FileManagerWindow* window);

// "Execute XBE": changes to the directory in Path as typed, sends "execute " + the selected
// row's name, then logs "Connection Lost. Loading " + Path + name. Nothing without a selection.
QCoro::Task<void> executeXbe(FileManagerWindow* window);
