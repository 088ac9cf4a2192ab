#pragma once

#include <memory>
#include <optional>

#include "platform/gtk/gtk_backend.h"
#include "platform/shell.h"

namespace zestrel::platform::gtk {

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkBackend& backend);
  ~GtkShell() override;

  Result<int> run(const AppIdentity& identity, StartUp start_up, OnSecondLaunch on_second_launch) override;
  void post(std::function<void()> work) override;
  void exit(int code) override;

 private:
  GtkBackend& backend_;
  StartUp start_up_;
  OnSecondLaunch on_second_launch_;
  bool started_ = false;
  std::optional<Error> start_error_;
  int exit_code_ = 0;
  std::unique_ptr<class InstanceLock> lock_;

  friend struct ShellCallbacks;
};

}  // namespace zestrel::platform::gtk
