// The engine's one browser process per user data folder, as far as the tests need it: ending it
// (asked through any web view, as for any process failure) fails every web view of the program,
// on its own thread, with BROWSER_PROCESS_EXITED and closes it, then tells every environment
// that the process has exited. Environments made afterwards start a new one.
#pragma once

#include <functional>

namespace webview2_double {

class WebView;

// Members join and leave on their own thread.
void joinBrowserProcess(WebView* view);
void leaveBrowserProcess(WebView* view);
// Returns a token for leaving; exited runs on the environment's thread.
int joinBrowserProcess(std::function<void()> exited);
void leaveBrowserProcess(int environment);

void endBrowserProcess();

}  // namespace webview2_double
