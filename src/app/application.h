#pragma once

class QApplication;

// The application's name and version, which --version shows.
void setApplicationNames();

// Sets up the application object: title, fonts, skin. Call before any window is created.
void configureApplication(QApplication& app);

// Wires the main window: its close button and "Exit Remote" end the program, its minimise
// button takes every visible window down with it and brings them back together.
void wireMainWindow();

// Ends the program: the event loop stops, then every visible window is hidden and all are
// destroyed. Nothing is saved and nothing is asked.
void endProgram();

// The whole program: the command line, then start-up, event loop, end.
int runQuorvaneRemote(int argc, char** argv);
