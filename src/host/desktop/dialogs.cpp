/*
 * Turns JSON dialog requests into native GTK dialogs and hands each result to a `done` callback.
 * Requests that can't be shown are answered before the call returns. For the others the call only
 * shows the dialog and returns; the GTK main loop later runs the response handler, which closes
 * the dialog and then calls `done`. Between the two, the callback lives on the heap, tied to the
 * signal connection.
 */
#include "host/desktop/dialogs.hpp"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/desktop/json_args.hpp"
#include "util/unicode.hpp"

namespace tolvan::host {
namespace fs = std::filesystem;

namespace {

// Carries the callback from the call that shows a dialog to its response handler. The signal
// connection owns it: the destroy notify passed with the handler deletes it when the connection
// goes.
struct Pending {
    std::function<void(Answer)> done;
};

// Only a JSON true counts; a missing key, the text "true" or the number 1 all give false. The key
// is tested first because a const json must not be indexed by a key it lacks.
bool bool_arg(const json& args, const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Extensions match in any letter case, as file managers show them.
std::string any_case_pattern(std::string_view extension) {
    std::string pattern = "*.";
    // Each letter becomes a two-letter glob set and other characters stay as they are: "Mp3" gives
    // "*.[mM][pP]3".
    for (char c : extension) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += lower_ascii(c);
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const json& args) {
    if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
    for (const auto& filter : args["filters"]) {
        // A malformed entry is skipped and the remaining filters still apply.
        if (!filter.is_object() || !filter.contains("extensions") || !filter["extensions"].is_array()) continue;
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, string_arg(filter, "name").c_str());
        for (const auto& extension : filter["extensions"]) {
            if (!extension.is_string()) continue;
            const auto text = extension.get<std::string>();
            // A lone "*" is passed on unchanged so that it also matches names without a dot, which
            // "*.*" would leave out.
            gtk_file_filter_add_pattern(gtk_filter, text == "*" ? "*" : any_case_pattern(text).c_str());
        }
        // The chooser takes over the new filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// With "/work/a.txt", where /work exists, both modes start in /work; saving then proposes "a.txt"
// and opening selects the file. A bare "a.txt" still gives a proposed name when saving, but has no
// effect when opening.
void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool saving) {
    if (default_path.empty()) return;
    const fs::path path(default_path);
    // With an error code the directory tests don't throw; a path that can't be examined counts as
    // no directory.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // A bare name is only a proposed name; a path also chooses its folder.
    if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
    if (saving) {
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (path.is_absolute()) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

void run_file_dialog(GtkWindow* parent, bool saving, const json& args, std::function<void(Answer)> done) {
    // Saving always yields a single file, so both options are ignored there.
    const bool directory = !saving && bool_arg(args, "directory");
    const bool multiple = !saving && bool_arg(args, "multiple");
    const std::string title = string_arg(args, "title", saving ? "Save" : "Open");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent,
                                                                saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                            : GTK_FILE_CHOOSER_ACTION_OPEN,
                                                                saving ? "_Save" : "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(file_chooser, multiple);
    gtk_file_chooser_set_local_only(file_chooser, TRUE);
    if (saving) gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    add_filters(file_chooser, args);
    apply_default_path(file_chooser, string_arg(args, "defaultPath"), saving);

    // GTK takes the pending callback as a raw pointer, hence the release() below and the destroy
    // notify that wraps it in a unique_ptr again to delete it.
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            auto* chooser = GTK_FILE_CHOOSER(dialog);
            // Stays null unless the user accepts, so cancelling is a successful answer and not an
            // error.
            json answer = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* names = gtk_file_chooser_get_filenames(chooser);
                json paths = json::array();
                for (GSList* it = names; it != nullptr; it = it->next) {
                    paths.push_back(static_cast<const char*>(it->data));
                }
                // The caller owns both the list and its strings; the paths were copied into JSON
                // above.
                g_slist_free_full(names, g_free);
                // The shape follows the request, not the count: with multiple selection, one
                // chosen file is still answered as an array.
                if (gtk_file_chooser_get_select_multiple(chooser)) {
                    answer = std::move(paths);
                } else if (!paths.empty()) {
                    answer = paths[0];
                }
            }
            // The callback is moved to a local before the dialog's reference is dropped, because
            // the pending object goes with the dialog. It runs last, when nothing here needs the
            // dialog any more.
            auto done = std::move(pending->done);
            pending->done = nullptr;
            g_object_unref(dialog);
            if (done) done(Answer::success(std::move(answer)));
        }),
        std::make_unique<Pending>(Pending{std::move(done)}).release(),
        [](gpointer data, GClosure*) { std::unique_ptr<Pending>(static_cast<Pending*>(data)); }, GConnectFlags(0));
    // Returns without waiting. The reference from the constructor keeps the chooser alive until
    // the response handler drops it.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void run_message_dialog(GtkWindow* parent, std::string_view operation, const json& args,
                        std::function<void(Answer)> done) {
    const std::string kind = string_arg(args, "kind", "info");
    // An explicit warning or error decides the icon for any operation. Any other kind, "info"
    // included, leaves it to the operation, so "ask" shows a question.
    const GtkMessageType type = kind == "warning"        ? GTK_MESSAGE_WARNING
                                : kind == "error"        ? GTK_MESSAGE_ERROR
                                : operation == "message" ? GTK_MESSAGE_INFO
                                                         : GTK_MESSAGE_QUESTION;
    // The operation only supplies the default; a `buttons` argument overrides it, and an unknown
    // value ends up as a single OK.
    std::string buttons_arg = string_arg(args, "buttons",
                                         operation == "ask"       ? "YesNo"
                                         : operation == "confirm" ? "OkCancel"
                                                                  : "Ok");
    // A question names its buttons for what they do; one that loses work
    // opens on the button that keeps it and shows the other as destructive.
    const std::string yes_label = string_arg(args, "yesLabel");
    const std::string no_label = string_arg(args, "noLabel");
    const bool destructive = args.is_object() && args.value("destructive", false) == true;
    // Custom labels apply to YesNo alone. One label or the destructive flag is enough, and a label
    // not given falls back to "_No" or "_Yes".
    const bool labelled = buttons_arg == "YesNo" && (!yes_label.empty() || !no_label.empty() || destructive);
    // Labelled buttons are added by hand below, so the dialog must start without stock ones.
    const GtkButtonsType buttons = labelled                    ? GTK_BUTTONS_NONE
                                   : buttons_arg == "YesNo"    ? GTK_BUTTONS_YES_NO
                                   : buttons_arg == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                                                               : GTK_BUTTONS_OK;
    // The message goes through "%s" because the parameter is a printf format; a text such as "100%
    // done" would otherwise be misread.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons,
                               "%s", string_arg(args, "message").c_str());
    if (labelled) {
        // The responses are the same as those of the stock buttons, so the handler needn't know
        // which kind was shown.
        gtk_dialog_add_button(GTK_DIALOG(dialog), no_label.empty() ? "_No" : no_label.c_str(), GTK_RESPONSE_NO);
        GtkWidget* yes =
            gtk_dialog_add_button(GTK_DIALOG(dialog), yes_label.empty() ? "_Yes" : yes_label.c_str(), GTK_RESPONSE_YES);
        if (destructive) {
            gtk_style_context_add_class(gtk_widget_get_style_context(yes), "destructive-action");
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
        } else {
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
        }
    }
    const std::string title = string_arg(args, "title", "Tolvan");
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            auto done = std::move(pending->done);
            pending->done = nullptr;
            // GTK itself holds top-level windows, so this dialog is destroyed, where the file
            // chooser is unreferenced.
            gtk_widget_destroy(GTK_WIDGET(dialog));
            // Cancel, No and closing the window all answer false.
            if (done) done(Answer::success(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
        }),
        std::make_unique<Pending>(Pending{std::move(done)}).release(),
        [](gpointer data, GClosure*) { std::unique_ptr<Pending>(static_cast<Pending*>(data)); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

}  // namespace

void run_dialog(GtkWindow* parent, std::string_view operation, const json& args, std::function<void(Answer)> done) {
    if (operation == "open" || operation == "save") {
        run_file_dialog(parent, operation == "save", args, std::move(done));
    } else if (operation == "message" || operation == "ask" || operation == "confirm") {
        // Refused before a dialog is made; the callback gets the error at once, within this call.
        if (string_arg(args, "message").empty()) {
            done(Answer::plain(fmt::format("plugin:dialog|{} needs a message", operation)));
            return;
        }
        run_message_dialog(parent, operation, args, std::move(done));
    } else {
        done(Answer::plain(fmt::format("Command plugin:dialog|{} not found", operation)));
    }
}

}  // namespace tolvan::host
