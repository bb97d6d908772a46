/*
 * Runs the program's interface in GTK 3 windows, each holding a WebKit view that loads the
 * embedded pages from a private URI scheme. A page's script messages reach receive(), which hands
 * dialog requests to run_dialog and the rest to the bridge; answers and events go back through
 * DesktopBus, which queues them and evaluates them in the target page. The GTK main loop drives
 * all of this: run() connects the application signals, the first of them calls start(), and the
 * runtime's main executor is polled from idle callbacks on the same loop. Window records live in
 * Impl::windows under their label and are removed when GTK destroys the window. Code on other
 * threads gets in through the bus, the runtime's waker or invoke().
 */
#include "host/desktop/desktop_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "host/asset_files.hpp"
#include "host/content_policy.hpp"
#include "host/desktop/dialogs.hpp"
#include "host/desktop/json_args.hpp"
#include "host/desktop/native_menu.hpp"
#include "host/menu_operations.hpp"
#include "host/opener.hpp"
#include "shell/app_config.hpp"
#include "shell/app_setup.hpp"
#include "shell/run_events.hpp"
#include "shell/runtime.hpp"
#include "shell/update_config.hpp"
#include "util/log.hpp"
#include "util/url.hpp"

namespace tolvan::host {
namespace fs = std::filesystem;

namespace {

constexpr const char* kScheme = "tolvan";
constexpr std::string_view kOrigin = "tolvan://localhost/";
constexpr std::string_view kAssetPrefix = "/asset/";

std::shared_ptr<spdlog::logger> log() { return logging::get("app_lib"); }

// Ends the process for a failure during start-up, when there is no usable window to show it in.
// std::_Exit runs no destructors and no exit handlers, so half-built windows and running threads
// are left as they are.
[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// window.__tolvanReceive("<message>"), the message as a JavaScript string literal.
std::string receive_script(const std::string& text) {
    return "window.__tolvanReceive&&window.__tolvanReceive(" +
           json(text).dump(-1, ' ', true, json::error_handler_t::replace) + ")";
}

// Accepts any JSON number and drops its fraction, so 800.7 gives 800. A missing key, another type
// or arguments that are not an object give the fallback.
int int_arg(const json& args, const char* key, int fallback) {
    if (args.is_object() && args.contains(key) && args[key].is_number())
        return static_cast<int>(args[key].get<double>());
    return fallback;
}

// Labels name windows in events and operations; keep them to plain text.
bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > 200) return false;
    for (char c : label) {
        // std::isalnum is undefined for negative values, which a plain char holding a byte above
        // 127 can be.
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '-' && c != '_' && c != '/' && c != ':') return false;
    }
    return true;
}

// Reads a colour either as text that GDK understands, such as "#ff8000" or "rgb(255,128,0)", or as
// an array of three or four numbers from 0 to 255. Anything else, including an array with one
// entry that is not a number, gives nullopt.
std::optional<GdkRGBA> parse_color(const json& value) {
    GdkRGBA color{0, 0, 0, 1};
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        if (!gdk_rgba_parse(&color, text.c_str())) return std::nullopt;
        return color;
    }
    if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
        // Alpha starts at 255 so that three numbers mean an opaque colour: [255, 51, 0] becomes
        // 1.0, 0.2, 0.0 with alpha 1.0. The fourth number is on the same 0 to 255 scale, not 0 to
        // 1.
        double channels[4] = {0, 0, 0, 255};
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!value[i].is_number()) return std::nullopt;
            channels[i] = value[i].get<double>();
        }
        return GdkRGBA{channels[0] / 255.0, channels[1] / 255.0, channels[2] / 255.0, channels[3] / 255.0};
    }
    return std::nullopt;
}

// Tells a drag of files from one of text or images by the types it offers. Atoms are interned, so
// comparing them as pointers is enough, and the list belongs to the context and must not be freed
// here.
bool carries_files(GdkDragContext* context) {
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* it = gdk_drag_context_list_targets(context); it != nullptr; it = it->next) {
        if (GDK_POINTER_TO_ATOM(it->data) == uri_list) return true;
    }
    return false;
}

struct Message {
    std::string label;
    std::string text;
};

}  // namespace

// The windows as the core sees them. Messages may come from any thread; they
// are queued and evaluated in the page on the GTK thread in the order sent.
class DesktopBus final : public WindowBus, public std::enable_shared_from_this<DesktopBus> {
public:
    using Deliver = std::function<void(const std::string& label, const std::string& text)>;

    void send_text(std::string_view label, std::string text) override {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::string(label), std::move(text)});
        // One pending idle callback takes the whole queue, so later messages only join it. Three
        // sends before the loop gets round to it make one callback and three deliveries.
        if (scheduled_) return;
        scheduled_ = true;
        // The idle source owns a shared_ptr of its own, so the bus stays alive until the callback
        // has run even if the host is gone by then. The destroy notifier below frees it, also when
        // the source is removed without running.
        auto* self = std::make_unique<std::shared_ptr<DesktopBus>>(shared_from_this()).release();
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<DesktopBus>*>(data))->flush();
                return G_SOURCE_REMOVE;
            },
            self,
            [](gpointer data) {
                std::unique_ptr<std::shared_ptr<DesktopBus>>(static_cast<std::shared_ptr<DesktopBus>*>(data));
            });
    }

    std::vector<std::string> labels() const override {
        std::lock_guard lock(mutex_);
        return labels_;
    }

    // GTK thread.
    void set_deliver(Deliver deliver) {
        std::lock_guard lock(mutex_);
        deliver_ = std::move(deliver);
    }
    void add_label(const std::string& label) {
        std::lock_guard lock(mutex_);
        labels_.push_back(label);
    }
    void remove_label(const std::string& label) {
        std::lock_guard lock(mutex_);
        std::erase(labels_, label);
    }

private:
    // Takes the queue and a copy of the callback under the lock, then delivers without it. The
    // callback may therefore send messages or ask for the labels without a deadlock on the mutex,
    // which is not recursive.
    void flush() {
        std::deque<Message> batch;
        Deliver deliver;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queue_);
            // Cleared in the same locked section that empties the queue, so a message sent during
            // delivery schedules a callback of its own instead of waiting in the queue with
            // nothing to pick it up.
            scheduled_ = false;
            deliver = deliver_;
        }
        if (!deliver) return;
        for (const auto& message : batch) deliver(message.label, message.text);
    }

    // Guards all the fields below, since send_text() and labels() can be called from other threads
    // while the GTK thread changes the windows.
    mutable std::mutex mutex_;
    std::deque<Message> queue_;
    bool scheduled_ = false;
    std::vector<std::string> labels_;
    Deliver deliver_;
};

// What create_window() needs to know. The defaults are those of the main window, so start() fills
// in only the label and the page, while window|create replaces the minimum sizes by 0 unless the
// page gives them.
struct WindowSpec {
    std::string label;
    std::string url = "index.html";
    std::string title = kProductName;
    int width = kMainWindowWidth;
    int height = kMainWindowHeight;
    int min_width = kMainWindowMinWidth;
    int min_height = kMainWindowMinHeight;
    bool center = false;
    std::string theme;
    std::optional<GdkRGBA> background;
};

// The record of one open window. Its address is the user data of the window's signal handlers, so
// it is kept on the heap behind a unique_ptr and never moves. The GTK pointers are borrowed: GTK
// owns the widgets, and the destroy handler removes the record when they go.
struct DesktopWindow {
    DesktopHost::Impl* impl = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string theme;  // empty: the system's
    // Set by drag-motion once files from outside are over the view and cleared when their data
    // arrives; the other drag handlers leave a drag alone unless it is set.
    bool dragging_files = false;
    // Where the files were let go. drag-drop stores the position because the file list arrives in
    // a later signal, and the event to the page needs both.
    int drop_x = 0;
    int drop_y = 0;
};

// The state behind DesktopHost. Apart from the bus, the waker and drain_scheduled, it is used from
// the GTK thread without locks, so code on another thread must go through one of those or through
// invoke().
struct DesktopHost::Impl {
    Impl(const CommandTable& table, Runtime& runtime, ManagedStates& states, AppContext context,
         DesktopHostOptions opts)
        : runtime(runtime),
          states(states),
          context(std::move(context)),
          options(std::move(opts)),
          bus(std::make_shared<DesktopBus>()),
          services{runtime, states, bus},
          bridge(table, services) {
        if (options.application_id.empty()) options.application_id = kBundleIdentifier;
        // Registers the operations before any window exists. Their lambdas keep this and look up
        // windows and the application when they are called, so it does not matter that app is
        // still null here.
        add_operations();
    }
    // The delivery callback and the waker both point at this object, while the bus is shared and
    // the runtime is only referenced, so either may live longer. Both are cut loose before the
    // members go.
    ~Impl() {
        bus->set_deliver(nullptr);
        runtime.set_main_waker(nullptr);
        if (app) g_object_unref(app);
    }

    Runtime& runtime;
    ManagedStates& states;
    AppContext context;
    DesktopHostOptions options;
    // The order of declaration matters here: services is built from bus, and bridge from services,
    // and members are initialised in the order they are declared.
    std::shared_ptr<DesktopBus> bus;
    Services services;
    Bridge bridge;

    GtkApplication* app = nullptr;
    WebKitWebContext* web_context = nullptr;
    // Owns the window records by label. std::less<> allows lookups with a string_view without
    // building a string first.
    std::map<std::string, std::unique_ptr<DesktopWindow>, std::less<>> windows;
    // Label of the window that last had the focus. It is a label rather than a pointer so that it
    // cannot dangle; once that window is closed, find() simply returns null for it.
    std::string last_active;
    // Set at the beginning of start(). The command-line, activate and open handlers test it, so
    // whichever signal comes first does the start-up and the others find it done.
    bool started = false;
    std::atomic<bool> drain_scheduled{false};

    // The runtime's main executor, run from the GTK main loop.
    void schedule_drain() {
        // The waker can be called from any thread and many times in a row; only the call that
        // turns the flag from false to true adds an idle source.
        if (drain_scheduled.exchange(true)) return;
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                // Cleared before polling, not after. Work posted while poll_main() runs then
                // schedules another round; with the order reversed, a wake-up during the poll
                // would find the flag still set and be lost.
                self->drain_scheduled.store(false);
                self->runtime.poll_main();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    void start();
    void configure_web_context();
    Result<void> create_window(const WindowSpec& wanted);
    void deliver(const std::string& label, const std::string& text);
    void receive(const std::string& label, const char* text);
    void serve_scheme(WebKitURISchemeRequest* request);
    void run_standard(shell::MenuRole role);
    void handle_arguments(GApplicationCommandLine* command_line);
    DesktopWindow* find(std::string_view label) {
        auto found = windows.find(label);
        return found == windows.end() ? nullptr : found->second.get();
    }
    // GTK's active window if it is one of ours, else the one that last had the focus. The fallback
    // matters when the program is in the background or another window, such as a dialog, is
    // active. Null when neither is found, so callers must check.
    DesktopWindow* active_window() {
        if (app) {
            if (GtkWindow* active = gtk_application_get_active_window(app)) {
                for (auto& [_, w] : windows) {
                    if (w->window == active) return w.get();
                }
            }
        }
        return find(last_active);
    }
    void add_operations();
    void connect_drag_and_drop(DesktopWindow& w);
};

// Prepares the default web context that the views share. It has to run before the first window is
// created, since that window at once loads a page from the scheme registered here.
void DesktopHost::Impl::configure_web_context() {
    web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(
        web_context, kScheme,
        [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve_scheme(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // A secure origin of its own: module scripts, local storage and the clipboard work as on https.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    // Spelling is checked as the user types, in the languages of the user's locale.
    webkit_web_context_set_spell_checking_enabled(web_context, TRUE);
    std::vector<const gchar*> languages;
    for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
        const std::string_view text(*name);
        // Keeps the plain language names. For a locale of de_DE.UTF-8, GLib lists de_DE.UTF-8,
        // de_DE, de.UTF-8, de and C, of which de_DE and de remain.
        if (text == "C" || text == "POSIX" || text.find_first_of(".@") != std::string_view::npos) continue;
        languages.push_back(*name);
    }
    // WebKit expects a list closed by a null pointer. That entry is counted too, so a size above 1
    // means at least one language was found; otherwise the languages are left unset.
    languages.push_back(nullptr);
    if (languages.size() > 1) webkit_web_context_set_spell_checking_languages(web_context, languages.data());
}

// Answers a page's request for a file. Paths under /asset/ are images from disk as image_asset
// allows them; the rest are looked up among the embedded files. Each path through the function
// finishes the request once, with refuse or with respond.
void DesktopHost::Impl::serve_scheme(WebKitURISchemeRequest* request) {
    const std::string path =
        webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    auto refuse = [request](const char* why) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    // Takes over the caller's reference to the stream and releases it once the response holds its
    // own. The headers are not freed here because the response takes ownership of them.
    auto respond = [request](GInputStream* stream, gint64 size, std::string_view type) {
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        const std::string content_type(type);
        webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", content_type.c_str());
        // With no-cache a stored copy must be checked again before it is used, so a page does not
        // go on showing files from an earlier build.
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        // The same policy as the browser host: no inline script or handler runs.
        static const std::string policy(kContentSecurityPolicy);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    };

    if (path.starts_with(kAssetPrefix)) {
        // Cuts one character less than the prefix so that the slash stays and the rest is an
        // absolute path: /asset/home/a.png becomes /home/a.png.
        auto file = image_asset(std::string_view(path).substr(kAssetPrefix.size() - 1));
        if (!file) return refuse("Not found");
        gchar* contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr)) return refuse("Not found");
        // The GBytes takes over the buffer that GLib allocated, and the stream keeps the GBytes,
        // so the contents are freed with the stream and not here.
        GBytes* bytes = g_bytes_new_take(contents, length);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        return respond(stream, static_cast<gint64>(length), mime_type(file->filename().string()));
    }

    auto decoded = url::percent_decode(path);
    // Embedded files are named without a leading slash, so /app.js is looked up as app.js. The
    // bare root, an empty path and a path that cannot be decoded give the start page.
    std::string name = decoded && *decoded != "/" && !decoded->empty() ? decoded->substr(1) : "index.html";
    auto data = context.files.find(name);
    const auto last_slash = name.rfind('/');
    // A last segment without a dot is taken for a route inside the interface, not a file.
    // projects/12 falls back to index.html, and so does v1.2/notes because the search starts at
    // the last slash, while a missing app.js is refused instead of being answered with HTML.
    const bool looks_like_page = name.find('.', last_slash == std::string::npos ? 0 : last_slash) == std::string::npos;
    if (!data && looks_like_page) {
        name = "index.html";
        data = context.files.find(name);
    }
    if (!data) return refuse("Not found");
    // The embedded files live as long as the program: no copy.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(data->data(), static_cast<gssize>(data->size()), nullptr);
    respond(stream, static_cast<gint64>(data->size()), mime_type(name));
}

// Evaluates a message in its window's page without waiting for a result. A message for a window
// that has closed since it was sent is dropped, which is normal for late answers and events.
void DesktopHost::Impl::deliver(const std::string& label, const std::string& text) {
    DesktopWindow* w = find(label);
    if (!w || !w->view) return;
    const std::string script = receive_script(text);
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Handles one message from a page. Dialog calls are answered from here, once the user has chosen;
// everything else, including a message that does not parse, goes to the bridge unchanged.
void DesktopHost::Impl::receive(const std::string& label, const char* text) {
    const std::string_view message(text);
    // Dialogs wait for the user without holding up the main executor.
    if (message.find("\"plugin:dialog|") != std::string_view::npos) {
        // The text search above is only a cheap filter that spares other messages the parsing. The
        // phrase may also turn up inside some argument, so the parsed command decides. Parsing is
        // asked not to throw and gives a discarded value on bad input.
        json parsed = json::parse(message, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object() && parsed.value("kind", "") == "invoke" &&
            parsed["cmd"].is_string()) {
            const auto cmd = parsed["cmd"].get<std::string>();
            if (cmd.starts_with("plugin:dialog|")) {
                DesktopWindow* w = find(label);
                const json id = parsed["id"];
                // Holds the bus, the label and the request id rather than the window, because the
                // window may close while its dialog is open. The answer is then queued for a label
                // that no longer exists, and deliver() drops it.
                auto reply = [bus = bus, label, id](Answer answer) {
                    bus->send_text(label, Bridge::result_text(id, answer));
                };
                run_dialog(w ? w->window : nullptr,
                           std::string_view(cmd).substr(std::string_view("plugin:dialog|").size()),
                           parsed.contains("args") ? parsed["args"] : json::object(), reply);
                return;
            }
        }
    }
    bridge.receive(label, message);
}

// Carries out the standard menu items, which act on the active window. There may be none, so each
// case has to cope with a null window: About then opens without a parent, and the editing and
// window commands do nothing.
void DesktopHost::Impl::run_standard(shell::MenuRole role) {
    using shell::MenuRole;
    DesktopWindow* w = active_window();
    auto edit = [w](const char* command) {
        if (w && w->view) webkit_web_view_execute_editing_command(w->view, command);
    };
    switch (role) {
        case MenuRole::About:
            gtk_show_about_dialog(w ? w->window : nullptr, "program-name", kProductName, "version", kAppVersion,
                                  "comments", kAppDescription, "logo-icon-name", "tolvan", nullptr);
            break;
        // Leaves the main loop, so run() returns; the windows are not asked to close one after the
        // other as CloseWindow does with its own.
        case MenuRole::Quit: g_application_quit(G_APPLICATION(app)); break;
        case MenuRole::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
        case MenuRole::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
        case MenuRole::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
        case MenuRole::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
        case MenuRole::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
        case MenuRole::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        case MenuRole::Minimize:
            if (w) gtk_window_iconify(w->window);
            break;
        case MenuRole::CloseWindow:
            if (w) gtk_window_close(w->window);
            break;
        case MenuRole::None: break;
    }
}

// Opens a window on one of the program's pages. The label and the address are checked before any
// widget is made, so a refusal leaves nothing behind. Must run on the GTK thread, after
// configure_web_context().
Result<void> DesktopHost::Impl::create_window(const WindowSpec& wanted) {
    if (!valid_label(wanted.label))
        return fail(AppError::invalid(fmt::format("Invalid window label: {}", wanted.label)));
    if (find(wanted.label)) {
        return fail(AppError::invalid(fmt::format("a window with label `{}` already exists", wanted.label)));
    }
    // Windows only ever show the program's own pages.
    std::string url = wanted.url.empty() ? std::string("index.html") : wanted.url;
    if (url.starts_with(kOrigin)) url = url.substr(kOrigin.size());
    while (url.starts_with('/')) url.erase(0, 1);
    // A colon before the first slash, question mark or hash marks a scheme. javascript:x has its
    // colon at 10 and none of the others, so it is refused; editor.html?id=a:b has the question
    // mark at 11 and the colon at 16, so it passes. With neither, both searches give npos and the
    // comparison is false.
    if (url.find("://") != std::string::npos || url.find(':') < url.find_first_of("/?#")) {
        return fail(
            AppError::invalid(fmt::format("Windows can only show the application's pages, not {}", wanted.url)));
    }

    auto record = std::make_unique<DesktopWindow>();
    // The handlers below get this raw pointer. It stays valid when the unique_ptr moves into the
    // map, since only the owner changes and not the object.
    DesktopWindow* w = record.get();
    w->impl = this;
    w->label = wanted.label;
    w->theme = wanted.theme;

    GtkWidget* window = gtk_application_window_new(app);
    w->window = GTK_WINDOW(window);
    gtk_window_set_title(w->window, wanted.title.c_str());
    gtk_window_set_default_size(w->window, wanted.width, wanted.height);
    GdkGeometry hints{};
    hints.min_width = wanted.min_width;
    hints.min_height = wanted.min_height;
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (wanted.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler name is registered further down, so that no message can arrive
    // without a listener. The handler reads w->view, which is set by the time a page can run any
    // script.
    g_signal_connect(content, "script-message-received::tolvan",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                         auto* w = static_cast<DesktopWindow*>(data);
                         // Only the program's own pages may talk to the core.
                         const char* uri = webkit_web_view_get_uri(w->view);
                         if (!uri || !std::string_view(uri).starts_with(kOrigin)) return;
                         G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         G_GNUC_END_IGNORE_DEPRECATIONS
                         if (!jsc_value_is_string(value)) return;
                         // The string is a copy that belongs to this handler; receive() has
                         // finished with it by the time it returns, so it is freed right after.
                         gchar* text = jsc_value_to_string(value);
                         w->impl->receive(w->label, text);
                         g_free(text);
                     }),
                     w);
    webkit_user_content_manager_register_script_message_handler(content, "tolvan");
    // The context and the content manager can only be given to a web view at construction, hence
    // g_object_new with both. The view keeps its own reference to the manager, so ours is dropped
    // next.
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    w->view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    // The variable only has to exist; its value is not looked at.
    webkit_settings_set_enable_developer_extras(settings, std::getenv("TOLVAN_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Set before the page loads, so the window shows this colour and not WebKit's default until
    // the page paints itself.
    if (wanted.background) webkit_web_view_set_background_color(w->view, &*wanted.background);

    // Links to the web open in the browser; nothing else leaves the program's pages.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                             // Other decisions, such as those about responses, are left to
                             // WebKit's default handling.
                             return FALSE;
                         }
                         auto* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         const std::string_view target = uri ? uri : "";
                         // Moving between the program's own pages goes on inside the view. A
                         // request for a new window is not let through even for such a page:
                         // windows are made by create_window(), which gives them a label and a
                         // record.
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with(kOrigin)) {
                             return FALSE;
                         }
                         webkit_policy_decision_ignore(decision);
                         // The click or key press is required so that a script or a redirect
                         // cannot open the browser by itself, and check_openable has to accept the
                         // address as well.
                         if (webkit_navigation_action_is_user_gesture(action) && check_openable(target)) {
                             (void)open_with_default_application(static_cast<Impl*>(data)->runtime, target);
                         }
                         return TRUE;
                     }),
                     this);

    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                         auto* w = static_cast<DesktopWindow*>(data);
                         const bool active = gtk_window_is_active(GTK_WINDOW(object));
                         if (active) w->impl->last_active = w->label;
                         // The page is told of both gaining and losing the focus, but only gaining
                         // it changes last_active, so that label still names a window when the
                         // whole program loses the focus.
                         w->impl->bus->emit_to(w->label, "tolvan://focus-changed", json{{"focused", active}});
                     }),
                     w);
    // Takes a closed window out of the host. The label goes from the bus first, so the window is
    // no longer listed, and the record goes last.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* w = static_cast<DesktopWindow*>(data);
                         Impl* impl = w->impl;
                         // Copied because erasing the record frees w, and w->label with it.
                         const std::string label = w->label;
                         impl->bus->remove_label(label);
                         if (w->view) {
                             // Both objects have handlers that carry this record as their data.
                             // WebKit may keep either alive a little longer than the window, and a
                             // late signal must not reach freed memory.
                             g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
                             g_signal_handlers_disconnect_by_data(w->view, w);
                         }
                         w->view = nullptr;
                         impl->windows.erase(label);
                     }),
                     w);
    connect_drag_and_drop(*w);

    // The record and the label are in place before the load begins, so the first message the page
    // sends comes from a window that can be found and answered.
    windows.emplace(wanted.label, std::move(record));
    bus->add_label(wanted.label);
    const std::string address = std::string(kOrigin) + url;
    webkit_web_view_load_uri(w->view, address.c_str());
    gtk_widget_show_all(window);
    return {};
}

void DesktopHost::Impl::connect_drag_and_drop(DesktopWindow& w) {
    // Files dragged in from outside are the window's: the page hears where they
    // are and gets their paths on a drop. Other drags stay the web view's.
    g_signal_connect(
        w.view, "drag-motion",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) -> gboolean {
            // Runs again and again while the pointer moves over the view. Returning TRUE claims
            // the drag, so WebKit's own handler does not see it; returning FALSE passes it on.
            auto* w = static_cast<DesktopWindow*>(data);
            // Drags that start inside the program stay the web view's.
            if (!carries_files(context) || gtk_drag_get_source_widget(context) != nullptr) return FALSE;
            w->dragging_files = true;
            w->impl->bus->emit_to(w->label, "tolvan://drag-over", json{{"position", {{"x", x}, {"y", y}}}});
            // Tells the source that a drop here would be accepted as a copy; without it the
            // pointer would show that the drop is refused.
            gdk_drag_status(context, GDK_ACTION_COPY, time);
            return TRUE;
        }),
        &w);
    g_signal_connect(w.view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
                         auto* w = static_cast<DesktopWindow*>(data);
                         // The flag is left set on purpose: GTK sends drag-leave just before
                         // drag-drop as well, and the drop handler must still recognise the files.
                         if (!w->dragging_files) return;
                         w->impl->bus->emit_to(w->label, "tolvan://drag-leave", nullptr);
                     }),
                     &w);
    g_signal_connect(w.view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                    gpointer data) -> gboolean {
                         auto* w = static_cast<DesktopWindow*>(data);
                         if (!w->dragging_files) return FALSE;
                         w->drop_x = x;
                         w->drop_y = y;
                         // Only asks for the file list. It comes with drag-data-received, possibly
                         // after a trip to the other program, and that handler finishes the drag.
                         gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
                         return TRUE;
                     }),
                     &w);
    // Last step of a drop: turns the URIs into local paths, closes the drag and tells the page.
    g_signal_connect(w.view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data) {
                         auto* w = static_cast<DesktopWindow*>(data);
                         if (!w->dragging_files) return;
                         w->dragging_files = false;
                         json paths = json::array();
                         if (gchar** uris = gtk_selection_data_get_uris(selection)) {
                             for (gchar** uri = uris; *uri != nullptr; ++uri) {
                                 // Gives null for an address that is not a local file, and such
                                 // entries are skipped. A drop of /tmp/a.png together with a web
                                 // link therefore yields the one path.
                                 if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                                     paths.push_back(path);
                                     g_free(path);
                                 }
                             }
                             g_strfreev(uris);
                         }
                         // Reports success only if at least one path was found. The FALSE tells
                         // the source not to delete its files, since this is a copy and not a
                         // move.
                         gtk_drag_finish(context, !paths.empty(), FALSE, time);
                         // This signal has no return value with which to claim it, so the emission
                         // is stopped by hand; otherwise WebKit would handle the same drop a
                         // second time.
                         g_signal_stop_emission_by_name(widget, "drag-data-received");
                         w->impl->bus->emit_to(
                             w->label, "tolvan://drag-drop",
                             json{{"paths", std::move(paths)}, {"position", {{"x", w->drop_x}, {"y", w->drop_y}}}});
                     }),
                     &w);
}

// Registers the operations a page can call on windows, links and updates. They run on the main
// executor, which is polled from the GTK main loop, so they may call GTK directly.
void DesktopHost::Impl::add_operations() {
    // Finds the window an operation is about: the one named by the label argument, or the calling
    // window if there is none. window|close without arguments thus closes the caller.
    auto target = [this](std::string_view caller, const json& args) -> DesktopWindow* {
        return find(string_arg(args, "label", std::string(caller)));
    };
    auto missing = [](std::string_view caller, const json& args) {
        return Answer::plain(fmt::format("window not found: {}", string_arg(args, "label", std::string(caller))));
    };

    bridge.add_operation("window|create", [this](std::string_view, const json& args) {
        WindowSpec wanted;
        wanted.label = string_arg(args, "label");
        wanted.url = string_arg(args, "url", "index.html");
        wanted.title = string_arg(args, "title", kProductName);
        wanted.width = int_arg(args, "width", wanted.width);
        wanted.height = int_arg(args, "height", wanted.height);
        // Unlike the main window, a window made by a page has no minimum size unless it asks for
        // one, so small panels are possible.
        wanted.min_width = int_arg(args, "minWidth", 0);
        wanted.min_height = int_arg(args, "minHeight", 0);
        wanted.center = args.is_object() && args.value("center", false);
        wanted.theme = string_arg(args, "theme");
        if (args.is_object() && args.contains("backgroundColor"))
            wanted.background = parse_color(args["backgroundColor"]);
        auto created = create_window(wanted);
        if (!created) return Answer::error(created.error());
        return Answer::success(nullptr);
    });
    // The same list answers three names, as each window holds exactly one web view and the two
    // share a label.
    auto list = [this](std::string_view, const json&) { return Answer::success(bus->labels()); };
    bridge.add_operation("window|get_all", list);
    bridge.add_operation("window|list", list);
    bridge.add_operation("webview|get_all_webviews", list);
    bridge.add_operation("window|set_focus", [target, missing](std::string_view caller, const json& args) {
        DesktopWindow* w = target(caller, args);
        if (!w) return missing(caller, args);
        gtk_window_present(w->window);
        return Answer::success(nullptr);
    });
    bridge.add_operation("window|close", [target, missing](std::string_view caller, const json& args) {
        DesktopWindow* w = target(caller, args);
        if (!w) return missing(caller, args);
        // Asks the window to close as its close button would. The record and the label go later,
        // in the destroy handler, so success means the closing was requested and not that it is
        // done.
        gtk_window_close(w->window);
        return Answer::success(nullptr);
    });
    bridge.add_operation("window|set_title", [target, missing](std::string_view caller, const json& args) {
        DesktopWindow* w = target(caller, args);
        if (!w) return missing(caller, args);
        gtk_window_set_title(w->window, string_arg(args, "title").c_str());
        return Answer::success(nullptr);
    });
    bridge.add_operation("window|title", [target, missing](std::string_view caller, const json& args) {
        DesktopWindow* w = target(caller, args);
        if (!w) return missing(caller, args);
        const char* title = gtk_window_get_title(w->window);
        return Answer::success(title ? title : "");
    });
    bridge.add_operation("window|set_theme", [target, missing](std::string_view caller, const json& args) {
        DesktopWindow* w = target(caller, args);
        if (!w) return missing(caller, args);
        w->theme = string_arg(args, "theme");
        // GTK 3 has one colour scheme per application: the last window's choice holds.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", w->theme == "dark", nullptr);
        return Answer::success(nullptr);
    });
    bridge.add_operation("window|theme", [target, missing](std::string_view caller, const json& args) {
        DesktopWindow* w = target(caller, args);
        if (!w) return missing(caller, args);
        // The window's own choice comes first. Only a window that has made none is answered from
        // the application-wide setting, which has just the two values.
        if (!w->theme.empty()) return Answer::success(w->theme);
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return Answer::success(dark ? "dark" : "light");
    });
    bridge.add_operation("window|set_background_color", [target, missing](std::string_view caller, const json& args) {
        DesktopWindow* w = target(caller, args);
        if (!w) return missing(caller, args);
        auto color = args.is_object() && args.contains("color") ? parse_color(args["color"]) : std::nullopt;
        if (!color) return Answer::plain("plugin:window|set_background_color needs a colour");
        webkit_web_view_set_background_color(w->view, &*color);
        return Answer::success(nullptr);
    });
    bridge.add_operation("opener|open", [this](std::string_view, const json& args) {
        auto opened = open_with_default_application(runtime, string_arg(args, "target"));
        if (!opened) return Answer::error(opened.error());
        return Answer::success(nullptr);
    });
    bridge.add_operation("updater|check", [](std::string_view, const json&) {
        // Without a configured feed and key nothing is checked; the interface says so rather
        // than claim the version is the latest.
        const auto endpoint = shell::update_endpoint(shell::update_config(), "linux", "x86_64", kAppVersion);
        if (!endpoint) return Answer::success(json{{"unchecked", true}});
        log()->info("update feed configured at {}; installing updates is left to the system's package manager",
                    *endpoint);
        return Answer::success(nullptr);
    });
}

// Builds the application on the first signal from GTK. The order matters: the scheme and the
// delivery callback must exist before the first window loads its page, and the menu can only be
// filled once the set-up step has produced it. A failure of the main window or of the set-up ends
// the process.
void DesktopHost::Impl::start() {
    started = true;
    configure_web_context();
    bus->set_deliver([this](const std::string& label, const std::string& text) { deliver(label, text); });

    // The menu bar is filled by the set-up step; windows show it from the start.
    GMenu* menubar = g_menu_new();
    gtk_application_set_menubar(app, G_MENU_MODEL(menubar));

    WindowSpec main;
    main.label = kMainWindowLabel;
    main.url = kMainWindowPage;
    auto created = create_window(main);
    if (!created) fatal(fmt::format("Failed to setup app: {}", created.error().display()));

    auto bar = shell::setup_app(states);
    if (!bar) fatal(fmt::format("Failed to setup app: {}", bar.error().display()));
    // Gives the menu its two ways out: the program's own items go by id to the shell's handler,
    // which reaches the pages over the bus, and the standard ones go to run_standard().
    install_native_menu(app, menubar, **bar,
                        {[this](std::string_view id) { shell::handle_menu_event(*bus, id); },
                         [this](shell::MenuRole role) { run_standard(role); }});
    // The application holds its own reference to the menu model, so the one from g_menu_new is
    // given back here.
    g_object_unref(menubar);
    add_menu_operations(bridge, services, *bar);
    log()->info("{} {} started", kProductName, kAppVersion);
}

// Picks the project files out of a command line and hands them to the shell, even when there are
// none. Arguments that start with a dash are skipped without an error.
void DesktopHost::Impl::handle_arguments(GApplicationCommandLine* command_line) {
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    // The folder of the process that was started, which for a second start is not this one.
    // Relative names have to be resolved against it to find the file the user meant.
    const gchar* cwd_text = g_application_command_line_get_cwd(command_line);
    const fs::path cwd = cwd_text ? fs::path(cwd_text) : fs::current_path();
    std::vector<std::string> paths;
    bool only_files = false;
    for (gint i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        // After a bare -- everything counts as a file. With the arguments --x a -- -b, --x is
        // skipped and both a and -b are tried as files.
        if (!only_files && argument == "--") {
            only_files = true;
            continue;
        }
        if (!only_files && argument.starts_with("-")) continue;
        if (auto path = shell::project_file_from_argument(argument, cwd)) paths.push_back(std::move(*path));
    }
    g_strfreev(argv);
    shell::on_opened_paths(states, *bus, std::move(paths));
}

DesktopHost::DesktopHost(const CommandTable& table, Runtime& runtime, ManagedStates& states, AppContext context,
                         DesktopHostOptions options)
    : impl_(std::make_unique<Impl>(table, runtime, states, std::move(context), std::move(options))) {}

DesktopHost::~DesktopHost() = default;

// Runs the GTK main loop on the calling thread until the application quits, and returns its exit
// status. The program's real start-up happens inside, in the first signal that arrives.
int DesktopHost::run(int argc, char** argv) {
    Impl& impl = *impl_;
    g_set_prgname("tolvan");
    g_set_application_name(kProductName);
    // The icon that `make install` puts into the icon theme.
    gtk_window_set_default_icon_name("tolvan");
    // The application id makes the program unique in the session: a second start passes its
    // command line to the first and ends. Impl owns the reference returned here and drops it in
    // its destructor.
    impl.app = gtk_application_new(impl.options.application_id.c_str(),
                                   GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN));
    // Work posted before the loop runs is not lost, as its idle source waits in the main context
    // until the loop starts.
    impl.runtime.set_main_waker([&impl] { impl.schedule_drain(); });

    g_signal_connect(impl.app, "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> gint {
                         auto* impl = static_cast<Impl*>(data);
                         // Read before start() sets the flag, since both tests in this handler
                         // depend on what was true when the signal came.
                         const bool first = !impl->started;
                         if (first) impl->start();
                         impl->handle_arguments(command_line);
                         // A later start without files brings the program forward.
                         if (!first) {
                             if (DesktopWindow* w = impl->active_window()) gtk_window_present(w->window);
                         }
                         // Becomes the exit status of the process that sent the command line,
                         // which may be a second start and not this one.
                         return 0;
                     }),
                     &impl);
    g_signal_connect(impl.app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         if (!impl->started) {
                             impl->start();
                         } else if (DesktopWindow* w = impl->active_window()) {
                             gtk_window_present(w->window);
                         }
                     }),
                     &impl);
    g_signal_connect(impl.app, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         // The files may be what launched the program, so the main window and the
                         // state have to exist before the addresses are handed over.
                         if (!impl->started) impl->start();
                         std::vector<std::string> urls;
                         for (gint i = 0; i < count; ++i) {
                             gchar* uri = g_file_get_uri(files[i]);
                             urls.emplace_back(uri);
                             g_free(uri);
                         }
                         shell::on_opened_urls(impl->states, *impl->bus, urls);
                     }),
                     &impl);

    const int status = g_application_run(G_APPLICATION(impl.app), argc, argv);
    // The loop is over and the windows may be gone, so messages that are still sent must not reach
    // a web view any more.
    impl.bus->set_deliver(nullptr);
    return status;
}

// Runs work on the GTK thread. Called from that thread while the loop is running, it runs the work
// at once, before returning; from another thread it is queued and this returns without waiting.
// The function is moved to the heap and freed by the destroy notifier after it has run.
void DesktopHost::invoke(std::function<void()> work) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        std::make_unique<std::function<void()>>(std::move(work)).release(),
        [](gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); });
}

// Can be called from any thread. The work keeps this, so the host must outlive it; before run()
// has made the application there is nothing to quit and the call has no effect.
void DesktopHost::quit() {
    invoke([this] {
        if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
    });
}

Bridge& DesktopHost::bridge() { return impl_->bridge; }
const Services& DesktopHost::services() const { return impl_->services; }

// Runs a script in a window's page and passes the outcome to done: the result as JSON, or false
// with the error text. Must be called on the GTK thread. For an unknown label done is called
// before this returns, otherwise later from the main loop.
void DesktopHost::evaluate(const std::string& label, const std::string& script,
                           std::function<void(bool ok, std::string result)> done) {
    DesktopWindow* w = impl_->find(label);
    if (!w) return done(false, "window not found: " + label);
    webkit_web_view_evaluate_javascript(
        w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the callback released at the call below, so it is freed on each way out
            // of this function.
            std::unique_ptr<std::function<void(bool, std::string)>> done(
                static_cast<std::function<void(bool, std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string text = error ? error->message : "evaluation failed";
                if (error) g_error_free(error);
                return (*done)(false, std::move(text));
            }
            // JSON has no undefined, so a script without a result is reported as null, as is a
            // value that cannot be converted. g_free accepts the null pointer this leaves.
            gchar* json_text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            std::string text = json_text ? json_text : "null";
            g_free(json_text);
            g_object_unref(value);
            (*done)(true, std::move(text));
        },
        std::make_unique<std::function<void(bool, std::string)>>(std::move(done)).release());
}

// Writes the window as it is on screen to a PNG file, making the folder first if needed. Returns
// false for an unknown label, for a window that has no GDK window yet, and when grabbing or saving
// fails. GTK thread only.
bool DesktopHost::save_screenshot(const std::string& label, const std::string& png_path) {
    DesktopWindow* w = impl_->find(label);
    if (!w) return false;
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (!window) return false;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    if (!pixbuf) return false;
    std::error_code ec;
    fs::create_directories(fs::path(png_path).parent_path(), ec);
    // An error from creating the folder is not checked on its own, because saving into a missing
    // folder fails here anyway. The first nullptr declines the error details and the second ends
    // the list of PNG options.
    const bool saved = gdk_pixbuf_save(pixbuf, png_path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

}  // namespace tolvan::host
