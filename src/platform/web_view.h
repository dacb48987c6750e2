#pragma once

// The embedded web views of the program.
namespace WebView {

// Process set-up the web engine needs before the application object exists.
void prepareProcess();

} // namespace WebView
