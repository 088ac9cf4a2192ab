#include "platform/gtk/gtk_shell.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/gtk/single_instance.h"

namespace zestrel::platform::gtk {

struct ShellCallbacks {
  // GApplication hands every launch's command line to the primary instance: its own first, then
  // each later launch's (forwarded over the session bus).
  static int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (!shell->started_) {
      shell->started_ = true;
      g_application_hold(app);  // the windows may all be hidden; only exit() ends the loop
      if (auto st = shell->start_up_(); !st) {
        shell->start_error_ = st.error();
        g_application_quit(app);
      }
      return 0;
    }
    SecondLaunch launch;
    if (const gchar* cwd = g_application_command_line_get_cwd(command_line)) launch.cwd = cwd;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    for (int i = 1; i < argc; ++i) launch.args.emplace_back(argv[i]);
    g_strfreev(argv);
    if (shell->on_second_launch_) shell->on_second_launch_(launch);
    return 0;
  }
};

GtkShell::GtkShell(GtkBackend& backend) : backend_(backend) {}
GtkShell::~GtkShell() = default;

Result<int> GtkShell::run(const AppIdentity& identity, StartUp start_up, OnSecondLaunch on_second_launch) {
  backend_.main_thread = std::this_thread::get_id();
  backend_.identity = identity;
  start_up_ = std::move(start_up);
  on_second_launch_ = std::move(on_second_launch);

  std::vector<char*> argv;
  for (auto& a : backend_.config.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  // GtkApplication would end the process itself on a missing display; answer an error instead.
  if (!gtk_init_check(nullptr, nullptr)) return unavailable("cannot open the display");

  GtkApplication* app = gtk_application_new(identity.id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  if (!app) return failed("cannot create the application");
  g_signal_connect(app, "command-line", G_CALLBACK(ShellCallbacks::on_command_line), this);

  // The session bus decides first: with another instance on it, run() forwards this launch there.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    // No usable bus: the instance lock below still keeps us single.
    g_clear_error(&error);
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    g_application_run(G_APPLICATION(app), argc, argv.data());
    g_object_unref(app);
    return 0;
  }

  // Without a bus every launch would think itself alone: the lock in the user's runtime directory
  // catches that case.
  const std::string runtime_dir = g_get_user_runtime_dir();
  auto lock = InstanceLock::acquire(runtime_dir, identity.id);
  if (lock && !*lock) {
    SecondLaunch launch;
    if (gchar* cwd = g_get_current_dir()) {
      launch.cwd = cwd;
      g_free(cwd);
    }
    for (std::size_t i = 1; i < backend_.config.args.size(); ++i) launch.args.push_back(backend_.config.args[i]);
    ignore(InstanceLock::notify_running(runtime_dir, identity.id, launch));
    g_object_unref(app);
    return 0;
  }
  if (lock) {
    lock_ = std::move(*lock);
    ignore(lock_->listen([this](const SecondLaunch& launch) {
      if (started_ && on_second_launch_) on_second_launch_(launch);
    }));
  }
  // A lock that cannot be taken at all (unwritable directory) does not stop the program.

  backend_.app = app;
  g_application_run(G_APPLICATION(app), argc, argv.data());
  backend_.app = nullptr;
  g_object_unref(app);
  lock_.reset();
  if (start_error_) return *start_error_;
  return exit_code_;
}

void GtkShell::post(std::function<void()> work) { run_on_main(std::move(work)); }

void GtkShell::exit(int code) {
  main_thread_only(backend_, "shell.exit");
  exit_code_ = code;
  if (backend_.app) g_application_quit(G_APPLICATION(backend_.app));
}

void require_main_thread(const GtkBackend& backend, const char* call) {
  if (std::this_thread::get_id() == backend.main_thread) return;
  std::fprintf(stderr, "zestrel: %s called off the main thread\n", call);
  std::fflush(stderr);
  std::abort();
}

void main_thread_only([[maybe_unused]] const GtkBackend& backend, [[maybe_unused]] const char* call) {
#if !defined(NDEBUG) || defined(ZESTREL_CHECK_THREADS)
  require_main_thread(backend, call);
#endif
}

void run_on_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // Always through the queue (never run inline), so work posted from one thread keeps its order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zestrel::platform::gtk
