#include "platform/gtk/gtk_shell.h"

namespace zestrel::platform::gtk {

Result<int> GtkShell::run(const AppIdentity&, StartUp, OnSecondLaunch) { return not_implemented("application shell"); }
void GtkShell::post(std::function<void()> work) { run_on_main(std::move(work)); }
void GtkShell::exit(int code) { exit_code_ = code; }

void run_on_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zestrel::platform::gtk
