/*
 * Runs the window's own calls for the page. The constructor fills a table of handlers by name,
 * leaving out dialogs the configuration does not permit, and a call is looked up there or refused.
 * The built-in handlers finish asynchronously, so the reply moves to the heap and travels as the
 * callback's data until the launcher or the dialog gives its result. With automatic answers on, a
 * timer triggers the same response callbacks a user would.
 */
#include "shell/shell_calls.hpp"

#include <algorithm>
#include <memory>

namespace pathlyra::shell {
namespace {

// A value that is no object, a missing key and a member of another type all give an empty string,
// so callers need only handle empty text.
std::string text_arg(const json::Json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The handlers capture this and the configuration is kept by reference, so the object must stay in
// place while calls can run and the configuration must outlive it.
ShellCalls::ShellCalls(GtkWindow* parent, const app::AppConfiguration& config)
    : parent_(parent), config_(config) {
    auto permitted = [&](std::string_view dialog) {
        return std::find(config.dialog_permissions.begin(), config.dialog_permissions.end(), dialog) !=
               config.dialog_permissions.end();
    };
    // Needs no dialog permission: the method itself checks each address against the configuration.
    allow("open_url", [this](const json::Json& args, ShellReply reply) { open_url(args, std::move(reply)); });
    // One permission covers both boxes; without it, a confirmation is refused like an unknown
    // name.
    if (permitted("message")) {
        allow("dialog_message", [this](const json::Json& args, ShellReply reply) {
            message_dialog(args, false, std::move(reply));
        });
        allow("dialog_confirm", [this](const json::Json& args, ShellReply reply) {
            message_dialog(args, true, std::move(reply));
        });
    }
    if (permitted("save")) {
        allow("dialog_save",
              [this](const json::Json& args, ShellReply reply) { save_dialog(args, std::move(reply)); });
    }
}

void ShellCalls::open_url(const json::Json& args, ShellReply reply) const {
    std::string url = text_arg(args, "url");
    if (!app::opener_allows(config_, url)) {
        reply(fail(std::string(not_allowed_text)));
        return;
    }
    // A C callback carries only a pointer, so the reply goes along on the heap; the unique_ptr in
    // the callback deletes it on success and failure alike.
    auto* pending = new ShellReply(std::move(reply));
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ShellReply> reply(static_cast<ShellReply*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                (*reply)(std::string("null"));
            } else {
                std::string text = error ? error->message : "cannot open the URL";
                g_clear_error(&error);
                (*reply)(fail(text));
            }
        },
        pending);
}

void ShellCalls::allow(std::string name, ShellCall call) {
    // A name given again replaces its earlier handler.
    calls_.insert_or_assign(std::move(name), std::move(call));
}

void ShellCalls::handle(std::string_view name, const json::Json& args, ShellReply reply) const {
    auto it = calls_.find(name);
    if (it == calls_.end()) {
        reply(fail(std::string(not_allowed_text)));
        return;
    }
    it->second(args, std::move(reply));
}

// Both boxes are modal to the window but not nested main loops: the answer arrives through "response".
void ShellCalls::message_dialog(const json::Json& args, bool confirm, ShellReply reply) const {
    // The message goes in through "%s", so a percent sign in the page's text is not read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
        "%s", text_arg(args, "message").c_str());
    std::string title = text_arg(args, "title");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    struct Pending {
        ShellReply reply;
        bool confirm;
    };
    // The closure's notify frees Pending when the handler goes, so a dialog destroyed along with
    // its parent before any response still lets go of the reply.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            if (pending->reply) {
                bool yes = response == GTK_RESPONSE_OK;
                // Only OK confirms: Cancel or closing the box gives false, while a plain message
                // answers null whatever the response.
                pending->reply(std::string(pending->confirm ? (yes ? "true" : "false") : "null"));
                // A second response finds the reply cleared and does not answer again.
                pending->reply = nullptr;
            }
            gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        new Pending{std::move(reply), confirm},
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
    if (auto_answer_) {
        g_timeout_add(
            300,
            [](gpointer data) {
                gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_OK);
                return G_SOURCE_REMOVE;
            },
            dialog);
    }
}

// Answers the chosen path, or null when the user cancels.
void ShellCalls::save_dialog(const json::Json& args, ShellReply reply) const {
    std::string title = text_arg(args, "title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? "保存" : title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    std::string default_path = text_arg(args, "defaultPath");
    if (!default_path.empty()) {
        gchar* base = g_path_get_basename(default_path.c_str());
        // With /home/a/report.pdf the dialog opens in /home/a and suggests report.pdf; a relative
        // path gives only the name.
        if (g_path_is_absolute(default_path.c_str())) {
            gchar* folder = g_path_get_dirname(default_path.c_str());
            gtk_file_chooser_set_current_folder(files, folder);
            g_free(folder);
        }
        gtk_file_chooser_set_current_name(files, base);
        g_free(base);
    }
    // For arguments that are no object the end iterator is used, so the test fails without a
    // lookup and the dialog has no filters.
    if (auto filters = args.is_object() ? args.find("filters") : args.end();
        filters != args.end() && filters->is_array()) {
        for (const auto& entry : *filters) {
            if (!entry.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, text_arg(entry, "name").c_str());
            if (auto extensions = entry.find("extensions");
                extensions != entry.end() && extensions->is_array()) {
                // Extensions come without the dot: "pdf" becomes the pattern *.pdf.
                for (const auto& extension : *extensions) {
                    if (extension.is_string())
                        gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
                }
            }
            // The chooser takes over the new filter's floating reference, so there is nothing to
            // release here.
            gtk_file_chooser_add_filter(files, filter);
        }
    }
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* chooser, gint response, gpointer data) {
            auto* reply = static_cast<ShellReply*>(data);
            if (*reply) {
                std::string answer = "null";
                if (response == GTK_RESPONSE_ACCEPT) {
                    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
                    // The reply carries JSON text, so the path is quoted and escaped as a JSON
                    // string.
                    if (path) answer = json::dump(json::Json(std::string(path)));
                    g_free(path);
                }
                (*reply)(answer);
                *reply = nullptr;
            }
            // The caller owns a native chooser, so the reference from its creation is dropped once
            // the response is in.
            g_object_unref(chooser);
        }),
        new ShellReply(std::move(reply)),
        [](gpointer data, GClosure*) { delete static_cast<ShellReply*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    if (auto_answer_) {
        // Replaces a folder taken from defaultPath, so that the answered path lies in the check's
        // folder.
        if (!auto_save_folder_.empty()) gtk_file_chooser_set_current_folder(files, auto_save_folder_.c_str());
        g_timeout_add(
            300,
            [](gpointer data) {
                // GTK has no public call that makes a native dialog respond, so the signal is
                // emitted by hand. Hiding comes first because the response handler drops the
                // chooser's reference.
                gtk_native_dialog_hide(GTK_NATIVE_DIALOG(data));
                g_signal_emit_by_name(data, "response", GTK_RESPONSE_ACCEPT);
                return G_SOURCE_REMOVE;
            },
            chooser);
    }
}

}  // namespace pathlyra::shell
