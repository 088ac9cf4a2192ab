// A test helper run under Wine, looking at another program as a person would:
//   dialog_probe answer <title> <seconds>   waits for a message box with that title, prints its text
//                                            (UTF-8) and presses its OK button; exit 1 if none came
//   dialog_probe count <image name>         prints how many processes of that image name run
//   dialog_probe hold <mutex> <seconds>     holds a named mutex, as a running program would, then
//                                            exits (prints "held" once it has it)
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

int answer(const std::wstring& title, int seconds) {
  for (int waited = 0; waited < seconds * 10; ++waited) {
    // A message box is a dialog of class #32770; its text is the static control 0xFFFF.
    if (HWND box = FindWindowW(L"#32770", title.c_str())) {
      wchar_t text[4096] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 4096);
      std::printf("%s\n", utf8(text).c_str());
      std::fflush(stdout);
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
      return 0;
    }
    Sleep(100);
  }
  std::fprintf(stderr, "no message box titled %ls within %d s\n", title.c_str(), seconds);
  return 1;
}

int count(const std::wstring& image) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 2;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (lstrcmpiW(entry.szExeFile, image.c_str()) == 0) ++found;
  CloseHandle(snapshot);
  std::printf("%d\n", found);
  return 0;
}

int hold(const std::wstring& name, int seconds) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  CloseHandle(mutex);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "answer") return answer(wide(argv[2]), std::atoi(argv[3]));
  if (argc == 3 && std::string(argv[1]) == "count") return count(wide(argv[2]));
  if (argc == 4 && std::string(argv[1]) == "hold") return hold(wide(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr, "usage: dialog_probe answer <title> <seconds> | count <image name> | hold <mutex> <seconds>\n");
  return 2;
}
