// What the Windows program writes for the user to find: a GUI program has no console, so its log
// lines go to a file in the per-user data folder, and what stops it is told in a message box.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace zestrel::platform::win32 {

// <data_dir>\zestrel.log; empty without a data folder.
std::string log_file_path(const std::string& data_dir);

// A log file of bounded size. Each line is appended with its local time; once the file has grown
// past the cap it is moved to zestrel.old.log (replacing an older one) and a new one begins, so the
// two together never hold much more than twice the cap. Callable from any thread.
class LogFile {
 public:
  static constexpr std::uintmax_t kDefaultCap = 256 * 1024;
  explicit LogFile(std::string path, std::uintmax_t cap = kDefaultCap) : path_(std::move(path)), cap_(cap) {}

  void write_line(const std::string& line);
  const std::string& path() const { return path_; }

 private:
  std::mutex mutex_;
  std::string path_;
  std::uintmax_t cap_;
};

// The Slovak text of the message box for a fatal stop: what happened and where the log is.
std::wstring fatal_box_text(const std::string& message, const std::string& log_path);
// Shows it, unless the user was already told why the program cannot run (user_told_of_stop()).
void show_fatal_message(const std::string& message, const std::string& log_path);

}  // namespace zestrel::platform::win32
