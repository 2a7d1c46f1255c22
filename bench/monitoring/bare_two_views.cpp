// The reference for the idle-cost benchmark: the least a WebKitGTK program with two web views does
// while it sits hidden. Two windows, never shown, each view holding a one-line page from a custom
// scheme; runs until killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

static void on_request(WebKitURISchemeRequest* request, gpointer) {
  static const char kPage[] = "<!doctype html><p>idle</p>";
  GInputStream* s = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, s, std::strlen(kPage), "text/html");
  g_object_unref(s);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "bench", on_request, nullptr, nullptr);
  for (int i = 0; i < 2; ++i) {
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 400, 600);
    gtk_container_add(GTK_CONTAINER(win), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
    gtk_widget_show(view);  // the windows themselves stay hidden, as Velmo's do in a hidden start
  }
  gtk_main();
}
