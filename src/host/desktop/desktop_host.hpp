#pragma once
// The desktop host: a GTK application with one WebKit web view per window
// label, the native menu bar, native dialogs and the project files the
// desktop hands over. The interface is served from the program itself through
// the tolvan:// scheme; the bridge messages travel through the script message
// handler "tolvan" one way and window.__tolvanReceive(text) the other way.
//
// The main executor of the runtime is driven by the GTK main loop, so
// synchronous commands, menu events and window changes all run on the GTK
// thread in arrival order.
//
// Host operations ("plugin:<extension>|<operation>"), each acting on the
// calling window unless a `label` is given:
//   window|create {label, url?, title?, width?, height?, minWidth?, minHeight?,
//                  center?, theme?, backgroundColor?}
//   window|get_all -> [labels]            webview|get_all_webviews -> [labels]
//   window|set_focus  window|close  window|set_title {title}  window|title
//   window|set_theme {theme: "light"|"dark"|null}  window|theme
//   window|set_background_color {color: "#rrggbb" | [r, g, b, a?]}
//   dialog|open {title?, multiple?, directory?, defaultPath?, filters?: [{name, extensions}]}
//                                         -> path | [paths] | null
//   dialog|save {title?, defaultPath?, filters?} -> path | null
//   dialog|message {title?, message, kind?: "info"|"warning"|"error",
//                   buttons?: "Ok"|"OkCancel"|"YesNo", yesLabel?, noLabel?, destructive?}
//                                         -> true for Ok/Yes
//   opener|open {target}                  menu|model  menu|activate {id}
//   updater|check -> null (no update configured)
// Window events, to the window concerned only:
//   "tolvan://focus-changed" {focused}
//   "tolvan://drag-over" {position: {x, y}}   "tolvan://drag-leave" null
//   "tolvan://drag-drop" {paths, position: {x, y}}

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/app_context.hpp"
#include "host/bridge.hpp"
#include "shell/command_table.hpp"

namespace tolvan::host {

struct DesktopHostOptions {
    // The application id under which a second start finds the running one.
    std::string application_id;
};

class DesktopHost {
public:
    DesktopHost(const CommandTable& table, Runtime& runtime, ManagedStates& states, AppContext context,
                DesktopHostOptions options = {});
    ~DesktopHost();
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    // Runs the application until the user quits and returns the exit status.
    // The arguments after argv[0] are project files (paths or file URLs); when
    // an instance is already running they are handed to it and this call
    // returns at once.
    int run(int argc, char** argv);

    // Runs `work` on the GTK thread (for embedders and tests).
    void invoke(std::function<void()> work);
    // Ends the main loop; safe from any thread.
    void quit();

    Bridge& bridge();
    const Services& services() const;

    // GTK thread only: evaluates a script in a window's page and hands its
    // result, as JSON text, to `done` (an error text when it failed).
    void evaluate(const std::string& label, const std::string& script,
                  std::function<void(bool ok, std::string result)> done);
    // GTK thread only: saves the window, menu bar included, as a PNG file.
    bool save_screenshot(const std::string& label, const std::string& png_path);

    struct Impl;  // the GTK side, known only to the implementation

private:
    std::unique_ptr<Impl> impl_;
};

// What the program hands the desktop host. The host is built as a module of
// its own that the program loads only when it opens a window, so a start as a
// browser host never loads GTK and WebKit.
struct DesktopLaunch {
    const CommandTable& table;
    Runtime& runtime;
    ManagedStates& states;
    EmbeddedFiles files;
    int argc;
    char** argv;
};
inline constexpr const char* kDesktopModuleName = "tolvan-desktop.so";
inline constexpr const char* kRunDesktopSymbol = "tolvan_run_desktop";

}  // namespace tolvan::host

// The module's entry: builds the application context and runs the host until
// the user quits; answers the exit status.
extern "C" int tolvan_run_desktop(tolvan::host::DesktopLaunch& launch);
