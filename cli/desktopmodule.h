#pragma once

// The windows live in a module of their own (varnak-desktop.so, beside the
// executable in the build tree, in <libdir>/varnak when installed), loaded
// only by a start that shows one: a start without a window (headless, the
// command-line flash, help) never loads the widgets or the X libraries.
namespace varnak
{

// The module's entry point: creates the QApplication and runs the windows.
// Returns the process exit code.
using DesktopMain = int (*)(int *argc, char **argv);
constexpr char kDesktopMainSymbol[] = "varnak_desktop_main";
constexpr char kDesktopModuleName[] = "varnak-desktop.so";

// Loads the module and runs its entry point; 1 with a line on standard
// error when it cannot be loaded.
int runDesktopModule(int &argc, char **argv);

} // namespace varnak
