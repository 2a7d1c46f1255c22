#include "shell/folder_picker.h"

#include "platform/glib_holders.h"
#include "shell/shell.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace velmo::shell {

namespace {

struct PickRequest {
  FolderChosen done;
};

std::size_t g_open = 0;  // choosers shown and not yet closed; main thread

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* req = static_cast<PickRequest*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // A folder that is not local (no path) is treated like a cancel: the callers need a path.
    if (glib::Chars name = glib::take_chars(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))))
      chosen = std::filesystem::path(name.get());
  }
  --g_open;
  FolderChosen done = std::move(req->done);
  req->done = nullptr;
  try {
    if (done) done(std::move(chosen));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[folder-picker] callback failed: %s\n", e.what());
  }
  // Drops the reference taken at creation; the request itself goes with the signal's closure.
  g_object_unref(dialog);
}

void free_request(gpointer data, GClosure*) { delete static_cast<PickRequest*>(data); }

}  // namespace

void pick_folder(FolderChosen done) {
  post_to_main([done = std::move(done)]() mutable {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                               nullptr, nullptr);
    auto* req = new PickRequest{std::move(done)};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), req, free_request, GConnectFlags(0));
    ++g_open;  // before the show, which may answer at once
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

#ifdef VELMO_TEST_HOOKS
std::size_t open_folder_choosers() { return g_open; }
#endif

}  // namespace velmo::shell
