/* A small GTK window with one text field, the target of paste tests.
 *
 *   receiver [--class NAME]
 *
 * Prints "ready" once the field has the keyboard focus. Commands on standard
 * input, one per line: "text" prints the field's content on one line (line
 * breaks as \n, backslashes as \\), "present" brings the window to the front
 * again and prints "ready" when it has the focus, "quit" ends it. At the end
 * of input the content is printed once more and the program ends. */

#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static GtkWidget* field;
static gboolean waiting_for_focus = TRUE;

static void print_text(void) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(field));
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n')
      fputs("\\n", stdout);
    else if (*c == '\\')
      fputs("\\\\", stdout);
    else
      putchar(*c);
  }
  putchar('\n');
  fflush(stdout);
}

static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  if (waiting_for_focus) {
    waiting_for_focus = FALSE;
    puts("ready");
    fflush(stdout);
  }
  return FALSE;
}

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer window) {
  (void)condition;
  gchar* line = NULL;
  GIOStatus status = g_io_channel_read_line(channel, &line, NULL, NULL, NULL);
  if (status == G_IO_STATUS_AGAIN) return TRUE;
  if (status != G_IO_STATUS_NORMAL) {
    print_text();
    gtk_main_quit();
    return FALSE;
  }
  g_strchomp(line);
  if (strcmp(line, "text") == 0) {
    print_text();
  } else if (strcmp(line, "present") == 0) {
    if (gtk_window_has_toplevel_focus(GTK_WINDOW(window))) {
      puts("ready");
      fflush(stdout);
    } else {
      waiting_for_focus = TRUE;
      gtk_window_present(GTK_WINDOW(window));
    }
  } else if (strcmp(line, "quit") == 0) {
    gtk_main_quit();
  }
  g_free(line);
  return TRUE;
}

int main(int argc, char** argv) {
  const char* window_class = "Receiver";
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], "--class") == 0) window_class = argv[i + 1];
  gdk_set_program_class(window_class);
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "receiver");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  field = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), field);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(field, "focus-in-event", G_CALLBACK(on_focus_in), NULL);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, window);

  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
